/*
 * Reads particle renderers, their generators and modifiers, and point streamers out of stored
 * object records into plain definition structs. Each record is split into chunks, and a chunk's id
 * serves as its layout version, deciding which fields are taken. A renderer's contents are read
 * first and its links second, because references in the links replace values from the contents;
 * the links also lead to the generator, and the generator's links to its modifiers. Two tables
 * pair class names with the functions that read their own chunks. Failures are mostly caught at
 * the links, so fields keep their defaults or whatever was set before.
 */
#include "assets/particles.h"

#include <algorithm>
#include <string_view>

#include "assets/data_walk.h"
#include "assets/mesh.h"
#include "data/read_faults.h"

namespace qb {

namespace {

constexpr std::string_view kRendererPrefix = "Mesh\\ParticleRenderer\\";
constexpr std::string_view kModifierPrefix = "ParticleModifier\\";
constexpr std::string_view kPointStreamerClass = "Mesh\\PointStreamer";

// ---- shared pieces ------------------------------------------------------------

struct ChunkPos {
    std::uint64_t head = 0;  // where the chunk's head begins
    std::uint8_t id = 0;
    std::uint64_t end = 0;   // just past the body
};

// The chunks of the whole run. A chunk whose end lies beyond the run ends the
// list quietly, and so does a single trailing byte; only a head cut short raises.
std::vector<ChunkPos> chunks(Contents& in) {
    // The walk leaves the cursor wherever it stopped, so callers go to a chunk through enter
    // before reading from it.
    std::vector<ChunkPos> list;
    in.seek(0);
    while (in.remaining() >= 2) {
        const std::uint64_t head = in.pos;
        const ChunkHead chunk = begin_chunk(in);
        if (chunk.end > in.size()) break;
        list.push_back({head, chunk.id, chunk.end});
        // Jumping to the end passes over the body unread, so a chunk with unknown contents does
        // not disturb the ones behind it.
        in.seek(chunk.end);
    }
    return list;
}

// Moves to a listed chunk and reads its head again.
ChunkHead enter(Contents& in, const ChunkPos& chunk) {
    // The cursor ends up at the start of the body, and the returned head's end is the limit that
    // callers compare in.pos with.
    in.seek(chunk.head);
    return begin_chunk(in);
}

// Null for a reference without a file or with an index past the object list. The pointer leads
// into the file's own vector and is good only while that vector stays unchanged.
const ObjectInfo* info_of(const ObjectRef& ref) {
    if (ref.file == nullptr || ref.index >= ref.file->objects.size()) return nullptr;
    return &ref.file->objects[ref.index];
}

bool is_image(const ObjectRef& ref) {
    const ObjectInfo* info = info_of(ref);
    return info != nullptr && info->class_path.starts_with("Image");
}

// A run of entries, each a presence byte and a reference, ended by a zero
// presence byte or the chunk's end; each reference is resolved in file.
template <class Visit>
void for_each_reference(const World& world, const ObjectsFile& file, Contents& in, std::uint64_t end,
                        Visit&& visit) {
    while (in.pos < end) {
        if (in.u8() == 0) return;
        // The result is handed over even when it has no file, so each visitor has to test the
        // reference itself.
        visit(world.resolve(file, Reference::read(in)));
    }
}


// One presence byte and, when it is set, a reference resolved in file.
ObjectRef optional_reference(const World& world, const ObjectsFile& file, Contents& in) {
    // A zero byte is the whole entry: nothing follows it, and the result has no file.
    if (in.u8() == 0) return {};
    return world.resolve(file, Reference::read(in));
}

template <std::size_t N>
void read_floats(Contents& in, std::array<float, N>& out) {
    // The field's declared size decides how much is read: corner_base has 9 elements, so nine
    // floats are taken. Resizing such an array shifts everything read after it.
    for (auto& v : out) v = in.f32();
}

// ---- modifiers ------------------------------------------------------------------

void read_spawn_times(Contents& in, ParticleModifierDef& m) {
    // Used for the common head as well as for some classes' own chunks. The own chunk is read
    // later, so its values replace those of the head.
    m.spawn_time = in.f32();
    m.spawn_time_variation = in.f32();
    m.life_span = in.f32();
    m.life_span_variation = in.f32();
}

void read_random_box(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    read_floats(in, m.bounds_min);
    read_floats(in, m.bounds_max);
    // Only version 1 keeps the spawn fields in this chunk, and only version 3 has the wrap bytes;
    // any other version ends after the two corners.
    if (w == 1) {
        read_spawn_times(in, m);
        // Four bytes wide here, while the common head stores the same field in one byte.
        m.spawning = in.u32() != 0;
    }
    if (w == 3)
        for (auto& axis : m.wrap) axis = in.u8() != 0;
}

void read_random_ellipsoid(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    read_floats(in, m.bounds_min);
    read_floats(in, m.bounds_max);
    if (w != 1) return;
    read_spawn_times(in, m);
    m.spawn_size = in.f32();
    m.spawn_size_variation = in.f32();
    m.spawning = in.u32() != 0;
}

void read_mesh_spawner(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w == 1) {
        read_spawn_times(in, m);
        m.spawning = in.u32() != 0;
    }
    // The first count is present in each version, but in version 1 it comes after the spawn
    // fields, so that block must be read before it.
    m.mesh_counts[0] = in.u32();
    if (w == 3) m.mesh_counts[1] = in.u32();
}

void read_beam(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w < 1 || w > 3) return;
    read_floats(in, m.beam_vector_a);
    // Version 1 holds vector a, the life span pair and the mode; version 2 adds vector b at the
    // end; version 3 has vector b but no life span pair, leaving the values from the head in
    // place.
    if (w <= 2) {
        m.life_span = in.f32();
        m.life_span_variation = in.f32();
    }
    m.beam_mode = in.u32();
    if (w >= 2) read_floats(in, m.beam_vector_b);
}

