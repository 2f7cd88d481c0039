/*
 * Builds the values that script natives work on, and a whole scene file driven by scripts. The
 * payload functions make property contents for a data file, while ScriptValues lays out texts,
 * events, GUIDs, pools and arrays in a world's script memory and hands out raw addresses. Its
 * readers rely on the same layouts as its makers, so the two sides must change together.
 * script_scene() adds the script classes first, then ties objects to them through executor
 * properties, and returns the finished file.
 */
#include "testkit/script_native_builders.h"

#include <cstring>

#include "data/contents.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace testkit {

// Writes an empty chunk 1 and then the payload as chunk 2. The payload has to go in between
// begin_chunk() and end_chunk(), which needs the position that begin_chunk() returned.
Bytes value_contents(qb::ByteView payload) {
    qb::ContentsWriter w;
    w.end_chunk(w.begin_chunk(1));
    const std::uint64_t at = w.begin_chunk(2);
    w.data.insert(w.data.end(), payload.begin(), payload.end());
    w.end_chunk(at);
    return w.data;
}

Bytes int_payload(std::uint32_t v) {
    qb::ContentsWriter w;
    w.u32(v);
    return w.data;
}

Bytes float_payload(float v) {
    qb::ContentsWriter w;
    w.f32(v);
    return w.data;
}

// The length word counts the trailing nuls too: "abc" with nuls = 1 gives 4, then the three
// letters and one zero byte. With nuls = 0 the text has no terminator.
Bytes string_payload(std::string_view text, std::uint32_t nuls) {
    qb::ContentsWriter w;
    w.u32(std::uint32_t(text.size()) + nuls);
    w.data.insert(w.data.end(), text.begin(), text.end());
    w.data.insert(w.data.end(), nuls, 0);
    return w.data;
}

SampleData::Object add_value(SampleData& d, std::string_view name, std::string_view class_path,
                             qb::ByteView payload, SampleData::Object parent) {
    SampleData::Object o = d.object(name, class_path, parent);
    const Bytes contents = value_contents(payload);
    o.contents(contents);
    return o;
}

// Returns a script address, not a pointer. This class keeps no list of its blocks and frees none
// of them.
std::uint32_t ScriptValues::block(std::uint32_t bytes) { return world_.memory.alloc(bytes, 8); }

std::uint32_t ScriptValues::word(std::uint32_t address) const {
    std::uint32_t v;
    std::memcpy(&v, world_.memory.read(address, 4), 4);
    return v;
}

void ScriptValues::set_word(std::uint32_t address, std::uint32_t v) {
    std::memcpy(world_.memory.ptr(address, 4), &v, 4);
}

// Returns the address of a slot that holds the string, not the string itself, so text_of() reads
// through one more step. An empty text leaves the slot unwritten unless intern_empty asks for a
// real empty string.
std::uint32_t ScriptValues::text(const std::string& s, bool intern_empty) {
    const std::uint32_t slot = block(4);
    if (!s.empty() || intern_empty) set_word(slot, world_.string(s));
    return slot;
}

std::string ScriptValues::text_of(std::uint32_t slot) const { return world_.read_string(word(slot)); }

// The name goes into the first word of the instance; with an empty name that word stays as
// make_instance() left it.
std::uint32_t ScriptValues::event(const std::string& name) {
    const std::uint32_t e = world_.make_instance("CGenericEvent", 1);
    if (!name.empty()) set_word(e, world_.string(name));
    return e;
}

std::uint32_t ScriptValues::guid(const Guid16& g) {
    const std::uint32_t a = block(16);
    std::memcpy(world_.memory.ptr(a, 16), g.data(), 16);
    return a;
}

Guid16 ScriptValues::guid_at(std::uint32_t address) const {
    Guid16 g;
    std::memcpy(g.data(), world_.memory.read(address, 16), 16);
    return g;
}

