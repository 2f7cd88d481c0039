// Materials, per-actor property copies and fighter surface records.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "game/physics/forces.h"
#include "game/physics/shapes.h"
#include "game/world/brain.h"
#include "game/world/references.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

constexpr std::size_t kDepthBound = std::size_t(1) << 24;

// Climbs to the root of the tree. The bound ends the walk after 16,777,216 steps, so a parent
// chain that loops still returns, with whichever object was reached.
const GameObject* top_of(const GameObject* o) {
    std::size_t n = 0;
    while (o->parent && n++ < kDepthBound) o = o->parent;
    return o;
}

// Drops only the zeros at the end; a block of nothing but zeros gives an empty string, which
// valid_surface takes as no restriction.
std::string trimmed_block(qb::Contents& in) {
    const qb::Bytes b = in.block();
    std::size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    return std::string(b.begin(), b.begin() + std::ptrdiff_t(n));
}

// An optional stored reference: a presence byte, then the reference.
qb::ObjectRef optional_ref(const qb::World& data, const qb::ObjectsFile& file, qb::Contents& in) {
    if (in.u8() == 0) return {};
    return data.resolve(file, qb::Reference::read(in));
}

}  // namespace

// A field keeps its earlier value when its chunk is absent or of too low a version. The caller
// must have set spawns_particles and common_force, since they decide which chunks are read.
void read_material(const qb::World& data, const GameObject& m, MaterialDef& d) {
    const qb::ObjectsFile& file = *m.file;
    const qb::ObjectsFile::ObjectData row = file.object_data(file.objects.at(m.index));
    qb::Contents in{row.contents, 0};
    const auto chunks = chunks_of(in);
    if (chunks.size() >= 2) {
        in.seek(chunks[1].first);
        d.surface = trimmed_block(in);
        if (chunk_version(in, 1) > 2) {
            d.incident_window = in.u32();
            d.traction = in.f32();
        }
    }
    if (d.spawns_particles && chunks.size() >= 3) {
        in.seek(chunks[2].first);
        d.orientation = in.u32();
        if (chunk_version(in, 2) > 2) d.normal_offset = in.f32();
    }
    if (d.common_force && chunks.size() >= 4 && chunk_version(in, 3) > 2) {
        in.seek(chunks[3].first);
        // The order here is the order of the floats in the chunk, so moving an entry would swap
        // values between fields.
        float* fields[] = {&d.size_min,       &d.size_max,        &d.strength_min,
                           &d.strength_max,   &d.size_spawn_low,  &d.size_spawn_high,
                           &d.strength_spawn_low, &d.strength_spawn_high, &d.strength_blend};
        for (float* f : fields) *f = in.f32();
        d.force_mask = in.u32();
        d.uses_mesh_heights = in.u8() != 0;
        if (d.uses_mesh_heights && qb::switch_value(qb::Switch::kDebugMaterials))
            std::fprintf(stderr, "[material] %s uses mesh heights (+0xc4)\n", m.name.c_str());
    }
    qb::Contents links{row.links, 0};
    const auto link_chunks = chunks_of(links);
    if (d.spawns_particles && link_chunks.size() >= 4) {
        links.seek(link_chunks[3].first);
        d.renderer = optional_ref(data, file, links);
        d.spawner = optional_ref(data, file, links);
    }
    if (d.common_force && link_chunks.size() >= 5) {
        links.seek(link_chunks[4].first);
        d.element = optional_ref(data, file, links);
    }
}

// Groups of a "Physics\Simple\Fighter" property: chunk 1 of version 3.
void read_fighter_groups(const qb::ObjectRef& property, std::uint32_t& groups) {
    qb::Contents in{property.file->object_data(property.info()).contents, 0};
    const auto chunks = chunks_of(in);
    if (chunks.size() < 2 || chunk_version(in, 1) != 3) return;
    in.seek(chunks[1].first);
    // The mask lies 41 bytes past the sought position: 28 skipped, one byte, then three floats of
    // four bytes each.
    in.skip(28);
    in.u8();
    for (int i = 0; i < 3; ++i) in.f32();
    groups = in.u32();
}

