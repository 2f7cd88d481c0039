/*
 * Turns stored light, environment and cube-map objects into plain values, walking their chunks by
 * position and version id. read_scene_lights drives the main path: it finds lights directly under
 * a sphere or cone affector, has read_light decode them, builds placement and the dynamic flag
 * from the affector's ancestors, then adds the shape values. A light that cannot be read is
 * dropped, unreadable ambient data becomes the default grey, and cube faces stop at the failure.
 * Handlers that catch std::exception call rethrow_out_of_memory first, so that running out of
 * memory is not taken for bad data.
 */
#include "assets/lighting.h"

#include <string_view>

#include "assets/data_walk.h"
#include "data/read_faults.h"

namespace qb {

namespace {

constexpr std::string_view kLightClass = "Light";
constexpr std::string_view kEnvironmentClass = "Actor\\Creature\\Environment";
constexpr std::string_view kSphereClass = "Actor\\Affector\\Sphere";
constexpr std::string_view kConeClass = "Actor\\Affector\\Cone";
constexpr std::array<float, 3> kDefaultAmbient{0.3f, 0.3f, 0.3f};

// Null for a reference without a file or with an index past the table. The result points into the
// file's object table, so it is valid only while that table stays unchanged.
const ObjectInfo* info_of(const ObjectRef& ref) {
    if (ref.file == nullptr || ref.index >= ref.file->objects.size()) return nullptr;
    return &ref.file->objects[ref.index];
}

// The separator is part of the prefix so that a class merely starting with the letters "Actor"
// does not match.
bool is_actor(const ObjectInfo& info) {
    return info.class_path == "Actor" || info.class_path.starts_with("Actor\\");
}

// The contents give the base values; the last chunk of the links may then replace the colour and
// add an image. An exception in either part loses the whole light, since read_light catches it
// outside.
std::optional<LightInfo> read_light_data(const World& world, const ObjectsFile& file, const ObjectInfo& info) {
    const ObjectsFile::ObjectData& data = file.object_data(info);
    Contents in{data.contents};
    const ChunkHead head = begin_chunk(in);
    if (head.id <= 2) return std::nullopt;
    LightInfo light;
    // A length-prefixed block precedes the colour; it is stepped over unread.
    in.skip(in.u32());
    light.colour = read_embedded_color(in);
    light.intensity = in.f32();
    if (head.id >= 4) {
        const std::uint32_t kind = in.u32();
        const std::uint32_t blend = in.u32();
        if (head.id >= 5) {  // version 4 stores both and means neither
            light.kind = kind;
            light.blend = blend;
        }
    }

    Contents links{data.links};
    const std::vector<ChunkSpan> spans = chunks_of(links);
    if (spans.empty()) return light;
    const ChunkSpan& last = spans.back();
    links.seek(last.start);
    // An empty last chunk has no references, so the embedded colour stands.
    if (links.pos >= last.end) return light;
    // This must be read even if it turns out null: it moves the position on to the image's flag
    // byte.
    const ObjectRef colour = read_advanced_reference(world, file, links);
    if (colour.file) light.colour = read_color_value(world, colour);
    // The position is tested before the flag byte is read, so a chunk ending after the colour
    // reference leaves the image null.
    if (last.id >= 3 && links.pos < last.end && links.u8() != 0)
        light.image = world.resolve(file, Reference::read(links));
    return light;
}

// The affector's shape values: a sphere's two radii, a cone's six values.
bool read_shape(const ObjectsFile& file, const ObjectInfo& affector, PlacedLight& placed) {
    Contents in{file.object_data(affector).contents};
    const std::vector<ChunkSpan> spans = chunks_of(in);
    // The shape values sit in the third chunk, accepted only with id 2. The caller must have set
    // placed.cone, which decides whether two or six floats are read.
    if (spans.size() < 3 || spans[2].id != 2) return false;
    in.seek(spans[2].start);
    if (!placed.cone) {
        placed.range[0] = in.f32();
        placed.range[1] = in.f32();
        return true;
    }
    // Stored order is range, near, angle, which differs from the order of the fields in
    // PlacedLight.
    for (float* v : {&placed.range[0], &placed.range[1], &placed.near[0], &placed.near[1], &placed.angle[0],
                     &placed.angle[1]})
        *v = in.f32();
    return true;
}

}  // namespace

// Kind 0 combines bits 2 and 4, so it both counts towards shadow directions and is drawn as a
// splash. Kinds above 3 give no bits.
std::int32_t LightInfo::mask() const {
    switch (kind) {
    case 0: return 6;
    case 1: return 4;
    case 2: return 16;
    case 3: return 8;
    default: return 0;
    }
}

// A blend code from 1 to 3 wins over the kind and maps to 3 to 5: blend 2 with kind 3 gives 4, not
// 1. Any other code falls back to the kind.
std::int32_t projector_blend(const LightInfo& light) {
    if (light.blend >= 1 && light.blend <= 3) return std::int32_t(light.blend) + 2;
    if (light.kind == 2) return 2;
    if (light.kind == 3) return 1;
    return 0;
}

std::optional<LightInfo> read_light(const World& world, const ObjectRef& ref) {
    const ObjectInfo* info = info_of(ref);
    if (info == nullptr || info->class_path != kLightClass) return std::nullopt;
    try {
        return read_light_data(world, *ref.file, *info);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        return std::nullopt;
    }
}

std::array<float, 3> read_ambient(const World&, const ObjectsFile& file) {
    for (const ObjectInfo& info : file.objects) {
        if (info.class_path != kEnvironmentClass) continue;
        // Only the first environment object counts, even when it cannot be read.
        try {
            Contents in{file.object_data(info).contents};
            const std::vector<ChunkSpan> spans = chunks_of(in);
            if (spans.empty() || spans.back().id <= 1) return kDefaultAmbient;
            in.seek(spans.back().start);
            const ColorValue colour = read_embedded_color(in);
            const float m = in.f32();
            // The constant colour is scaled without clamping: 0.5 times a multiplier of 3 gives
            // 1.5.
            return {colour.constant[0] * m, colour.constant[1] * m, colour.constant[2] * m};
        } catch (const std::exception& e) {
            rethrow_out_of_memory(e);
            return kDefaultAmbient;
        }
    }
    return kDefaultAmbient;
}

std::array<ObjectRef, 6> read_cube_faces(const World& world, const ObjectRef& cube) {
    std::array<ObjectRef, 6> faces{};
    const ObjectInfo* info = info_of(cube);
    if (info == nullptr) return faces;
    try {
        Contents links{cube.file->object_data(*info).links};
        const std::vector<ChunkSpan> spans = chunks_of(links);
        if (spans.size() < 3) return faces;
        links.seek(spans[2].start);
        for (auto& face : faces) {
            // A flag byte precedes each reference, and the first zero ends the list: flags 1, 1, 0
            // fill faces 0 and 1 and leave the other four null.
            if (links.pos >= spans[2].end || links.u8() == 0) break;
            face = world.resolve(*cube.file, Reference::read(links));
        }
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // The faces read before the failure stand.
    }
    return faces;
}

ObjectRef specular_cube(const ObjectRef& image) {
    const ObjectInfo* info = info_of(image);
    if (info == nullptr) return {};
    const ObjectsFile& file = *image.file;
    for (const std::uint32_t child : valid_children(file, *info)) {
        const ObjectInfo& c = file.objects[child];
        if (c.name == "HighRangeSpecular" && c.class_path == "Image\\CubeEnvironment") return {&file, child};
    }
    return {};
}

std::vector<PlacedLight> read_scene_lights(const World& world, const ObjectsFile& file) {
    const std::vector<std::uint32_t> parents = file.parents();
    const std::size_t count = file.objects.size();
    std::vector<PlacedLight> lights;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (file.objects[i].class_path != kLightClass) continue;
        // A light without a parent entry gets an index that fails the range test below.
        const std::uint32_t affector = i < parents.size() ? parents[i] : 0xFFFFFFFF;
        if (affector >= count) continue;
        const std::string& affector_class = file.objects[affector].class_path;
        if (affector_class != kSphereClass && affector_class != kConeClass) continue;

        std::optional<LightInfo> light = read_light(world, {&file, i});
        if (!light) continue;
        PlacedLight placed;
        placed.light = std::move(*light);
        placed.cone = affector_class == kConeClass;

        // The affector and its ancestors, nearest first. Stored parent links
        // may form a cycle: the chain ends at the first object seen twice.
        std::vector<std::optional<ActorInfo>> chain;
        std::vector<bool> seen(count, false);
        for (std::uint32_t o = affector; o < count && !seen[o]; o = parents[o]) {
            seen[o] = true;
            std::optional<ActorInfo> actor;
            if (is_actor(file.objects[o])) {
                try {
                    actor = read_actor(file, file.objects[o]);
                } catch (const FormatError&) {
                    // An unreadable actor is left out of the chain.
                }
            }
            // Objects that are not actors leave an empty entry, and the walk goes on to their
            // parents.
            chain.push_back(std::move(actor));
        }
        // Outermost first, because each actor is placed within the placement built so far; the
        // affector comes last.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (*it) placed.placement = (*it)->placed(placed.placement);
        // The nearest actor with a nonzero setting decides, and 0 defers to the next one out.
        // Settings 0, 2, 1 from the affector outwards give false, because the 2 is met first.
        for (const auto& actor : chain) {
            if (!actor || actor->dynamic == 0) continue;
            placed.dynamic = actor->dynamic == 1;
            break;
        }

        try {
            // A shape that is missing or fails to read drops this light only; the loop goes on
            // with the next.
            if (!read_shape(file, file.objects[affector], placed)) continue;
        } catch (const std::exception& e) {
            rethrow_out_of_memory(e);
            continue;
        }
        lights.push_back(std::move(placed));
    }
    return lights;
}

}  // namespace qb
