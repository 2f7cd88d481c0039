// The particle system's containers, the making and finding of instances, the
// switches, and the world step that drives the rest of the folder.
#include "game/particles/particle_system.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "game/particles/particle_maths.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

// A null object prints as "-". Otherwise the text still belongs to the object, so it is only good
// for immediate use, as in the trace lines.
const char* name_of(const GameObject* o) { return o ? o->name.c_str() : "-"; }

const char* name_of(const qb::ObjectRef& ref) { return ref ? ref.info().name.c_str() : "-"; }

// Two references share a key only when both the file pointer and the index match. Order goes by
// the file's address, so maps keyed this way need not iterate in the same order from run to run.
DataKey key_of(const qb::ObjectRef& ref) { return {ref.file, ref.index}; }

// Trees are acyclic by construction; the bound keeps a damaged one from
// hanging a walk.
std::size_t walk_bound(const World& world) { return world.objects.size() + 1; }

}  // namespace

// The options are read from the switches once, here, and the class gives only const access to them
// afterwards.
ParticleSystem::ParticleSystem(World& world) : world_(world), options_(particle_options_from_switches()) {}

ParticleSystem::~ParticleSystem() = default;

// The count behind random_draws() is right only while this system's draws go through here, so new
// code should not call random01() directly.
float ParticleSystem::random() {
    ++draws_;
    return random01(world_);
}

// ---- definitions -------------------------------------------------------------

qb::ParticleRendererDef& ParticleSystem::renderer(const qb::ObjectRef& ref) {
    // The slot is filled only after both the read and the settings have succeeded. The definition
    // already sits in its heap entry when the settings are made from it, and moving the unique_ptr
    // does not move it. Callers rely on that fixed address: renderer lists keep pointers to the
    // definition and instance_index_ uses it as a key.
    auto& slot = renderer_definitions_[key_of(ref)];
    if (!slot) {
        try {
            auto entry = std::make_unique<RendererEntry>();
            entry->def = qb::read_particle_renderer(world_.data, ref);
            entry->settings = renderer_settings(entry->def);
            slot = std::move(entry);
        } catch (...) {
            // Looking up the slot has already put a null entry in the map. Left there, it would
            // get past the at() in settings_of() and be dereferenced.
            renderer_definitions_.erase(key_of(ref));
            throw;
        }
    }
    return slot->def;
}

const RendererSettings& ParticleSystem::settings_of(const qb::ParticleRendererDef& def) const {
    // The definition must have come from renderer(). For one that was never read, at() throws
    // std::out_of_range.
    return renderer_definitions_.at(key_of(def.ref))->settings;
}

void ParticleSystem::set_renderer_height(const qb::ObjectRef& ref, float height) {
    // The definition is shared, so the new height is there for every instance of this renderer, on
    // whatever object. It is read first if need be, so a bad one raises the reader's error here.
    renderer(ref).height_scale = height;
}

void ParticleSystem::report_unreadable(const qb::ObjectRef& ref, const std::exception& e) {
    if (std::find(unreadable_.begin(), unreadable_.end(), key_of(ref)) != unreadable_.end()) return;
    unreadable_.push_back(key_of(ref));
    std::fprintf(stderr, "particles: %s is left out: %s\n", name_of(ref), e.what());
}

const std::vector<const qb::ParticleRendererDef*>& ParticleSystem::renderers_of(GameObject* object) {
    return renderer_list(object).defs;
}

ParticleSystem::ObjectRenderers& ParticleSystem::renderer_list(GameObject* object) {
    // The new entry goes in before it is filled, and later calls return it as it stands, even when
    // it is empty. A null object gets an empty entry too. References to unordered_map elements
    // survive a rehash, which is why Emitter and Trailing may keep pointers to entries until
    // forget_destroyed() erases them.
    auto [it, made] = renderer_lists_.try_emplace(object);
    if (!made) return it->second;
    ++lists_serial_;
    if (!object) return it->second;
    for (const qb::ObjectRef& ref : world_.properties_of(*object)) {
        if (!qb::is_particle_renderer(ref)) continue;
        // A definition the reader refuses would fail every tick that shows
        // its object: it is reported once and never stepped.
        try {
            it->second.defs.push_back(&renderer(ref));
        } catch (const qb::FormatError& e) {
            report_unreadable(ref, e);
        }
    }
    // instances runs parallel to defs: three readable definitions give three null slots, each
    // filled when the step first reaches a live definition.
    it->second.instances.resize(it->second.defs.size(), nullptr);
    return it->second;
}

