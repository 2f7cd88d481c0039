#include "render/menu_items.h"

#include <algorithm>
#include <cmath>

#include "data/float_int.h"
#include "render/gl.h"
#include "render/overlay.h"

namespace render {

namespace {

// Far outside any window: a clip edge beyond it clips the same, and the
// box's sums and differences stay inside int.
constexpr int kPixelLimit = 1 << 24;

// A whole pixel edge (already floored or ceiled) within the limit; NaN
// goes to the lower limit.
int pixel(float edge) {
    if (!(edge > -float(kPixelLimit))) return -kPixelLimit;
    if (edge > float(kPixelLimit)) return kPixelLimit;
    return qb::truncate_to_int32(edge);
}

}  // namespace

// Rounded outwards (floor the near edges, ceil the far ones), never
// truncated: truncating would shave the last partly covered row or column
// off a clipped widget.
std::optional<ScissorBox> scissor_box(const std::array<float, 4>& clip, const Viewport& viewport) {
    if (!(clip[2] > clip[0])) return std::nullopt;
    const float width = float(viewport.width), height = float(viewport.height);
    const int left = pixel(std::floor(clip[0] * width));
    const int right = pixel(std::ceil(clip[2] * width));
    const int bottom = pixel(std::floor((1 - clip[3]) * height));
    const int top = pixel(std::ceil((1 - clip[1]) * height));
    return ScissorBox{viewport.x + left, viewport.y + bottom, std::max(0, right - left), std::max(0, top - bottom)};
}

void paint_menu(OverlayRenderer& overlay, std::span<const MenuItem> items, const Viewport& viewport,
                const ViewTexture& view_texture) {
    const int w = viewport.width, h = viewport.height;
    for (const MenuItem& item : items) {
        const std::optional<ScissorBox> box = scissor_box(item.clip, viewport);
        if (box) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(box->x, box->y, box->width, box->height);
        }
        const auto& r = item.rect;
        switch (item.kind) {
        case MenuItem::kRect:
            overlay.rect(r[0], r[1], r[2], r[3], item.colour.data(), w, h);
            break;
        case MenuItem::kText:
            if (item.cell)
                overlay.label_cell(item.text, r[0], r[1], item.size, item.colour.data(), w, h, item.centred);
            else
                overlay.label(item.text, r[0], r[1], item.size, item.colour.data(), w, h, item.centred);
            break;
        case MenuItem::kImage:
            if (item.texture != 0) {
                // A view that no longer exists draws nothing.
                if (const unsigned texture = view_texture ? view_texture(item.texture) : 0)
                    overlay.texture_rect(texture, r[0], r[1], r[2], r[3], w, h);
            } else {
                overlay.image_rect(item.image, r[0], r[1], r[2], r[3], w, h, item.colour.data());
            }
            break;
        case MenuItem::kQuad:
            overlay.quad4(item.points.data(), item.colours.data(), w, h);
            break;
        }
        if (box) glDisable(GL_SCISSOR_TEST);
    }
}

}  // namespace render
