// Loading the SDL2 backend, a module beside the program: only window runs
// load it, so a headless run never maps the windowing library.
#include "app/platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace app {

namespace {

constexpr const char* kModule = "libtarnek_platform_sdl.so";

void* g_module = nullptr;

// The module beside the running program; kept loaded to the end.
void* sdl_module() {
    if (g_module) return g_module;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string path = error ? std::string(kModule) : (exe.parent_path() / kModule).string();
    g_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!g_module) throw std::runtime_error(std::string("no window support: ") + dlerror());
    return g_module;
}

}  // namespace

std::unique_ptr<Platform> make_sdl_platform() {
    using Make = Platform* (*)();
    auto make = reinterpret_cast<Make>(dlsym(sdl_module(), "tarnek_make_sdl_platform"));
    if (!make) throw std::runtime_error(std::string("no window support: ") + kModule + " is not tarnek's");
    return std::unique_ptr<Platform>(make());
}

std::uint64_t windowing_calls() {
    if (!g_module) return 0;
    using Count = std::uint64_t (*)();
    auto count = reinterpret_cast<Count>(dlsym(g_module, "tarnek_windowing_calls"));
    return count ? count() : 0;
}

}  // namespace app