// A pool is two words, the data address and then the GUID count, with the GUIDs packed 16 bytes
// apart in a second block. Three GUIDs take 48 bytes, the last at data + 32. An empty list gets no
// data block, and neither word is written.
std::uint32_t ScriptValues::pool(const std::vector<Guid16>& guids) {
    const std::uint32_t p = block(8);
    if (guids.empty()) return p;
    const std::uint32_t data = block(std::uint32_t(16 * guids.size()));
    for (std::size_t i = 0; i < guids.size(); ++i)
        std::memcpy(world_.memory.ptr(data + std::uint32_t(16 * i), 16), guids[i].data(), 16);
    set_word(p, data);
    set_word(p + 4, std::uint32_t(guids.size()));
    return p;
}

// Follows the layout of pool(). With a count of 0 the data address is never followed.
std::vector<Guid16> ScriptValues::pool_guids(std::uint32_t pool) const {
    std::vector<Guid16> out;
    const std::uint32_t data = word(pool), count = word(pool + 4);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(guid_at(data + 16 * i));
    return out;
}

// An array is three words: the data address, then the element count at both +4 and +8. elements()
// reads only the one at +4. As in pool(), an empty list returns the block with nothing written to
// it.
std::uint32_t ScriptValues::array(const std::vector<std::uint32_t>& elements) {
    const std::uint32_t a = block(12);
    if (elements.empty()) return a;
    const std::uint32_t data = block(std::uint32_t(4 * elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) set_word(data + std::uint32_t(4 * i), elements[i]);
    set_word(a, data);
    set_word(a + 4, std::uint32_t(elements.size()));
    set_word(a + 8, std::uint32_t(elements.size()));
    return a;
}

std::vector<std::uint32_t> ScriptValues::elements(std::uint32_t array) const {
    std::vector<std::uint32_t> out;
    const std::uint32_t data = word(array), length = word(array + 4);
    for (std::uint32_t i = 0; i < length; ++i) out.push_back(word(data + 4 * i));
    return out;
}

// Repeats one byte sixteen times, so different arguments give different GUIDs that are easy to
// tell apart in a dump.
Guid16 guid_of(std::uint8_t b) {
    Guid16 g;
    g.fill(b);
    return g;
}

}  // namespace testkit

// ---- the headless scene

#include "testkit/fighter_builders.h"
#include "testkit/game_scripts.h"

namespace testkit {

namespace {

// The ticker also keeps a delta hook, a status bar and an incident
// recorder, and asks the scene and the impulse robot each pulse.
constexpr const char* kTicker = R"(class Ticker Actor
behavior Ticker
globals Screen
members
  dword text_h;
  dword bar_h;
  dword incidents;
  int deltas;
end
state Main
  instance CGenericEvent e;
  Screen.SetAsScreenSpace();
  text_h = (dword)Screen.NewText();
  bar_h = (dword)Screen.NewStatusBar();
  ((CTextPrimitive)text_h).SetPosition(0.5, 0.9, 0.0);
  incidents = (dword)Scene().NewIncidentRecorder();
  Scene().RegisterDeltaTickHook(null, .OnDelta);
  e.SetAsRegisteredEvent("Tick");
  while (1) {
    SetINTValue("Pulses", GetINTValue("Pulses") + 1);
    ((CTextPrimitive)text_h).SetText("tick");
    ((CStatusBarPrimitive)bar_h).SetValue((float)deltas / 3000.0);
    ((CIncidentRecorder)incidents).AddIncidentCurrentTimeIfAbsent(this, 1);
    if (GlobalImpulseRobot().IsImpulseEvent(e, "Jump")) deltas = 0;
    SetINTValue("SceneTime", (int)Scene().Time());
    exEndFrame();
  }
end
function OnDelta
  param float dt;
  deltas++;
  SetINTValue("Deltas", deltas);
end
)";

// Each pulse touches the tree, class tests, vectors, transforms, queries,
// placement, named values, texts, events, GUIDs, arrays and utilities.
constexpr const char* kWorker = R"(class Worker Actor
behavior Worker
members
  int n;
end
state Main
  instance CVector v;
  instance CVector w;
  instance CText t;
  instance CGenericEvent e;
  instance CGUID g;
  CObject things[];
  float f;
  while (1) {
    n++;
    f = (float)NumChildren() + (float)NumDescendants();
    if (IsActor(this)) f = f + 1.0;
    v.Set(1.0, 2.0, 2.0);
    w = v;
    w += v;
    f = f + w.Length() + v.DistanceTo(w);
    RotateYDeg(1.0);
    MoveLocalX(0.0);
    LocalPosition().Set(0.0, 0.0, 0.0);
    f = f + SinDeg(30.0) + DifferenceBetween(f, 1.0);
    SetINTValue("N", n);
    SetFLOATValue("F", f);
    t = "n=";
    t += GetINTValue("N");
    t.Replace("=", ":");
    e.SetAsRegisteredEvent("Ping");
    e.SetINT1(n);
    ProcessEvent(e);
    g = GUID();
    if (!g.IsSet()) f = 0.0;
    things += this;
    things.AssureLength(4);
    things.Reset();
    exEndFrame();
  }
end
)";

