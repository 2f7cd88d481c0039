#include "game/observer/observer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "data/float_int.h"
#include "data/switches.h"
#include "game/natives/natives_script.h"
#include "game/observer/observe_command.h"
#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/references.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

using namespace geom;

namespace {

constexpr const char* kMouseAxisClass = "CreatureController\\MouseAxis";
constexpr const char* kJoystickClass = "CreatureController\\JoystickInputManager";
constexpr float kDegreesPerRadian = 0.0174533f;  // divided by, as the controllers' scripts expect

bool traced() {
    static const bool on = qb::switch_on(qb::Switch::kDebugObserver);
    return on;
}

// The executors a command manager of the creature offers, in child order.
std::vector<std::int32_t> executor_kinds(const GameObject& creature) {
    std::vector<std::int32_t> kinds;
    for (const GameObject* manager : creature.children) {
        if (!manager->is("UniqueActorProperty\\CommandManager")) continue;
        for (const GameObject* e : manager->children) {
            if (e->is("CommandExecutor\\DigitalOrientationPropulsion"))
                kinds.push_back(ObserverSystem::kPropulsion);
            else if (e->is("CommandExecutor\\MouseAxisNavigation"))
                kinds.push_back(ObserverSystem::kMouseAxis);
            else if (e->is("CommandExecutor\\Teleport"))
                kinds.push_back(ObserverSystem::kTeleport);
        }
    }
    return kinds;
}

// What running the command with that executor is worth on the controller;
// the observe command itself is run by nobody.
float score(const ObserverSystem::Controller& k, std::int32_t kind, const Command& c, const Vec3& creature_at) {
    const bool mouse = k.object->is(kMouseAxisClass);
    switch (kind) {
    case ObserverSystem::kMouseAxis:
        if (!mouse) return 0.0f;
        return c.kind == Command::kMove ? 0.5f : c.kind == Command::kLook ? 1.0f : 0.0f;
    case ObserverSystem::kTeleport:
        return !mouse && c.kind == Command::kMove ? 0.01f * distance(creature_at, c.target) : 0.0f;
    case ObserverSystem::kPropulsion:
        return k.object->is(kJoystickClass) && c.kind == Command::kMove ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

// Turn and tilt towards the target, in degrees, on the mouse axes; the tilt
// is held within about 53 degrees of level.
// w is where the creature stands (its world()).
void aim(const qb::Transform& w, GameObject& controller, const Vec3& target) {
    const Vec3 d = sub(target, position(w));
    Vec3 v = dir_to_local(w, d);
    const float l = length(v);
    if (!(l > 0.0f)) return;
    v = scale(v, 1.0f / l);
    if (v[1] > 0.8f || v[1] < -0.8f) {
        const float s = 1.0f / std::sqrt(v[0] * v[0] + 0.64f + v[2] * v[2]);
        v = {v[0] * s, (v[1] > 0.0f ? 0.8f : -0.8f) * s, v[2] * s};
    }
    controller.analog_axes[0] = -std::atan2(v[0], v[2]) / kDegreesPerRadian;
    controller.analog_axes[1] = -std::atan2(v[1], v[2]) / kDegreesPerRadian;
}

// Which way to push on one axis: 0 forward, 1 hold, 2 back. The momentum
// looks ahead, so the camera brakes before it overshoots.
int push(float offset, float momentum, float k) {
    int r = offset - 0.5f * momentum > k ? 0 : offset - 0.5f * momentum < -k ? 2 : 1;
    if (offset - momentum < -k)
        r = 2;
    else if (offset - momentum > k)
        r = 0;
    return r;
}

// The offsets go to the creature's run-time values, as set_float would
// write them. The values are found again only after a destroy (the one
// thing that drops an object's values).
void set_propel_offsets(World& world, ObserverSystem::Manager& m, const Vec3& o) {
    ObserverSystem::Manager::Propel& slots = m.propel;
    if (!slots.x || slots.serial != world.serial) {
        static const std::string kNames[3] = {"PropelOffsetX", "PropelOffsetY", "PropelOffsetZ"};
        auto& values = world.object_values[m.creature];
        slots.x = &values[kNames[0]].word;
        slots.y = &values[kNames[1]].word;
        slots.z = &values[kNames[2]].word;
        slots.serial = world.serial;
    }
    *slots.x = std::bit_cast<std::uint32_t>(o[0]);
    *slots.y = std::bit_cast<std::uint32_t>(o[1]);
    *slots.z = std::bit_cast<std::uint32_t>(o[2]);
}

// The momentum of the creature's first simple physics property, or none.
Vec3 creature_momentum(World& world, GameObject& creature) {
    SimplePhysicsSystem& physics = *world.simple_physics;
    const auto first_simple = [](const std::vector<GameObject*>& list) -> GameObject* {
        for (GameObject* p : list)
            if (p->class_path == "Physics\\Simple") return p;
        return nullptr;
    };
    // The stored list is read in place once it is there, not copied.
    const auto listed = physics.physics_lists.find(&creature);
    GameObject* simple = listed != physics.physics_lists.end() ? first_simple(listed->second)
                                                               : first_simple(physics.physics_of(&creature));
    return simple ? physics.state(simple).momentum : Vec3{};
}

// w is where the creature stands (its world()).
void propulsion(World& world, ObserverSystem::Manager& manager, const qb::Transform& w, GameObject& controller,
                const Command& command) {
    Vec3 o = dir_to_local(w, sub(command.target, position(w)));
    const Vec3 m = creature_momentum(world, *manager.creature);
    const float mx = 1250.0f * dot(m, row(w, 0));
    const float mz = 1250.0f * dot(m, row(w, 2));
    const float k = 0.9f * command.radius;
    const float n = length(o);
    if (k >= n)
        o = {};
    else
        o = scale(o, (n - k) / n);
    set_propel_offsets(world, manager, o);
    // Rows: across (towards +x, none, towards -x); columns: along the third axis.
    static constexpr std::uint8_t kCodes[3][3] = {{7, 6, 5}, {0, 8, 4}, {1, 2, 3}};
    controller.orientation_code = kCodes[push(o[0], mx, k)][push(o[2], mz, k)];
}

}  // namespace

// ---- managers -------------------------------------------------------------------

bool ObserverSystem::Manager::holds(const Command* command) const {
    return std::any_of(commands.begin(), commands.end(), [command](const auto& c) { return c.get() == command; });
}

Command* ObserverSystem::Manager::add(std::unique_ptr<Command> command) {
    commands.push_back(std::move(command));
    commands_changed = true;
    return commands.back().get();
}

ObserverSystem::ObserverSystem(World& world) : random([&world] { return crt_rand(world); }), world_(world) {}

ObserverSystem::~ObserverSystem() = default;

ObserverSystem::Manager& ObserverSystem::manager(GameObject& creature) {
    std::unique_ptr<Manager>& slot = managers_[&creature];
    if (slot) return *slot;
    slot = std::make_unique<Manager>();
    slot->creature = &creature;
    const std::vector<std::int32_t> kinds = executor_kinds(creature);
    for (GameObject* child : creature.children) {
        if (child->class_path.size() < 19 || !child->class_path.starts_with("CreatureController\\")) continue;
        Controller k;
        k.object = child;
        for (const std::int32_t kind : kinds)
            if ((kind == kPropulsion && child->is(kJoystickClass)) || (kind == kMouseAxis && child->is(kMouseAxisClass)) ||
                kind == kTeleport)
                k.kinds.push_back(kind);
        slot->controllers.push_back(std::move(k));
    }
    return *slot;
}

ObserverSystem::Manager* ObserverSystem::find(const GameObject& creature) {
    const auto it = managers_.find(&creature);
    return it == managers_.end() ? nullptr : it->second.get();
}

void ObserverSystem::replace_commands(Manager& m) {
    for (auto& c : m.commands) m.retired.push_back(std::move(c));
    m.commands.clear();
    if (ticking_ == 0) m.retired.clear();
    for (Controller& k : m.controllers) {
        k.assigned_kind = kNone;
        k.assigned = nullptr;
    }
    m.reassign = true;
}

void ObserverSystem::observe_interesting(GameObject& creature, float threshold) {
    if (traced()) std::fprintf(stderr, "[observe %u] interesting creatures over %.2f\n", world_.frame, threshold);
    Manager& m = manager(creature);
    replace_commands(m);
    m.add(std::make_unique<ObserveCommand>(*this, &creature, true, threshold, std::vector<GameObject*>{}));
    observed_ = &creature;
}

void ObserverSystem::observe(GameObject& creature, const std::vector<GameObject*>& list) {
    if (list.empty() || !list.front()) return;
    Manager& m = manager(creature);
    replace_commands(m);
    std::vector<GameObject*> watched;
    for (GameObject* o : list)
        if (o) watched.push_back(o);
    m.add(std::make_unique<ObserveCommand>(*this, &creature, false, 0.5f, std::move(watched)));
    observed_ = &creature;
}

GameObject* ObserverSystem::current() {
    if (!observed_) return nullptr;
    if (world_.object(observed_->handle) == observed_ && in_scene(observed_)) return observed_;
    observed_ = nullptr;
    return nullptr;
}

void ObserverSystem::assign(Manager& m, Controller& k) {
    k.assigned_kind = kNone;
    k.assigned = nullptr;
    const Vec3 at = position(*m.creature);
    float best = 0.0f;
    for (const auto& c : m.commands) {
        float command_best = 0.0f;
        std::int32_t command_kind = kNone;
        for (const std::int32_t kind : k.kinds) {
            const float s = score(k, kind, *c, at);
            if (s > command_best) {
                command_best = s;
                command_kind = kind;
            }
        }
        if (command_best > best) {
            best = command_best;
            k.assigned = c.get();
            k.assigned_kind = command_kind;
        }
    }
}

void ObserverSystem::delta_tick(GameObject& creature, float dt) {
    Manager* found = find(creature);
    if (!found) return;
    Manager& m = *found;
    // The scene time as the single-precision float the tick keeps it in.
    const auto now = std::uint32_t(qb::truncate_to_int64(double(float(world_.scene_ms))));
    if (now == m.last_tick) return;
    m.last_tick = now;
    if (m.reassign) {
        m.reassign = false;
        for (Controller& k : m.controllers) assign(m, k);
    }
    // Commands added now are assigned on the next tick.
    if (m.commands_changed) {
        m.commands_changed = false;
        m.reassign = true;
    }
    ++ticking_;
    // Listed before the first update, which may give new orders. There are
    // few: they fit on the stack.
    std::array<Command*, 8> near{};
    std::vector<Command*> far;
    std::size_t updated = 0;
    for (const auto& c : m.commands) {
        if (c->primitive) continue;
        if (updated < near.size())
            near[updated] = c.get();
        else
            far.push_back(c.get());
        ++updated;
    }
    for (std::size_t i = 0; i < updated; ++i) {
        Command* c = i < near.size() ? near[i] : far[i - near.size()];
        if (c->kind == Command::kObserve && m.holds(c)) static_cast<ObserveCommand*>(c)->update(m, dt);
    }
    if (--ticking_ == 0)
        for (auto& [creature_of, other] : managers_) other->retired.clear();
    if (creature.user_input) return;
    execute(m);
}

void ObserverSystem::execute(Manager& m) {
    GameObject& creature = *m.creature;
    // Where the creature stands, found once for the controllers that ask
    // until one of them moves or turns it.
    qb::Transform placed = creature.local;
    bool known = false;
    const auto stands = [&]() -> const qb::Transform& {
        if (!known) placed = creature.world();
        known = true;
        return placed;
    };
    for (std::size_t i = 0; i < m.controllers.size(); ++i) {
        Controller& k = m.controllers[i];
        if (!k.assigned || !m.holds(k.assigned)) {
            k.assigned_kind = kNone;
            k.assigned = nullptr;
            m.reassign = true;
            continue;
        }
        const Command& c = *k.assigned;
        switch (k.assigned_kind) {
        case kMouseAxis:
            if (c.kind == Command::kLook && k.object->is(kMouseAxisClass)) aim(stands(), *k.object, c.target);
            break;
        case kTeleport:
            if (c.kind == Command::kMove) {
                creature.local.m[9] = c.target[0];
                creature.local.m[10] = c.target[1];
                creature.local.m[11] = c.target[2];
                known = false;
                // For the rest of this tick every controller teleports: the
                // look turns the creature at once instead of aiming.
                for (Controller& other : m.controllers) other.assigned_kind = kTeleport;
            } else if (c.kind == Command::kLook) {
                point_z_at(creature, c.target);
                known = false;
            }
            m.reassign = true;
            break;
        case kPropulsion:
            if (c.kind == Command::kMove) propulsion(world_, m, stands(), *k.object, c);
            break;
        default: break;
        }
    }
}

// ---- camera actors, controllers and the renderer's camera ---------------------

GameObject* creature_camera(World& world, GameObject* creature, int index) {
    if (!creature || index < 0) return nullptr;
    if (creature->file) {
        const std::vector<ReferenceList> lists = reference_lists(world.data, {creature->file, creature->index});
        if (lists.size() >= 3 && !lists[2].empty() && std::size_t(index) < lists[2][0].size() &&
            lists[2][0][std::size_t(index)]) {
            GameObject* r = world.referent(creature, lists[2][0][std::size_t(index)]);
            if (r && r->is_actor && !r->is("Actor\\PassiveReference") && world.object(r->handle) == r) return r;
        }
    }
    // Depth first through the creature's actors, other creatures left out;
    // one count of "Camera" lenses over the whole walk. The visited set
    // keeps a looped tree from holding the walk.
    int counted = 0;
    std::vector<GameObject*> stack{creature};
    std::unordered_set<const GameObject*> visited;
    while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (!visited.insert(o).second) continue;
        if (o->is_actor)
            for (const GameObject* child : o->children)
                if (child->class_path == "Camera" && counted++ == index) return o;
        for (auto it = o->children.rbegin(); it != o->children.rend(); ++it)
            if ((*it)->is_actor && !(*it)->is("Actor\\Creature")) stack.push_back(*it);
    }
    return nullptr;
}

int controller_orientation(World&, const GameObject* controller) {
    if (!controller) return 8;
    if (controller->user_index < 0) return controller->orientation_code;
    // The order in which held directions win.
    static constexpr int kBits[] = {0, 1, 7, 4, 3, 5, 2, 6};
    for (const int bit : kBits)
        if (controller->direction_bits & (1u << bit)) return bit;
    return 8;
}

void set_renderer_camera(World& world, GameObject* object) {
    if (!object) return;
    world.renderer_camera = object;
    if (traced())
        std::fprintf(stderr, "[camera %u] %s%s%s\n", world.frame, object->name.c_str(), object->parent ? " under " : "",
                     object->parent ? object->parent->name.c_str() : "");
    world.renderer->camera_changed(object);
    // The event carries the renderer and goes to the scene, whose scripts
    // follow the camera change.
    const std::uint32_t event = new_event(world, "RendererSetCamera");
    constexpr std::uint32_t kObject1 = 8;
    store_word(world.memory, event + kObject1, world.create("Renderer", "Renderer")->handle);
    world.send_event(world.create("Scene", "Scene"), event);
}

void point_z_at(GameObject& object, const Vec3& target) {
    const Vec3 d = sub(target, position(object));
    const float l = length(d);
    if (l == 0.0f) return;
    const Vec3 z = scale(d, 1.0f / l);
    const Vec3 up = std::fabs(z[1]) > 0.99f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
    Vec3 x = cross(up, z);
    x = scale(x, 1.0f / length(x));
    std::array<Vec3, 3> rows{x, cross(z, x), z};
    if (object.parent) {
        const qb::Transform p = object.parent->world();
        for (Vec3& r : rows) r = dir_to_local(p, r);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) object.local.m[std::size_t(3 * i + j)] = rows[std::size_t(i)][std::size_t(j)];
}

void set_float(World& world, GameObject& object, const char* name, float value) {
    world.object_values[&object][name].word = std::bit_cast<std::uint32_t>(value);
}

std::shared_ptr<ObserverSystem> make_observer(World& world) { return std::make_shared<ObserverSystem>(world); }

}  // namespace game
