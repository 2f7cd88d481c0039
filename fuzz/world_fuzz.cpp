// Builds a data world from a folder of fuzzed files: up to three data-folder
// files and a core module, cut from the input by a table of u16 lengths at
// its start (see world_seeds.cpp). Everything a loaded world answers is then
// asked once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "data/scene.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tarnek-world-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return path;
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void ask_everything(const qb::World& world) {
    for (const auto& [key, file] : world.files) {
        (void)world.file(key);
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const auto& info = file->objects[i];
            (void)world.by_guid(info.guid);
            (void)world.find(info.class_path, info.name);
            (void)world.resolve(*file, {qb::Reference::kLocal, i});
        }
        for (std::uint32_t i = 0; i <= file->pool.size(); ++i)
            (void)world.resolve(*file, {qb::Reference::kPool, i});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path folder = root() / "data";
    fs::remove_all(root());
    fs::create_directories(folder);
    fs::create_directories(root() / "Engine");

    const char* names[] = {"A.QBObjects", "B.QBObjects", "b.QBObjects"};
    std::size_t at = 0;
    for (const char* name : names) {
        if (size - at < 2) break;
        std::size_t length = std::size_t(data[at] | data[at + 1] << 8);
        at += 2;
        length = std::min(length, size - at);
        write(folder / name, data + at, length);
        at += length;
    }
    write(root() / "Engine" / "Core.ModuleDLL", data + at, size - at);

    try {
        qb::World world(folder);
        ask_everything(world);
    } catch (const qb::FormatError&) {
    }
    return 0;
}