// ---- instances -----------------------------------------------------------------

ParticleInstance* ParticleSystem::instance(GameObject* object, const qb::ParticleRendererDef* def) {
    // The match is on the definition's address, which works because renderer() hands out the same
    // one for the same reference.
    if (const auto found = instance_index_.find({object, def}); found != instance_index_.end()) return found->second;

    auto made = std::make_unique<ParticleInstance>();
    ParticleInstance& inst = *made;
    inst.definition = def;
    inst.object = object;
    inst.settings = &settings_of(*def);
    // Starting from the object's present scene time, not 0, keeps the time before the instance
    // existed out of its first elapsed interval.
    inst.last_step_time = float(world_.scene_ms_of(object));
    if (options_.trace)
        std::fprintf(stderr, "[particles %u] new instance of %s on %s\n", world_.frame, name_of(def->ref),
                     name_of(object));

    std::vector<ParticleInstance*>& same_object = object_instances_[object];
    const bool triangles = inst.settings->triangles;
    // Sharing is one level deep, because instances that share are passed over as candidates. With
    // renderers A, B and C of one generator on one object, none drawing triangles, A owns the
    // particles and both B and C point to A. The new instance joins same_object only later, so it
    // cannot find itself.
    for (ParticleInstance* other : same_object) {
        if (other->shared || triangles || other->settings->triangles) continue;
        if (other->definition->generator.ref == def->generator.ref) {
            inst.shared = other;
            break;
        }
    }

    const std::pair<DataKey, const GameObject*> pair{key_of(def->generator.ref), object};
    // Switches set before the instance existed are caught up with here. The generator's own switch
    // is applied second and wins: object off and generator on leaves the instance spawning.
    if (const auto s = spawning_switches_.find(object); s != spawning_switches_.end()) inst.spawning = s->second;
    if (const auto s = generator_switches_.find(pair); s != generator_switches_.end()) inst.spawning = s->second;
    if (const auto s = size_multipliers_.find(pair); s != size_multipliers_.end()) inst.size_multiplier = s->second;

    // This takes random draws for the spawners, so the order in which instances are made is part
    // of the order of draws.
    create_modifiers(inst);

    // The vector owns the instance through a unique_ptr, so inst and the raw pointers stored next
    // stay valid when the vector grows.
    instances.push_back(std::move(made));
    same_object.push_back(&inst);
    instance_index_[{object, def}] = &inst;
    return &inst;
}

// One generator object, one state and the control's first values for each
// modifier definition of a new instance.
void ParticleSystem::create_modifiers(ParticleInstance& inst) {
    const RendererSettings& rs = *inst.settings;
    const GameObject* own = world_.referent(inst.object, inst.definition->ref);
    const GameObject* root = own ? world_.referent(own, rs.generator) : nullptr;
    for (const ModifierSettings& m : rs.modifiers) {
        const qb::ObjectRef& ref = m.def->ref;
        // The generator is sought in three places, nearest first: under the renderer's own
        // generator object, then in the object's branch, then among the world's global objects. It
        // may still be null after that.
        GameObject* generator = root ? world_.referent(root, ref) : nullptr;
        if (!generator && inst.object) generator = pm::made_in_branch(inst.object, ref, walk_bound(world_));
        if (!generator) generator = world_.global_object(ref);
        inst.generators.push_back(generator);
        // A state is added for spawners and other modifiers alike, before the early continue
        // below, so that generators, states and the settings' modifiers can all be read with the
        // same index.
        ModifierState& state = inst.states.emplace_back();

        // The control belongs to the generator object, not to the instance. The first instance to
        // reach it copies in the definition's values, and later ones keep whatever scripts have
        // changed since. bursts is not seeded, so bursts queued beforehand are kept. Modifiers
        // with a null generator all use the control under the null key.
        ModifierControl& c = control(generator);
        if (!c.initialised) {
            c.SpawnTime = m.SpawnTime;
            c.SpawnTimeVariation = m.SpawnTimeVariation;
            c.LifeSpan = m.LifeSpan;
            c.LifeSpanVariation = m.LifeSpanVariation;
            c.SpawnSize = m.SpawnSize;
            c.SpawnSizeVariation = m.SpawnSizeVariation;
            c.emitting = m.emitting;
            c.initialised = true;
        }
        if (!m.spawner) continue;
        // The first wait uses the control's values, which scripts may have altered, not the
        // definition's. SpawnTime 100 and variation 50 with a draw of 0.5 give 125 ms. The draw is
        // made even for a variation of 0, so the number of draws does not depend on the values.
        state.clock = c.SpawnTime + c.SpawnTimeVariation * random();
        state.queued_bursts = pm::saturating_add(c.bursts, m.initial_bursts);
        state.all_vertices = m.kind == ModifierKind::kMeshSpawner ? m.all_vertices : 0;
        // A backward pass starts at the last vertex.
        if (m.kind == ModifierKind::kMeshSpawner && m.vertex_order == 4 && !m.vertices->empty())
            state.cursor = std::int32_t(m.vertices->size() - 1);
        // The waiting bursts have moved into this state: 2 on the control and 1 initial burst
        // queue 3. Clearing them stops another instance with the same generator from taking them
        // again.
        c.bursts = 0;
        // One sub-step spawner is enough to turn both on for the whole instance.
        if (m.sub_step) inst.tracks_movement = inst.blends_rotation = true;
    }
}

