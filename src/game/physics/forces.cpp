// Force records, delivery of forces to materials and the periodic force tick.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/float_int.h"
#include "game/physics/forces.h"
#include "game/physics/shapes.h"
#include "game/world/brain.h"
#include "game/world/forget.h"
#include "game/world/native_call.h"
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

using namespace geom;

namespace {

// The switch is read at the first call and the answer is kept, so changing it during a run has no
// effect here.
bool trace_forces() {
    static const bool on = qb::switch_on(qb::Switch::kDebugForces);
    return on;
}

const char* ref_name(const qb::ObjectRef& r) {
    if (!r || r.index >= r.file->objects.size()) return "-";
    return r.info().name.c_str();
}

// The float goes in as its raw bits, the form affector_intensity_at takes back out with the
// opposite bit_cast.
void set_float_value(World& world, const GameObject* o, const char* name, float v) {
    world.object_values[o][name].word = std::bit_cast<std::uint32_t>(v);
}

// The fraction of v along [lo, hi]; an empty range answers only its own value.
std::optional<float> fraction(float v, float lo, float hi) {
    // Below the range there is no answer. For example, 250 in [0, 1000] gives 0.25, while -1 gives
    // nothing.
    if (v - lo < 0.0f) return std::nullopt;
    // Equal bounds are handled here because the division below would be by zero.
    if (hi == lo) return v == lo ? std::optional<float>(0.0f) : std::nullopt;
    const float a = (v - lo) / (hi - lo);
    // The negated test turns away NaN as well as values above hi.
    if (!(a <= 1.0f)) return std::nullopt;
    return a;
}

}  // namespace

// The record is parsed once, on first use, and kept in forces_. The entry is made before parsing,
// so an object without a file or with a damaged record keeps its defaults and is not parsed again.
// Map nodes do not move, so the returned reference holds until forget_destroyed erases the entry.
CommonForceDef& ForceSystem::force(GameObject& f) {
    if (auto it = forces_.find(&f); it != forces_.end()) return it->second;
    CommonForceDef& d = forces_[&f];
    if (!f.file) return d;
    try {
        qb::Contents in{f.file->object_data(f.file->objects.at(f.index)).contents, 0};
        const auto chunks = chunks_of(in);
        // With fewer than three chunks the defaults stand: strength 1, size 1 and period 0, which
        // tick() passes over.
        if (chunks.size() < 3) return d;
        in.seek(chunks[2].first);
        // The groups come before the version is looked at, so a record of another version still
        // has them.
        d.groups = in.u32();
        const std::uint8_t version = chunk_version(in, 2);
        // This version gives nothing but a strength. The period stays 0, so tick() does not apply
        // such a force by itself.
        if (version == 1) {
            qb::FloatValue v;
            v.constant = in.f32();
            d.strength = v;
        } else if (version == 2) {
            d.strength = qb::read_embedded_float(in);
            d.size = in.f32();
            d.speed_mode = in.u32();
            d.period = in.u32();
        }
    } catch (const std::exception&) {
        // What was read before the fault stands.
    }
    return d;
}

// Evaluates the stored strength at 0 with object references left unresolved, then lets speed modes
// 1 and 2 scale it by a fighter's speed. With s = 10 and a momentum of length 32, v is 2: mode 1
// gives 20 and mode 2 gives 30. Without a fighter v is 0, so mode 1 gives 0 and mode 2 gives s.
float ForceSystem::strength(GameObject& f) {
    const CommonForceDef& d = force(f);
    const float s = d.strength.eval(0.0f, [](const qb::ObjectRef&) { return std::optional<float>(); });
    GameObject* a = actor_of(f);
    if (!a || (d.speed_mode != 1 && d.speed_mode != 2)) return s;
    float v = 0.0f;
    std::size_t n = 0;
    // Looks for the nearest fighter, from the actor itself upwards. The count ends the walk even
    // if the parent links form a loop.
    for (GameObject* o = a; o && n++ < world_.objects.size() + 1; o = o->parent)
        if (o->has_fighter_stats) {
            v = length(o->momentum) * 0.0625f;
            break;
        }
    return d.speed_mode == 1 ? s * v : s + s * v;
}

