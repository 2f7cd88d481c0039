// Object utilities, impulses, noises, scene tick hooks, incident recorders
// and rules displays: small natives that mostly forward to one operation of
// the world or of another subsystem.
#include <algorithm>
#include <string>
#include <vector>

#include "game/natives/natives_script.h"
#include "game/world/brain.h"
#include "game/world/impulses.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

// Byte offsets of two words inside an event instance in script memory. They hold for
// CGenericEvent, which is why impulse_event checks the class first.
constexpr std::uint32_t kEventInt1 = 4, kEventText = 44;

// The event's text names the impulse (letters in any case); INT1 is the
// pulse's up flag: 0 for a press, 1 for a release.
bool impulse_event(const NativeContext& c, std::uint32_t want_int1) {
    const std::uint32_t e = c.arg<unsigned int>(0);
    if (e == 0) return false;
    // The instances map gives the class name for an address. An unknown address or another class
    // is rejected before its fields are read.
    const auto it = c.world.instances.find(e);
    if (it == c.world.instances.end() || it->second != "CGenericEvent") return false;
    // This word refers to a string and is not the text itself; read_string resolves it.
    const std::uint32_t text = load_word(c.mem(), e + kEventText);
    if (!equal_ignoring_ascii_case(c.world.read_string(text), c.arg_string(1))) return false;
    // The comparison is exact, so an INT1 other than 0 or 1 matches neither a press nor a release.
    return load_word(c.mem(), e + kEventInt1) == want_int1;
}

const GameObject* top_of(const GameObject* o, std::size_t bound) {
    // The bound stops a looping parent chain: with a bound of 3 the walk takes at most four steps.
    // The starting object must not be null, and it is its own top when it has no parent.
    for (std::size_t n = 0; o->parent && n <= bound; ++n) o = o->parent;
    return o;
}

void request_sphere_noise(const NativeContext& c, bool with_pitch) {
    GameObject* noise = c.arg_object(0);
    const std::array<float, 3> at = read_vec(c.mem(), c.arg<unsigned int>(1));
    // Nothing is requested when the calling brain's scene is not audible, so the sound is dropped
    // rather than delayed.
    if (!noise || !scene_audible(c.world, c.owner())) return;
    World::SoundRequest r;
    r.noise = noise;
    r.position = {at[0], at[1], at[2]};
    r.near_distance = c.arg<float>(2);
    r.far_distance = c.arg<float>(3);
    r.volume = c.arg<float>(4);
    // Argument 5 exists in the longer signature alone, so it is read just for that form; the
    // shorter one plays at pitch 1.
    r.pitch = with_pitch ? c.arg<float>(5) : 1.0f;
    r.positional = 1;
    c.world.sound->request(r);
}

ImpulseRobot& impulses(World& world) {
    // The robot is created by whichever native needs it first and is then shared through the
    // world.
    if (!world.impulses) world.impulses = std::make_shared<ImpulseRobot>(world);
    return *world.impulses;
}

bool flag(const NativeContext& c, std::size_t i) { return c.arg<unsigned char>(i) != 0; }

// ---- scene tick hooks ----

// The calling brain's entries only: the executor-instance argument is not
// read. An executor that no brain owns has nothing to call back, so it
// registers nothing.
void add_hook(const NativeContext& c, std::vector<BrainHandler>& list) {
    Brain* brain = c.world.brain_of(c.executor);
    // An entry pairs the brain with the method from argument 1. Duplicates are not filtered, so
    // registering the same method twice gives two entries.
    if (brain) list.emplace_back(brain, c.arg<unsigned int>(1));
}

void remove_hook(const NativeContext& c, std::vector<BrainHandler>& list) {
    const BrainHandler entry{c.world.brain_of(c.executor), c.arg<unsigned int>(1)};
    // Erases every entry equal to the pair, so one call undoes repeated registrations of the same
    // method. A caller without a brain removes nothing.
    if (entry.first) std::erase(list, entry);
}

// ---- incident recorders ----

