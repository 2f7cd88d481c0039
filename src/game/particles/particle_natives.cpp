// The particle group of natives: manual spawn requests, spawning switches,
// spawn values, renderer and colour-value colours, point-streamer trails,
// attack trailers and light overrides. A missing calling object makes a
// native do nothing, except the spawn-value and trailer getters, which
// answer 0.
#include <cstring>

#include "game/particles/particle_maths.h"
#include "game/particles/particle_system.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

// Natives run with a NativeContext, find what they act on through the calling object or its
// handle, and change state held in the one ParticleSystem that this accessor reaches. Some of that
// state belongs to a single game object (controls, trails, lights), and some to a definition named
// by file and index (colour overrides, renderer heights), which objects made from the same
// definition share. A pointer or reference taken from the system is used within the same call and
// not kept. world.particles is dereferenced unchecked, so it must be set before a native runs.
ParticleSystem& particles(const NativeContext& c) { return *c.world.particles; }

// An object without a data file has no definition to name, so callers get an empty optional and
// must test it before using the reference.
std::optional<qb::ObjectRef> data_ref(const GameObject* o) {
    if (!o || !o->file) return std::nullopt;
    return qb::ObjectRef{o->file, o->index};
}

// The calling object's control. One that no instance has initialised yet
// takes its values from the last modifier definition of an instance that
// the object was made from; otherwise the first instance to use it will.
ModifierControl* own_control(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return nullptr;
    ParticleSystem& ps = particles(c);
    ModifierControl& control = ps.control(self);
    const std::optional<qb::ObjectRef> ref = data_ref(self);
    // An initialised control is returned untouched, so values a script has set survive later
    // calls. An object with no data file also leaves here, with its control unseeded.
    if (control.initialised || !ref) return &control;
    const ModifierSettings* found = nullptr;
    // There is no early exit, so when several instances use the definition, the later one in the
    // list wins.
    for (const auto& inst : ps.instances)
        for (const ModifierSettings& m : inst->settings->modifiers)
            if (m.def->ref == *ref) found = &m;
    if (found) {
        // Only the spawn values and the emitting switch are seeded. The radius and beam overrides,
        // the pending bursts and the queued requests keep what they hold.
        control.SpawnTime = found->SpawnTime;
        control.SpawnTimeVariation = found->SpawnTimeVariation;
        control.LifeSpan = found->LifeSpan;
        control.LifeSpanVariation = found->LifeSpanVariation;
        control.SpawnSize = found->SpawnSize;
        control.SpawnSizeVariation = found->SpawnSizeVariation;
        control.emitting = found->emitting;
        // The flag is set only after a match. Without one it stays false, and the next call
        // searches the instances again.
        control.initialised = true;
    }
    return &control;
}

float f32_at(const vm::Memory& memory, std::uint32_t address) {
    float v;
    // Copying the bytes avoids reading a float through a pointer that may be misaligned or of
    // another type. The four bytes are taken in the host's order.
    std::memcpy(&v, memory.read(address, 4), 4);
    return v;
}

// ---- manual spawn requests ------------------------------------------------------

void append_request(const NativeContext& c, const SpawnRequest& r) {
    if (GameObject* self = c.self()) particles(c).control(self).requests.push_back(r);
}

void spawn_here(const NativeContext& c) {
    SpawnRequest r;
    // This is the one spawn native that marks its request relative. It passes no position or
    // frame, so those stay at the SpawnRequest defaults.
    r.relative = true;
    r.size = c.arg<float>(0);
    r.life = c.arg<float>(1);
    append_request(c, r);
}

void spawn_at(const NativeContext& c) {
    // Leaving before the arguments are read means that a call without an object never touches
    // script memory, so a bad address does no harm then.
    if (!c.self()) return;
    SpawnRequest r;
    r.position = read_vec(c.mem(), c.arg<unsigned>(0));
    r.size = c.arg<float>(1);
    r.life = c.arg<float>(2);
    append_request(c, r);
}

// The second argument is the address of nine consecutive floats, filled in row by row: i = 5 reads
// frame + 20 into orientation[1][2]. An address of 0 skips the loop and keeps the default
// orientation. The frame takes up argument 1, so size and life move to 2 and 3.
void spawn_at_in_frame(const NativeContext& c) {
    if (!c.self()) return;
    SpawnRequest r;
    r.position = read_vec(c.mem(), c.arg<unsigned>(0));
    r.size = c.arg<float>(2);
    r.life = c.arg<float>(3);
    // Every float is read before the request is queued: a bad address ends
    // the calling brain and leaves no half-made request behind.
    if (const std::uint32_t frame = c.arg<unsigned>(1))
        for (std::uint32_t i = 0; i < 9; ++i) r.orientation[i / 3][i % 3] = f32_at(c.mem(), frame + 4 * i);
    append_request(c, r);
}