void read_lightning(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w != 1 && w != 2) return;
    // The statements follow the stored order, not the array indices: the two halves of
    // lightning_pair and of lightning_counts lie apart, with other fields between them.
    m.lightning_pair[0] = in.f32();
    read_floats(in, m.lightning_values);
    m.lightning_counts[0] = in.u32();
    m.lightning_scale = in.f32();
    m.lightning_counts[1] = in.u32();
    m.lightning_pair[1] = in.f32();
    m.lightning_flags[0] = in.u8() != 0;
    if (w == 2) m.lightning_flags[1] = in.u8() != 0;
}

void read_external(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w != 1) return;
    m.external_counts[0] = in.u32();
    m.external_counts[1] = in.u32();
    read_floats(in, m.external_values);
}

void read_manual(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w == 1) m.manual_flag = in.u8() != 0;
}

void read_strength(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w == 1) m.strength = in.f32();
}

void read_rotator(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w != 1) return;
    m.rotator_mode = in.u32();
    m.curve = read_embedded_float(in);
    m.rotator_value = in.f32();
}

void read_functions(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w != 1) return;
    m.curve = read_embedded_float(in);
    m.function_mode = in.u32();
}

void read_new_particle(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    if (w != 1) return;
    // The fourth switch is stored further on, after new_range, so it cannot join this loop. The
    // four switches later raise generator flags in set_flags_from_modifiers.
    for (int k = 0; k < 3; ++k) m.switches[k] = in.u32();
    read_floats(in, m.new_values);
    m.new_flags[0] = in.u8() != 0;
    read_floats(in, m.new_range);
    m.switches[3] = in.u32();
    m.new_flags[1] = in.u8() != 0;
}

void read_momentum(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    // In four-byte values, version 1 takes 3+3+3 = 9, version 2 takes 3+3 = 6, version 3 takes
    // 3+3+1+2 = 9 and version 4 takes 3+3+1+2+3 = 12. Versions 1 and 3 are equally long but laid
    // out differently, so only the id tells them apart.
    if (w < 1 || w > 4) return;
    read_floats(in, m.momentum_factor);
    read_floats(in, m.acceleration);
    if (w == 1) read_floats(in, m.acceleration);  // the first version stores it twice; the second wins
    if (w >= 3) {
        m.momentum_mode = in.u32();
        read_floats(in, m.momentum_values);
    }
    if (w == 4) read_floats(in, m.velocity_offset);
}

void read_push_down(Contents& in, std::uint8_t w, ParticleModifierDef& m) {
    // Version 1 reads nothing here: it means mode 5 with push_down_value left at its default of
    // 20.
    if (w == 1) m.push_down_mode = 5;
    if (w != 2) return;
    m.push_down_value = in.f32();
    m.push_down_mode = in.u32();
}

