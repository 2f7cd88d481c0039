#include "app/render_options.h"

#include <algorithm>

#include "render/render_options.h"

namespace app {

std::vector<std::pair<int, int>> offered_sizes(const std::vector<std::pair<int, int>>& display,
                                               std::pair<int, int> running) {
    const render::RenderOptions defaults;
    std::vector<std::pair<int, int>> sizes;
    for (const auto& size : display)
        if (size.first > 0 && size.second > 0) sizes.push_back(size);
    sizes.push_back({defaults.resolution_x, defaults.resolution_y});
    if (running.first > 0 && running.second > 0) sizes.push_back(running);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace app