void call_hooks(World& world, const HookList& hooks, const std::vector<unsigned char>& arguments) {
    // A hook may register or unregister hooks while it runs, which would invalidate a walk over
    // the live list. A hook added meanwhile waits for the next call; one removed meanwhile is
    // still called in this one.
    const HookList copy = hooks;
    for (const auto& [brain, handle] : copy) {
        if (!brain || brain->stopped()) continue;
        std::vector<unsigned char> bytes = arguments;
        brain->call_handle(world, handle, bytes);
    }
}

MaterialDef& ForceSystem::material(GameObject& m) {
    if (auto it = materials_.find(&m); it != materials_.end()) return it->second;
    // The entry exists before anything is read, so a material whose data fails to read is not
    // tried again and keeps what it got.
    MaterialDef& d = materials_[&m];
    d.spawns_particles = m.is("UniqueActorProperty\\Material\\ParticleSpawningMaterial");
    d.common_force = m.is("UniqueActorProperty\\Material\\ParticleSpawningMaterial\\CommonForce");
    if (m.file) {
        try {
            read_material(world_.data, m, d);
        } catch (const std::exception&) {
            // What was read before the fault stands.
        }
    }
    return d;
}

// Direct children come first, then the properties the actor's stored data refers to; material_of
// takes the first that fits, so this order decides between them. The list is cached, so a material
// parented to the actor later does not appear in it.
std::vector<GameObject*> ForceSystem::materials_of(GameObject& a) {
    if (auto it = materials_cache_.find(&a); it != materials_cache_.end()) return it->second;
    std::vector<GameObject*> list;
    for (GameObject* c : a.children)
        if (c->is("UniqueActorProperty\\Material")) list.push_back(c);
    if (a.file) {
        static const std::string kMaterial = "UniqueActorProperty\\Material";
        for (const qb::ObjectRef& ref : world_.actor_properties(qb::ObjectRef{a.file, a.index})) {
            if (!ref || ref.index >= ref.file->objects.size()) continue;
            const std::string& path = ref.info().class_path;
            // 28 is the length of kMaterial, so what passes is that class and paths that begin
            // with it, such as those of particle-spawning materials.
            if (path.size() < 28 || path.compare(0, kMaterial.size(), kMaterial) != 0) continue;
            GameObject* property = nullptr;
            for (GameObject* c : a.children)
                if (c->file == ref.file && c->index == ref.index) property = c;
            if (!property) property = world_.global_object(ref);
            if (!property) continue;
            GameObject* own = unique_property(a, *property);
            // A material found as a child above comes back from unique_property as itself, and the
            // search keeps it from being listed twice.
            if (own && std::find(list.begin(), list.end(), own) == list.end()) list.push_back(own);
        }
    }
    materials_cache_[&a] = list;
    return list;
}

// A material that names no surface fits any contact, and so does a contact without a mesh
// affector. Otherwise the mesh needs a channel of that name with a nonzero entry for the face; a
// missing mesh, a missing channel or a face out of range means no.
bool ForceSystem::valid_surface(GameObject& m, const Contact& contact) {
    const MaterialDef& d = material(m);
    if (d.surface.empty() || !contact.affector || contact.affector->shape != kMesh) return true;
    const MeshShape* shape = mesh_shape(world_, contact.affector->mesh);
    if (!shape) return false;
    const auto it = shape->channels.find(d.surface);
    if (it == shape->channels.end()) return false;
    return contact.face >= 0 && std::size_t(contact.face) < it->second.size() &&
           it->second[std::size_t(contact.face)] != 0;
}

GameObject* ForceSystem::material_of(const Contact& contact) {
    if (!contact.affector) return nullptr;
    for (GameObject* m : materials_of(*contact.affector))
        if (valid_surface(*m, contact)) return m;
    return nullptr;
}

// A property in the actor's own tree is used as it is. One from another tree is copied once for
// each pair of actor and property, so that changes made for one actor do not reach others sharing
// the property.
GameObject* ForceSystem::unique_property(GameObject& actor, GameObject& property) {
    if (top_of(&actor) == top_of(&property)) return &property;
    const auto key = std::make_pair(static_cast<const GameObject*>(&actor), static_cast<const GameObject*>(&property));
    if (auto it = unique_copies_.find(key); it != unique_copies_.end()) return it->second;
    GameObject* copy = world_.copy_tree(property, false);
    property_actors_[copy] = &actor;
    unique_copies_[key] = copy;
    return copy;
}