using LinksReader = void (*)(const World&, const ObjectsFile&, Contents&, const ChunkHead&, ParticleModifierDef&);

void link_curve(const World& world, const ObjectsFile& file, Contents& in, const ChunkHead& chunk,
                ParticleModifierDef& m) {
    if (chunk.id != 1) return;
    const ObjectRef value = read_advanced_reference(world, file, in);
    // The curve from the contents is the fallback: it is replaced only when the reference leads to
    // an object.
    if (value.file) m.curve = read_float_value(world, value, 0);
}

void link_external(const World& world, const ObjectsFile& file, Contents& in, const ChunkHead& chunk,
                   ParticleModifierDef& m) {
    // An empty body leaves external_ref without a file; the position test keeps the presence byte
    // from being taken from beyond the chunk.
    if (chunk.id == 1 && in.pos < chunk.end) m.external_ref = optional_reference(world, file, in);
}

void link_mesh(const World& world, const ObjectsFile& file, Contents& in, const ChunkHead& chunk,
               ParticleModifierDef& m) {
    if (chunk.id != 1 || in.pos >= chunk.end) return;
    m.mesh_ref = optional_reference(world, file, in);
    const ObjectInfo* mesh = info_of(m.mesh_ref);
    // Vertices are loaded only for this exact class; for others mesh_ref alone is set. If
    // read_mesh raises, read_modifier catches it and mesh_ref stays while mesh_vertices remains
    // empty.
    if (mesh != nullptr && mesh->class_path == "Mesh\\Standard")
        m.mesh_vertices = read_mesh(*m.mesh_ref.file, *mesh).vertices;
}

void link_lightning(const World& world, const ObjectsFile& file, Contents& in, const ChunkHead& chunk,
                    ParticleModifierDef& m) {
    if (chunk.id != 1) return;
    for_each_reference(world, file, in, chunk.end, [&](const ObjectRef& ref) {
        if (ref.file) m.lightning_targets.push_back(ref);
    });
}

void link_kill(const World& world, const ObjectsFile& file, Contents& in, const ChunkHead& chunk,
               ParticleModifierDef& m) {
    // The chunk's id is not looked at here, unlike in the other link readers.
    for_each_reference(world, file, in, chunk.end, [&](const ObjectRef& ref) {
        if (ref.file) m.kill_effects.push_back(ref);
    });
}

// The classes with a layout of their own: their second contents chunk and
// their last links chunk. Other classes have the common head only.
struct ModifierClass {
    std::string_view name;
    // Null when the class takes nothing from its own contents chunk; read_modifier then just
    // passes over it.
    void (*contents)(Contents&, std::uint8_t version, ParticleModifierDef&);
    // Null when the class has no references to read. The reader starts at the body of the last
    // links chunk and gets that chunk's head for its id and end.
    LinksReader links;
};

// Names are compared whole with the class path after its first backslash. Classes with the same
// layout share a reader, as Wind and Gravity do. A class missing here, such as SpringSpawner, can
// still matter by name in set_flags_from_modifiers.
constexpr ModifierClass kModifierClasses[] = {
    {"RandomBoxSpawner", read_random_box, nullptr},
    {"RandomEllipsoidSpawner", read_random_ellipsoid, nullptr},
    {"MeshSpawner", read_mesh_spawner, link_mesh},
    {"BeamSpawner", read_beam, nullptr},
    {"LighteningSpawner", read_lightning, link_lightning},
    {"AutoExternalSpawner", read_external, link_external},
    {"ManualParticleSpawner", read_manual, nullptr},
    {"Wind", read_strength, nullptr},
    {"Gravity", read_strength, nullptr},
    {"Rotator", read_rotator, link_curve},
    {"MiscellaneousParticleFunctions", read_functions, link_curve},
    {"MiscellaneousNewParticleFunctions", read_functions, link_curve},
    {"NewParticleModifier", read_new_particle, nullptr},
    {"MomentumAndAcceleration", read_momentum, nullptr},
    {"PushDownZModifier", read_push_down, nullptr},
    {"KillWithParticles", nullptr, link_kill},
};