// Publishes its pulse count as the named value "ArenaPulses", so the script's progress can be read
// from outside it.
constexpr const char* kArena = R"(class ArenaRules Actor\Creature\Environment
behavior ArenaRules
members
  int n;
end
state Main
  while (1) {
    n++;
    SetINTValue("ArenaPulses", n);
    exEndFrame();
  }
end
)";

// The class and its behavior have different names here, and the state is Entry rather than Main.
// The controller is asked again on each pass, so the fighter goes back to standing once up is
// released.
constexpr const char* kRunner = R"(class PRunner Actor\Creature\QRV2Fighter
behavior Runner
state Entry
  while (1) {
    if (Controller(0).Is2DOrientationUp(0)) RunStandard(11, 1.0);
    else StandStandard();
    exEndFrame();
  }
end
)";

// Makes an executor property for the class and links the object to it. The class object must
// already be in the builder, since the property refers to it. Each call makes a property of its
// own, so several objects can share one class.
void scripted(SampleData& d, SampleData::Object o, const std::string& name, const ObjectsBuilder::Object& cls,
              std::uint8_t version = 4) {
    ExecutorRecord exec;
    exec.version = version;
    exec.rate = 20;
    const auto property = add_executor_property(d.builder(), name + " Exec", cls, exec);
    o.links(property_links({Ref::local(property.index())}));
}

}  // namespace

Bytes script_scene(const ScriptScene& shape) {
    SampleData d;
    const auto root = d.actor("Scene");  // the file's first root is the scene
    add_registry_interface(d.builder());
    const auto screen = d.builder().add("Screen", "Mesh\\PrimitiveGenerator");
    // The ticker declares Screen as a global, so the primitive generator has to exist before the
    // class that is bound to it.
    const auto ticker = add_script_class(d.builder(), kTicker, {{"Screen", screen}});
    const auto worker = add_script_class(d.builder(), kWorker);
    const auto arena_rules = add_script_class(d.builder(), kArena);
    // The returned class object is dropped: no executor property is made for it here, and the
    // fighter below does not go through scripted().
    add_script_class(d.builder(), kRunner);

    scripted(d, root, "Scene", ticker);
    // A count of 3 makes Worker0 to Worker2, all children of the scene and all running the one
    // worker class; 0 makes none.
    for (std::size_t i = 0; i < shape.workers; ++i) {
        const std::string name = "Worker" + std::to_string(i);
        scripted(d, d.actor(name, root), name, worker);
    }
    scripted(d, d.creature("Arena", CreatureRecord{}, root, "Actor\\Creature\\Environment"), "Arena", arena_rules, 1);
    FighterRecord runner;
    runner.stats.base[0] = 2.6f;  // run speed
    // Added without a parent, unlike the workers and the arena, so it is not a child of the scene.
    // It has to come before the description, whose contents carry its GUID.
    const auto fighter = d.fighter("Runner", runner);
    d.builder().add("Runner Description", "Description\\Creature\\Fighter")
        .contents(passive_scan_entry(fighter.guid()));
    return d.bytes();
}

}  // namespace testkit