using Recorder = World::IncidentRecorder;

Recorder* recorder_of(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return nullptr;
    // Uses find rather than the index operator, so asking about an object that is no recorder does
    // not create a record for it.
    const auto it = c.world.incident_recorders.find(o);
    return it == c.world.incident_recorders.end() ? nullptr : &it->second;
}

// The time comes from the scene of the calling brain's owner, not from the recorder object, so
// adding and matching agree when the callers share a clock.
std::uint32_t now_of(const NativeContext& c) { return c.world.scene_ms_of(c.owner()); }

bool matches_now(const Recorder& r, std::uint32_t kind, std::uint32_t now) {
    for (const Recorder::Incident& i : r.incidents) {
        // The smaller time is subtracted from the larger because unsigned subtraction would wrap.
        // An incident at 1000 and a now of 1040 are 40 apart, which matches a threshold of 40 or
        // more.
        const std::uint32_t apart = i.time > now ? i.time - now : now - i.time;
        if (i.kind == kind && apart <= r.time_threshold) return true;
    }
    return false;
}

// Incidents stamped after now (a clock that went back) have a huge age
// and go too.
void purge_and_add(Recorder& r, std::uint32_t kind, std::uint32_t now) {
    // With now 1000, an incident stamped 1200 gets the age 4294967096 through unsigned wrap and is
    // erased for any smaller keep_ms. One aged exactly keep_ms stays. This runs only on adding, so
    // matches_now can still meet older entries in between.
    std::erase_if(r.incidents, [&](const Recorder::Incident& i) { return now - i.time > r.keep_ms; });
    r.incidents.push_back({now, kind});
}

// The index operator creates a default record on first use, so a display needs no separate setup
// when it is made.
World::RulesDisplay& display_of(const NativeContext& c, GameObject* o) { return c.world.rules_displays[o]; }

void object_set_name(const NativeContext& c) {
    if (GameObject* o = c.self()) {
        o->name = c.arg_string(0);
        // Told after the name is stored, so that whatever the world does in response sees the new
        // one.
        c.world.object_renamed();
    }
}

void object_top_parent(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? top_of(o, c.world.objects.size())->handle : 0);
}

void actor_actor_parent(const NativeContext& c) {
    const GameObject* o = c.self();
    std::size_t n = 0;
    // Starts at the parent, so an actor is not its own answer. Parents that are not actors are
    // passed over, and 0 is returned if no actor is found.
    for (const GameObject* up = o ? o->parent : nullptr; up && n <= c.world.objects.size(); up = up->parent, ++n)
        if (up->is_actor) return c.ret_u32(up->handle);
    c.ret_u32(0);
}

void actor_top_actor_parent(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    const GameObject* top = nullptr;
    std::size_t n = 0;
    // Starts at the object itself and goes on after a match, so the last actor met, the one
    // nearest the root, wins. Plain objects between two actors do not stop the search.
    for (const GameObject* up = o; up && n <= c.world.objects.size(); up = up->parent, ++n)
        if (up->is_actor) top = up;
    // With no actor in the chain the object answers with its own handle, unlike
    // actor_actor_parent, which answers 0.
    c.ret_u32(top ? top->handle : o->handle);
}

void object_system_time(const NativeContext& c) {
    // Without a real-time clock the time follows the frame count in steps of 20, so frame 50 gives
    // 1000 and the answer is the same on each run.
    c.ret_u32(c.world.realtime_clock ? c.world.realtime_clock() : c.world.frame * 20);
}

void object_is_ui_manager_active(const NativeContext& c) {
    // The UI may give no answer at all, which counts as not active.
    c.ret_u32(c.world.ui->page_active().value_or(false) ? 1 : 0);
}

void object_last_key_pressed_system_time(const NativeContext& c) { c.ret_u32(c.world.last_key_ms); }

void object_delete_this(const NativeContext& c) { c.world.destroy(c.self()); }

void impulse_robot_set_default_hotkey(const NativeContext& c) {
    impulses(c.world).set_default_hotkey(c.arg_string(0), c.arg<unsigned char>(1), flag(c, 2), flag(c, 3), flag(c, 4));
}