const ModifierClass* modifier_class(std::string_view name) {
    for (const auto& c : kModifierClasses)
        if (c.name == name) return &c;
    return nullptr;
}

void read_modifier_head(Contents& in, ParticleModifierDef& m) {
    const ChunkHead head = begin_chunk(in);
    const std::uint8_t v = head.id;
    // Passes over a run of bytes whose length is stored just before it; the versioned fields start
    // behind that run.
    in.skip(in.u32());
    if (v >= 2) {
        read_spawn_times(in, m);
        m.spawn_size = in.f32();
        m.spawn_size_variation = in.f32();
        m.spawning = in.u8() != 0;
    }
    if (v >= 3) m.head_flag = in.u8() != 0;
    if (v >= 4)
        for (auto& value : m.head_values) value = in.u32();
    // Fields are added with rising versions, so the seek to the stored end skips whatever was not
    // read and puts the cursor on the class's own chunk.
    in.seek(head.end);
}

// Errors of the data record and contents pass to the caller; the links are
// read as far as they go.
ParticleModifierDef read_modifier(const World& world, const ObjectRef& ref) {
    // The reference must already have a file and a valid index, as neither is tested here;
    // read_generator makes sure of it through info_of.
    ParticleModifierDef m;
    m.ref = ref;
    const ObjectInfo& info = ref.file->objects[ref.index];
    const auto slash = info.class_path.find('\\');
    // "ParticleModifier\Wind" gives "Wind"; a path without a backslash is kept whole.
    m.name = slash == std::string::npos ? info.class_path : info.class_path.substr(slash + 1);
    const ModifierClass* layout = modifier_class(m.name);

    const ObjectsFile::ObjectData& data = ref.file->object_data(info);
    Contents in{data.contents};
    read_modifier_head(in, m);
    if (in.remaining() < 2) return m;  // a head alone: the links are not read either
    const ChunkHead own = begin_chunk(in);
    if (layout && layout->contents) layout->contents(in, own.id, m);
    in.seek(own.end);

    try {
        Contents links{data.links};
        const std::vector<ChunkPos> list = chunks(links);
        if (list.size() < 2) return m;
        // The class's references are in the last chunk, whatever the count: with three chunks the
        // third is read, not the second.
        const ChunkHead last = enter(links, list.back());
        if (layout && layout->links) layout->links(world, *ref.file, links, last, m);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // What the links gave before the failure stands.
    }
    return m;
}

// ---- generators -------------------------------------------------------------------

void set_flags_from_modifiers(ParticleGeneratorDef& g) {
    // Flags are only ever raised here, never cleared, so those stored in the generator's contents
    // survive. For example, a NewParticleModifier with switches 0, 1, 0, 0 raises flags[2] and
    // nothing else.
    for (const auto& m : g.modifiers) {
        const std::string& n = m.name;
        if (n == "Wind" || n == "Gravity" || n == "InitialMomentumFall" || n == "MomentumAndAcceleration")
            g.flags[1] = true;
        if (n == "Rotator") g.flags[6] = true;
        if (n == "SpringSpawner") g.flags[2] = true;
        if (n == "ManualParticleSpawner" && m.manual_flag) g.flags[2] = true;
        if (n == "NewParticleModifier") {
            if (m.switches[0] != 0) g.flags[6] = true;
            if (m.switches[1] != 0) g.flags[2] = true;
            if (m.switches[2] != 0) g.flags[1] = true;
            if (m.switches[3] != 0) g.flags[3] = true;
        }
    }
}

