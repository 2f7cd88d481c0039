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

constexpr std::uint32_t kEventInt1 = 4, kEventText = 44;

// The event's text names the impulse (letters in any case); INT1 is the
// pulse's up flag: 0 for a press, 1 for a release.
bool impulse_event(const NativeContext& c, std::uint32_t want_int1) {
    const std::uint32_t e = c.arg<unsigned int>(0);
    if (e == 0) return false;
    const auto it = c.world.instances.find(e);
    if (it == c.world.instances.end() || it->second != "CGenericEvent") return false;
    const std::uint32_t text = load_word(c.mem(), e + kEventText);
    if (!equal_ignoring_ascii_case(c.world.read_string(text), c.arg_string(1))) return false;
    return load_word(c.mem(), e + kEventInt1) == want_int1;
}

const GameObject* top_of(const GameObject* o, std::size_t bound) {
    for (std::size_t n = 0; o->parent && n <= bound; ++n) o = o->parent;
    return o;
}

void request_sphere_noise(const NativeContext& c, bool with_pitch) {
    GameObject* noise = c.arg_object(0);
    const std::array<float, 3> at = read_vec(c.mem(), c.arg<unsigned int>(1));
    if (!noise || !scene_audible(c.world, c.owner())) return;
    World::SoundRequest r;
    r.noise = noise;
    r.position = {at[0], at[1], at[2]};
    r.near_distance = c.arg<float>(2);
    r.far_distance = c.arg<float>(3);
    r.volume = c.arg<float>(4);
    r.pitch = with_pitch ? c.arg<float>(5) : 1.0f;
    r.positional = 1;
    c.world.sound->request(r);
}

ImpulseRobot& impulses(World& world) {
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
    if (brain) list.emplace_back(brain, c.arg<unsigned int>(1));
}

void remove_hook(const NativeContext& c, std::vector<BrainHandler>& list) {
    const BrainHandler entry{c.world.brain_of(c.executor), c.arg<unsigned int>(1)};
    if (entry.first) std::erase(list, entry);
}

// ---- incident recorders ----

using Recorder = World::IncidentRecorder;

Recorder* recorder_of(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return nullptr;
    const auto it = c.world.incident_recorders.find(o);
    return it == c.world.incident_recorders.end() ? nullptr : &it->second;
}

std::uint32_t now_of(const NativeContext& c) { return c.world.scene_ms_of(c.owner()); }

bool matches_now(const Recorder& r, std::uint32_t kind, std::uint32_t now) {
    for (const Recorder::Incident& i : r.incidents) {
        const std::uint32_t apart = i.time > now ? i.time - now : now - i.time;
        if (i.kind == kind && apart <= r.time_threshold) return true;
    }
    return false;
}

// Incidents stamped after now (a clock that went back) have a huge age
// and go too.
void purge_and_add(Recorder& r, std::uint32_t kind, std::uint32_t now) {
    std::erase_if(r.incidents, [&](const Recorder::Incident& i) { return now - i.time > r.keep_ms; });
    r.incidents.push_back({now, kind});
}

World::RulesDisplay& display_of(const NativeContext& c, GameObject* o) { return c.world.rules_displays[o]; }

}  // namespace

GameObject* World::music_player_actor() {
    if (music_player_actor_cache) return music_player_actor_cache;
    if (const qb::ObjectsFile* file = data.file("Music")) {
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const qb::ObjectInfo& info = file->objects[i];
            if (info.name != "MusicPlayer" || info.class_path.size() <= 4 || !info.class_path.starts_with("Actor"))
                continue;
            if (GameObject* stored = global_object(qb::ObjectRef{file, i})) {
                GameObject* copy = copy_tree(*stored, false);
                if (copy) {
                    music_player_actor_cache = copy;
                    scene_sessions[copy] = nullptr;
                    enter_scene(copy);
                }
            }
            break;
        }
    }
    if (!music_player_actor_cache) music_player_actor_cache = create("MusicPlayer", "Actor");
    return music_player_actor_cache;
}

