#pragma once
// What the renderer derives from one data world and shares between its
// callers: video entries, cube and bump maps, alpha answers, and the light
// gathering's light data and projected images. Kept in the world's own slot
// (qb::World::derived), so a later world never sees an earlier one's
// entries; the GL names inside are released by release_world_textures.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assets/avi.h"
#include "assets/lighting.h"
#include "render/textures.h"

namespace render {

// One video image: its decoded frames and every texture made from it.
struct AnimatedTexture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string codec;
    std::uint32_t stream_frames = 0;
    qb::AviFrames frames;
    bool mipmapped = false;
    std::vector<unsigned> textures;  // owned by the caches that asked for them
    std::size_t current = 0;
    std::string name;
    std::size_t changes = 0;
};

struct WorldTables {
    std::map<ImageKey, AnimatedTexture> animated;
    std::map<ImageKey, bool> alpha;
    std::map<ImageKey, unsigned> cube;  // owned here
    std::map<ImageKey, unsigned> bump;  // owned here
    std::map<ImageKey, std::optional<qb::LightInfo>> light_infos;
    TextureCache light_images;  // owned here
};

// The world's tables, made on first use.
WorldTables& world_tables(const qb::World& world);
// The tables of the context's world, or null while no world is set.
WorldTables* current_tables(const Context& cx);

// texture_of with the tables of a given world (the light gathering knows
// its world without the renderers having set one).
unsigned texture_of(Context& cx, WorldTables* tables, TextureCache& cache, const qb::ObjectRef& image);

}  // namespace render