ParticleGeneratorDef read_generator(const World& world, const ObjectRef& ref) {
    ParticleGeneratorDef g;
    g.ref = ref;
    const ObjectInfo* info = info_of(ref);
    if (info == nullptr) return g;
    // Errors from here up to the links pass to the caller. Within read_renderer_links that means
    // the renderer keeps the generator it had.
    const ObjectsFile::ObjectData& data = ref.file->object_data(*info);
    Contents in{data.contents};
    const std::uint8_t version = begin_chunk(in).id;
    in.skip(in.u32());
    if (version >= 2) g.flags[0] = in.u32() != 0;
    // The bytes are not stored in index order: the first one is flags[2], the next flags[3], then
    // 1, 5, 6 and 4. Sorting this list would assign them wrongly.
    if (version >= 3)
        for (const int index : {2, 3, 1, 5, 6, 4}) g.flags[index] = in.u8() != 0;
    if (version >= 4) g.flags[7] = in.u8() != 0;

    try {
        Contents links{data.links};
        const std::vector<ChunkPos> list = chunks(links);
        if (list.size() >= 2) {
            const ChunkHead run = enter(links, list[1]);
            // An error in one modifier's contents leaves the whole run: that modifier is not added
            // and those after it are not read. A reference to some other kind of object is merely
            // passed over.
            for_each_reference(world, *ref.file, links, run.end, [&](const ObjectRef& modifier) {
                const ObjectInfo* m = info_of(modifier);
                if (m != nullptr && m->class_path.size() > 16 && m->class_path.starts_with(kModifierPrefix))
                    g.modifiers.push_back(read_modifier(world, modifier));
            });
        }
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // The modifiers read before the failure stay; the flag pass still runs.
    }
    // Runs after the links because the flags depend on the modifiers' names and values, and
    // outside the try so that a partial list counts too.
    set_flags_from_modifiers(g);
    return g;
}

// ---- renderers --------------------------------------------------------------------

void read_quad(Contents& in, std::uint8_t v, ParticleRendererDef& d) {
    // Any other version reads nothing and leaves the defaults. The checks below follow the stored
    // order; version 5, for instance, holds colour, offset, alignment, frame layout, quad mode,
    // width, height and option.
    if (v < 2 || v > 7) return;
    d.colour = read_embedded_color(in);
    d.offset = in.f32();
    d.alignment = in.u32();
    if (v >= 4) d.frame_layout = in.u32();
    if (v >= 5) d.quad_mode = in.u32();
    if (v >= 4) {
        d.width_scale = in.f32();
        d.height_scale = in.f32();
    }
    d.quad_option = in.u32();
    // Versions 3 and 4 end with this extra value, where a nonzero one means quad mode 2. The
    // version test must come first, since the read on its right moves the cursor.
    if ((v == 3 || v == 4) && in.u32() != 0) d.quad_mode = 2;
    if (v >= 6) {
        d.pivot_x = in.f32();
        d.pivot_y = in.f32();
        d.size_mode = in.u32();
    }
    // Version 6 stores a single number as the curve's constant, version 7 a full embedded curve in
    // the same place.
    if (v == 6) d.size_curve.constant = in.f32();
    if (v == 7) {
        d.size_curve = read_embedded_float(in);
        d.camera_offset = in.f32();
        d.near_limit = in.f32();
    }
}

void read_triangle(Contents& in, std::uint8_t v, ParticleRendererDef& d) {
    if (v != 1) return;
    d.colour = read_embedded_color(in);
    read_floats(in, d.corner_base);
    read_floats(in, d.corner_range);
    read_floats(in, d.triangle_params);
    d.triangle_modes[0] = in.u32();
    d.triangle_modes[1] = in.u32();
}

void read_stream(Contents& in, std::uint8_t v, ParticleRendererDef& d) {
    if (v != 1) return;
    d.colour = read_embedded_color(in);
    d.stream_modes[0] = in.u32();
    d.stream_modes[1] = in.u32();
    // The four stream values are split into two pairs with the flag byte between them, so one
    // read_floats call would not fit.
    d.stream_values[0] = in.f32();
    d.stream_values[1] = in.f32();
    d.stream_flag = in.u8() != 0;
    d.stream_values[2] = in.f32();
    d.stream_values[3] = in.f32();
}

void read_ring(Contents& in, std::uint8_t v, ParticleRendererDef& d) {
    if (v != 1) return;
    d.ring_colours[0] = read_embedded_color(in);
    d.ring_colours[1] = read_embedded_color(in);
    for (auto& mode : d.ring_modes) mode = in.u32();
    d.ring_scale = in.f32();
    // The array sizes in the definition fix the layout: two colours, four modes, the scale, then
    // four curves.
    for (auto& curve : d.ring_curves) curve = read_embedded_float(in);
}

void colour_reference(const World& world, Contents& in, ParticleRendererDef& d) {
    const ObjectRef value = read_advanced_reference(world, *d.ref.file, in);
    // Without a target object the colour from the contents stands. Both fields are set only after
    // the value has been read, so an error in read_color_value changes neither.
    if (!value.file) return;
    d.colour = read_color_value(world, value);
    d.colour_ref = value;
}

