#pragma once
// A platform whose window is the test kit's GL context: a screenshot run in
// the test's own process draws into it as it would into its window.
#include "app/platform.h"

namespace testkit {

class ContextPlatform final : public app::Platform {
public:
    ContextPlatform(int width, int height) : width_(width), height_(height) {}
    const char* name() const override { return "test kit context"; }
    void open_window(const app::WindowSpec&) override {}
    bool has_window() const override { return true; }
    std::vector<std::pair<int, int>> display_modes() override { return {}; }
    std::pair<int, int> window_size() const override { return {width_, height_}; }
    std::pair<int, int> drawable_size() const override { return {width_, height_}; }
    bool poll_event(app::PlatformEvent&) override { return false; }
    bool key_held(int) const override { return false; }
    std::string key_name(int) const override { return {}; }
    double now_ms() const override { return 0.0; }
    void sleep_ms(unsigned) override {}
    void* gl_proc(const char* name) const override;
    void swap() override {}
    bool open_audio(int, app::AudioFill, std::string&) override { return false; }

private:
    int width_, height_;
};

}  // namespace testkit
