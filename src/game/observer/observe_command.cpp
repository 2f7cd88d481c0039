/*
 * Directs an automatic camera for one creature: it decides whom to film, rates camera positions,
 * and times cuts between shots. Each update drops objects that have left the scene, lets the
 * autopilot set the targets of a move and a look command unless a user is steering, then eases the
 * lens. The box around the watched creatures' eyes ties the steps together: shots are rated
 * against the box of the tick before, and the box is then rebuilt for aiming. A cut picks watched
 * creatures, destination, orbit, mode and lens in a fixed order, because these steps share one
 * random generator and read each other's results.
 */
#include "game/observer/observe_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "data/switches.h"
#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/world.h"

namespace game {

using namespace geom;

namespace {

constexpr float kDegrees = 57.29578f;            // per radian
constexpr float kRadiansPerDegree = 0.017453292f;
// The first point added replaces both corners. Until then the box has its centre at the origin and
// a diagonal of about 3.46 million.
constexpr float kEmpty = 1000000.0f;             // the box's start corners, inside out

bool traced() {
    static const bool on = qb::switch_on(qb::Switch::kDebugObserver);
    return on;
}

// A random spin of the orbit, radians per ms in [-0.0005, 0.0005).
float random_spin(int r) { return float(r) * 0.001f / 32768.0f - 0.0005f; }

// How steeply p looks down on (or up to) c, as a ratio of the distance d.
// At the centre itself the camera counts as level: the ratio would be 0/0.
float slope(const Vec3& p, const Vec3& c, float d) { return d > 0.0f ? (p[1] - c[1]) / d : 0.0f; }

// The angle the box's diagonal takes up, seen from distance d, in radians;
// at the centre the box fills the view (a right angle) unless it is a point.
float spread_angle(float diagonal, float d) {
    // A diagonal of 100 seen from a distance of 100 gives atan(1), about 0.785 radians or 45
    // degrees.
    if (d > 0.0f) return std::atan(diagonal / d);
    return diagonal > 0.0f ? 1.5707964f : 0.0f;
}

Vec3 lift(const Vec3& p, float y) { return {p[0], p[1] + y, p[2]}; }

}  // namespace

// Takes one number from the shared generator for the spin. The move and look commands are not made
// here but in the first update, which has the manager at hand.
ObserveCommand::ObserveCommand(ObserverSystem& system, GameObject* creature, bool interesting, float threshold,
                               std::vector<GameObject*> watched)
    : Command(kObserve, false),
      system(system),
      world(system.world()),
      creature(creature),
      watched(std::move(watched)),
      threshold(threshold),
      spin(random_spin(system.random())),
      interesting(interesting) {
    empty_box();
}

// True while the object's handle still resolves to this very object and it is in the scene. The
// handle is read through the pointer, so the memory must still be readable.
bool ObserveCommand::alive_in_scene(const GameObject* o) const {
    return o && world.object(o->handle) == o && in_scene(o);
}

void ObserveCommand::empty_box() {
    box_min = {kEmpty, kEmpty, kEmpty};
    box_max = {-kEmpty, -kEmpty, -kEmpty};
}

Vec3 ObserveCommand::box_centre() const { return scale(add(box_min, box_max), 0.5f); }

float ObserveCommand::box_diagonal() const { return length(sub(box_max, box_min)); }

float ObserveCommand::shot_quality(const Vec3& p) const { return shot_quality(p, nullptr); }

// The ideal distance r grows with the box, and the result there is 1 for a level, unblocked view.
// With a diagonal of 100, r is 130: a distance of 260 gives 2, while 65 gives 2.5, since coming
// too close costs three times as much. Looking straight down adds 1.2. When given, sight receives
// one entry per watched creature, in the order of watched.
float ObserveCommand::shot_quality(const Vec3& p, std::vector<std::uint8_t>* sight) const {
    if (sight) sight->clear();
    const Vec3 c = box_centre();
    const float r = 0.9f * box_diagonal() + 40.0f;
    const float d = distance(p, c);
    const float inside = d > r ? (d - r) / r + 1.0f : 3.0f * (r - d) / r + 1.0f;
    const float s = slope(p, c, d);
    float q = inside + 1.2f * (s * s);
    for (GameObject* w : watched) {
        const Vec3 e = lift(position(*w), 15.0f);
        // The two directions are asked separately and their penalties multiply, so a creature
        // hidden both ways makes the result ten times worse.
        const bool out = world.segment_blocked(p, e);
        if (out) q *= 2.0f;
        const bool back = world.segment_blocked(e, p);
        if (back) q *= 5.0f;
        if (sight) sight->push_back(std::uint8_t((out ? kSightOut : 0) | (back ? kSightBack : 0)));
    }
    return q;
}

// Keeps the cached lens while its handle still resolves to it. Otherwise it searches again, taking
// the last "Camera" child of the carrier, or null if there is none.
void ObserveCommand::refresh_camera() {
    if (camera && world.object(camera->handle) == camera) return;
    camera = nullptr;
    if (GameObject* carrier = creature_camera(world, creature, 0))
        for (GameObject* child : carrier->children)
            if (child->class_path == "Camera") camera = child;
}

void ObserveCommand::update(ObserverSystem::Manager& manager, float dt) {
    if (!alive_in_scene(creature)) return;
    const auto gone = [this](const GameObject* o) { return !alive_in_scene(o); };
    // The lists hold plain pointers that the later steps follow without checking, so they must be
    // pruned first.
    std::erase_if(watched, gone);
    std::erase_if(ignored, gone);
    std::erase_if(dests, gone);
    if (focus && !alive_in_scene(focus)) focus = nullptr;

    // While quotes play the camera rises, and the first quote cuts at once.
    float eye_height = quote_seen ? 25.0f : 15.0f;
    static const std::string kScene = "Scene", kQuotes = "QuotesInProgress";
    const World::ObjectValue* quotes = world.object_value(world.create(kScene, kScene), kQuotes);
    if (quotes && quotes->word != 0) {
        // A timer of -50000 makes the cut factor in autopilot() negative (-1.67 + 1.1), so the
        // comparison passes, and the old last_move satisfies the 2000 ms wait. quote_seen is not
        // cleared again, so the eye height stays at 25 after the quotes end.
        if (!quote_seen) {
            quote_seen = true;
            timer = -50000.0f;
            last_move = -10000.0f;
        }
        eye_height = 25.0f;
    }

    // The manager owns both commands; they are primitive, so delta_tick does not update them. The
    // radius sets how close propulsion comes: it stops pushing within 0.9 times this distance.
    if (!move) {
        move = manager.add(std::make_unique<Command>(kMove, true));
        move->radius = 12.0f;
    }
    if (!look) look = manager.add(std::make_unique<Command>(kLook, true));

    if (!creature->user_input) autopilot(manager, dt, eye_height);

    refresh_camera();
    if (!camera) return;
    const Vec3 c = box_centre();
    const Vec3 p = position(*creature);
    const float d = distance(p, c);
    // The same formula as choose_lens(), here as a goal to approach. A level view filling 45
    // degrees at scale 1 aims for 41.4 degrees. Each update closes dt * fov_rate of the gap, so a
    // rate of 0 freezes the lens.
    const float target =
        spread_angle(box_diagonal(), d) * kDegrees * (0.2f * std::fabs(slope(p, c, d)) + 0.92f * fov_scale);
    fov += dt * fov_rate * (target - fov);
    camera->fov_override = creature->user_input ? 60.0f : fov;
}

void ObserveCommand::autopilot(ObserverSystem::Manager& manager, float dt, float eye_height) {
    const float t = float(world.scene_ms);

    // The countdown is restarted only when evaluate() finds a creature to film, so a fruitless
    // search is repeated on the next tick.
    evaluate_countdown -= dt;
    if (evaluate_countdown < 0.0f) evaluate();

    const Vec3 cam = position(*creature);
    {
        // From here to the end of the box nothing moves: every sight
        // query of the tick is asked of the same scene.
        const SightHold hold(world);

        // One destination in two ticks is probed, against the last tick's box.
        ++probe;
        if (std::size_t(probe) < dests.size()) {
            // best can only fall here; a cut sets it back to 2.
            best = std::min(best, shot_quality(position(*dests[std::size_t(probe)])));
            ++probe;
        } else {
            probe = 0;
        }

        // Must run before the box is emptied, as it rates the camera against the last tick's box.
        // The worse this shot is compared with best, the faster the timer below runs: at equal
        // values it loses dt per tick, at twice best 1.5 * dt.
        quality = shot_quality(cam, &cam_sight_);
        // Until the first cut `best` is 0: the timer falls to minus infinity
        // (IEEE division by zero), so the first cut comes as soon as it may.
        timer -= (quality / best) * dt * 0.5f + dt * 0.5f;

        empty_box();
        // At the quality's own eye height these are the segments the quality
        // just asked about, of the same scene: its answers stand.
        const bool asked = eye_height == 15.0f;
        // watched has not changed since the quality was taken, so cam_sight_[n] still belongs to
        // watched[n]. Each blocked direction drains a further 5 * dt from the timer.
        for (std::size_t n = 0; n < watched.size(); ++n) {
            GameObject* w = watched[n];
            const Vec3 e = lift(position(*w), eye_height);
            for (int i = 0; i < 3; ++i) {
                box_min[std::size_t(i)] = std::min(box_min[std::size_t(i)], e[std::size_t(i)]);
                box_max[std::size_t(i)] = std::max(box_max[std::size_t(i)], e[std::size_t(i)]);
            }
            if (asked ? (cam_sight_[n] & kSightOut) != 0 : world.segment_blocked(cam, e)) timer -= 5.0f * dt;
            if (asked ? (cam_sight_[n] & kSightBack) != 0 : world.segment_blocked(e, cam)) timer -= 5.0f * dt;
            // A watched creature that has become too dull forces a new evaluation on the next
            // tick.
            if (world.global_interest_of(w) < threshold) evaluate_countdown = -10000.0f;
        }
    }

    Vec3 look_at;
    // With nobody to watch, the inside-out box collapses to a point at the origin, which becomes
    // the look target.
    if (watched.empty()) {
        mode = 1;
        for (std::size_t i = 0; i < 3; ++i) {
            box_min[i] = std::min(box_min[i], 0.0f);
            box_max[i] = std::max(box_max[i], 0.0f);
        }
        look_at = box_centre();
    } else if (mode == 2) {
        // Looks at a point ahead of the first creature, in its own space. For a single creature at
        // eye height 15 the box centre is 15 above its position, so the point lies 12 ahead.
        GameObject* first = watched.front();
        const float ahead = 0.8f * distance(box_centre(), position(*first));
        look_at = to_world(first->world(), {0.0f, eye_height, ahead});
        move->radius = 10.0f;
    } else {
        look_at = box_centre();
    }
    look->target = look_at;

    diag = box_diagonal();
    // Widens each side to at least 30 about an unchanged centre, so a lone creature does not give
    // a zero diagonal. A point grows to a diagonal of about 52.
    if (diag < 50.0f) {
        const Vec3 c = box_centre();
        for (std::size_t i = 0; i < 3; ++i) {
            box_min[i] = std::min(box_min[i], c[i] - 15.0f);
            box_max[i] = std::max(box_max[i], c[i] + 15.0f);
        }
        diag = box_diagonal();
    }
    // Hovers above the look target by 5% of distance plus diagonal: 300 and 100 give 20.
    const float height = look_at[1] + std::clamp((distance(look_at, cam) + diag) * 0.05f, 5.0f, 200.0f);

    bool snap = false;
    // The factor on quality is 1.1 at a timer of 0 and 1.0 at -3000. A refused cut puts the timer
    // back to -1, so the test is repeated next tick with a factor still close to 1.1.
    if (timer < 0.0f) {
        if (std::fabs(t - last_move) > 2000.0f && best > (timer / 15000.0f * 0.5f + 1.1f) * quality) {
            major_move(manager);
            snap = true;  // the cut restarted the timer
        } else {
            timer = -1.0f;
        }
    }

    bool moved = snap;
    float sum = 0.0f;
    for (GameObject* w : watched) sum += world.global_interest_of(w);
    for (GameObject* w : ignored) sum += world.global_interest_of(w);
    // A change above 40% of the new sum counts as an event: from 50 to 100 passes, from 70 to 100
    // does not. A rise may cut, a fall just moves the reference. After a timer cut last_move is
    // already the present time, so no second cut follows in the same tick.
    if (sum != interest_sum && std::fabs(interest_sum - sum) > 0.4f * sum) {
        if (t - last_move > 2000.0f && sum > interest_sum) {
            major_move(manager);
            moved = true;
        }
        interest_sum = sum;
    }
    interest_sum -= 0.00001f * dt;

    // This hovering point is the fallback when the mode has no focus or creature to place the
    // camera by.
    Vec3 to{look_at[0], height, look_at[2]};
    if (mode == 0) {
        // Wide orbits turn more slowly: a radius of 1000 halves the spin.
        orbit_angle += dt * spin / (0.001f * orbit_radius + 1.0f);
        to = {look_at[0] + orbit_radius * std::sin(orbit_angle), height + orbit_lift,
              look_at[2] + orbit_radius * std::cos(orbit_angle)};
    } else if (mode == 1) {
        if (focus) to = position(*focus);
    } else if (mode == 2) {
        if (!watched.empty()) to = to_world(watched.front()->world(), offset);
    }

    // A timer cut places, turns and refocuses the camera at once, so no flight between the shots
    // is seen. A cut caused by interest leaves the movement to the executors.
    if (snap) {
        creature->local.m[9] = to[0];
        creature->local.m[10] = to[1];
        creature->local.m[11] = to[2];
        point_z_at(*creature, box_centre());
        refresh_camera();
        if (camera) camera->fov_override = fov;
    }
    move->target = to;
    // major_move() already asked for a reassignment on the next tick; this flag makes delta_tick
    // assign the controllers once more on the tick after.
    if (moved) manager.commands_changed = true;

    if (traced() && (moved || snap || world.frame % 50 == 0)) {
        const Vec3 c = box_centre();
        std::fprintf(stderr,
                     "[observer %u] t %.0f mode %d watched %zu ignored %zu dests %zu%s%s at (%.0f %.0f %.0f) to "
                     "(%.0f %.0f %.0f) box (%.0f %.0f %.0f) diag %.0f fov %.1f timer %.0f q %.2f S %.1f\n",
                     world.frame, double(t), mode, watched.size(), ignored.size(), dests.size(), snap ? " SNAP" : "",
                     moved ? " MOVE" : "", double(cam[0]), double(cam[1]), double(cam[2]), double(to[0]),
                     double(to[1]), double(to[2]), double(c[0]), double(c[1]), double(c[2]), double(diag),
                     double(fov), double(timer), double(quality), double(sum));
    }
}

// Splits the scene's creatures into watched and ignored around the most interesting one. If none
// reaches the threshold with an interest above zero, watched stays as it was and neither timer is
// touched. Explicit orders keep their given list.
void ObserveCommand::evaluate() {
    if (!interesting) return;
    ignored.clear();
    const std::size_t limit_depth = world.objects.size();
    // Both lists are kept from call to call (a nested call starts its own).
    struct Kept {
        std::vector<GameObject*>& home;
        // Reads home, so home must stay declared before it. Moving the vector out and back reuses
        // its storage.
        std::vector<GameObject*> list = std::move(home);
        ~Kept() { home = std::move(list); }
    } kept_scene{scene_buffer_}, kept_candidates{candidates_buffer_};
    std::vector<GameObject*>& candidates = kept_candidates.list;
    candidates.clear();
    world.scene_objects(kept_scene.list);
    for (GameObject* o : kept_scene.list) {
        if (!o->is("Actor\\Creature") || o->destroyed || !in_scene(o)) continue;
        // Climbs to the root to leave out creatures under a gui object. The step limit ends the
        // climb if the parents form a loop.
        const GameObject* top = o;
        for (std::size_t n = 0; top->parent && n <= limit_depth; ++n) top = top->parent;
        if (!top->gui) candidates.push_back(o);
    }
    // From the last to the first: among equal interests the later one wins.
    GameObject* chosen = nullptr;
    float chosen_interest = 0.0f;
    // Walking backwards also keeps the erase from shifting entries not yet visited.
    for (std::size_t i = candidates.size(); i-- > 0;) {
        const float g = world.global_interest_of(candidates[i]);
        if (g < threshold) {
            ignored.push_back(candidates[i]);
            candidates.erase(candidates.begin() + std::ptrdiff_t(i));
        } else if (g > chosen_interest) {
            chosen = candidates[i];
            chosen_interest = g;
        }
    }
    if (!chosen) return;

    const Vec3 at = position(*chosen);
    float total = 0.0f;
    for (GameObject* c : candidates) total += distance(at, position(*c));
    // The mean distance counts the chosen creature's own zero. With candidates at 0, 100 and 200
    // the second limit is 210; a destination spread of 300 lowers it to 120 and drops the
    // farthest. While dest_spread is still 0, just creatures at the chosen one's exact position
    // remain.
    const float limit = std::min(0.4f * dest_spread, 2.1f * (total / float(candidates.size())));
    // Filled in scene order, so front(), which mode 2 follows, need not be the chosen creature.
    watched.clear();
    for (GameObject* c : candidates) {
        if (distance(at, position(*c)) <= limit)
            watched.push_back(c);
        else
            ignored.push_back(c);
    }
    if (traced()) {
        std::fprintf(stderr, "[observer %u] evaluate:", world.frame);
        for (GameObject* w : watched)
            std::fprintf(stderr, " %s#%x %.0f", w->name.c_str(), w->handle, double(world.global_interest_of(w)));
        std::fprintf(stderr, "\n");
    }
    // Looks again in 10000 ms. The negative timer makes a cut due now, but when a cut made this
    // call, major_move() overwrites it with 15000.
    evaluate_countdown = 10000.0f;
    timer = -3000.0f;
}

// Asks the scene's scripts for the actors a camera may teleport to.
void ObserveCommand::gather_destinations() {
    gather_pending = false;
    const std::uint32_t event = new_event(world, "GenericEventGatherTeleportDestinationActors");
    world.send_event(world.create("Scene", "Scene"), event);
    std::vector<std::uint32_t> handles;
    // The scripts' answers must be in the list by the time send_event returns. The entry is then
    // removed, so lists of finished events do not pile up.
    if (const auto it = world.generic_event_lists.find(event); it != world.generic_event_lists.end()) {
        handles = std::move(it->second);
        world.generic_event_lists.erase(it);
    }
    Vec3 lo{999999.9f, 999999.9f, 999999.9f}, hi{-999999.9f, -999999.9f, -999999.9f};
    for (const std::uint32_t h : handles) {
        GameObject* o = world.object(h);
        if (!o) continue;
        dests.push_back(o);
        const Vec3 p = position(*o);
        for (std::size_t i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    }
    // With no answers the corners stay inside out and the spread is about 3.46 million, leaving
    // evaluate() to its mean-distance limit. The question is then asked again at the next cut.
    dest_spread = length(sub(hi, lo));
    if (dests.empty()) gather_pending = true;
}

void ObserveCommand::random_orbit() {
    best = 2.0f;
    orbit_lift = 15.0f;
    // Scales a 15-bit number to whole degrees: 16384 gives 180, and 32767 gives 359.
    const int degrees = (system.random() * 360) >> 15;  // the angle's number is drawn first
    orbit_angle = float(degrees) * kRadiansPerDegree;
    orbit_radius = float(system.random()) * 25.0f / 32768.0f + 25.0f;
}

void ObserveCommand::choose_lens() {
    const Vec3 c = box_centre();
    const Vec3 p = position(*creature);
    const float d = distance(p, c);
    fov = (0.2f * std::fabs(slope(p, c, d)) + 0.92f * fov_scale) * spread_angle(box_diagonal(), d) * kDegrees;
    // Raises the scale after the lens is set, so the goal in update() lies wider than the starting
    // view and the shot slowly opens.
    fov_scale *= 1.1f;
}

// Makes a new shot from the box as it stands; newly chosen creatures enter the box on the next
// tick. Evaluation comes first because the destinations are rated by their view of the watched
// creatures. Adding, dropping or reordering a random draw changes every later result of the shared
// generator.
void ObserveCommand::major_move(ObserverSystem::Manager& manager) {
    evaluate();
    if (gather_pending) gather_destinations();

    focus = nullptr;
    if (!dests.empty()) {
        // The lowest rating wins, and the earlier destination wins a tie.
        float lowest = 9999999.0f;
        for (GameObject* d : dests) {
            const float q = shot_quality(position(*d));
            if (q < lowest) {
                lowest = q;
                focus = d;
            }
        }
        best = 2.0f;
    }
    if (focus) {
        const Vec3 c = box_centre(), f = position(*focus);
        // The arguments are x then z, matching the sine and cosine in autopilot(), so the orbit
        // starts in the direction of the focus. A focus 100 along +x gives a quarter turn and a
        // radius of 100.
        orbit_angle = std::atan2(f[0] - c[0], f[2] - c[2]);
        orbit_lift = f[1] - c[1];
        orbit_radius = std::max(25.0f, std::sqrt((f[0] - c[0]) * (f[0] - c[0]) + (f[2] - c[2]) * (f[2] - c[2])));
    } else {
        random_orbit();
    }
    spin = random_spin(system.random());
    // Beyond 150 the spin falls with the radius, so a radius of 300 turns half as fast.
    if (orbit_radius > 150.0f) spin /= orbit_radius / 150.0f;

    manager.reassign = true;
    // Stops the creature, so speed from the old shot does not carry it past the new target.
    for (GameObject* p : world.simple_physics->physics_of(creature))
        if (p->class_path == "Physics\\Simple") world.simple_physics->state(p).momentum = {};
    timer = 15000.0f;
    last_move = float(world.scene_ms);

    // The top bit of a 15-bit number picks orbit or follow with even chances.
    mode = system.random() >> 14;
    if (!interesting) {
        system.random();  // drawn and dropped: explicit orders always offset
        mode = 2;
    }
    // Gives a rate from 0.0006 up to 0.0015 per ms.
    fov_rate = (float(system.random()) * 1.5f / 32768.0f + 1.0f) * 0.0006f;
    fov_scale = float(system.random()) * 0.15f / 32768.0f + 1.0f;
    choose_lens();

    if (mode != 2) {
        // Half of the shots start up to 20 degrees wider, capped at 80. The second number is drawn
        // only for those.
        if (system.random() >= 16384) fov = std::min(80.0f, fov + float(system.random()) * 20.0f / 32768.0f);
        return;
    }
    // Replaces the lens just chosen: with a rate of 0 the view stays at 60 degrees.
    fov_scale = 0.7f;
    fov = 60.0f;
    fov_rate = 0.0f;
    // A place behind the first creature, in its own space, 8.8 to 24.2 high; the next draw decides
    // the side.
    offset = {-22.0f, float(8 + ((system.random() * 15) >> 15)) * 1.1f, -44.0f};
    if (system.random() < 16384) offset[0] = -offset[0];
    float& x = offset[0];
    float& z = offset[2];
    if (watched.size() == 1) {
        // A half turn about the creature.
        constexpr float k = 1.2795157e-6f;
        // Both results are computed before either is stored, since x and z refer into offset.
        // (-22, -44) becomes about (22, 44), which films the creature from the front.
        const float nx = -x - k * z, nz = -z + k * x;
        x = nx;
        z = nz;
    } else if (watched.size() == 2 && distance(position(*watched[0]), position(*watched[1])) < 100.0f) {
        // A quarter turn, either way.
        const float s = system.random() >= 16384 ? -1.0f : 1.0f;
        constexpr float c = -6.3975784e-7f;
        // With s = 1, (-22, -44) becomes about (-44, 22), to the side of the first creature.
        // Larger or wider groups keep the place behind.
        const float nx = c * x + s * z, nz = c * z - s * x;
        x = nx;
        z = nz;
    }
}

}  // namespace game