void spawn_at_actor(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    ModifierControl& control = particles(c).control(self);
    const GameObject* actor = c.arg_object(0);
    if (!actor) return;
    // The transform is copied into the request at call time, so the request keeps this position
    // and orientation even if the actor moves afterwards.
    const qb::Transform t = actor->world();
    SpawnRequest r;
    r.position = pm::translation_of(t);
    r.orientation = pm::axes_of(t);
    r.size = c.arg<float>(1);
    r.life = c.arg<float>(2);
    // The time comes from the scene of the spawner, not of the actor passed in. The other spawn
    // natives leave this field at its default.
    r.time = float(c.world.scene_ms_of(self));
    control.requests.push_back(r);
}

// Changes only the newest request still in the queue, so a script must call this after the Spawn
// it refers to. With an empty queue the call does nothing.
void set_last_intensity(const NativeContext& c) {
    if (GameObject* self = c.self())
        if (auto& queue = particles(c).control(self).requests; !queue.empty()) queue.back().alpha = c.arg<float>(0);
}

void set_last_rotation(const NativeContext& c) {
    if (GameObject* self = c.self())
        if (auto& queue = particles(c).control(self).requests; !queue.empty()) queue.back().rotation = c.arg<float>(0);
}

// ---- generator instances -----------------------------------------------------------

// The handle of (generator, actor), made on first use; one block of script
// memory per pair, never freed.
void generator_instance(const NativeContext& c) {
    // The pair is keyed by the generator's definition rather than by the calling object, so two
    // objects made from one definition get the same handle for the same actor. Both signatures
    // bound to this function behave alike, and the float of AssureInstance is not read.
    const std::optional<qb::ObjectRef> generator = data_ref(c.self());
    GameObject* actor = c.arg_object(0);
    if (!generator || !actor) {
        c.ret_u32(0);
        return;
    }
    auto& table = particles(c).generator_instances;
    const std::pair<DataKey, GameObject*> pair{{generator->file, generator->index}, actor};
    // The table is keyed by handle, so finding a pair means comparing the entries one by one.
    for (const auto& [handle, entry] : table)
        if (entry == pair) {
            c.ret_u32(handle);
            return;
        }
    // The block's address serves as the handle. Nothing is written into the block here; what it
    // stands for is kept in the table.
    const std::uint32_t handle = c.mem().alloc(8, 8);
    table[handle] = pair;
    c.ret_u32(handle);
}

// Looks up the raw calling handle instead of c.self(), because an instance handle is a block made
// by generator_instance and not a game object. A handle that is not in the table gives null, and
// the callers then do nothing.
const std::pair<DataKey, GameObject*>* instance_entry(const NativeContext& c) {
    const auto& table = particles(c).generator_instances;
    const auto it = table.find(c.self_handle());
    return it == table.end() ? nullptr : &it->second;
}

void set_size_multiplier(const NativeContext& c) {
    if (const auto* e = instance_entry(c))
        particles(c).set_generator_size_multiplier({e->first.first, e->first.second}, e->second, c.arg<float>(0));
}

// The switch is a template argument so that each setting becomes a plain function that fits
// Row::fn, with no extra parameter.
template <bool On>
void instance_spawning(const NativeContext& c) {
    if (const auto* e = instance_entry(c))
        particles(c).set_generator_spawning({e->first.first, e->first.second}, e->second, On);
}

// ---- modifier controls ------------------------------------------------------------

template <bool On>
void modifier_spawning(const NativeContext& c) {
    if (ModifierControl* control = own_control(c)) control->emitting = On;
}

// One body serves every float field of the control. own_control seeds a fresh control before the
// write, so when a definition is found, setting LifeSpan alone leaves the other values as defined,
// and later seeding cannot overwrite it.
template <float ModifierControl::*Field>
void set_control_value(const NativeContext& c) {
    if (ModifierControl* control = own_control(c)) control->*Field = c.arg<float>(0);
}

// A getter can change state too: own_control may seed the control first, so that the script reads
// the definition's value.
template <float ModifierControl::*Field>
void get_control_value(const NativeContext& c) {
    const ModifierControl* control = own_control(c);
    c.ret_f32(control ? control->*Field : 0.0f);
}

void add_bursts(const NativeContext& c) {
    // Bursts add up until they are consumed: with none pending, calls with 3 and then 2 leave 5.
    // The saturating sum keeps a large total from overflowing the integer.
    if (ModifierControl* control = own_control(c)) control->bursts = pm::saturating_add(control->bursts, c.arg<int>(0));
}

// ---- renderers and colour values ------------------------------------------------------