void float_reference(const World& world, Contents& in, const ObjectRef& owner, FloatValue& out) {
    // The reference is consumed even when it leads nowhere and out stays as it was, so a following
    // call starts at the next reference.
    const ObjectRef value = read_advanced_reference(world, *owner.file, in);
    if (value.file) out = read_float_value(world, value, 0);
}

// Id 2 has the colour reference alone; from id 3 on a reference for the size curve follows it.
void values_quad(const World& world, Contents& in, std::uint8_t id, ParticleRendererDef& d) {
    if (id < 2) return;
    colour_reference(world, in, d);
    if (id >= 3) float_reference(world, in, d.ref, d.size_curve);
}

void values_triangle(const World& world, Contents& in, std::uint8_t id, ParticleRendererDef& d) {
    if (id == 2) colour_reference(world, in, d);
}

void values_stream(const World& world, Contents& in, std::uint8_t id, ParticleRendererDef& d) {
    if (id == 1) colour_reference(world, in, d);
}

void values_ring(const World& world, Contents& in, std::uint8_t id, ParticleRendererDef& d) {
    if (id != 1) return;
    // Six references in a fixed order, two colours and then four curves; each one left unresolved
    // keeps the value from the contents. The colours' sources are not recorded in colour_ref.
    for (auto& colour : d.ring_colours) {
        const ObjectRef value = read_advanced_reference(world, *d.ref.file, in);
        if (value.file) colour = read_color_value(world, value);
    }
    for (auto& curve : d.ring_curves) float_reference(world, in, d.ref, curve);
}

// The four kinds with a layout of their own: the third contents chunk and the
// fourth links chunk (value references). Other kinds have the common data only.
struct RendererKind {
    std::string_view name;
    void (*contents)(Contents&, std::uint8_t version, ParticleRendererDef&);
    void (*values)(const World&, Contents&, std::uint8_t id, ParticleRendererDef&);
};

// Each row needs both functions, because the callers test only whether a kind was found and not
// the pointers themselves, unlike with kModifierClasses.
constexpr RendererKind kRendererKinds[] = {
    {"BillboardedQuad", read_quad, values_quad},
    {"FourFaceTriangle", read_triangle, values_triangle},
    {"StreamParticleRenderer", read_stream, values_stream},
    {"Ring", read_ring, values_ring},
};

const RendererKind* renderer_kind(std::string_view name) {
    for (const auto& k : kRendererKinds)
        if (k.name == name) return &k;
    return nullptr;
}

void read_renderer_contents(Contents& in, const RendererKind* kind, ParticleRendererDef& d) {
    const ChunkHead head = begin_chunk(in);
    in.skip(in.u32());
    // The value is dropped, but reading it moves the cursor on to the draw order in versions from
    // 4 on.
    if (head.id >= 3) in.u32();
    // The stored bits are taken as signed before clamping: 0xFFFFFFFF becomes -1 and stays,
    // 0xFFFFFF00 becomes -256 and is raised to -127, and 200 is lowered to 128.
    if (head.id >= 4) d.draw_order = std::clamp(std::int32_t(in.u32()), -127, 128);
    in.seek(head.end);
    const ChunkHead blend = begin_chunk(in);
    // Other ids leave blend_mode at 0; the seek below passes over their bodies.
    if (blend.id == 2) d.blend_mode = in.u32();
    in.seek(blend.end);
    if (in.remaining() < 2) return;
    const ChunkHead own = begin_chunk(in);
    if (kind) kind->contents(in, own.id, d);
    in.seek(own.end);
}

void read_renderer_links(const World& world, Contents& in, const RendererKind* kind, ParticleRendererDef& d) {
    const ObjectsFile& file = *d.ref.file;
    // The chunks are read in order, and an error in one ends the reading. If the generator cannot
    // be read, the value references in the fourth chunk are skipped too, and the colours and
    // curves from the contents remain.
    const std::vector<ChunkPos> list = chunks(in);
    if (list.size() >= 2) {
        // The first image wins; the entries after it are still read.
        const ChunkHead run = enter(in, list[1]);
        for_each_reference(world, file, in, run.end, [&](const ObjectRef& ref) {
            if (!d.image.file && is_image(ref)) d.image = ref;
        });
    }
    if (list.size() >= 3 && list[2].id == 1) {
        const ChunkHead chunk = enter(in, list[2]);
        if (in.pos < chunk.end && in.u8() != 0) {
            // Read whole before it replaces the generator: a failure keeps the old one.
            ParticleGeneratorDef generator = read_generator(world, world.resolve(file, Reference::read(in)));
            d.generator = std::move(generator);
        }
    }
    // The cursor is passed by reference, so the call to enter among the arguments has already
    // moved it to the chunk's body when values begins.
    if (list.size() >= 4 && kind) kind->values(world, in, enter(in, list[3]).id, d);
}

}  // namespace