void impulse_robot_set_default_mousekey(const NativeContext& c) {
    impulses(c.world).set_default_mousekey(c.arg_string(0), c.arg<int>(1), flag(c, 2), flag(c, 3), flag(c, 4));
}

void impulse_robot_attach_to_impulse(const NativeContext& c) {
    // The target in argument 1 is handed to attach. The form without a target calls assure instead
    // and names no object.
    impulses(c.world).attach(c.arg_string(0), c.arg_object(1));
}

void impulse_robot_attach_to_impulse_alone(const NativeContext& c) {
    impulses(c.world).assure(c.arg_string(0), std::string());
}

void impulse_robot_set_focus_requirement(const NativeContext& c) {
    impulses(c.world).set_focus(c.arg_string(0), c.arg_object(1));
}

void impulse_robot_is_impulse_event(const NativeContext& c) { c.ret_u32(impulse_event(c, 0) ? 1 : 0); }

void impulse_robot_is_impulse_event_with(const NativeContext& c) {
    // A true third argument asks for a release and false for a press. The form without it asks for
    // a press.
    c.ret_u32(impulse_event(c, flag(c, 2) ? 1 : 0) ? 1 : 0);
}

void object_game_dialog(const NativeContext& c) { c.ret_u32(0); }

void object_music_player_actor(const NativeContext& c) {
    const GameObject* o = c.world.music_player_actor();
    c.ret_u32(o ? o->handle : 0);
}

void object_is_standard_session(const NativeContext& c) {
    const GameObject* o = c.arg_object(0);
    c.ret_u32(o && o->is("Session\\Standard") ? 1 : 0);
}

// Passes the object to clean_later, where DeleteThis calls destroy directly. The table below binds
// Die to this handler as well.
void object_delete_this_later(const NativeContext& c) { c.world.clean_later(c.self()); }

constexpr NativeEntry kUtilityNatives[] = {
    {"CObject::SetName(string)", object_set_name},
    {"CObject::class CObject TopParent()", object_top_parent},
    {"CActor::class CActor ActorParent()", actor_actor_parent},
    {"CActor::class CActor TopActorParent()", actor_top_actor_parent},
    {"CObject::dword SystemTime()", object_system_time},
    {"CObject::bool IsUIManagerActive()", object_is_ui_manager_active},
    {"CObject::dword LastKeyPressedSystemTime()", object_last_key_pressed_system_time},
    {"CObject::DeleteThis()", object_delete_this},
    {"CImpulseRobot::SetDefaultHotkey(string,byte,bool,bool,bool)", impulse_robot_set_default_hotkey},
    {"CImpulseRobot::SetDefaultMousekey(string,int,bool,bool,bool)", impulse_robot_set_default_mousekey},
    {"CImpulseRobot::AttachToImpulse(string,class CReferenceTarget)", impulse_robot_attach_to_impulse},
    {"CImpulseRobot::AttachToImpulse(string)", impulse_robot_attach_to_impulse_alone},
    {"CImpulseRobot::SetFocusRequirement(string,class CObject)", impulse_robot_set_focus_requirement},
    {"CImpulseRobot::bool IsImpulseEvent(class CEvent,string)", impulse_robot_is_impulse_event},
    {"CImpulseRobot::bool IsImpulseEvent(class CEvent,string,bool)", impulse_robot_is_impulse_event_with},
    {"CObject::class CObject GameDialog()", object_game_dialog},
    {"CObject::class CActor MusicPlayerActor()", object_music_player_actor},
    {"CObject::bool IsStandardSession(class CObject)", object_is_standard_session},
    {"CObject::DeleteThisLater()", object_delete_this_later},
    {"CObject::Die()", object_delete_this_later},
};