void renderer_colour(const NativeContext& c) {
    const std::optional<qb::ObjectRef> ref = data_ref(c.self());
    if (!ref) return;
    ParticleSystem& ps = particles(c);
    const qb::ParticleRendererDef& def = ps.renderer(*ref);
    // A renderer whose definition names no colour value has nothing to override, so the call ends
    // here.
    if (!def.colour_ref) return;
    // The override is stored under the colour value's key, not the renderer's, so it is the same
    // entry that colour_value writes and the last call wins. The whole entry is replaced: the
    // fourth component becomes -1 because this native receives only three.
    ps.colour_overrides[{def.colour_ref.file, def.colour_ref.index}] = {c.arg<float>(0), c.arg<float>(1),
                                                                        c.arg<float>(2), -1.0f};
}

void renderer_height(const NativeContext& c) {
    if (const std::optional<qb::ObjectRef> ref = data_ref(c.self()))
        particles(c).set_renderer_height(*ref, c.arg<float>(0));
}

void colour_value(const NativeContext& c) {
    if (const std::optional<qb::ObjectRef> ref = data_ref(c.self()))
        particles(c).colour_overrides[{ref->file, ref->index}] = {c.arg<float>(0), c.arg<float>(1), c.arg<float>(2),
                                                                  c.arg<float>(3)};
}

template <bool On>
void trail_switch(const NativeContext& c) {
    if (GameObject* self = c.self()) particles(c).set_trail_enabled(self, On);
}

template <bool On>
void object_spawning(const NativeContext& c) {
    if (GameObject* self = c.self()) particles(c).set_spawning(self, On);
}

// ---- attack trailers ------------------------------------------------------------------

template <int Limb>
void fighter_trailer(const NativeContext& c) {
    const AttackTrailer* t = particles(c).trailer(c.self(), Limb);
    // Scripts receive the handle of the trailer's object and call the trailer natives on that. A
    // limb with no trailer, or a trailer with no object yet, gives 0.
    c.ret_u32(t && t->object ? t->object->handle : 0);
}

// Here the calling object is the trailer itself, not the fighter. The result is null when no
// trailer belongs to it, so each caller tests it.
AttackTrailer* own_trailer(const NativeContext& c) {
    GameObject* self = c.self();
    return self ? particles(c).trailer_of(self) : nullptr;
}

void trailer_continue(const NativeContext& c) {
    if (AttackTrailer* t = own_trailer(c)) t->continuing = true;
}

// The life is replaced at once, while the colour is sent towards a fixed target with a count of 8.
// The fourth component is passed back as it stands, so only the first three get a new target. The
// table binds 20, 30 and 50, with hard and heavy attacks sharing the last.
template <int Life>
void trailer_attack(const NativeContext& c) {
    if (AttackTrailer* t = own_trailer(c)) {
        t->life = float(Life);
        t->ramp_toward({0.1f, 0.1f, 0.3f, t->colour[3]}, 8);
    }
}

void trailer_colour(const NativeContext& c) {
    if (AttackTrailer* t = own_trailer(c))
        t->ramp_toward({c.arg<float>(0), c.arg<float>(1), c.arg<float>(2), t->colour[3]}, 1);
}

// Passes on the current steps_left, so a change of target does not restart the count: with 5 steps
// left, the new ramp is also given 5. trailer_colour differs only in asking for a count of 1.
void trailer_destination(const NativeContext& c) {
    if (AttackTrailer* t = own_trailer(c))
        t->ramp_toward({c.arg<float>(0), c.arg<float>(1), c.arg<float>(2), t->colour[3]}, t->steps_left);
}

// ---- lights -----------------------------------------------------------------------------

void light_intensity(const NativeContext& c) {
    if (GameObject* self = c.self()) {
        // Indexing creates the light's entry on first use. Intensity and colour each have their
        // own given flag, so setting one does not mark the other as supplied.
        ParticleSystem::LightState& light = particles(c).light_states[self];
        light.intensity = c.arg<float>(0);
        light.intensity_given = 1;
    }
}

void light_colour(const NativeContext& c) {
    if (GameObject* self = c.self()) {
        ParticleSystem::LightState& light = particles(c).light_states[self];
        light.color = {c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)};
        light.color_given = 1;
    }
}

struct Row {
    const char* signature;
    void (*fn)(const NativeContext&);
};