bool ParticleModifierDef::is_spawner() const { return name.size() >= 7 && name.ends_with("Spawner"); }

bool is_particle_renderer(const ObjectRef& ref) {
    const ObjectInfo* info = info_of(ref);
    // The prefix has 22 characters, so a path that is nothing but the prefix also passes; its kind
    // is then empty and matches no row of kRendererKinds.
    return info != nullptr && info->class_path.size() > 21 && info->class_path.starts_with(kRendererPrefix);
}

ParticleRendererDef read_particle_renderer(const World& world, const ObjectRef& ref) {
    ParticleRendererDef d;
    d.ref = ref;
    if (!is_particle_renderer(ref)) return d;
    const ObjectInfo& info = ref.file->objects[ref.index];
    // "Mesh\ParticleRenderer\Ring" gives "Ring", the name looked up in kRendererKinds; a kind not
    // found there still gets the common data, the image and the generator.
    d.kind = info.class_path.substr(kRendererPrefix.size());
    const RendererKind* kind = renderer_kind(d.kind);
    const ObjectsFile::ObjectData& data = ref.file->object_data(info);
    // The contents and the links are read each as far as they go; what was set
    // before a failure stands.
    try {
        Contents in{data.contents};
        read_renderer_contents(in, kind, d);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
    }
    try {
        Contents in{data.links};
        read_renderer_links(world, in, kind, d);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
    }
    // Read whether or not the contents and links succeeded; an object without this value gets 0.
    d.glow_factor = child_float(world, ref, "GlowFactor").value_or(0.0f);
    return d;
}

// ---- point streamers ----------------------------------------------------------------

bool is_point_streamer(const ObjectRef& ref) {
    const ObjectInfo* info = info_of(ref);
    return info != nullptr && info->class_path == kPointStreamerClass;
}

PointStreamerDef read_point_streamer(const World& world, const ObjectRef& ref) {
    PointStreamerDef d;
    d.ref = ref;
    if (!is_point_streamer(ref)) return d;
    try {
        Contents in{ref.file->object_data(ref.file->objects[ref.index]).contents};
        // The first chunk is not used; the values are in the second, and with other ids than 2 and
        // 3 the defaults stand.
        skip_chunk(in);
        if (in.remaining() >= 2) {
            const std::uint8_t v = begin_chunk(in).id;
            if (v == 2 || v == 3) {
                read_floats(in, d.values);
                // An unused value lies between the floats and the mode; without this read, version
                // 3 would take it for streamer_mode.
                in.u32();
                if (v == 3) {
                    d.streamer_mode = in.u32();
                    d.drift_rate = in.f32();
                }
            }
        }
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // The values read before the failure stand.
    }
    // Outside the try, so the image is looked up even when the contents failed; read_mesh_image
    // handles its own errors.
    d.image = read_mesh_image(world, ref);
    return d;
}

ObjectRef read_mesh_image(const World& world, const ObjectRef& ref) {
    const ObjectInfo* info = info_of(ref);
    if (info == nullptr) return {};
    try {
        Contents in{ref.file->object_data(*info).links};
        const std::vector<ChunkPos> list = chunks(in);
        if (list.size() < 2) return {};
        const ChunkHead run = enter(in, list[1]);
        // A loop of its own instead of for_each_reference, because it returns at the first image:
        // entries behind it are never read, so damage there cannot lose the image already found.
        while (in.pos < run.end) {
            if (in.u8() == 0) break;
            const ObjectRef image = world.resolve(*ref.file, Reference::read(in));
            if (is_image(image)) return image;
        }
        return {};
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        return {};
    }
}

}  // namespace qb