std::vector<SpawnRequest>* ParticleSystem::requests(GameObject* object, const qb::ObjectRef& renderer_ref,
                                                    const qb::ObjectRef& modifier) {
    if (!object || !qb::is_particle_renderer(renderer_ref)) return nullptr;
    const qb::ParticleRendererDef* def = nullptr;
    try {
        def = &renderer(renderer_ref);
    } catch (const qb::FormatError& e) {
        report_unreadable(renderer_ref, e);
        return nullptr;
    }
    // The world step passes over definitions that are not live, so requests queued for one would
    // never be read.
    if (!live(*def)) return nullptr;
    ObjectRenderers& list = renderer_list(object);
    // The renderer may not be among the object's own properties. Adding it here is what makes the
    // world step reach it. Both vectors must grow together, and the serial must move because the
    // emitters may have been picked while this object was known to carry nothing.
    if (std::find(list.defs.begin(), list.defs.end(), def) == list.defs.end()) {
        list.defs.push_back(def);
        list.instances.push_back(nullptr);
        ++lists_serial_;
    }
    ParticleInstance* inst = instance(object, def);
    const std::vector<ModifierSettings>& mods = inst->settings->modifiers;
    // The first matching modifier that has a generator is taken. The queue lives inside an entry
    // of controls: adding other controls does not move it, but it goes when its generator is
    // destroyed, so callers should ask again instead of keeping the pointer.
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (mods[i].def->ref == modifier && inst->generators[i]) return &control(inst->generators[i]).requests;
    return nullptr;
}

// An unknown generator gets a default control, not yet initialised, which create_modifiers() seeds
// later. Adding to a std::map moves no other entry, so controls_generation_ need not change.
ModifierControl& ParticleSystem::control(GameObject* generator) { return controls[generator]; }

ModifierControl& ParticleSystem::control_of(ParticleInstance& inst, std::size_t m) {
    // A new instance has generation 0 while the system starts at 1, so the first call always fills
    // the cache. After that it is rebuilt only when controls were dropped or the number of
    // generators differs. m must be below that number.
    if (inst.controls_generation != controls_generation_ || inst.controls.size() != inst.generators.size()) {
        inst.controls.clear();
        for (GameObject* g : inst.generators) inst.controls.push_back(&control(g));
        inst.controls_generation = controls_generation_;
    }
    return *inst.controls[m];
}

void ParticleSystem::set_spawning(GameObject* object, bool on) {
    // The switch is kept for instances made later and also applied to those that exist. On
    // existing ones it replaces whatever a generator switch had set.
    spawning_switches_[object] = on;
    if (const auto it = object_instances_.find(object); it != object_instances_.end())
        for (ParticleInstance* inst : it->second) inst->spawning = on;
}

void ParticleSystem::set_generator_spawning(const qb::ObjectRef& generator, const GameObject* object, bool on) {
    // The object is part of the key, so the same generator on another object is not affected.
    generator_switches_[{key_of(generator), object}] = on;
    if (const auto it = object_instances_.find(object); it != object_instances_.end())
        for (ParticleInstance* inst : it->second)
            if (inst->definition->generator.ref == generator) inst->spawning = on;
}

void ParticleSystem::set_generator_size_multiplier(const qb::ObjectRef& generator, const GameObject* object,
                                                   float value) {
    // The value replaces the old multiplier and does not compound: setting 2 and then 3 gives 3.
    size_multipliers_[{key_of(generator), object}] = value;
    if (const auto it = object_instances_.find(object); it != object_instances_.end())
        for (ParticleInstance* inst : it->second)
            if (inst->definition->generator.ref == generator) inst->size_multiplier = value;
}