void scene_play_noise_ambient(const NativeContext& c) {
    GameObject* noise = c.arg_object(0);
    if (!noise || !scene_audible(c.world, c.owner())) return;
    // Position, distances and pitch are left at the request's own defaults; a sphere noise fills
    // them in and marks itself positional.
    World::SoundRequest r;
    r.noise = noise;
    r.volume = c.arg<float>(1);
    c.world.sound->request(r);
}

void stream_noise_play_sound_even_out_of_focus(const NativeContext&) {}

void scene_play_noise_sphere(const NativeContext& c) { request_sphere_noise(c, false); }

void scene_play_noise_sphere_with_pitch(const NativeContext& c) { request_sphere_noise(c, true); }

// The volumetric signatures share the handlers of the plain sphere ones, so both are played alike.
constexpr NativeEntry kNoiseNatives[] = {
    {"CScene::PlayNoiseSphere(class CNoise,class CVector,float,float,float)", scene_play_noise_sphere},
    {"CScene::PlayNoiseSphere(class CNoise,class CVector,float,float,float,float)", scene_play_noise_sphere_with_pitch},
    {"CScene::PlayNoiseSphereVolumetric(class CNoise,class CVector,float,float,float)", scene_play_noise_sphere},
    {"CScene::PlayNoiseSphereVolumetric(class CNoise,class CVector,float,float,float,float)",
     scene_play_noise_sphere_with_pitch},
    {"CScene::PlayNoiseAmbient(class CNoise,float)", scene_play_noise_ambient},
    {"CStreamNoise::PlaySoundEvenOutOfFocus()", stream_noise_play_sound_even_out_of_focus},
};

void scene_new_incident_recorder(const NativeContext& c) {
    GameObject* o = c.world.create_child(nullptr, "IncidentRecorder", "Scene\\IncidentRecorder");
    if (!o) return c.ret_u32(0);
    // The record is what makes the object work as a recorder: the natives below look it up by
    // object pointer and do nothing, or answer 0, without it.
    c.world.incident_recorders.try_emplace(o);
    c.ret_u32(o->handle);
}

void incident_recorder_set_time_threshold(const NativeContext& c) {
    if (Recorder* r = recorder_of(c)) r->time_threshold = c.arg<unsigned int>(0);
}

void incident_recorder_add_incident_current_time(const NativeContext& c) {
    // The kind is argument 1; the reference target in argument 0 is not read. No match is looked
    // for, so equal incidents can pile up until they are purged.
    if (Recorder* r = recorder_of(c)) purge_and_add(*r, c.arg<unsigned int>(1), now_of(c));
}

void incident_recorder_add_incident_current_time_if_absent(const NativeContext& c) {
    Recorder* r = recorder_of(c);
    // The time is taken once, so the check and the new entry use the same moment.
    const std::uint32_t kind = c.arg<unsigned int>(1), now = now_of(c);
    // With a threshold of 50 and kind 7 recorded at 1000, a call at 1030 answers 0 and adds
    // nothing, while one at 1060 adds an entry and answers 1.
    if (!r || matches_now(*r, kind, now)) return c.ret_u32(0);
    purge_and_add(*r, kind, now);
    c.ret_u32(1);
}

void incident_recorder_is_incident_current_time(const NativeContext& c) {
    const Recorder* r = recorder_of(c);
    // The kind is argument 0 here, because this signature has no reference target in front of it.
    c.ret_u32(r && matches_now(*r, c.arg<unsigned int>(0), now_of(c)) ? 1 : 0);
}

void actor_is_rendered(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o && o->rendered ? 1 : 0);
}

void actor_temporal_master_scene(const NativeContext& c) {
    const GameObject* o = c.self();
    // Goes through scene_object to find the scene that holds the actor; an actor outside a scene
    // answers 0.
    const GameObject* scene = o ? c.world.scene_object(o) : nullptr;
    c.ret_u32(scene ? scene->handle : 0);
}

void scene_temporal_master(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? o->handle : 0);
}

// Render and delta hooks are kept in separate lists, so a method registered for one must be
// removed from that same one.
void scene_register_render_tick_hook(const NativeContext& c) { add_hook(c, c.world.render_handlers); }

