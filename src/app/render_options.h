#pragma once
// The screen sizes the video options offer. The options themselves are the
// renderer's (render/render_options.h).
#include <utility>
#include <vector>

namespace app {

// The sizes the video options offer: the display's, the size the window
// runs at and the default size, ascending and each once. A display that
// reports only the window's size (a virtual one) still offers a way back.
std::vector<std::pair<int, int>> offered_sizes(const std::vector<std::pair<int, int>>& display,
                                               std::pair<int, int> running);

}  // namespace app
