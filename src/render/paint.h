#pragma once
// A fighter's colour scheme on its paint masks: the mask's red, green and
// blue planes say how much of paint colours 1, 2 and 3 each pixel takes, and
// overlay images of the same size are added, scaled by the scheme's overall
// brightness. No GL: the renderers upload the result themselves.
#include <array>
#include <vector>

#include "assets/image.h"

namespace render {

using Rgb = std::array<float, 3>;
using Paint = std::array<Rgb, 3>;

// A new image; mask and overlays are unchanged. reflection_mask is true
// exactly for images named "ReflectionMask": their paint is lifted to unit
// colours for the mixing. Planes shorter than the picture (malformed data)
// bound the pixels painted; nothing is read or written past any plane.
qb::Image paint_image(const qb::Image& mask, const Paint& paint, bool reflection_mask,
                      const std::vector<qb::Image>& overlays);

}  // namespace render