void scene_register_delta_tick_hook(const NativeContext& c) { add_hook(c, c.world.delta_handlers); }

void scene_unregister_delta_tick_hook(const NativeContext& c) { remove_hook(c, c.world.delta_handlers); }

void scene_unregister_render_tick_hook(const NativeContext& c) { remove_hook(c, c.world.render_handlers); }

void scene_unregister_render_tick_hook_lass_executor_instance(const NativeContext& c) {
    Brain* brain = c.world.brain_of(c.executor);
    // This form names no method, so it removes all render entries of the calling brain. Its delta
    // entries stay.
    if (brain) std::erase_if(c.world.render_handlers, [&](const BrainHandler& h) { return h.first == brain; });
}

void creature_set_as_user_controlled(const NativeContext& c) {
    if (GameObject* o = c.self()) c.world.set_user_controlled(o, c.arg<int>(0));
}

void creature_set_as_ai_controlled(const NativeContext& c) {
    // The value -1 stands for no user, so calling SetAsUserControlled with -1 has the same effect.
    if (GameObject* o = c.self()) c.world.set_user_controlled(o, -1);
}

void creature_set_creation_time(const NativeContext&) {}

constexpr NativeEntry kIncidentAndHookNatives[] = {
    {"CScene::class CIncidentRecorder NewIncidentRecorder()", scene_new_incident_recorder},
    {"CScene::CIncidentRecorder::SetTimeThreshold(dword)", incident_recorder_set_time_threshold},
    {"CScene::CIncidentRecorder::AddIncidentCurrentTime(class CReferenceTarget,dword)",
     incident_recorder_add_incident_current_time},
    {"CScene::CIncidentRecorder::bool AddIncidentCurrentTimeIfAbsent(class CReferenceTarget,dword)",
     incident_recorder_add_incident_current_time_if_absent},
    {"CScene::CIncidentRecorder::bool IsIncidentCurrentTime(dword)", incident_recorder_is_incident_current_time},
    {"CActor::bool IsRendered()", actor_is_rendered},
    {"CActor::class CScene TemporalMasterScene()", actor_temporal_master_scene},
    {"CScene::class CScene TemporalMaster()", scene_temporal_master},
    {"CScene::RegisterRenderTickHook(class CClassExecutorInstance,Method(float))", scene_register_render_tick_hook},
    {"CScene::RegisterDeltaTickHook(class CClassExecutorInstance,Method(float))", scene_register_delta_tick_hook},
    {"CScene::UnregisterDeltaTickHook(class CClassExecutorInstance,Method(float))", scene_unregister_delta_tick_hook},
    {"CScene::UnregisterRenderTickHook(class CClassExecutorInstance,Method(float))", scene_unregister_render_tick_hook},
    {"CScene::UnregisterRenderTickHook(class CClassExecutorInstance)",
     scene_unregister_render_tick_hook_lass_executor_instance},
    {"CCreature::SetAsUserControlled(int)", creature_set_as_user_controlled},
    {"CCreature::SetAsAIControlled()", creature_set_as_ai_controlled},
    {"CCreature::SetCreationTime(int)", creature_set_creation_time},
};

void object_new_rules_display(const NativeContext& c) {
    const GameObject* o = c.world.create_child(nullptr, "RulesDisplay", "UIManager\\RulesDisplay");
    // No display record is made here; display_of adds it when the script first calls a method that
    // needs one.
    c.ret_u32(o ? o->handle : 0);
}

void rules_display_begin(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    World::RulesDisplay& d = display_of(c, o);
    // The session comes from the world, and the scene argument of Begin is not read. Without a
    // current session the root is null.
    d.session_root = c.world.current_session ? c.world.current_session->root : nullptr;
    // Set before the page is made: the page reads it.
    const bool was = d.shown;
    d.shown = true;
    // If the page could not be made, the flag goes back to its earlier value rather than to false,
    // so a display that was already shown stays marked as shown.
    if (!c.world.ui->rules_display(o)) d.shown = was;
}