qb::ValueResolver ParticleSystem::live_values(const GameObject* object) const {
    if (!object) return {};
    // Each reference is resolved once per look-up function.
    auto resolved = std::make_shared<std::map<DataKey, const GameObject*>>();
    // The function keeps bare pointers to the system and the object, so it must not outlive
    // either. Copies of it share one table of resolved references.
    return [this, object, resolved](const qb::ObjectRef& ref) -> std::optional<float> {
        // A reference that resolves to nothing is remembered as null and not looked up again. Only
        // the referent is remembered; the value is read afresh on every call.
        auto [it, made] = resolved->try_emplace(key_of(ref), nullptr);
        if (made) it->second = world_.referent(object, ref);
        return held_value(it->second);
    };
}

// The value is stored with the parent, under the referent's name: a referent "Speed" below P reads
// the "Speed" entry of P. No value is reported as nullopt, which callers can tell from a held 0.
std::optional<float> ParticleSystem::held_value(const GameObject* referent) const {
    if (!referent || !referent->parent) return std::nullopt;
    const auto values = world_.object_values.find(referent->parent);
    if (values == world_.object_values.end()) return std::nullopt;
    const auto value = values->second.find(referent->name);
    if (value == values->second.end()) return std::nullopt;
    // The word holds the float's bits, so it is reinterpreted and not converted: 0x3F800000 reads
    // as 1.0.
    return std::bit_cast<float>(value->second.word);
}

std::optional<float> ParticleSystem::LiveLookup::operator()(const qb::ObjectRef& ref) {
    const DataKey key = key_of(ref);
    // The list is valid for one object only. Whoever reuses the lookup for another must empty it,
    // or referents found from the former object would answer.
    for (const auto& [k, referent] : resolved)
        if (k == key) return system->held_value(referent);
    resolved.emplace_back(key, system->world_.referent(object, ref));
    return system->held_value(resolved.back().second);
}

std::string ParticleSystem::debug_counts() const {
    std::size_t orphans = 0, particles = 0;
    for (const auto& inst : instances) {
        // An instance counts as orphaned when it has no object, or when the object's handle no
        // longer leads back to that object.
        if (!inst->object || world_.object(inst->object->handle) != inst->object) ++orphans;
        particles += inst->particles.size();
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "particle instances %zu (of destroyed actors %zu), particles %zu, controls %zu, lights %zu, "
                  "sparks %zu, trails %zu, actor lists %zu",
                  instances.size(), orphans, particles, controls.size(), light_states.size(), sparks.size(),
                  trails.size(), renderer_lists_.size());
    return line;
}

void ParticleSystem::forget_destroyed() {
    // Destruction stamps come from the world's serial: when it has not moved,
    // nothing was destroyed since the last look.
    if (world_.serial == destroy_serial_seen_) return;
    destroy_serial_seen_ = world_.serial;
    // The stamp is read through the stored pointer, so a destroyed object's memory must remain
    // until this has run. Null is not gone: entries under the null key stay.
    const auto gone = [](const GameObject* o) { return o && o->destroyed != 0; };

    // Instances share particles only within one object, so an owner and those that show its
    // particles leave together and no shared pointer is left dangling. The index tables still hold
    // freed pointers until the next two lines, which look only at the keys.
    std::erase_if(instances, [&](const std::unique_ptr<ParticleInstance>& inst) { return gone(inst->object); });
    std::erase_if(instance_index_, [&](const auto& e) { return gone(e.first.first); });
    std::erase_if(object_instances_, [&](const auto& e) { return gone(e.first); });
    if (std::erase_if(renderer_lists_, [&](const auto& e) { return gone(e.first); })) ++lists_serial_;
    std::erase_if(streamer_lists_, [&](const auto& e) { return gone(e.first); });
    // Instances cache pointers to controls. Moving the generation makes control_of() look them up
    // again.
    if (std::erase_if(controls, [&](const auto& e) { return gone(e.first); })) ++controls_generation_;
    std::erase_if(spawning_switches_, [&](const auto& e) { return gone(e.first); });
    std::erase_if(generator_switches_, [&](const auto& e) { return gone(e.first.second); });
    std::erase_if(size_multipliers_, [&](const auto& e) { return gone(e.first.second); });
    std::erase_if(light_states, [&](const auto& e) { return gone(e.first); });
    std::erase_if(trail_switches_, [&](const auto& e) { return gone(e.first); });
    // A destroyed fighter's trailers would never age again, and their
    // meshes, made by this system outside every tree, go with them.
    std::vector<GameObject*> meshes;
    for (auto it = trailer_sets.begin(); it != trailer_sets.end();) {
        if (!gone(it->first)) {
            ++it;
            continue;
        }
        // The trailer records are the source of the mesh pointers, so the meshes still alive are
        // collected before the set is erased and destroyed once the loop is over.
        for (const AttackTrailer& t : it->second) {
            trailer_index_.erase(t.object);
            if (t.object && !t.object->destroyed) meshes.push_back(t.object);
        }
        trailer_frames_.erase(it->first);
        it = trailer_sets.erase(it);
    }
    for (GameObject* mesh : meshes) world_.destroy(mesh);
    // Destroying them moved the serial; nothing else was destroyed since.
    if (!meshes.empty()) destroy_serial_seen_ = world_.serial;
}

