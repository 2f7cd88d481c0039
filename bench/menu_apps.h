#pragma once
// The application manager over a menu world as the menu benchmarks drive
// it: the page factory, a 1024 x 768 window, text measured by the test font,
// leaving always allowed.
#include <memory>

#include "testkit/menu_kit.h"
#include "testkit/ui_kit.h"
#include "ui/app_manager.h"
#include "ui/pages/pages.h"

namespace bench {

inline std::unique_ptr<game::ui::AppManager> menu_apps(testkit::MenuWorld& world, const testkit::TestFont& font) {
    auto apps = std::make_unique<game::ui::AppManager>(*world, game::ui::make_page_factory());
    apps->window_width = 1024;
    apps->window_height = 768;
    apps->char_offsets = testkit::font_offsets(*apps, font.font());
    apps->leave_allowed = [] { return true; };
    return apps;
}

}  // namespace bench
