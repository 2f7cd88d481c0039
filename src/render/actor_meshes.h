#pragma once
// Actor meshes: every object with meshes that is drawn one by one at its
// current placement (the arena's moving pieces, the menus' 3D scene). Each
// actor's batches are built once, in the meshes' own space, cached under a
// key that names the actor and every image override that applies to it, and
// drawn with the item's placement as the model matrix. Overrides replace a
// material layer's image and may repaint it.
//
// Keys are values (object identities, paint bit patterns), compared without
// formatting any text. Cached batches and painted textures that no drawn
// item has used for unused_draws_kept draws are deleted, so a long run that
// meets many paint schemes (fighters that come and go) keeps only what is
// shown. GL objects are deleted inside draw() or by release(), with the
// context current; the destructor makes no GL call. Main thread only.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "assets/scene.h"
#include "assets/value.h"
#include "data/scene.h"
#include "render/batches.h"
#include "render/paint.h"
#include "render/projectors.h"
#include "render/textures.h"

namespace render {

// An object of the loaded data as a value: the file's identity and the
// index. Ordered totally (file addresses through std::compare_three_way).
struct ObjectKey {
    const qb::ObjectsFile* file = nullptr;
    std::uint32_t index = 0;

    ObjectKey() = default;
    ObjectKey(const qb::ObjectRef& ref) : file(ref.file), index(ref.index) {}  // NOLINT: a key of a ref
    friend bool operator==(const ObjectKey&, const ObjectKey&) = default;
    friend std::strong_ordering operator<=>(const ObjectKey& a, const ObjectKey& b) {
        if (const auto c = std::compare_three_way{}(a.file, b.file); c != 0) return c;
        return a.index <=> b.index;
    }
};

// Paint colours by their bit patterns, so that every value (NaN and -0
// included) is a key of its own and the order is total.
using PaintBits = std::array<std::uint32_t, 9>;
PaintBits paint_bits(const Paint& paint);

class Context;

class ActorMeshRenderer {
public:
    struct LayerImage {
        qb::ObjectRef image;  // may be none
        Paint paint{};
        bool has_paint = false;
        std::vector<qb::ObjectRef> extras;  // further images for the paint step
    };

    using Images = std::function<std::optional<LayerImage>(const qb::ObjectRef& mesh, const qb::ObjectRef& layer,
                                                           const qb::ObjectRef& image)>;

    struct Item {
        qb::ObjectRef ref;  // the actor; an item without a file is skipped
        qb::Transform transform;
        const void* owner = nullptr;  // light selection and splashes
        qb::ValueResolver live;  // asked first while its batches are drawn
        Images images;  // its image overrides; may be empty
        const void* object = nullptr;  // the drawn object's identity
        bool position_static = false;
        bool splashes = false;
    };

    struct Stage {
        qb::ObjectRef mesh;
        qb::ObjectRef layer;  // the object the material layer was read from
        qb::ObjectRef image;
    };

    // One override as a key holds it: the paint only when present.
    struct OverrideKey {
        ObjectKey layer;
        ObjectKey image;
        bool has_paint = false;
        PaintBits paint{};
        std::vector<ObjectKey> extras;
        friend auto operator<=>(const OverrideKey&, const OverrideKey&) = default;
        friend bool operator==(const OverrideKey&, const OverrideKey&) = default;
    };
    // The batches of one actor under one set of overrides: the reflections
    // option ("R" or "-"), the actor, then one entry per overriding stage.
    struct BatchKey {
        bool reflections = false;
        ObjectKey actor;
        std::vector<OverrideKey> overrides;
        friend auto operator<=>(const BatchKey&, const BatchKey&) = default;
        friend bool operator==(const BatchKey&, const BatchKey&) = default;
    };
    // A painted texture: the image, the paint and the extra images.
    struct PaintKey {
        ObjectKey image;
        PaintBits paint{};
        std::vector<ObjectKey> extras;
        friend auto operator<=>(const PaintKey&, const PaintKey&) = default;
        friend bool operator==(const PaintKey&, const PaintKey&) = default;
    };

    struct Painted {
        unsigned texture = 0;  // 0 where painting failed
        std::uint64_t last_used = 0;
        std::size_t users = 0;  // references from batch_cache entries
    };
    using PaintedMap = std::map<PaintKey, Painted>;

    struct CacheEntry {
        std::vector<MeshBatch> batches;
        std::uint64_t last_used = 0;
        std::vector<PaintedMap::iterator> paints;  // the painted textures its batches use
    };

    // Draws every item, then hands the splash targets of the items that take
    // splashes to `splashes` (also when there are none). The renderer keeps
    // the context: its GL names are the context's.
    void draw(Context& cx, const qb::World& world, const std::vector<Item>& items, const float* vp, const float* eye);
    // The glow pass of the items of the last draw; nothing for another list length.
    void draw_glow(const std::vector<Item>& items, const float* vp, const float* eye);
    // Deletes every GL object the renderer made and empties its caches.
    void release();

    // The key an item's batches are cached under this frame; the overrides
    // that apply are left in `applied`, first per layer object.
    BatchKey key_of(const Item& item, const std::vector<Stage>& item_stages,
                    std::vector<std::pair<ObjectKey, LayerImage>>& applied) const;

    // The paint of images no layer override covers; may be empty.
    std::function<std::optional<Paint>(const qb::ObjectRef& image)> paint_of;
    // The splash pass over this frame's targets, with the mesh program bound
    // and "model" the identity: the owner fills it with the projector code's
    // image loading (when the list is not empty) and its splash drawing.
    std::function<void(Context& cx, const qb::World& world, unsigned program, const std::vector<SplashTarget>& targets)>
        splashes;

    std::int32_t revision = 0;  // the world's image revision, set before each draw
    unsigned program = 0;
    std::int32_t built_revision = 0;
    std::map<BatchKey, CacheEntry> batch_cache;
    std::map<ObjectKey, std::vector<Stage>> stages;
    std::vector<const std::vector<MeshBatch>*> item_batches;  // per item of the last draw; null: none
    std::map<ObjectKey, ProjectorTarget> mesh_targets;
    std::map<ObjectKey, std::vector<qb::ObjectRef>> meshes;
    std::map<const void*, std::map<ObjectKey, ProjectorTarget>> object_targets;
    TextureCache textures;
    PaintedMap painted;
    std::vector<SplashTarget> splash_list;  // the targets of the last draw

    // How many draws an unused cache entry or painted texture is kept.
    std::uint64_t unused_draws_kept = 300;

private:
    const std::vector<Stage>& stages_of(const qb::World& world, const qb::ObjectRef& actor);
    CacheEntry build_entry(const qb::World& world, const Item& item,
                           const std::vector<std::pair<ObjectKey, LayerImage>>& applied);
    unsigned painted_texture(const qb::ObjectRef& image, const Paint& paint, const std::vector<qb::ObjectRef>& extras,
                             CacheEntry& entry);
    void gather_splash_targets(const qb::World& world, const std::vector<Item>& items);
    void drop_entry(CacheEntry& entry);
    void drop_unused();

    Context* cx_ = nullptr;  // the context of the draws
    std::uint64_t draws_ = 0;
    std::vector<std::pair<ObjectKey, LayerImage>> applied_;  // per-item room, kept between items
    std::vector<const void*> seen_;
};

}  // namespace render