// A force whose actor is not an affector has no reach in space and answers 0.
float ForceSystem::strength_at(GameObject& f, const Vec3& point) {
    GameObject* a = actor_of(f);
    if (!a || !a->is("Actor\\Affector")) return 0.0f;
    return affector_intensity_at(world_, *a, point) * strength(f);
}

// A value set at run time in object_values wins over the constant stored in an "Intensity" child,
// and 1 is used when neither exists. Shapes other than sphere and box leave the factor at 0.
float affector_intensity_at(World& world, GameObject& a, const Vec3& p) {
    float intensity = 1.0f;
    bool found = false;
    if (auto it = world.object_values.find(&a); it != world.object_values.end())
        if (auto v = it->second.find("Intensity"); v != it->second.end()) {
            intensity = std::bit_cast<float>(v->second.word);
            found = true;
        }
    if (!found)
        for (GameObject* c : a.children)
            if (c->name == "Intensity" && c->class_path == "Value\\FLOAT" && c->file) {
                intensity = qb::read_float_value(world.data, qb::ObjectRef{c->file, c->index}, 0).constant;
                break;
            }
    const qb::Transform T = a.world();
    const Vec3 d = sub(p, position(T));
    float factor = 0.0f;
    if (a.shape == kSphere) {
        const float e = length(d), h = hotspot(a), r = falloff(a);
        // Full inside the hotspot, nothing from the falloff radius on, linear between. With h = 10
        // and r = 30, a point at distance 15 gets 1 - 5/20 = 0.75. The division is reached just
        // when h < e < r, so it cannot be by zero.
        factor = h >= e ? 1.0f : e >= r ? 0.0f : 1.0f - (e - h) / (r - h);
    } else if (a.shape == kBox) {
        // Brings the offset into the box's own axes, where it can be compared with the bounds:
        // three minima followed by three maxima. A point on a face counts as inside.
        const Vec3 l = {dot(row(T, 0), d), dot(row(T, 1), d), dot(row(T, 2), d)};
        factor = 1.0f;
        for (int i = 0; i < 3; ++i)
            if (!(l[i] >= a.box[std::size_t(i)] && l[i] <= a.box[std::size_t(i) + 3])) factor = 0.0f;
    }
    return intensity * factor;
}

// Finds what the affector touches in the given groups, then delivers the force to each contact.
// The result says whether something was touched, not whether a material accepted the force.
bool ForceSystem::apply(GameObject& a, GameObject& f, std::uint32_t groups) {
    const std::vector<Contact> contacts = touches(world_, &a, groups, false, false);
    if (trace_forces()) {
        std::fprintf(stderr, "[force %u] %s from %s (groups %#x, strength %.2f): %zu contact(s)", world_.frame,
                     f.name.c_str(), a.name.c_str(), groups, double(strength(f)), contacts.size());
        for (const Contact& c : contacts)
            std::fprintf(stderr, " %s@%.0f,%.0f,%.0f", c.affector->name.c_str(), double(c.point[0]),
                         double(c.point[1]), double(c.point[2]));
        std::fprintf(stderr, "\n");
    }
    for (const Contact& c : contacts) deliver(f, c);
    return !contacts.empty();
}

// The counter also counts contacts without an affector. materials_of returns its own vector, so
// hooks run by process() cannot disturb this loop.
void ForceSystem::deliver(GameObject& f, const Contact& contact) {
    ++deliveries;
    if (!contact.affector) return;
    for (GameObject* m : materials_of(*contact.affector)) process(*m, f, contact);
}