namespace {

// What shown() asks of the object itself before it walks the parents.
bool may_be_shown(const GameObject* o) {
    return o && o->is_actor && o->file && o->rendered && !o->mesh_properties_disabled && !o->destroyed;
}

}  // namespace

bool ParticleSystem::shown(const GameObject* o) const {
    if (!may_be_shown(o)) return false;
    const std::uint32_t bit = world_.detail_bit();
    const std::size_t bound = walk_bound(world_);
    // The walk ends with o at the top of the tree. Everything below the top must be active, and
    // actors there must be on one of the two lists and carry the current detail bit. Anything
    // directly inside a Folder is not shown.
    for (std::size_t n = 0; n <= bound; ++n) {
        if (!o->parent) break;
        if (o->inactive) return false;
        if (o->is_actor && (!(o->listed || o->listed_2) || !(o->actor_flags & bit))) return false;
        if (std::string_view(o->parent->class_path) == "Folder") return false;
        o = o->parent;
    }
    // A parent still set here means that the walk ran into its bound, and the object counts as not
    // shown. The top object need not be listed, but if it is an actor it still needs the detail
    // bit.
    if (o->parent || o->template_root || o->inactive) return false;
    return !o->is_actor || (o->actor_flags & bit) != 0;
}

// ---- the world step ------------------------------------------------------------