void register_script_utilities(World& world) {
    insert_native(world, "CObject::SetName(string)", [](const NativeContext& c) {
        if (GameObject* o = c.self()) o->name = c.arg_string(0);
    });
    insert_native(world, "CObject::class CObject TopParent()", [](const NativeContext& c) {
        const GameObject* o = c.self();
        c.ret_u32(o ? top_of(o, c.world.objects.size())->handle : 0);
    });
    insert_native(world, "CActor::class CActor ActorParent()", [](const NativeContext& c) {
        const GameObject* o = c.self();
        std::size_t n = 0;
        for (const GameObject* up = o ? o->parent : nullptr; up && n <= c.world.objects.size(); up = up->parent, ++n)
            if (up->is_actor) return c.ret_u32(up->handle);
        c.ret_u32(0);
    });
    insert_native(world, "CActor::class CActor TopActorParent()", [](const NativeContext& c) {
        const GameObject* o = c.self();
        if (!o) return c.ret_u32(0);
        const GameObject* top = nullptr;
        std::size_t n = 0;
        for (const GameObject* up = o; up && n <= c.world.objects.size(); up = up->parent, ++n)
            if (up->is_actor) top = up;
        c.ret_u32(top ? top->handle : o->handle);
    });
    insert_native(world, "CObject::dword SystemTime()", [](const NativeContext& c) {
        c.ret_u32(c.world.realtime_clock ? c.world.realtime_clock() : c.world.frame * 20);
    });
    insert_native(world, "CObject::bool IsUIManagerActive()", [](const NativeContext& c) {
        c.ret_u32(c.world.ui->page_active().value_or(false) ? 1 : 0);
    });
    insert_native(world, "CObject::dword LastKeyPressedSystemTime()",
                  [](const NativeContext& c) { c.ret_u32(c.world.last_key_ms); });
    insert_native(world, "CObject::DeleteThis()", [](const NativeContext& c) { c.world.destroy(c.self()); });
    const Native later = [](const NativeContext& c) { c.world.clean_later(c.self()); };
    insert_native(world, "CObject::DeleteThisLater()", later);
    insert_native(world, "CObject::Die()", later);
    insert_native(world, "CImpulseRobot::SetDefaultHotkey(string,byte,bool,bool,bool)", [](const NativeContext& c) {
        impulses(c.world).set_default_hotkey(c.arg_string(0), c.arg<unsigned char>(1), flag(c, 2), flag(c, 3),
                                             flag(c, 4));
    });
    insert_native(world, "CImpulseRobot::SetDefaultMousekey(string,int,bool,bool,bool)", [](const NativeContext& c) {
        impulses(c.world).set_default_mousekey(c.arg_string(0), c.arg<int>(1), flag(c, 2), flag(c, 3), flag(c, 4));
    });
    insert_native(world, "CImpulseRobot::AttachToImpulse(string,class CReferenceTarget)", [](const NativeContext& c) {
        impulses(c.world).attach(c.arg_string(0), c.arg_object(1));
    });
    insert_native(world, "CImpulseRobot::AttachToImpulse(string)",
                  [](const NativeContext& c) { impulses(c.world).assure(c.arg_string(0), std::string()); });
    insert_native(world, "CImpulseRobot::SetFocusRequirement(string,class CObject)", [](const NativeContext& c) {
        impulses(c.world).set_focus(c.arg_string(0), c.arg_object(1));
    });
    insert_native(world, "CImpulseRobot::bool IsImpulseEvent(class CEvent,string)",
                  [](const NativeContext& c) { c.ret_u32(impulse_event(c, 0) ? 1 : 0); });
    insert_native(world, "CImpulseRobot::bool IsImpulseEvent(class CEvent,string,bool)", [](const NativeContext& c) {
        c.ret_u32(impulse_event(c, flag(c, 2) ? 1 : 0) ? 1 : 0);
    });
    insert_native(world, "CObject::class CObject GameDialog()", [](const NativeContext& c) { c.ret_u32(0); });
    insert_native(world, "CObject::class CActor MusicPlayerActor()", [](const NativeContext& c) {
        const GameObject* o = c.world.music_player_actor();
        c.ret_u32(o ? o->handle : 0);
    });
    insert_native(world, "CObject::bool IsStandardSession(class CObject)", [](const NativeContext& c) {
        const GameObject* o = c.arg_object(0);
        c.ret_u32(o && o->is("Session\\Standard") ? 1 : 0);
    });
}

void register_script_noises(World& world) {
    for (const char* text : {"CScene::PlayNoiseSphere(class CNoise,class CVector,float,float,float)",
                             "CScene::PlayNoiseSphere(class CNoise,class CVector,float,float,float,float)",
                             "CScene::PlayNoiseSphereVolumetric(class CNoise,class CVector,float,float,float)",
                             "CScene::PlayNoiseSphereVolumetric(class CNoise,class CVector,float,float,float,float)"}) {
        const bool with_pitch = std::string(text).ends_with(",float,float,float,float)");
        insert_native(world, text, [with_pitch](const NativeContext& c) { request_sphere_noise(c, with_pitch); });
    }
    insert_native(world, "CScene::PlayNoiseAmbient(class CNoise,float)", [](const NativeContext& c) {
        GameObject* noise = c.arg_object(0);
        if (!noise || !scene_audible(c.world, c.owner())) return;
        World::SoundRequest r;
        r.noise = noise;
        r.volume = c.arg<float>(1);
        c.world.sound->request(r);
    });
    insert_native(world, "CStreamNoise::PlaySoundEvenOutOfFocus()", [](const NativeContext&) {});
}