// Natives that return a value carry the return type inside the signature, just before the method
// name, and the spelling must be kept exactly because the string is what gets registered. Several
// rows may share one function. The strings are literals, so their pointers stay valid for the
// whole run.
constexpr Row kNatives[] = {
    {"CManualParticleSpawner::Spawn(float,float)", spawn_here},
    {"CManualParticleSpawner::Spawn(class CVector,float,float)", spawn_at},
    {"CManualParticleSpawner::Spawn(class CVector,class CCoordinateSystem,float,float)", spawn_at_in_frame},
    {"CManualParticleSpawner::Spawn(class CActor,float,float)", spawn_at_actor},
    {"CManualParticleSpawner::SetLastIntensity(float)", set_last_intensity},
    {"CManualParticleSpawner::SetLastRotation(float)", set_last_rotation},
    {"CParticleGenerator::class CInstance AssureInstance(class CActor,float)", generator_instance},
    {"CParticleGenerator::class CInstance Instance(class CActor)", generator_instance},
    {"CParticleGenerator::CInstance::SetParticleSizeMultiplier(float)", set_size_multiplier},
    {"CParticleGenerator::CInstance::SpawningOff()", instance_spawning<false>},
    {"CParticleGenerator::CInstance::SpawningOn()", instance_spawning<true>},
    {"CParticleModifier::SpawningOff()", modifier_spawning<false>},
    {"CParticleModifier::SpawningOn()", modifier_spawning<true>},
    {"CBillboardedQuadParticleRenderer::SetColor(float,float,float)", renderer_colour},
    {"CBillboardedQuadParticleRenderer::SetHeightScale(float)", renderer_height},
    {"CValueRGBA::Set(float,float,float,float)", colour_value},
    {"CRandomEllipsoidSpawner::SetRadius(float)", set_control_value<&ModifierControl::radius_override>},
    {"CPointStreamer::Enable()", trail_switch<true>},
    {"CPointStreamer::Disable()", trail_switch<false>},
    {"CBeamSpawner::SetTotalLength(float)", set_control_value<&ModifierControl::beam_length_override>},
    {"CBeamSpawner::SetInitialSpawnLength(float)", set_control_value<&ModifierControl::beam_start_override>},
    {"CParticleModifier::Spawn(int)", add_bursts},
    {"CParticleModifier::SetSpawnTime(float)", set_control_value<&ModifierControl::SpawnTime>},
    {"CParticleModifier::float SpawnTime()", get_control_value<&ModifierControl::SpawnTime>},
    {"CParticleModifier::SetSpawnTimeVariation(float)", set_control_value<&ModifierControl::SpawnTimeVariation>},
    {"CParticleModifier::float SpawnTimeVariation()", get_control_value<&ModifierControl::SpawnTimeVariation>},
    {"CParticleModifier::SetLifeSpan(float)", set_control_value<&ModifierControl::LifeSpan>},
    {"CParticleModifier::float LifeSpan()", get_control_value<&ModifierControl::LifeSpan>},
    {"CParticleModifier::SetLifeSpanVariation(float)", set_control_value<&ModifierControl::LifeSpanVariation>},
    {"CParticleModifier::float LifeSpanVariation()", get_control_value<&ModifierControl::LifeSpanVariation>},
    {"CParticleModifier::SetSpawnSize(float)", set_control_value<&ModifierControl::SpawnSize>},
    {"CParticleModifier::float SpawnSize()", get_control_value<&ModifierControl::SpawnSize>},
    {"CParticleModifier::SetSpawnSizeVariation(float)", set_control_value<&ModifierControl::SpawnSizeVariation>},
    {"CParticleModifier::float SpawnSizeVariation()", get_control_value<&ModifierControl::SpawnSizeVariation>},
    {"CQRV2Fighter::class CAttackTrailer LeftHandTrailer()", fighter_trailer<0>},
    {"CQRV2Fighter::class CAttackTrailer RightHandTrailer()", fighter_trailer<1>},
    {"CQRV2Fighter::class CAttackTrailer LeftFootTrailer()", fighter_trailer<2>},
    {"CQRV2Fighter::class CAttackTrailer RightFootTrailer()", fighter_trailer<3>},
    {"CAttackTrailer::Continue()", trailer_continue},
    {"CAttackTrailer::SetupLightAttack()", trailer_attack<20>},
    {"CAttackTrailer::SetupMediumAttack()", trailer_attack<30>},
    {"CAttackTrailer::SetupHardAttack()", trailer_attack<50>},
    {"CAttackTrailer::SetupHeavyAttack()", trailer_attack<50>},
    {"CAttackTrailer::SetColor(float,float,float)", trailer_colour},
    {"CAttackTrailer::SetDestColor(float,float,float)", trailer_destination},
    {"CLight::SetIntensity(float)", light_intensity},
    {"CLight::SetColor(float,float,float)", light_colour},
    {"CActor::DisableParticleSpawning()", object_spawning<false>},
    {"CActor::EnableParticleSpawning()", object_spawning<true>},
};
// Adding or removing a row stops the build until this count is changed too, which catches a row
// lost by accident.
static_assert(std::size(kNatives) == 49);

}  // namespace

// The only function here visible to other files. It does not touch world.particles itself; the
// natives look that up when they are called.
void register_particle_natives(World& world) {
    for (const Row& row : kNatives) insert_native(world, row.signature, row.fn);
}

}  // namespace game