// Takes one force through one material in a fixed order: surface test, repeat window, common-force
// effects, then script hooks. An early return at one stage skips the later ones, so a force
// outside the material's ranges does not reach the hooks either.
void ForceSystem::process(GameObject& m, GameObject& f, const Contact& contact) {
    const MaterialDef& md = material(m);
    const auto hooks = process_force_hooks.find(&m);
    if (trace_forces())
        std::fprintf(stderr, "  [material] %s on %s: element '%s' mask %#x renderer %s spawner %s hooks %zu\n",
                     m.name.c_str(), contact.affector ? contact.affector->name.c_str() : "-", md.surface.c_str(),
                     md.force_mask, ref_name(md.renderer), ref_name(md.spawner),
                     hooks == process_force_hooks.end() ? std::size_t(0) : hooks->second.size());
    if (!valid_surface(m, contact)) return;
    const std::uint32_t now = world_.scene_ms;

    // The window is tested as a signed number, so 0 or a value with the top bit set turns the
    // repeat check off.
    if (std::int32_t(md.incident_window) > 0) {
        World::IncidentRecorder& rec = incidents_[&m];
        rec.time_threshold = md.incident_window;
        // Affectors with the same assigned owner share one key, so a hit through one of them also
        // holds back hits through the others on this material.
        const GameObject* owner = contact.affector->assigned_owner ? contact.affector->assigned_owner : contact.affector;
        const std::uint32_t key = owner->handle;
        for (const auto& i : rec.incidents) {
            // The gap is taken in whichever direction is positive, since an unsigned subtraction
            // would wrap if the scene clock had gone back. With a window of 500 and an incident at
            // 1000, a hit at 1500 is dropped and one at 1501 passes.
            const std::uint32_t gap = now >= i.time ? now - i.time : i.time - now;
            if (i.kind == key && gap <= md.incident_window) return;
        }
        // Recorded before the group and range tests below, so a force they turn down still starts
        // the window. Hits dropped by the window are not recorded and do not lengthen it.
        rec.incidents.push_back({now, key});
    }

    if (md.common_force) {
        // Such a material takes just common forces that share at least one group bit with its
        // mask.
        if (!f.is("UniqueActorProperty\\Force\\Common") || !(force(f).groups & md.force_mask)) return;
        const float s = strength(f);
        // a is the place of the force's size in the material's size range, b that of its strength.
        // Both must lie in range.
        const auto a = fraction(force(f).size, md.size_min, md.size_max);
        const auto b = fraction(s, md.strength_min, md.strength_max);
        if (!a || !b) return;
        float c = md.strength_blend;
        // Runs from the blend value at the weakest accepted strength up to 1 at the strongest. A
        // blend of 0.4 with b = 0.5 gives 0.6 * 0.5 + 0.4 = 0.7.
        if (c != 1.0f) c = (1.0f - c) * *b + c;

        if (md.renderer && md.spawner && world_.particles) {
            if (auto* list = particle_requests(world_, contact.affector, md.renderer, md.spawner)) {
                SpawnRequest r;
                Vec3 pos = contact.point;
                // Strength sets the particle's life and size sets its size. With the default 1000
                // to 10000, b = 0.25 gives a life of 3250.
                const float first = md.strength_spawn_low + (md.strength_spawn_high - md.strength_spawn_low) * *b;
                const float second = md.size_spawn_low + (md.size_spawn_high - md.size_spawn_low) * *a;
                std::array<Vec3, 3> rows{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
                float scale_value = 1.0f;
                if (md.orientation == 1) {
                    const Vec3 n = contact.normal;
                    // The helper axis must not be parallel to the normal or the cross product
                    // vanishes, so X gives way to Z once the normal lies close to X.
                    const Vec3 h = std::fabs(n[0]) >= 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
                    const Vec3 hn = cross(h, n);
                    const Vec3 e = scale(hn, 1.0f / std::max(length(hn), 1e-6f));
                    // The normal becomes the second row, so the particle's Y axis points away from
                    // the surface. A normal of (0, 1, 0) gives the identity.
                    rows = {cross(n, e), n, e};
                    // The offset is measured in particle sizes: size 20 with an offset of 0.5
                    // moves the spawn point 10 units along the normal.
                    if (md.normal_offset != 0.0f) pos = add(pos, scale(n, second * md.normal_offset));
                    if (c != 1.0f) scale_value = c;
                }
                r.position = pos;
                r.life = first;
                r.size = second;
                r.orientation = rows;
                r.alpha = scale_value;
                list->push_back(r);
            }
        }

        // Builds a frame for the element from the face normal: g is the unit normal and e a unit
        // vector lying in the face. The helper axis changes from Y to X when the normal is nearly
        // vertical, again to avoid a vanishing cross product.
        Vec3 g = contact.face_normal;
        Vec3 e;
        if (length(g) > 0.0f) {
            g = scale(g, 1.0f / length(g));
            const Vec3 k = std::fabs(g[1]) <= 0.99f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
            const Vec3 kg = cross(k, g);
            e = scale(kg, 1.0f / std::max(length(kg), 1e-6f));
        } else {
            // A contact without a face normal gets the same frame as a face looking along +Z.
            g = {0, 0, 1};
            e = {1, 0, 0};
        }

        GameObject* copy = nullptr;
        if (md.element)
            if (GameObject* global = world_.global_object(md.element)) {
                // The element is a template. A copy of its tree is placed, so the shared object
                // keeps its own transform.
                copy = world_.copy_tree(*global, false);
                if (copy) {
                    const Vec3 ge = cross(g, e);
                    const std::array<Vec3, 3> rows{e, ge, g};
                    // Elements 0 to 8 of the transform hold the rotation by rows and 9 to 11 the
                    // position, here the contact point.
                    for (std::size_t i = 0; i < 3; ++i)
                        for (std::size_t k = 0; k < 3; ++k) copy->local.m[3 * i + k] = rows[i][k];
                    for (std::size_t k = 0; k < 3; ++k) copy->local.m[9 + k] = contact.point[k];
                }
            }

        // Measures how far the struck triangle reaches along e on both sides of the contact point.
        // With corners at 10, 25 and 40 along e and the contact at 22, BeginX is -12 and EndX is
        // 18.
        if (contact.affector->shape == kMesh && md.uses_mesh_heights) {
            const MeshShape* shape = mesh_shape(world_, contact.affector->mesh);
            // The face index is checked against the mesh because it is negative or out of range
            // when no triangle of this shape was named.
            if (shape && contact.face >= 0 && std::size_t(contact.face) < shape->triangles.size()) {
                const qb::Transform T = contact.affector->world();
                float lo = 9999999.0f, hi = -9999999.0f;
                for (int k = 0; k < 3; ++k) {
                    const float at = dot(to_world(T, shape->corner(std::size_t(contact.face), k)), e);
                    lo = std::min(lo, at);
                    hi = std::max(hi, at);
                }
                const float q = dot(contact.point, e);
                if (copy) {
                    set_float_value(world_, copy, "BeginX", lo - q);
                    set_float_value(world_, copy, "EndX", hi - q);
                }
                // The force receives the same extents even when there is no element copy, so the
                // hooks below can read them from it.
                set_float_value(world_, &f, "BeginX", lo - q);
                set_float_value(world_, &f, "EndX", hi - q);
            }
        }
        // Entering the scene comes last, so the copy already has its transform and extents when it
        // goes live.
        if (copy) world_.enter_scene(copy);
    }

    if (hooks == process_force_hooks.end() || hooks->second.empty()) return;
    // Two blocks of three floats in world memory are allocated at the first need and reused
    // afterwards. A slot of 0 means they do not exist yet.
    if (point_slot_ == 0) {
        point_slot_ = world_.memory.alloc(12, 8);
        normal_slot_ = world_.memory.alloc(12, 8);
    }
    // A hook may add or remove hooks, which would invalidate iteration over the stored list.
    const HookList copy = hooks->second;
    for (const auto& [brain, handle] : copy) {
        // Tested inside the loop because an earlier hook may have stopped this brain.
        if (!brain || brain->stopped()) continue;
        // The vectors are written again before each call: a hook gets their addresses and may
        // overwrite them, and a force applied from within a hook uses the same slots.
        write_vec(world_.memory, point_slot_, contact.point);
        write_vec(world_.memory, normal_slot_, contact.normal);
        const std::uint32_t args[3] = {f.handle, point_slot_, normal_slot_};
        std::vector<unsigned char> bytes(12);
        std::memcpy(bytes.data(), args, 12);
        brain->call_handle(world_, handle, bytes);
    }
}

// Cleans up in an order that matters: collect what was made for the dead, drop their records,
// destroy the collected objects, then sweep the maps. An unchanged serial ends it at once.
void ForceSystem::forget_destroyed() {
    if (world_.serial == destroy_serial_seen_) return;
    std::vector<GameObject*> made;
    bool erased = false;
    for (auto it = fighter_surfaces_.begin(); it != fighter_surfaces_.end();) {
        if (!is_gone(it->first)) {
            ++it;
            continue;
        }
        // The record holds the pointer to this object, so it is saved before the record is erased.
        if (it->second.ground_force) made.push_back(it->second.ground_force);
        it = fighter_surfaces_.erase(it);
        erased = true;
    }
    if (erased) {
        // The table points into the erased records, so it is refilled from the survivors. Blanking
        // single cells would not do, since find() stops at the first empty cell and would miss
        // entries placed beyond it.
        built_surfaces_.clear();
        for (auto& [fighter, s] : fighter_surfaces_)
            if (s.built) built_surfaces_.insert(fighter, &s);
    }
    take_copies_of_gone(unique_copies_, made);
    // The serial to remember is taken from the call that destroys the made objects, so that their
    // own destruction is accounted for.
    destroy_serial_seen_ = destroy_made(world_, made);

    // The keys are bare addresses, so an entry left behind would answer for a later object
    // allocated at the same place.
    std::erase_if(forces_, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(materials_, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(materials_cache_, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(property_actors_, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(last_application_, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(incidents_, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(process_force_hooks, [&](const auto& e) { return is_gone(e.first); });
}

namespace {

bool is_common_force(const GameObject* f) { return f->is("UniqueActorProperty\\Force\\Common"); }

// Looks at direct children alone, the same ones tick() goes through.
bool bears_forces(const GameObject& a) { return std::any_of(a.children.begin(), a.children.end(), is_common_force); }

}  // namespace

// The cached places hold for one list, one tree generation and one object count. The cache shares
// ownership of its list, so a new list cannot appear at the same address and pass for the old one.
bool ForceSystem::bearers_current(const std::shared_ptr<const std::vector<GameObject*>>& list) const {
    return bearers_.list == list && bearers_.generation == world_.affector_generation &&
           bearers_.objects == world_.objects.size();
}

const std::vector<std::size_t>& ForceSystem::force_bearers(const std::shared_ptr<const std::vector<GameObject*>>& list) {
    if (bearers_current(list)) return bearers_.places;
    bearers_.list = list;
    bearers_.generation = world_.affector_generation;
    bearers_.objects = world_.objects.size();
    bearers_.places.clear();
    // Places are added in rising order, which the binary search in tick() relies on.
    for (std::size_t i = 0; i < list->size(); ++i)
        if (bears_forces(*(*list)[i])) bearers_.places.push_back(i);
    return bearers_.places;
}

// Tidies up first so that the loop meets no map entries of destroyed objects, prints the debug
// views once if asked, then applies the common forces whose period has run out.
void ForceSystem::tick() {
    forget_destroyed();
    if (qb::switch_value(qb::Switch::kDebugMap) && !map_printed_ && world_.frame > 5) {
        map_printed_ = true;
        print_map();
    }
    const std::uint32_t now = world_.scene_ms;
    // Held: applying a force runs hooks and enters elements, which may
    // rebuild the world's list under the loop.
    const auto list = world_.affector_list();
    if (trace_forces() && !surfaces_printed_ && !list->empty()) {
        surfaces_printed_ = true;
        print_surfaces();
    }
    // Most affectors carry no force: while the tree stands the tick goes
    // straight from one that does to the next. Once a hook has changed the
    // tree, the rest of the list is asked one by one, as it then stands.
    // (A nested tick may work the places out again, for the tree as it
    // then stands: they are looked up afresh at each step.)
    const std::vector<std::size_t>& places = force_bearers(list);
    // Kept from tick to tick (a nested tick starts its own).
    std::vector<GameObject*> children = std::move(children_buffer_);
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (bearers_current(list)) {
            // Jumps to the next bearer at or after i. With places 3 and 7, i goes 0 to 3, then 4
            // to 7, and at 8 the search finds nothing and the loop ends.
            const auto at = std::lower_bound(places.begin(), places.end(), i);
            if (at == places.end()) break;
            i = *at;
        }
        GameObject* a = (*list)[i];
        // Only an affector with forces has its children copied, as applying
        // one may change them; that is asked before the scene test, which
        // walks the parents.
        if (a->destroyed || !bears_forces(*a) || !in_scene(a)) continue;
        // Assigning into the kept buffer reuses its capacity instead of allocating for each
        // affector.
        children.assign(a->children.begin(), a->children.end());
        for (GameObject* f : children) {
            if (!is_common_force(f)) continue;
            const std::uint32_t p = force(*f).period;
            // Read as signed, a period of 0 or with the top bit set means the force is not applied
            // periodically.
            if (std::int32_t(p) <= 0) continue;
            auto it = last_application_.find(f);
            // The first sight of a force just starts its clock, so it first acts one period later.
            if (it == last_application_.end()) {
                last_application_[f] = now;
                continue;
            }
            // The unsigned difference stays right when the clock wraps past its maximum.
            if (now - it->second >= p) {
                // The next period counts from now, so lateness is not made up: with a period of
                // 100 due at 100 but served at 130, the next is due at 230. The clock is also
                // restarted when the strength is 0.
                it->second = now;
                if (strength(*f) > 0.0f) apply(*a, *f, 0x200);
            }
        }
    }
    // Hands the buffer back with its capacity for the next tick.
    children_buffer_ = std::move(children);
}

// Prints two character grids seen from above, first surfaces and then danger. The default bounds
// give 65 columns and 97 rows.
void ForceSystem::print_map() {
    float x0 = -800, x1 = 800, z0 = -1200, z1 = 1200, step = 25;
    // Numbers missing from the switch text keep their defaults, since sscanf leaves unmatched
    // arguments untouched.
    if (const char* v = qb::switch_value(qb::Switch::kDebugMap)) std::sscanf(v, "%f,%f,%f,%f,%f", &x0, &x1, &z0, &z1, &step);
    // A step that cannot advance, or a grid too large to print, falls back
    // to the default grid.
    constexpr float kMaxCells = 4096;
    // The comparisons are negated so that NaN also falls back. The last two catch a step so small
    // that adding it to the coordinate rounds away, which would loop forever.
    if (!(step > 0.0f) || !((x1 - x0) / step < kMaxCells) || !((z1 - z0) / step < kMaxCells) ||
        x0 + step == x0 || z1 - step == z1) {
        x0 = -800, x1 = 800, z0 = -1200, z1 = 1200, step = 25;
    }
    std::vector<std::pair<float, std::string>> danger_rows;
    // Goes from the largest z down, so larger z is at the top of the print.
    for (float z = z1; z >= z0; z -= step) {
        std::string row_text, danger_text;
        for (float x = x0; x <= x1; x += step) {
            // Drops a vertical line from y = 400 to y = -400 and keeps what it hits; surfaces
            // outside that span are not seen.
            const Contact hit = segment(world_, {x, 400, z}, {x, -400, z}, 0x200000);
            char ch = ' ';
            // The first matching mark wins: M by name, then s or W for ground too steep for its
            // traction, then - below zero. Otherwise the digit is the height in steps of 20,
            // modulo 10: 130 prints 6 and 210 prints 0.
            if (hit.hit) {
                GameObject* m = material_of(hit);
                const float t = m ? material(*m).traction : 1.0f;
                if (hit.affector->name.find("Mine") != std::string::npos)
                    ch = 'M';
                else if (hit.normal[1] * t <= 0.75f)
                    ch = t < 0.1f ? 's' : 'W';
                else if (hit.point[1] < 0.0f)
                    ch = '-';
                else
                    ch = char('0' + qb::truncate_to_int32(hit.point[1] / 20.0f) % 10);
            }
            row_text.push_back(ch);
            // Danger is sampled 15 above the surface, or 15 above y = 0 where nothing was hit.
            const Vec3 at = {x, (hit.hit ? hit.point[1] : 0.0f) + 15.0f, z};
            const float d = world_.danger_at(at);
            // The factor 9.99 keeps a danger of 1 on the digit 9, and 0.5 prints 4. The clamp
            // holds values outside 0 to 1 to a single digit.
            danger_text.push_back(char('0' + std::clamp(qb::truncate_to_int32(d * 9.99f), 0, 9)));
        }
        std::fprintf(stderr, "[map z %5.0f] %s\n", double(z), row_text.c_str());
        danger_rows.emplace_back(z, danger_text);
    }
    for (const auto& [z, text] : danger_rows) std::fprintf(stderr, "[danger z %5.0f] %s\n", double(z), text.c_str());
}

void ForceSystem::print_surfaces() {
    const bool profile = [] {
        const char* v = qb::switch_value(qb::Switch::kDebugForces);
        return v && std::strcmp(v, "profile") == 0;
    }();
    const auto list = world_.affector_list();
    for (GameObject* a : *list) {
        if (a->shape != kMesh && a->shape != kBox) continue;
        const qb::Transform T = a->world();
        // The bounds start inside out so that the first point replaces them. A mesh whose shape is
        // not found prints these starting values.
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        auto take = [&](const Vec3& p) {
            for (std::size_t i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], p[i]);
                hi[i] = std::max(hi[i], p[i]);
            }
        };
        const MeshShape* shape = a->shape == kMesh ? mesh_shape(world_, a->mesh) : nullptr;
        if (a->shape == kBox) {
            take(to_world(T, box_min(*a)));
            take(to_world(T, box_max(*a)));
        } else if (shape) {
            for (std::size_t t = 0; t < shape->triangles.size(); ++t)
                for (int k = 0; k < 3; ++k) take(to_world(T, shape->corner(t, k)));
        }
        std::fprintf(stderr, "[surface] %s groups %#x %s %.0f,%.0f,%.0f .. %.0f,%.0f,%.0f, %zu material(s)\n",
                     a->name.c_str(), a->groups, a->shape == kMesh ? "mesh" : "box", double(lo[0]), double(lo[1]),
                     double(lo[2]), double(hi[0]), double(hi[1]), double(hi[2]), materials_of(*a).size());
        if (!profile || a->shape != kMesh) continue;
        std::fprintf(stderr, "  heights:");
        // Samples the mesh height at 49 points along the line z = 0, from x = -600 to x = 600.
        for (int i = 0; i < 49; ++i) {
            const float x = -600.0f + 25.0f * float(i);
            float best = -1e30f;
            if (shape)
                for (std::size_t t = 0; t < shape->triangles.size(); ++t) {
                    const Vec3 p0 = to_world(T, shape->corner(t, 0)), p1 = to_world(T, shape->corner(t, 1)),
                               p2 = to_world(T, shape->corner(t, 2));
                    // Twice the signed area of the triangle seen from above. Near zero the face
                    // stands upright, has no single height at a point and would divide by zero
                    // below.
                    const float area = (p1[0] - p0[0]) * (p2[2] - p0[2]) - (p2[0] - p0[0]) * (p1[2] - p0[2]);
                    if (std::fabs(area) < 1e-9f) continue;
                    // w1 and w2 are the weights of p1 and p2 at (x, 0), and p0 has the rest.
                    // Dividing by the signed area makes them independent of the winding.
                    const float w1 = ((x - p0[0]) * (p2[2] - p0[2]) - (p2[0] - p0[0]) * (0.0f - p0[2])) / area;
                    const float w2 = ((p1[0] - p0[0]) * (0.0f - p0[2]) - (x - p0[0]) * (p1[2] - p0[2])) / area;
                    if (w1 < 0.0f || w2 < 0.0f || w1 + w2 > 1.0f) continue;
                    // Keeps the highest face over the point. With corners (0, 0, 0), (100, 50, 0)
                    // and (0, 0, 100), x = 25 gives w1 = 0.25, w2 = 0 and a height of 12.5.
                    best = std::max(best, p0[1] + w1 * (p1[1] - p0[1]) + w2 * (p2[1] - p0[1]));
                }
            // Where no triangle covers the point, the huge negative starting value is printed.
            std::fprintf(stderr, " %.0f:%.0f", double(x), double(best));
        }
        std::fprintf(stderr, "\n");
    }
}

}  // namespace game