GameObject* ForceSystem::unique_property(GameObject* actor, GameObject* property) {
    if (!actor || !property) return property;
    return unique_property(*actor, *property);
}

// The map is asked first because copies and ground forces are tied to their actor there, not
// through a parent. The walk starts at the parent, so an actor passed in does not find itself.
GameObject* ForceSystem::actor_of(GameObject& p) {
    if (auto it = property_actors_.find(&p); it != property_actors_.end()) return it->second;
    std::size_t n = 0;
    for (GameObject* o = p.parent; o && n++ < kDepthBound; o = o->parent)
        if (o->is_actor) return o;
    return nullptr;
}

void ForceSystem::BuiltSurfaces::insert(const GameObject* fighter, FighterSurfaces* surfaces) {
    // Keeps the table at most half full, so the probe below meets an empty cell and ends. The size
    // stays a power of two, as the mask in the probe requires: with 8 entries in 16 cells, the
    // next insert sees 18 > 16 and grows to 32, and shift_ goes from 60 to 59.
    if ((count_ + 1) * 2 > cells_.size()) {
        std::vector<Cell> old = std::move(cells_);
        cells_.assign(std::max<std::size_t>(16, old.size() * 2), Cell{});
        shift_ = 64u - unsigned(std::countr_zero(cells_.size()));
        // The inserts below count each entry again. They cannot trigger another growth, because
        // the old entries fill at most a quarter of the new table.
        count_ = 0;
        for (const Cell& c : old)
            if (c.fighter) insert(c.fighter, c.surfaces);
    }
    for (std::size_t i = home(fighter);; i = (i + 1) & (cells_.size() - 1)) {
        if (cells_[i].fighter == fighter) {
            cells_[i].surfaces = surfaces;
            return;
        }
        if (!cells_[i].fighter) {
            cells_[i] = Cell{fighter, surfaces};
            ++count_;
            return;
        }
    }
}

ForceSystem::FighterSurfaces& ForceSystem::surfaces(GameObject& f) {
    if (FighterSurfaces* known = built_surfaces_.find(&f)) return *known;
    FighterSurfaces& s = fighter_surfaces_[&f];
    // A destroyed fighter gets nothing made for it: nothing would free it.
    if (s.built || !f.file || f.destroyed) return s;
    // Marked and entered before the rest is filled in, so a call for the same fighter in the
    // meantime gets this record instead of a second build. The table holds the record's address,
    // so the record must not move.
    s.built = true;
    built_surfaces_.insert(&f, &s);
    for (GameObject* c : f.children)
        if (c->name == "OtherFighterPushSphere" && c->shape == kSphere) s.push_sphere = c;
    s.last_position = {f.local.m[9], f.local.m[10], f.local.m[11]};
    s.ground_force = world_.create_child(nullptr, "FighterGroundCollisionForce", "UniqueActorProperty\\Force\\Common");
    property_actors_[s.ground_force] = &f;
    force(*s.ground_force).groups = 0x20;
    for (const qb::ObjectRef& ref : world_.actor_properties(qb::ObjectRef{f.file, f.index})) {
        if (!ref || ref.index >= ref.file->objects.size() || ref.info().class_path != "Physics\\Simple\\Fighter")
            continue;
        try {
            const auto lists = reference_lists(world_.data, ref);
            // The sphere is the first reference in the first entry of the third list. The loop
            // does not stop at a match, so a later fighter property replaces what an earlier one
            // gave.
            if (lists.size() > 2 && !lists[2].empty() && !lists[2][0].empty())
                s.sphere = find_in_branch(&f, lists[2][0][0]);
            read_fighter_groups(ref, s.groups);
        } catch (const std::exception&) {
            // The next property may still give them.
        }
    }
    return s;
}

std::vector<const Contact*> ForceSystem::walls(GameObject& f) {
    FighterSurfaces& s = surfaces(f);
    std::vector<const Contact*> out;
    // With traction 1 a surface counts as a wall once it tilts about 41 degrees or more from
    // level. With traction 0.5 even a flat floor does, since 0.5 * 1 is below 0.75. The pointers
    // lead into s.contacts and last only until that list changes.
    for (const Contact& c : s.contacts)
        if (s.traction * c.normal[1] <= 0.75f) out.push_back(&c);
    return out;
}

}  // namespace game