void ParticleSystem::step(const std::vector<GameObject*>* walked) {
    // Letting go of destroyed objects may destroy trailer meshes, and then
    // the scene is walked again.
    const std::uint64_t serial = world_.serial;
    forget_destroyed();
    if (world_.serial != serial) walked = nullptr;
    // The trails step the same shown objects at the same scene times.
    // The lists are kept from step to step (a nested step starts its own:
    // taken out here, they are not there for it).
    std::vector<Trailing> trailing = std::move(trailing_buffer_);
    trailing.clear();
    std::vector<GameObject*> walk = std::move(scene_buffer_);
    if (!walked) {
        world_.scene_objects(walk);
        walked = &walk;
    }
    Emitters cache = std::move(emitters_);
    // Moving the struct out only copies its bool, so without this a nested step would find emptied
    // lists still marked valid.
    emitters_.valid = false;
    // Most of the scene is no actor of a file, and most actors are known
    // to carry neither renderers nor streamers: the emitters are picked
    // once for a scene and passed over every step until it changes.
    // Whether each is shown, and what it carries, is asked every step.
    if (!cache.valid || cache.world_serial != world_.serial || cache.lists_serial != lists_serial_ ||
        cache.scene != *walked) {
        // The scene is copied, not pointed to, so that the next step can compare its contents and
        // notice objects added, removed or reordered.
        cache.scene.assign(walked->begin(), walked->end());
        cache.world_serial = world_.serial;
        cache.lists_serial = lists_serial_;
        cache.emitters.clear();
        for (GameObject* o : cache.scene) {
            if (!o || !o->is_actor || !o->file) continue;
            const auto known = renderer_lists_.find(o);
            ObjectRenderers* list = known != renderer_lists_.end() ? &known->second : nullptr;
            // An object is dropped only when both answers are known to be empty. A missing entry
            // or a null streamers pointer means not asked yet, and the object stays in.
            if (list && list->defs.empty() && list->streamers && list->streamers->empty()) continue;
            cache.emitters.push_back({o, list});
        }
        cache.valid = true;
    }
    for (Emitter& e : cache.emitters) {
        GameObject* o = e.object;
        // An object known to carry neither renderers nor streamers is passed
        // before the rest of the test of being shown, which walks the
        // parents.
        if (!may_be_shown(o)) continue;
        ObjectRenderers* list = e.list;
        if (list && list->defs.empty() && list->streamers && list->streamers->empty()) continue;
        if (!shown(o)) continue;
        if (!list) list = e.list = &renderer_list(o);
        if (!list->streamers) {
            // Asking moves the serial, so the emitters settle over a few steps. Take an actor that
            // carries nothing in an unchanged scene: the first step makes its entry and learns its
            // streamers, the second picks again and drops it, and the third can reuse the picked
            // list.
            list->streamers = &streamers_of(o);
            ++lists_serial_;
        }
        const bool streams = !list->streamers->empty();
        if (list->defs.empty() && !streams) continue;
        const float now = float(world_.scene_ms_of(o));
        if (streams) trailing.push_back({o, now, list->streamers, list});
        // An index is used, and the size asked each turn, because requests() can append to these
        // same vectors.
        for (std::size_t i = 0; i < list->defs.size(); ++i) {
            if (!live(*list->defs[i])) continue;
            // The slot saves the index lookup on later steps. It cannot outlive the instance,
            // since both go when the object is destroyed.
            if (!list->instances[i]) list->instances[i] = instance(o, list->defs[i]);
            step(*list->instances[i], now);
        }
    }
    emitters_ = std::move(cache);
    scene_buffer_ = std::move(walk);
    // Queued objects are destroyed only now, when the loop over the emitters no longer holds
    // pointers to them. The destroyed test lets an object be queued twice.
    for (GameObject* o : objects_to_destroy)
        if (!o->destroyed) world_.destroy(o);
    objects_to_destroy.clear();
    step_sparks();
    // What was destroyed since is no longer shown.
    std::erase_if(trailing, [](const Trailing& e) { return e.object->destroyed != 0; });
    step_trails(trailing);
    trailing_buffer_ = std::move(trailing);
    if (!options_.trace) return;
    trace_trailers();
    if (world_.frame % 60 == 0) trace_instances();
}

void ParticleSystem::trace_instances() {
    for (const auto& inst : instances) {
        // Only instances stepped in this frame are printed. Those that share another's particles
        // hold none and are left out. The front particle is the oldest, as they are kept in birth
        // order.
        if (inst->step_frame != world_.frame || inst->particles.empty()) continue;
        const Particle& p = inst->particles.front();
        std::fprintf(stderr, "[particles %u] %s/%s: %zu (first at %.1f %.1f %.1f age %.2f size %.2f)\n", world_.frame,
                     inst->object ? name_of(inst->object->parent) : "-", name_of(inst->definition->ref),
                     inst->particles.size(), p.position[0], p.position[1], p.position[2], p.age, p.size);
    }
}

float scene_time_ms(const World& world) { return float(world.scene_ms); }

// ---- what the world calls -------------------------------------------------------

std::shared_ptr<ParticleSystem> make_particle_system(World& world) {
    // The caller must store the result in world.particles; this only registers the handle holder.
    auto system = std::make_shared<ParticleSystem>(world);
    // Generator instances are known by their script handles.
    world.address_holders.push_back([state = std::weak_ptr<ParticleSystem>(system)](std::vector<std::uint32_t>& held) {
        // The holder sits in the world's list and may be called after the system is gone, when it
        // adds nothing. A strong pointer would keep the system alive for as long as the list.
        if (const auto s = state.lock())
            for (const auto& [handle, generator] : s->generator_instances) held.push_back(handle);
    });
    return system;
}

// This and the calls below go straight through world.particles, so it must be set before any of
// them is used.
void step_particles(World& world, const std::vector<GameObject*>* scene) { world.particles->step(scene); }

void tick_attack_trailers(World& world, GameObject* fighter) { world.particles->tick_trailers(fighter); }

void set_particle_spawning(World& world, GameObject* object, bool on) { world.particles->set_spawning(object, on); }

std::vector<SpawnRequest>* particle_requests(World& world, GameObject* object, const qb::ObjectRef& renderer,
                                             const qb::ObjectRef& modifier) {
    return world.particles->requests(object, renderer, modifier);
}

std::string particle_counts(const World& world) { return world.particles->debug_counts(); }

}  // namespace game
