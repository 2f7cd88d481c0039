/*
 * Reads actors, mesh materials and scale modifiers from object files and joins them into draw
 * items. collect_scene drives the work: for each shown actor it finds the mesh components, then
 * reads the mesh, its placement and its materials, where each multistage object becomes a material
 * and each texture manager a layer. One SceneWalk per call holds the tables that inherited
 * placement, visibility and dynamic setting share, so each object's answer is worked out once.
 * References are resolved through World and can lead to another file, so an ObjectRef carries its
 * file along with its index.
 */
#include "assets/scene.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "assets/data_walk.h"
#include "data/read_faults.h"

namespace qb {

namespace {

constexpr std::string_view kMeshClass = "Mesh\\Standard";
constexpr std::string_view kMultiStageClass = "TextureProcess\\MultiStage";
// Compared as a prefix, so it also accepts kReflectionClass and other subclasses, while the mesh,
// multistage and scale modifier classes must match whole.
constexpr std::string_view kTextureManagerClass = "TextureManager";
constexpr std::string_view kReflectionClass = "TextureManager\\Reflection";
constexpr std::string_view kScaleModifierClass = "ScaleModifier";
// The parent index of an object without a parent; test for it before indexing a table, since it
// lies far past the end of each.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The backslash belongs to the prefix: "Actor\\X" passes but "ActorX" does not.
bool is_actor(const ObjectInfo& info) {
    return info.class_path == "Actor" || info.class_path.starts_with("Actor\\");
}

// Lets place_under turn a child with its parent without moving it: m[9] to m[11] are the
// translation, the nine floats before them the axes.
Transform rotation_only(const Transform& t) {
    Transform r = t;
    r.m[9] = r.m[10] = r.m[11] = 0.0f;
    return r;
}

// The component references of an object: a first chunk skipped whole, then a
// chunk of id 1 to 3 listing marker and reference pairs until a zero marker.
std::vector<Reference> actor_components(const ObjectsFile::ObjectData& data) {
    std::vector<Reference> refs;
    if (data.links.empty()) return refs;
    Contents in{data.links};
    skip_chunk(in);
    if (in.at_end()) return refs;
    const ChunkHead list = begin_chunk(in);
    if (list.id < 1 || list.id > 3) return refs;
    while (in.pos < list.end) {
        // The zero marker ends the list with no reference after it, so the test has to come before
        // Reference::read.
        if (in.u8() == 0) break;
        refs.push_back(Reference::read(in));
    }
    return refs;
}

// ---- scale modifiers --------------------------------------------------------

std::shared_ptr<ScaleModifier> read_modifier_or_throw(const World& world, const ObjectRef& object) {
    // Returns null for a version other than 1 or 2; read faults leave as exceptions, which
    // read_scale_modifier turns into null.
    const ObjectsFile::ObjectData& data = object.file->object_data(object.info());
    Contents in{data.contents};
    const std::uint8_t version = begin_chunk(in).id;
    if (version != 1 && version != 2) return nullptr;
    // The first u32 is the length of a block that is passed over unread, which puts the cursor on
    // the modifier's own fields.
    in.skip(in.u32());

    auto modifier = std::make_shared<ScaleModifier>();
    auto& values = modifier->values;
    std::size_t slots = values.size();
    // The versions differ in order as well as size: version 2 stores the animated byte and then
    // nine values, version 1 stores three values and then the byte. Slots 3 to 8 of version 1 get
    // default values, so no slot is null after reading.
    if (version == 2) {
        modifier->animated = in.u8() != 0;
        for (auto& value : values) value = std::make_shared<FloatValue>(read_embedded_float(in));
    } else {
        slots = 3;
        for (std::size_t i = 0; i < slots; ++i)
            values[i] = std::make_shared<FloatValue>(read_embedded_float(in));
        modifier->animated = in.u8() != 0;
        for (std::size_t i = slots; i < values.size(); ++i) values[i] = std::make_shared<FloatValue>();
    }

    // Empty links name no values, as with every other component list.
    if (data.links.empty()) return modifier;
    Contents links{data.links};
    skip_chunk(links);
    if (links.remaining() <= 1) return modifier;
    const ChunkHead refs = begin_chunk(links);
    // The reference list must carry the same version as the contents; otherwise the embedded
    // values stand.
    if (refs.id != version) return modifier;
    // A linked value replaces the embedded one in the same slot. Each reference is read even when
    // it resolves to nothing, so later slots stay aligned: if only the second of three resolves,
    // slots 0 and 2 keep their embedded values.
    for (std::size_t slot = 0; slot < slots && links.pos < refs.end; ++slot) {
        const ObjectRef target = read_advanced_reference(world, *object.file, links);
        if (target) values[slot] = std::make_shared<FloatValue>(read_float_value(world, target, 0));
    }
    return modifier;
}

std::shared_ptr<ScaleModifier> read_scale_modifier(const World& world, const ObjectRef& object) {
    try {
        return read_modifier_or_throw(world, object);
    } catch (const std::exception& e) {
        // Exhausted memory is passed on and not mistaken for a bad modifier; other faults end as
        // null, which the callers leave out of their lists.
        rethrow_out_of_memory(e);
        return nullptr;
    }
}

// ---- materials --------------------------------------------------------------

bool contains_ci(const std::string& text, const char* part) {
    const std::string_view needle(part);
    if (needle.empty()) return true;
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The first direct child with this exact name and a class starting "Value\\FLOAT" wins; null tells
// the caller that the value is absent, as distinct from a value of zero.
std::shared_ptr<FloatValue> child_value(const World& world, const ObjectRef& object,
                                        const std::string& name) {
    const ObjectsFile& file = *object.file;
    for (std::uint32_t child : valid_children(file, object.info())) {
        const ObjectInfo& info = file.objects[child];
        if (info.name == name && info.class_path.starts_with("Value\\FLOAT"))
            return std::make_shared<FloatValue>(read_float_value(world, {&file, child}, 0));
    }
    return nullptr;
}

// Versions 1 and 4 of the stage list store the mode as text. The match is case-sensitive, and
// unknown text gives kNone without raising a fault.
std::uint32_t blend_mode(Contents& in) {
    const std::string name = read_trimmed_text(in);
    if (name == "Add") return Layer::kAdd;
    if (name == "Modulate") return Layer::kModulate;
    if (name == "AddToLightMap") return Layer::kAddToLightMap;
    if (name == "SemiTranslucent") return Layer::kSemiTranslucent;
    return Layer::kNone;
}

std::array<float, 4> read_colour(Contents& in) {
    std::array<float, 4> colour;
    for (float& c : colour) c = in.f32();
    return colour;
}

// Appends to the caller's vector and does not return one, so stages already read survive an
// exception part way through. The vector must come in empty, because its size is what the loop
// compares with the count.
void read_stages(Contents& in, std::vector<TextureStage>& stages) {
    skip_chunk(in);
    if (in.at_end()) return;
    skip_chunk(in);
    if (in.at_end()) return;
    const ChunkHead list = begin_chunk(in);
    const std::uint8_t version = list.id;
    if (version < 1 || version > 8 || version == 2 || version == 3) return;
    // The count only bounds the loop; stages are appended as they are read.
    const auto count = std::int32_t(in.u32());
    while (std::int64_t(stages.size()) < count && in.pos < list.end) {
        TextureStage stage;
        stage.texture = Reference::read(in);
        if (version == 1) {
            stage.mode = blend_mode(in);
            stage.colour = read_colour(in);
            stages.push_back(stage);
            continue;
        }
        // This byte decides how many bytes follow: nonzero means a reference to a colour value,
        // zero means four floats. From version 4 on each stage has it.
        if (in.u8() != 0)
            stage.colour_value = Reference::read(in);
        else
            stage.colour = read_colour(in);
        // Version 4 stores text, later versions a number, which is kept as read and may lie
        // outside Layer::Mode.
        stage.mode = version == 4 ? blend_mode(in) : in.u32();
        stage.new_pass = in.u8() != 0;
        // Read and dropped, to bring the cursor to the next field.
        in.u32();
        // The tail grows by version: none in 5, one byte in 6, two in 7 and 8. Both 7 and 8 start
        // with the flag, but the second byte is dropped in 7 and means disabled in 8. A wrong byte
        // count here would shift all the stages that follow.
        if (version >= 6) stage.flag = in.u8() != 0;
        if (version == 7) in.u8();
        if (version == 8) stage.disabled = in.u8() != 0;
        stages.push_back(stage);
    }
}

// The components of a texture manager: a u32 count heads its list.
void read_layer_components(const World& world, const ObjectRef& manager, Layer& layer) {
    const ObjectsFile& file = *manager.file;
    const ObjectsFile::ObjectData& data = file.object_data(manager.info());
    // Empty links name no components, as with every other component list.
    if (data.links.empty()) return;
    Contents in{data.links};
    skip_chunk(in);
    if (in.at_end()) return;
    const ChunkHead list = begin_chunk(in);
    if (list.id != 1 && list.id != 2) return;
    // Signed as in read_stages: a negative count reads nothing, and a count that is too large
    // stops at the end of the chunk.
    const auto count = std::int32_t(in.u32());
    for (std::int32_t i = 0; i < count && in.pos < list.end; ++i) {
        const ObjectRef target = world.resolve(file, Reference::read(in));
        if (!target) continue;
        const std::string& class_path = target.info().class_path;
        if (class_path == kScaleModifierClass) {
            if (auto modifier = read_scale_modifier(world, target))
                layer.scale_modifiers.push_back(std::move(modifier));
        } else if (class_path == "Image\\CubeEnvironment") {
            // The first cube environment wins, and so does the first image below, whereas scale
            // modifiers accumulate in list order.
            if (!layer.cube_environment) layer.cube_environment = target;
        } else if (class_path == "Image\\Standard" || class_path == "Image\\AVI") {
            if (!layer.image) layer.image = target;
        }
    }
}

// Needs layer.image to be set. Only the first child named "Bump" of class "Image\\Standard" is
// considered, and it becomes the layer's bump only if it has a BumpFactor or a RotateValue;
// without both, the search still ends there.
void read_bump(const World& world, Layer& layer) {
    const ObjectsFile& file = *layer.image.file;
    for (std::uint32_t child : valid_children(file, layer.image.info())) {
        const ObjectInfo& info = file.objects[child];
        if (info.name != "Bump" || info.class_path != "Image\\Standard") continue;
        const ObjectRef bump{&file, child};
        layer.bump_factor = child_value(world, bump, "BumpFactor");
        layer.rotate_value = child_value(world, bump, "RotateValue");
        if (layer.bump_factor || layer.rotate_value) layer.bump = bump;
        return;
    }
}

// Fills what the texture manager itself defines. Mode, colour, new_pass and disabled belong to the
// stage, and read_material sets them afterwards.
Layer read_layer(const World& world, const ObjectRef& manager) {
    const ObjectInfo& info = manager.info();
    Layer layer;
    layer.name = info.name;
    layer.texture_manager = manager;
    layer.reflection_class = info.class_path == kReflectionClass;
    layer.reflection = layer.reflection_class || contains_ci(layer.name, "reflection");
    layer.lightmap = contains_ci(layer.name, "lightmap");
    layer.uvs = read_texture_uvs(*manager.file, info);
    layer.corner_colours = read_corner_colours(*manager.file, manager.index);
    // Keeps the rule that corner c of entry i is element 3i + c: 12 uvs need exactly 36 colours,
    // and with any other number all are dropped so that no index can run past the end.
    if (layer.corner_colours.size() != 3 * layer.uvs.size()) layer.corner_colours.clear();
    layer.specular = child_float(world, manager, "SpecularFactor").value_or(1.0f);
    layer.never_disable = child_bool(manager, "NeverDisable");
    // Has to run before read_bump, because it is what sets layer.image.
    read_layer_components(world, manager, layer);
    if (layer.image) read_bump(world, layer);
    return layer;
}

Material read_material(const World& world, const ObjectRef& mesh, const ObjectRef& multistage) {
    const ObjectsFile& file = *mesh.file;
    Material material;
    material.name = multistage.info().name;
    material.glow = child_float(world, mesh, "GlowFactor").value_or(0.0f);

    const ObjectsFile::ObjectData& data = file.object_data(multistage.info());
    for (const TextureStage& stage : read_multistage(data)) {
        const ObjectRef manager = world.resolve(file, stage.texture);
        if (!manager || !manager.info().class_path.starts_with(kTextureManagerClass)) continue;
        Layer layer = read_layer(world, manager);
        layer.mode = stage.mode;
        layer.colour = stage.colour;
        layer.new_pass = stage.new_pass;
        layer.disabled = stage.disabled;
        // A resolved colour value overrides the constant colour of the stage. It is evaluated
        // once, at 0, while loading, so the layer holds a fixed colour and has_colour_value
        // records where it came from.
        if (const ObjectRef colour = world.resolve(file, stage.colour_value)) {
            layer.colour = read_color_value(world, colour).eval(0.0f, {});
            layer.has_colour_value = true;
        }
        material.layers.push_back(std::move(layer));
    }
    // One usable stage is enough to rule out the fallback. Layers from the fallback have no stage,
    // so they keep mode kNone, the white colour and the other defaults of Layer.
    if (!material.layers.empty()) return material;

    // No usable stage: the texture managers below the object serve instead.
    for (std::uint32_t child : valid_children(file, multistage.info()))
        if (file.objects[child].class_path.starts_with(kTextureManagerClass))
            material.layers.push_back(read_layer(world, {&file, child}));
    return material;
}

// ---- scene collection -------------------------------------------------------

// The working tables of one collect_scene call, indexed by object.
class SceneWalk {
public:
    // Sizes each table to the object count, so an object index is valid in all of them. The file
    // is held by reference and must outlive the walk.
    SceneWalk(const ObjectsFile& file, const SceneOptions& options)
        : file_(file),
          detail_bit_(options.high_detail ? ActorInfo::kHighDetail : ActorInfo::kLowDetail),
          parents_(file.parents()),
          actors_(file.objects.size()),
          state_(file.objects.size(), State::kNotComputed),
          placements_(file.objects.size()),
          shown_(file.objects.size()),
          dynamic_(file.objects.size()) {}

    // An actor's data; nothing when it cannot be read.
    const std::optional<ActorInfo>& actor(std::uint32_t i) {
        Cached& cached = actors_[i];
        if (!cached.read) {
            // Set before the attempt, so an actor that fails is not read again at each later
            // question. The reference returned stays good because actors_ is never resized.
            cached.read = true;
            try {
                cached.info = read_actor(file_, file_.objects[i]);
            } catch (const FormatError&) {
                cached.info.reset();
            }
        }
        return cached.info;
    }

    // Whether i is shown at the walk's detail: every actor from i up to the
    // root has the detail's flag bit. Unreadable actors count as flags 6.
    bool shown(std::uint32_t i) {
        // A missing bit decides 0 and hides everything below; with no such actor the fallback 1
        // shows it. At high detail the bit is 4: flags 6 pass, while flags 2 give 2 & 4 = 0 and
        // hide the actor and its descendants.
        const std::uint32_t bit = detail_bit_;
        return first_decision(shown_, i, 1, [&](std::uint32_t a) -> std::optional<std::uint32_t> {
                   const std::optional<ActorInfo>& info = actor(a);
                   const std::uint32_t flags = info ? info->flags : ActorInfo{}.flags;
                   if ((flags & bit) != 0) return std::nullopt;
                   return 0;
               }) != 0;
    }

    // The nearest actor from i upwards whose dynamic setting is not 0
    // decides; unreadable actors count as 2 (static).
    bool dynamic(std::uint32_t i) {
        // Only a deciding value of 1 counts as dynamic. A setting of 0 under a parent with 1 gives
        // true, a setting of 2 under the same parent gives false, and a chain of zeros ends at the
        // fallback 0, which is false.
        return first_decision(dynamic_, i, 0, [&](std::uint32_t a) -> std::optional<std::uint32_t> {
                   const std::optional<ActorInfo>& info = actor(a);
                   const std::uint32_t setting = info ? info->dynamic : ActorInfo{}.dynamic;
                   if (setting == 0) return std::nullopt;
                   return setting;
               }) == 1;
    }

    // Without recursion: a chain of parents can be as long as the file.
    const Transform& placement(std::uint32_t i) {
        std::vector<std::uint32_t> chain;
        std::uint32_t j = i;
        while (j != kNone && state_[j] == State::kNotComputed) {
            // The mark stops the climb when a cycle leads back into the chain; without it the loop
            // would not end.
            state_[j] = State::kComputing;
            chain.push_back(j);
            j = parents_[j];
        }
        // j is the root's no-parent, a finished ancestor, or a member of the
        // chain itself: a cycle in malformed data, placed under the identity.
        Transform above = j != kNone && state_[j] == State::kDone ? placements_[j] : Transform{};
        // The chain was gathered from i upwards, so it is walked in reverse: a parent's placement
        // must be finished before its child's is built on it.
        for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
            // Objects that are not actors, and actors that cannot be read, take the parent's
            // placement unchanged. For a non-actor the expression yields a temporary, which the
            // const reference keeps alive for this pass of the loop.
            const std::optional<ActorInfo>& info =
                is_actor(file_.objects[*k]) ? actor(*k) : std::optional<ActorInfo>{};
            placements_[*k] = info ? info->placed(above) : above;
            state_[*k] = State::kDone;
            above = placements_[*k];
        }
        return placements_[i];
    }

private:
    // kComputing marks the members of the chain being climbed; they all become kDone before the
    // walk returns, so a later walk meets only the other two states.
    enum class State { kNotComputed, kComputing, kDone };
    struct Cached {
        // True with an empty info means that reading was tried and failed.
        bool read = false;
        std::optional<ActorInfo> info;
    };
    // The answers of one kind of walk up the parents, kept per object.
    struct Decisions {
        explicit Decisions(std::size_t n) : state(n, State::kNotComputed), value(n) {}
        std::vector<State> state;
        std::vector<std::uint32_t> value;
    };

    // The decision of the first actor that makes one on the way from i up
    // through its parents, or fallback when none does. Every answer is kept:
    // walking afresh from each actor would take time quadratic in the depth
    // of the tree. A cycle of parents in malformed data is gone round once,
    // so each of its members sees the whole cycle, starting from itself.
    template <class Decide>
    std::uint32_t first_decision(Decisions& memo, std::uint32_t i, std::uint32_t fallback,
                                 const Decide& decide) {
        // Objects that are not actors never decide; they hand on the answer from above.
        auto decision = [&](std::uint32_t k) {
            return is_actor(file_.objects[k]) ? decide(k) : std::optional<std::uint32_t>{};
        };
        std::vector<std::uint32_t> chain;
        std::uint32_t j = i;
        while (j != kNone && memo.state[j] == State::kNotComputed) {
            memo.state[j] = State::kComputing;
            chain.push_back(j);
            j = parents_[j];
        }
        std::size_t below = chain.size();  // chain[0, below) takes its answer from above
        std::uint32_t above = fallback;
        if (j != kNone && memo.state[j] == State::kDone) above = memo.value[j];
        if (j != kNone && memo.state[j] == State::kComputing) {
            // The chain from j onwards is the cycle, and what comes before hangs below it. With
            // chain 5, 7, 9 and 7 as the parent of 9, below is 1: the cycle is 7, 9, and object 5
            // then starts from the answer of 7.
            below = std::size_t(std::find(chain.begin(), chain.end(), j) - chain.begin());
            above = decide_cycle(memo, std::span(chain).subspan(below), fallback, decision);
        }
        // Goes from the topmost open member down to i. An object's own decision replaces the one
        // from above and is handed on to those below it. The test decrements after comparing, so
        // the unsigned index stops cleanly at 0.
        for (std::size_t k = below; k-- > 0;) {
            if (const std::optional<std::uint32_t> own = decision(chain[k])) above = *own;
            memo.value[chain[k]] = above;
            memo.state[chain[k]] = State::kDone;
        }
        return memo.value[i];
    }

    // cycle[x]'s parent is cycle[x + 1], and the last one's is cycle[0].
    // Returns cycle[0]'s answer.
    template <class Decision>
    static std::uint32_t decide_cycle(Decisions& memo, std::span<const std::uint32_t> cycle,
                                      std::uint32_t fallback, const Decision& decision) {
        const std::size_t n = cycle.size();
        // Finds a member whose answer depends on no other. If none decides, start ends at n and
        // the whole cycle gets the fallback.
        std::size_t start = 0;
        while (start < n && !decision(cycle[start])) ++start;
        std::uint32_t next = start < n ? *decision(cycle[start]) : fallback;
        // Backwards round the cycle from a member that decides: each member
        // takes its own decision or the answer of its parent.
        for (std::size_t step = 0; step < n; ++step) {
            // Adding n before subtracting keeps the unsigned index from wrapping. With n = 3 and
            // start = 1 the order is 1, 0, 2: member 0 has parent 1 and member 2 has parent 0, so
            // each parent is settled before its child.
            const std::uint32_t k = cycle[(start + n - step) % n];
            if (const std::optional<std::uint32_t> own = decision(k)) next = *own;
            memo.value[k] = next;
            memo.state[k] = State::kDone;
        }
        return memo.value[cycle[0]];
    }

    const ObjectsFile& file_;
    const std::uint32_t detail_bit_;
    std::vector<std::uint32_t> parents_;
    std::vector<Cached> actors_;
    std::vector<State> state_;
    std::vector<Transform> placements_;
    Decisions shown_;
    Decisions dynamic_;
};

// The distinct mesh components of an actor, by file and then index.
std::vector<ObjectRef> component_meshes(const World& world, const ObjectsFile& file, std::uint32_t actor) {
    // Different references can resolve to the same mesh, which would otherwise be drawn twice for
    // one actor.
    std::vector<ObjectRef> meshes;
    for (const Reference& ref : actor_components(file.object_data(file.objects[actor]))) {
        const ObjectRef target = world.resolve(file, ref);
        if (target && target.info().class_path == kMeshClass) meshes.push_back(target);
    }
    auto key = [](const ObjectRef& r) { return std::make_pair(r.file, r.index); };
    // Pointers to separate objects have no guaranteed order under the built-in operator, but
    // std::less gives a total one. unique drops only neighbours, so equal references must first be
    // sorted together.
    std::sort(meshes.begin(), meshes.end(), [&](const ObjectRef& a, const ObjectRef& b) {
        if (a.file != b.file) return std::less<const ObjectsFile*>()(a.file, b.file);
        return a.index < b.index;
    });
    meshes.erase(std::unique(meshes.begin(), meshes.end(),
                             [&](const ObjectRef& a, const ObjectRef& b) { return key(a) == key(b); }),
                 meshes.end());
    return meshes;
}

}  // namespace

// ---- placements ---------------------------------------------------------------

namespace {

// Four floats side by side; the fourth lane of a row read from the middle
// of a placement is whatever follows it and is never kept.
typedef float Lanes __attribute__((vector_size(16)));

// Reads four floats, so p must have three more after it: in a placement of 12 floats the last
// valid start is 8. Copying with memcpy removes any need for p to be aligned.
Lanes lanes_at(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

Transform Transform::then(const Transform& other) const {
    // Every placement of a chain comes through here, for every contact test:
    // the three axes and the translation of `other` are rotated lane-wise,
    // each lane v.x*X + v.y*Y + v.z*Z summed from the left, the translation
    // added last.
    const float* a = m.data();
    const Lanes x = lanes_at(a), y = lanes_at(a + 3), z = lanes_at(a + 6);
    // Built from single floats because a four-float read at a + 9 would pass the end of the array.
    const Lanes t = {a[9], a[10], a[11], 0.0f};
    const float* o = other.m.data();
    const Lanes c0 = o[0] * x + o[1] * y + o[2] * z;
    const Lanes c1 = o[3] * x + o[4] * y + o[5] * z;
    const Lanes c2 = o[6] * x + o[7] * y + o[8] * z;
    // Only this column gets the translation, since axes are directions and turn without moving.
    // With no rotation, a parent at (10, 0, 0) and a local position (1, 2, 3) give (11, 2, 3).
    const Lanes c3 = (o[9] * x + o[10] * y + o[11] * z) + t;
    Transform out;
    float* r = out.m.data();
    // Four lanes written each time: the fourth is the next column's first,
    // written after it; the last column is written three lanes wide.
    std::memcpy(r, &c0, sizeof c0);
    std::memcpy(r + 3, &c1, sizeof c1);
    std::memcpy(r + 6, &c2, sizeof c2);
    std::memcpy(r + 9, &c3, 3 * sizeof(float));
    return out;
}

// Take a parent at (10, 0, 0) that turns x into y, and a local position (1, 0, 0). Inheriting both
// gives (10, 1, 0), rotation alone (0, 1, 0), position alone (11, 0, 0) and neither (1, 0, 0).
Transform place_under(const Transform& parent, const Transform& local, bool inherit_position,
                      bool inherit_rotation) {
    if (inherit_position && inherit_rotation) return parent.then(local);
    if (inherit_rotation) return rotation_only(parent).then(local);
    if (!inherit_position) return local;
    // With position alone the two translations are added as they are: the parent's rotation
    // affects neither the local offset nor the local axes.
    Transform out = local;
    for (int c = 0; c < 3; ++c) out.m[9 + c] += parent.m[9 + c];
    return out;
}

Transform transform_from(const std::array<float, 3>& position, const std::array<float, 4>& rotation) {
    // Each of the first three rows below is the image of one axis. For z = w = sqrt(0.5) and x = y
    // = 0, the first is (1 - 1, 2 * 0.5, 0) = (0, 1, 0), a quarter turn that takes x to y; (0, 0,
    // 0, 1) gives the identity.
    const auto [x, y, z, w] = rotation;
    Transform t;
    t.m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
           2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
           2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y),
           position[0],             position[1],             position[2]};
    return t;
}

// ---- actors -------------------------------------------------------------------

ActorInfo read_actor(const ObjectsFile& file, const ObjectInfo& info) {
    Contents in{file.object_data(info).contents};
    const std::uint8_t version = begin_chunk(in).id;
    if (version < 2 || version > 7)
        throw FormatError("Actor: unsupported version " + std::to_string(version));
    ActorInfo actor;
    actor.text = read_trimmed_text(in);
    auto& m = actor.transform.m;
    // The record stores the translation before the axes, the reverse of the order in m, hence the
    // two loops.
    for (int c = 9; c < 12; ++c) m[c] = in.f32();
    for (int c = 0; c < 9; ++c) m[c] = in.f32();
    actor.inherit_position = in.u8() != 0;
    actor.inherit_rotation = in.u8() != 0;
    // Read and dropped; the visible byte comes after it.
    in.u8();
    actor.visible = in.u8() != 0;
    // Older records keep the defaults of ActorInfo: versions 2 and 3 stay at dynamic 2 and flags
    // 6, and version 4 supplies dynamic only.
    if (version >= 4) actor.dynamic = in.u32();
    if (version >= 5) actor.flags = in.u32();
    return actor;
}

std::vector<ObjectRef> actor_meshes(const World& world, const ObjectRef& actor, bool with_children) {
    const ObjectsFile& file = *actor.file;
    const ObjectsFile::ObjectData& data = file.object_data(actor.info());
    std::vector<ObjectRef> meshes;
    if (with_children)
        for (std::uint32_t child : valid_children(file, actor.info()))
            if (file.objects[child].class_path == kMeshClass) meshes.push_back({&file, child});
    // A mesh that is both a child and a component appears twice, unlike in component_meshes, which
    // removes duplicates.
    for (const Reference& ref : actor_components(data)) {
        const ObjectRef target = world.resolve(file, ref);
        if (target && target.info().class_path == kMeshClass) meshes.push_back(target);
    }
    return meshes;
}

// ---- scale modifiers ----------------------------------------------------------

std::array<float, 3> ScaleModifier::scale(const ValueResolver& resolver) const {
    std::array<float, 3> out;
    // An empty slot counts as 1 and leaves its axis unscaled.
    for (std::size_t i = 0; i < 3; ++i) out[i] = values[i] ? values[i]->eval(0.0f, resolver) : 1.0f;
    return out;
}

std::array<float, 4> ScaleModifier::uv(const ValueResolver& resolver) const {
    // Maps each output to its slot, so out[2], the u shift, comes from values[6] and not from
    // values[2], which is the z scale.
    constexpr std::size_t kSlots[4] = {0, 1, 6, 7};
    std::array<float, 4> out;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& value = values[kSlots[i]];
        out[i] = value ? value->eval(0.0f, resolver) : 0.0f;
    }
    return out;
}