void register_script_incidents_and_hooks(World& world) {
    insert_native(world, "CScene::class CIncidentRecorder NewIncidentRecorder()", [](const NativeContext& c) {
        GameObject* o = c.world.create_child(nullptr, "IncidentRecorder", "Scene\\IncidentRecorder");
        if (!o) return c.ret_u32(0);
        c.world.incident_recorders.try_emplace(o);
        c.ret_u32(o->handle);
    });
    insert_native(world, "CScene::CIncidentRecorder::SetTimeThreshold(dword)", [](const NativeContext& c) {
        if (Recorder* r = recorder_of(c)) r->time_threshold = c.arg<unsigned int>(0);
    });
    insert_native(world, "CScene::CIncidentRecorder::AddIncidentCurrentTime(class CReferenceTarget,dword)",
                  [](const NativeContext& c) {
                      if (Recorder* r = recorder_of(c)) purge_and_add(*r, c.arg<unsigned int>(1), now_of(c));
                  });
    insert_native(world, "CScene::CIncidentRecorder::bool AddIncidentCurrentTimeIfAbsent(class CReferenceTarget,dword)",
                  [](const NativeContext& c) {
                      Recorder* r = recorder_of(c);
                      const std::uint32_t kind = c.arg<unsigned int>(1), now = now_of(c);
                      if (!r || matches_now(*r, kind, now)) return c.ret_u32(0);
                      purge_and_add(*r, kind, now);
                      c.ret_u32(1);
                  });
    insert_native(world, "CScene::CIncidentRecorder::bool IsIncidentCurrentTime(dword)", [](const NativeContext& c) {
        const Recorder* r = recorder_of(c);
        c.ret_u32(r && matches_now(*r, c.arg<unsigned int>(0), now_of(c)) ? 1 : 0);
    });
    insert_native(world, "CActor::bool IsRendered()", [](const NativeContext& c) {
        const GameObject* o = c.self();
        c.ret_u32(o && o->rendered ? 1 : 0);
    });
    insert_native(world, "CActor::class CScene TemporalMasterScene()", [](const NativeContext& c) {
        const GameObject* o = c.self();
        const GameObject* scene = o ? c.world.scene_object(o) : nullptr;
        c.ret_u32(scene ? scene->handle : 0);
    });
    insert_native(world, "CScene::class CScene TemporalMaster()", [](const NativeContext& c) {
        const GameObject* o = c.self();
        c.ret_u32(o ? o->handle : 0);
    });
    insert_native(world, "CScene::RegisterRenderTickHook(class CClassExecutorInstance,Method(float))",
                  [](const NativeContext& c) { add_hook(c, c.world.render_handlers); });
    insert_native(world, "CScene::RegisterDeltaTickHook(class CClassExecutorInstance,Method(float))",
                  [](const NativeContext& c) { add_hook(c, c.world.delta_handlers); });
    insert_native(world, "CScene::UnregisterDeltaTickHook(class CClassExecutorInstance,Method(float))",
                  [](const NativeContext& c) { remove_hook(c, c.world.delta_handlers); });
    insert_native(world, "CScene::UnregisterRenderTickHook(class CClassExecutorInstance,Method(float))",
                  [](const NativeContext& c) { remove_hook(c, c.world.render_handlers); });
    insert_native(world, "CScene::UnregisterRenderTickHook(class CClassExecutorInstance)", [](const NativeContext& c) {
        Brain* brain = c.world.brain_of(c.executor);
        if (brain) std::erase_if(c.world.render_handlers, [&](const BrainHandler& h) { return h.first == brain; });
    });
    insert_native(world, "CCreature::SetAsUserControlled(int)", [](const NativeContext& c) {
        if (GameObject* o = c.self()) c.world.set_user_controlled(o, c.arg<int>(0));
    });
    insert_native(world, "CCreature::SetAsAIControlled()", [](const NativeContext& c) {
        if (GameObject* o = c.self()) c.world.set_user_controlled(o, -1);
    });
    insert_native(world, "CCreature::SetCreationTime(int)", [](const NativeContext&) {});
}

void register_script_rules_displays(World& world) {
    insert_native(world, "CObject::class CRulesDisplay NewRulesDisplay()", [](const NativeContext& c) {
        const GameObject* o = c.world.create_child(nullptr, "RulesDisplay", "UIManager\\RulesDisplay");
        c.ret_u32(o ? o->handle : 0);
    });
    insert_native(world, "CRulesDisplay::Begin(class CScene)", [](const NativeContext& c) {
        GameObject* o = c.self();
        if (!o) return;
        World::RulesDisplay& d = display_of(c, o);
        d.session_root = c.world.current_session ? c.world.current_session->root : nullptr;
        // Set before the page is made: the page reads it.
        const bool was = d.shown;
        d.shown = true;
        if (!c.world.ui->rules_display(o)) d.shown = was;
    });
    insert_native(world, "CRulesDisplay::SetCurrentTask(string)", [](const NativeContext& c) {
        if (GameObject* o = c.self()) display_of(c, o).task = c.arg_string(0);
    });
    insert_native(world, "CRulesDisplay::bool IsAuthorizedToContinue()", [](const NativeContext& c) {
        GameObject* o = c.self();
        if (!o) return c.ret_u32(1);
        World::RulesDisplay& d = display_of(c, o);
        if (d.may_continue) return c.ret_u32(1);
        d.continue_requested = true;
        c.ret_u32(0);
    });
}

void register_script_impulse_robot(World& world) {
    insert_native(world, "CObject::class CImpulseRobot GlobalImpulseRobot()", [](const NativeContext& c) {
        const GameObject* o = impulses(c.world).object();
        c.ret_u32(o ? o->handle : 0);
    });
}

}  // namespace game
