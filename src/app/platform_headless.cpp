// The headless backend: no window, no sound device, no drawing. It must
// work where neither a display nor a sound device exists, so it never calls
// the windowing library; its clock is the process's monotonic clock (a
// network game paces headless runs by real time).
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/platform.h"

namespace app {

namespace {

class HeadlessPlatform final : public Platform {
public:
    const char* name() const override { return "headless"; }
    void open_window(const WindowSpec&) override { throw std::runtime_error("a headless run has no window"); }
    bool has_window() const override { return false; }
    std::vector<std::pair<int, int>> display_modes() override { return {}; }
    std::pair<int, int> window_size() const override { return {0, 0}; }
    std::pair<int, int> drawable_size() const override { return {0, 0}; }
    bool poll_event(PlatformEvent&) override { return false; }
    bool key_held(int) const override { return false; }
    std::string key_name(int) const override { return {}; }
    double now_ms() const override {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    void sleep_ms(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void swap() override {}
    bool open_audio(int, AudioFill, std::string& error) override {
        error = "a headless run opens no sound device";
        return false;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<Platform> make_headless_platform() { return std::make_unique<HeadlessPlatform>(); }

}  // namespace app