std::vector<std::shared_ptr<ScaleModifier>> mesh_modifiers(const World& world, const ObjectRef& mesh) {
    std::vector<std::shared_ptr<ScaleModifier>> modifiers;
    for (const Reference& ref : actor_components(mesh.file->object_data(mesh.info()))) {
        const ObjectRef target = world.resolve(*mesh.file, ref);
        // The list mixes component kinds, so unresolved references and other classes are passed
        // over without a fault.
        if (!target || target.info().class_path != kScaleModifierClass) continue;
        if (auto modifier = read_scale_modifier(world, target)) modifiers.push_back(std::move(modifier));
    }
    return modifiers;
}

// ---- materials ------------------------------------------------------------------

const Layer* Material::base() const {
    // The pointer goes into layers and is valid only until that vector changes or the material
    // goes away.
    for (const Layer& layer : layers)
        if (!layer.lightmap && !layer.reflection && layer.image && !layer.uvs.empty()) return &layer;
    return nullptr;
}

const Layer* Material::light() const {
    // Needs no reflection test: a layer whose name contains both words still serves as the light
    // map, though base() refuses it.
    for (const Layer& layer : layers)
        if (layer.lightmap && layer.image && !layer.uvs.empty()) return &layer;
    return nullptr;
}

std::vector<TextureStage> read_multistage(const ObjectsFile::ObjectData& data) {
    std::vector<TextureStage> stages;
    if (data.links.empty()) return stages;
    Contents in{data.links};
    try {
        // A stage is appended only after its last field has been read, so a fault never leaves a
        // half-filled stage in the result.
        read_stages(in, stages);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // A fault ends the list; the stages read before it stay.
    }
    return stages;
}

