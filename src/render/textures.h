#pragma once
// Image objects as GL textures: each caller's cache of still and video
// textures, the video textures that follow the world's image phases, cube
// and bump maps, the alpha question, and the texture-detail setting that
// picks the first mipmap level GL samples.
//
// Ownership. A TextureCache owns every name in it; its owner deletes them
// with release_textures at its reset points (arena reload, model switch)
// while the context is current. The tables shared by every cache of one data
// world (video entries, cube and bump maps, alpha answers) live with that
// world: release_world_textures deletes what they own before the world goes.
// Nothing here makes a GL call from a destructor.
//
// Main thread only, with the GL context current.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "assets/image.h"
#include "data/scene.h"

namespace render {

class Context;

using ImageKey = std::pair<const qb::ObjectsFile*, std::uint32_t>;

// One caller's textures by image object; 0 records an image that failed and
// is not tried again.
using TextureCache = std::map<ImageKey, unsigned>;

// The functions below use the shared tables of the context's data world
// (Context::world, set by the renderers when they load or draw). While none
// is set, cube_texture and bump_texture answer 0, video images have no
// texture, and image_has_alpha reads without keeping the answer.

// The image's texture through the caller's cache; 0 for none.
unsigned texture_of(Context& cx, TextureCache& cache, const qb::ObjectRef& image);

// Deletes every texture of the cache, drops them from the texture-detail
// registry and from the current world's video entries, and empties it.
void release_textures(Context& cx, TextureCache& cache);

// Deletes the textures that the world's shared tables own (cube and bump
// maps, the light gathering's projected images) and forgets the tables.
// Call before the world is destroyed, with the context current.
void release_world_textures(Context& cx, const qb::World& world);

// Advances every video texture of the current world to the frame of its
// phase (per image object, in [0, 1)).
void update_animated_textures(Context& cx, const std::map<ImageKey, float>& phases);

unsigned cube_texture(Context& cx, const qb::ObjectRef& environment);
unsigned bump_texture(Context& cx, const qb::ObjectRef& image);
bool image_has_alpha(Context& cx, const qb::ObjectRef& image);

// The textures whose first sampled level follows the texture-detail setting
// (the texture mip-map option of the context's options; none reads as 0,
// values outside 0 to 31 are clamped), and the setting they were last given. GL names are the
// context's, not a world's.
struct DetailTextures {
    struct Entry {
        unsigned texture;
        int width;
        int height;
    };
    std::vector<Entry> entries;
    int applied = 0;
};
void detail_texture(Context& cx, unsigned texture, const qb::Image& image);
void forget_detail_texture(Context& cx, unsigned texture);
void apply_texture_detail(Context& cx);
// The first level GL samples for a registered width x height texture at
// setting d (clamped to 0..31): d while both sizes stay above 0, else 0.
int detail_base_level(int width, int height, int d);

// (r, g, b, 255) for each whole three-byte pixel.
std::vector<std::uint8_t> rgb_to_rgba(const std::vector<std::uint8_t>& rgb);

// The sizes of a video frame's levels: level i is max(1, w >> i) x
// max(1, h >> i); past level 0 only while mipmapped and a side above 1 remains.
std::vector<std::pair<int, int>> level_sizes(int width, int height, bool mipmapped);
// One level down: each pixel the mean of the 2 x 2 (or 2 x 1, 1 x 2) pixels
// it covers, rounded to nearest. RGBA.
std::vector<std::uint8_t> halve_rgba(const std::vector<std::uint8_t>& rgba, int width, int height);

// How many frames of a video fit the per-video byte budget: at least one.
std::size_t video_frame_limit(std::uint64_t width, std::uint64_t height, std::size_t budget_bytes);

}  // namespace render