void rules_display_set_current_task(const NativeContext& c) {
    if (GameObject* o = c.self()) display_of(c, o).task = c.arg_string(0);
}

void rules_display_is_authorized_to_continue(const NativeContext& c) {
    GameObject* o = c.self();
    // Without a display there is nobody to give permission, so the answer is yes and a script
    // waiting for it is not held up.
    if (!o) return c.ret_u32(1);
    World::RulesDisplay& d = display_of(c, o);
    if (d.may_continue) return c.ret_u32(1);
    // Leaves a mark that the script wants to go on. Permission itself is may_continue, which this
    // native reads but does not set, so the script has to ask again.
    d.continue_requested = true;
    c.ret_u32(0);
}

constexpr NativeEntry kRulesDisplayNatives[] = {
    {"CObject::class CRulesDisplay NewRulesDisplay()", object_new_rules_display},
    {"CRulesDisplay::Begin(class CScene)", rules_display_begin},
    {"CRulesDisplay::SetCurrentTask(string)", rules_display_set_current_task},
    {"CRulesDisplay::bool IsAuthorizedToContinue()", rules_display_is_authorized_to_continue},
};

void object_global_impulse_robot(const NativeContext& c) {
    // Asking for the robot also creates it if no impulse native has run yet.
    const GameObject* o = impulses(c.world).object();
    c.ret_u32(o ? o->handle : 0);
}

constexpr NativeEntry kImpulseRobotNatives[] = {
    {"CObject::class CImpulseRobot GlobalImpulseRobot()", object_global_impulse_robot},
};

}  // namespace

GameObject* World::music_player_actor() {
    // The search and any warning happen on the first call; later calls return the remembered
    // actor.
    if (music_player_actor_cache) return music_player_actor_cache;
    const qb::ObjectsFile* file = data.file("Music");
    bool found = false;
    for (std::uint32_t i = 0; file && i < file->objects.size(); ++i) {
        const qb::ObjectInfo& info = file->objects[i];
        // The name must match exactly while the class path only has to begin with Actor, so more
        // specific actor classes are accepted too.
        if (info.name != "MusicPlayer" || info.class_path.size() <= 4 || !info.class_path.starts_with("Actor"))
            continue;
        // Records that the data has the actor even if making a copy fails below, so the fallback
        // does not warn that it is absent.
        found = true;
        if (GameObject* stored = global_object(qb::ObjectRef{file, i})) {
            // The world gets its own copy of the tree, and the stored global object is left as it
            // is.
            GameObject* copy = copy_tree(*stored, false);
            if (copy) {
                // Stored before enter_scene, so a call to this method made from there would get
                // the same copy instead of starting a second one.
                music_player_actor_cache = copy;
                // Recorded with a null session, so the actor is tied to no particular one.
                scene_sessions[copy] = nullptr;
                enter_scene(copy);
            }
        }
        // The first match decides. Later entries of the same name are not tried, even when this
        // one could not be copied.
        break;
    }
    if (!music_player_actor_cache) {
        // The actor made instead has no speaker of the data's: no music.
        if (!file)
            warn("no Music objects file: no music plays");
        else if (!found)
            warn(file->name() + ": no MusicPlayer actor: no music plays");
        // Callers still get an actor they can hold and call when the data offers none. If create
        // returns null, nothing is remembered and the next call searches again.
        music_player_actor_cache = create("MusicPlayer", "Actor");
    }
    return music_player_actor_cache;
}

// The tables have separate register functions, so a caller can place each group where it wants in
// its own registration order.
void register_script_utilities(World& world) { insert_natives(world, kUtilityNatives); }

void register_script_noises(World& world) { insert_natives(world, kNoiseNatives); }

void register_script_incidents_and_hooks(World& world) { insert_natives(world, kIncidentAndHookNatives); }

void register_script_rules_displays(World& world) { insert_natives(world, kRulesDisplayNatives); }

void register_script_impulse_robot(World& world) { insert_natives(world, kImpulseRobotNatives); }

}  // namespace game