std::vector<Material> read_materials(const World& world, const ObjectRef& mesh) {
    const ObjectsFile& file = *mesh.file;
    std::vector<Material> materials;
    // Materials follow the order of the children. One without any layer is still added, so its
    // base() and light() return null.
    for (std::uint32_t child : valid_children(file, mesh.info()))
        if (file.objects[child].class_path == kMultiStageClass)
            materials.push_back(read_material(world, mesh, {&file, child}));
    return materials;
}

// ---- scene collection -------------------------------------------------------

std::vector<DrawItem> collect_scene(const World& world, const ObjectsFile& file, const SceneOptions& options) {
    // Lives for the whole call, so actors that share ancestors reuse the answers already found for
    // them.
    SceneWalk walk(file, options);
    std::vector<DrawItem> items;
    for (std::uint32_t d = 0; d < file.objects.size(); ++d) {
        // A hidden actor is dropped before its components are resolved, which avoids reading its
        // meshes and materials.
        if (!is_actor(file.objects[d]) || !walk.shown(d)) continue;
        for (const ObjectRef& mesh : component_meshes(world, file, d)) {
            DrawItem item;
            item.name = file.objects[d].name;
            item.actor = d;
            item.mesh_ref = mesh;
            // Uses the mesh's own file, since the component may have resolved outside the file
            // being walked. A mesh shared by several actors is read again for each, and every item
            // owns its copy.
            item.mesh = read_mesh(*mesh.file, mesh.info());
            item.placement = walk.placement(d);
            item.dynamic = walk.dynamic(d);
            item.materials = read_materials(world, mesh);
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace qb
