// The sample game's data folder, written from sample/: the manifest lists
// the objects, the scripts hold the behaviors.
#include "authoring/game/sample.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/particles.h"
#include "authoring/assets/asset_records.h"
#include "authoring/assets/particle_records.h"
#include "authoring/game/menu_records.h"
#include "authoring/game/observer_records.h"
#include "authoring/game/physics_records.h"
#include "authoring/game/registry.h"
#include "authoring/game/sample_art.h"
#include "authoring/game/sample_audio.h"
#include "authoring/game/sample_choices.h"
#include "authoring/game/sample_menus.h"
#include "authoring/game/session_records.h"
#include "authoring/game/state_records.h"
#include "authoring/script/native_interface.h"
#include "data/contents.h"

namespace authoring {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFighterPath = "Actor\\Creature\\QRV2Fighter";
constexpr const char* kPilotPath = "Actor\\Creature\\Pilot";
constexpr const char* kHelpPath = "Description\\Help";
constexpr const char* kFactionPath = "Actor\\Creature\\Faction";
constexpr const char* kEnvironmentPath = "Actor\\Creature\\Environment";

// Collision groups of the sample: what robots stand on and bump into, what
// their fists hit, and the wants that the AI weighs.
constexpr std::uint32_t kGroundGroups = 1;
constexpr std::uint32_t kBodyGroups = 2;
constexpr std::uint32_t kNeedGroups = 0x800;
// The groups that lines of sight, the danger map's floor trace and the force
// pass read. Segments cross flat boxes only, so the arena's solid boxes are
// drawn for them by flat surfaces of these groups: the floor and the walls'
// tops.
constexpr std::uint32_t kSurfaceGroups = 0x200200;

struct Entry {
    std::string key, name, class_path, note;
};

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Entry> read_manifest(const fs::path& p) {
    std::vector<Entry> out;
    std::istringstream in(read_text(p));
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        std::vector<std::string> f;
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = line.find('|', start);
            f.push_back(trim(line.substr(start, bar - start)));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        if (f.size() != 4) throw std::runtime_error("manifest: four fields expected: " + line);
        out.push_back({f[0], f[1], f[2], f[3]});
    }
    return out;
}

// The words of a note after `word`, up to the next "," or ";".
std::optional<std::string> note_value(const std::string& note, const std::string& word) {
    const std::size_t at = note.find(word);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + word.size();
    return trim(note.substr(from, note.find_first_of(",;", from) - from));
}

long note_number(const std::string& note, const std::string& word, long fallback) {
    const auto v = note_value(note, word);
    return v ? std::stol(*v) : fallback;
}

// A GUID base per file: FNV-1a of the key, so files never share GUIDs.
std::uint32_t guid_base(const std::string& key) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : key) h = (h ^ c) * 16777619u;
    return (h & 0x7FFF0000u) | 0x100u;
}

// The registry keys whose method name the scripts call, and the pending
// keys: natives the scripts call that the engine has yet to register.
std::vector<std::string> declared_natives(const std::string& scripts, const std::vector<std::string>& pending) {
    // Every name followed by "(": a superset of the calls, which is enough
    // to keep the declaration small and never short.
    std::set<std::string> called;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = 0; i < scripts.size();) {
        if (!word(scripts[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < scripts.size() && word(scripts[end])) ++end;
        std::size_t next = end;
        while (next < scripts.size() && (scripts[next] == ' ' || scripts[next] == '\t')) ++next;
        if (next < scripts.size() && scripts[next] == '(') called.insert(scripts.substr(i, end - i));
        i = end;
    }
    std::set<std::string> keys;
    for (const std::string& key : registered_natives()) {
        const std::size_t paren = key.find('(');
        std::size_t start = key.rfind(' ', paren);
        const std::size_t colon = key.rfind(':', paren);
        if (start == std::string::npos || (colon != std::string::npos && colon > start)) start = colon;
        const std::string method = key.substr(start + 1, paren - start - 1);
        if (called.count(method)) keys.insert(key);
    }
    keys.insert(pending.begin(), pending.end());
    return {keys.begin(), keys.end()};
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    if (!fs::exists(p)) return out;
    std::istringstream in(read_text(p));
    std::string line;
    while (std::getline(in, line))
        if (!trim(line).empty() && trim(line)[0] != '#') out.push_back(trim(line));
    return out;
}


// A horizontal rectangle at height y, or one that climbs from y0 at x0 to
// y1 at x1; its two triangles face upwards.
std::vector<Point> slab(float x0, float x1, float z0, float z1, float y0, float y1) {
    return {{x0, y0, z0}, {x0, y0, z1}, {x1, y1, z0}, {x1, y1, z1}};
}

// The arena's collision pieces, children of the arena: bands along x of a
// floor at y 40, ice (traction 0.05), a pit below 0 and a steep slope; a
// "Mine" strip across the far end; a danger sphere over the floor; and a
// pad whose periodic force presses on the floor every 500 ms.
void add_collision_arena(SampleData& data, SampleData::Object arena) {
    const std::vector<qb::Mesh::Face> faces{face(0, 1, 2), face(1, 3, 2)};
    struct Piece {
        const char* name;
        std::vector<Point> vertices;
        float traction;
    };
    const Piece pieces[] = {
        {"Floor", slab(-100, -50, -100, 75, 40, 40), 1.0f},
        {"Ice", slab(-50, 0, -100, 75, 40, 40), 0.05f},
        {"Pit", slab(0, 50, -100, 75, -20, -20), 1.0f},
        {"Slope", slab(50, 101, -100, 75, 0, 306), 1.0f},
        {"Mine", slab(-101, 101, 75, 101, 60, 60), 1.0f},
    };
    for (const Piece& p : pieces) {
        const auto mesh = add_collision_mesh(data, std::string(p.name) + " Mesh", p.vertices, faces);
        AffectorRecord r;
        r.groups = 0x200200;
        r.shape_version = 9;
        r.mesh = Ref::local(mesh.index());
        const auto affector = data.object(p.name, "Actor\\Affector\\Mesh", arena).contents(r.bytes());
        MaterialRecord m;
        m.traction = p.traction;
        data.object(std::string(p.name) + " Stone", "UniqueActorProperty\\Material", affector)
            .contents(m.contents())
            .links(m.links());
    }
    AffectorRecord hazard;
    hazard.actor = Actor{}.flags(0xE).transform(moved(-75, 55, -75));
    hazard.groups = 0x1000;
    hazard.shape = {20, 40};
    const auto source = data.object("Hazard", "Actor\\Affector\\Sphere", arena).contents(hazard.bytes());
    data.object("Hazard Danger", "UniqueActorProperty\\Danger", source).contents(DangerRecord{}.bytes());
    AffectorRecord pad;
    pad.actor = Actor{}.flags(0xE).transform(moved(-75, 45, 0));
    pad.groups = 2;
    pad.shape = {10, 0};
    const auto pad_object = data.object("Pad", "Actor\\Affector\\Sphere", arena).contents(pad.bytes());
    ForceRecord push;
    push.period = 500;
    data.object("Push", "UniqueActorProperty\\Force\\Common", pad_object).contents(push.contents());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, path);
}

Bytes chunk_u32(std::uint8_t id, std::uint32_t v) {
    qb::ContentsWriter w;
    w.u32(v);
    return chunk(id, w.data);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A stored integer value: a leading chunk, then the word.
Bytes int_value(std::uint32_t v) { return joined({chunk(1, {}), chunk_u32(1, v)}); }

qb::Transform at(float x, float y, float z) {
    qb::Transform t;
    t.m[9] = x;
    t.m[10] = y;
    t.m[11] = z;
    return t;
}

// What the caller's edits do, or nothing without edits.
class Edits {
public:
    explicit Edits(SampleEdits* edits) : edits_(edits ? edits : &none_) {}
    SampleEdits* operator->() const { return edits_; }
    Bytes bytes(std::string_view record, std::size_t robot, Bytes b) const {
        edits_->edit_bytes(record, robot, b);
        return b;
    }

private:
    static inline SampleEdits none_;
    SampleEdits* edits_;
};

struct Robot {
    std::string name;  // also its file key
    const Entry* template_;  // the manifest's fighter it copies
    std::string pilot;  // the pilot actor's name
    const Entry* pilot_entry;
};

// What a robot shows of a fight: the spark effect that combat copies to
// each hit (a sphere named "SparkEffect" with the streaks' image and a
// light), a puff of smoke and a point-streamer trail behind its fist, and
// the value that makes the fist its right hand's attack-trailer emitter.
// The fist's spawning is off until its script switches it on for a strike.
void add_robot_effects(SampleData& data, SampleData::Object fighter, SampleData::Object fist) {
    ObjectsBuilder& b = data.builder();
    const Ref picture = Ref::local(data.object("Spark Picture", "Image\\Standard").index());
    const Bytes image_links = joined({chunk(0, {}), link_chunk(1, {picture})});
    AffectorRecord sphere;
    sphere.actor = Actor{}.flags(0xE).transform(at(0, 40, 0));
    sphere.groups = 0;
    sphere.shape = {4.0f, 0.0f};
    auto effect = data.object("SparkEffect", "Actor\\Affector\\Sphere", fighter).contents(sphere.bytes());
    data.object("Streaks", "Mesh\\Sparks", effect).links(image_links);
    data.object("Flash", "Light", effect);

    qb::ParticleModifierDef puffs;
    puffs.name = "RandomBoxSpawner";
    puffs.spawn_time = 40;
    puffs.life_span = 400;
    puffs.life_span_variation = 100;
    puffs.spawn_size = 3;
    puffs.spawn_size_variation = 1;
    puffs.spawning = true;
    puffs.bounds_min = {-2, -2, -2};
    puffs.bounds_max = {2, 2, 2};
    qb::ParticleModifierDef rise;  // velocity mode 1 at a negative speed: upwards
    rise.name = "NewParticleModifier";
    rise.switches = {0, 0, 1, 0};
    rise.new_values = {-5, 0};
    const Ref spawner = Ref::local(
        b.add("Fist Puffs", "ParticleModifier\\RandomBoxSpawner").contents(modifier_contents(puffs, 4, 3)).index());
    const Ref riser = Ref::local(
        b.add("Fist Rise", "ParticleModifier\\NewParticleModifier").contents(modifier_contents(rise, 4, 1)).index());
    const auto generator = b.add("Fist Smoke Generator", "ParticleGenerator")
                               .contents(generator_contents({}))
                               .links(joined({chunk(0, {}), link_chunk(1, {spawner, riser}, true)}));
    qb::ParticleRendererDef smoke;
    smoke.kind = "BillboardedQuad";
    const auto renderer = b.add("Fist Smoke", "Mesh\\ParticleRenderer\\BillboardedQuad")
                              .contents(renderer_contents(smoke, 4, 2, 7))
                              .links(joined({image_links, link_chunk(1, {Ref::local(generator.index())})}));
    const auto streamer =
        b.add("Fist Trail", "Mesh\\PointStreamer").contents(point_streamer_contents({}, 3)).links(image_links);
    fist.links(property_links({Ref::local(renderer.index()), Ref::local(streamer.index())}));
    data.object("RightPunchTrailerEmitter", "Value\\ObjectReference", fighter)
        .links(reference_lists_links({{{Ref::local(fist.index())}}}));
}

// How a robot runs, walks, turns and jumps, in the stored order of the
// stats record (the slots the engine derives from it are noted): the
// engine's own values for a fighter without stats, except a higher leap.
std::array<float, 30> robot_moves() {
    std::array<float, 30> s{};
    s[0] = 2.6f;      // run speed (its turning speed is 0.6 of it)
    s[2] = 1.0f;      // run: turn rate
    s[3] = 0.16f;     // run: turn acceleration
    s[4] = 3.0f;      // spin on the spot: rate
    s[5] = 0.16f;     // spin: acceleration
    s[6] = 1.45f;     // walk speed (its turning speed is 0.75 of it)
    s[8] = 1.0f;      // walk: turn rate
    s[9] = 0.19f;     // walk: turn acceleration
    s[10] = -1.16f;   // walk backward (its turning speed is 0.75 of it)
    s[12] = 0.9f;     // backward: turn rate
    s[13] = 0.16f;    // backward: turn acceleration
    s[14] = 2.0f;     // in the air: turn rate
    s[15] = 0.16f;    // in the air: turn acceleration
    s[16] = 0.0122f;  // in the air: forward push
    s[17] = -0.0122f; // in the air: backward push
    s[24] = 0.45f;    // jump: forward speed
    s[25] = 0.35f;    // jump: backward speed
    s[26] = 1.6f;     // jump: up speed
    s[27] = 0.35f;    // super jump: forward speed
    s[28] = 0.28f;    // super jump: backward speed
    s[29] = 1.6f;     // super jump: up speed
    return s;
}

void add_help_entry(SampleData& file, const Entry& e, const Ref& cast) {
    const std::size_t at = e.note.find("help: ");
    if (at == std::string::npos) throw std::runtime_error("a help entry without its text: " + e.name);
    const std::string text = e.note.substr(at + 6);
    ControlCreatorRecord record;
    record.alignment = 0;
    auto panel = file.object(e.name + " Text", "ControlCreator").contents(record.bytes());
    std::vector<Ref> paragraphs;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t end = text.find(" / ", from);
        if (end == std::string::npos) end = text.size();
        const auto line = file.object("Paragraph", "Value\\String", panel).contents(string_value(text.substr(from, end - from)));
        paragraphs.push_back(Ref::local(line.index()));
        from = end + 3;
    }
    panel.links(control_creator_links(paragraphs));
    DescriptionLinks links;
    links.casts = {cast};
    links.panel = Ref::local(panel.index());
    file.object(e.name, e.class_path).contents(DescriptionHeader{}.bytes()).links(links.bytes());
}

// One robot's objects file: the fighter, its spheres, its stats child, its
// stored values, its physics property, its effects and its class.
Bytes robot_file(const Robot& robot, std::size_t index, const std::string& fighter_source,
                 const qb::Guid& stats_class, const Edits& edits) {
    const Entry& e = *robot.template_;
    SampleData data(guid_base(robot.name));
    ObjectsBuilder& b = data.builder();
    // The note may take parts away, for the launch-failure runs:
    // "rate N", "no stats", "no class".
    FighterRecord record;
    record.stats.base = robot_moves();
    record.creature.rate = std::uint32_t(note_number(e.note, "rate ", 20));
    record.creature.interest = 1.0f;  // the AI chooses only robots of some interest
    // Recorded: a robot is named in states by its name and its data's GUID,
    // which every machine that loads the same data agrees on. The interest
    // keeps its place, the third word of the rate chunk.
    record.creature.rate_version = 4;
    record.creature.state_flags =
        CreatureStateFlags{.third = std::bit_cast<std::uint32_t>(*record.creature.interest), .identity = 0x0C};
    Bytes contents = edits.bytes("rate", index, record.creature.bytes());
    if (e.note.find("no stats") == std::string::npos) {
        const Bytes stats = edits.bytes("stats", index, record.stats.bytes());
        contents.insert(contents.end(), stats.begin(), stats.end());
    }
    auto fighter = data.object(robot.name, kFighterPath).contents(contents);

    auto sphere = [&](const char* name, qb::Transform where, std::uint32_t groups, float radius) {
        AffectorRecord r;
        r.actor = Actor{}.flags(0xE).transform(where);
        r.groups = groups;
        r.shape = {radius, 0.0f};
        return data.object(name, "Actor\\Affector\\Sphere", fighter).contents(r.bytes());
    };
    auto ground = sphere("GroundSphere", at(0, 20, 0), 0, 20.0f);
    sphere("OtherFighterPushSphere", at(0, 40, 0), 0, 25.0f);
    sphere("BodySphere", at(0, 40, 0), kBodyGroups, 25.0f);
    add_robot_effects(data, fighter, sphere("Fist", at(0, 40, 35), 0, 12.0f));
    auto need_sphere = sphere("NeedSphere", at(0, 40, 0), kNeedGroups, 10.0f);
    // A want for every other robot's AI: an enemy to attack. The weights
    // are stored in the order 0, 2, 3, 4, 1; only the enemy weight is set.
    qb::ContentsWriter weights;
    for (float w : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) weights.f32(w);
    Bytes need = joined({chunk(1, {}), chunk(1, {}), chunk(1, weights.data)});
    data.object("EnemyNeed", "UniqueActorProperty\\Need", need_sphere).contents(edits.bytes("need", index, need));

    ExecutorRecord exec;
    exec.entry = "Entry";
    exec.rate = 0;
    edits->edit_stats_executor(exec);
    auto stats_exec = b.add("Stats Exec", "ClassExecutor").contents(executor_contents(exec));
    stats_exec.link_chunk(1, {Ref::pool(b.pool(stats_class))});
    auto stats = data.actor("Stats", fighter).links(property_links({Ref::local(stats_exec.index())}));
    edits->placed("stats", data, stats, fighter);

    data.object("Health", "Value\\INT", fighter).contents(int_value(100));
    data.object("Power", "Value\\INT", fighter).contents(int_value(std::uint32_t(note_number(e.note, "power ", 10))));

    // The physics property: groups in its second chunk (id 3: 28 bytes, a
    // byte and three floats first), the ground sphere in its third list.
    qb::ContentsWriter body;
    body.data.resize(28 + 1 + 12, 0);
    body.u32(kGroundGroups);
    Bytes physics_contents = joined({chunk(1, {}), chunk(3, body.data)});
    auto physics = b.add(robot.name + " Physics", "Physics\\Simple\\Fighter")
                       .contents(edits.bytes("physics", index, physics_contents));
    Ref named = Ref::local(ground.index());
    edits->edit_ground_sphere(named, physics);
    physics.links(reference_lists_links({{}, {}, {{named}}}));
    fighter.links(property_links({Ref::local(physics.index())}));

    // The skeleton, its bank and the shadow sphere: what window runs pose
    // and shadow the robot with.
    const auto animations = add_robot_rig(data, fighter);
    if (e.note.find("no class") == std::string::npos) {
        std::string source = fighter_source;
        source.replace(source.find("$KEY"), 4, robot.name);
        const FighterSounds sounds = add_fighter_sounds(b);
        add_script_class(b, source, {{"HitNoise", sounds.hit}, {"KONoise", sounds.ko}, {"Stride", animations}});
    }
    // Its state manager: the robot's states are recorded and sent, by the
    // server and by the client whose player controls it, placed with the
    // sender's lag. A fighter's states carry authority 2, which peers send
    // (1 is only counted), and are looked at every frame. Last in the file,
    // so that the objects before keep their GUIDs.
    StateManagerRecord manager;
    manager.client_sends = 1;
    manager.lag_compensated = 1;
    manager.network = StateManagerNetwork{.authority = 2, .significance = 2, .send_class = 4};
    data.object("StateManager", "StateManager", fighter).contents(manager.bytes());
    return data.bytes();
}

// A placement at `from` whose third axis points at `to`, its first axis
// level.
qb::Transform looking(const std::array<float, 3>& from, const std::array<float, 3>& to) {
    std::array<float, 3> z{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const float n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (float& v : z) v /= n;
    const float h = std::sqrt(z[0] * z[0] + z[2] * z[2]);
    const std::array<float, 3> x{z[2] / h, 0.0f, -z[0] / h};
    const std::array<float, 3> y{z[1] * x[2], z[2] * x[0] - z[0] * x[2], -z[1] * x[0]};
    return qb::Transform{{x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2], from[0], from[1], from[2]}};
}

// The arena's cameras: each manifest entry of class "Actor\Creature" in the
// arena's file is a camera creature under the arena that runs the observer
// script; "at (X, Y, Z)" in its note places it, "eye (X, Y, Z) towards (X,
// Y, Z)" puts its lens at the first point of its frame, looking at the
// second, and with "no teleports" it flies wherever it goes.
void add_arena_cameras(SampleData& data, SampleData::Object arena, const std::vector<const Entry*>& cameras,
                       const std::string& source) {
    if (cameras.empty()) return;
    const auto cls = add_script_class(data.builder(), source);
    for (const Entry* e : cameras) {
        ExecutorRecord exec;
        exec.entry = "Entry";
        exec.rate = 20;
        const auto property = add_executor_property(data.builder(), e->name + " Exec", cls, exec);
        ObserverCreatureRecord record;
        record.name = e->name;
        float x = 0, y = 0, z = 0;
        if (const std::size_t place = e->note.find("at ("); place != std::string::npos)
            std::sscanf(e->note.c_str() + place + 4, "%f, %f, %f", &x, &y, &z);
        record.placement = at(x, y, z);
        record.teleports = e->note.find("no teleports") == std::string::npos;
        if (const std::size_t eye = e->note.find("eye ("); eye != std::string::npos) {
            std::array<float, 3> from{}, to{0, 0, 1};
            std::sscanf(e->note.c_str() + eye + 5, "%f, %f, %f) towards (%f, %f, %f)", &from[0], &from[1], &from[2],
                        &to[0], &to[1], &to[2]);
            record.eye = looking(from, to);
        }
        record.properties = {Ref::local(property.index())};
        add_observer_creature(data, record, arena);
    }
}

// The arena's half-width for a team size: the match script puts each side
// in rows 150 apart, centred on z = 0, the last at 75 * (team_size - 1),
// and a wall 100 beyond it (1000 up to 13 a side).
float arena_half_width(int team_size) { return std::max(1000.0f, 75.0f * float(team_size - 1) + 100.0f); }

Bytes arena_file(const Entry& e, const Edits& edits, float h, const std::vector<const Entry*>& cameras = {},
                 const std::string& camera_source = {}) {
    SampleData data(guid_base(e.key));
    CreatureRecord record;
    record.rate = std::uint32_t(note_number(e.note, "rate ", 20));
    auto arena = data.creature(e.name, record, {}, e.class_path);
    add_arena_art(data, arena, record.bytes(), [&edits](Bytes& b) { b = edits.bytes("floor mesh", 0, b); }, h);
    auto box = [&](const char* name, std::array<float, 6> corners) {
        AffectorRecord r;
        r.groups = kGroundGroups;
        r.shape.assign(corners.begin(), corners.end());
        Bytes bytes = r.bytes();
        if (std::string(name) == "Floor") bytes = edits.bytes("floor", 0, bytes);
        return data.object(name, "Actor\\Affector\\Box", arena).contents(bytes);
    };
    auto floor = box("Floor", {-5000, -100, -5000, 5000, 0, 5000});
    box("North Wall", {-h, 0, h, h, 300, h + 100});
    box("South Wall", {-h, 0, -h - 100, h, 300, -h});
    box("East Wall", {h, 0, -h, h + 100, 300, h});
    box("West Wall", {-h - 100, 0, -h, -h, 300, h});
    edits->placed("floor", data, floor, arena);
    add_arena_speaker(data, arena);
    // A flat box lies in its local x-y plane: turned so that its local z is
    // the world's up, at the height of the surface it stands for.
    auto surface = [&](const char* name, float height, std::array<float, 4> area) {
        qb::Transform flat = moved(0, height, 0);
        flat.m = {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, height, 0};
        AffectorRecord r;
        r.actor = Actor{}.flags(0xE).transform(flat);
        r.groups = kSurfaceGroups;
        r.shape = {area[0], -area[3], 0, area[1], -area[2], 0};
        data.object(name, "Actor\\Affector\\Box", arena).contents(r.bytes());
    };
    // The collision variant's pieces are surfaces of their own, and a floor
    // over them would hide its pit.
    if (e.note.find("collision") != std::string::npos) {
        add_collision_arena(data, arena);
    } else {
        surface("Floor Surface", 0, {-h, h, -h, h});
        surface("North Wall Top", 300, {-h, h, h, h + 100});
        surface("South Wall Top", 300, {-h, h, -h - 100, -h});
        surface("East Wall Top", 300, {h, h + 100, -h, h});
        surface("West Wall Top", 300, {-h - 100, -h, -h, h});
    }
    if (e.note.find("prop") != std::string::npos) {
        // A ball dropped from 100 over the floor: simple physics, gravity
        // only, bouncing back at half speed.
        AffectorRecord ball;
        ball.actor = Actor{}.flags(0xE).transform(moved(0, 100, 300));
        ball.groups = 4;
        ball.shape = {5, 0};
        auto prop = data.object("Prop", "Actor\\Affector\\Sphere", arena).contents(ball.bytes());
        SimplePhysicsRecord physics;
        physics.period = 20;
        physics.weight = 1;
        physics.bounces = true;
        physics.multiplier_on_bounce = 0.5f;
        physics.collision_groups = kGroundGroups;
        physics.push_out = true;
        data.object("Prop Physics", "Physics\\Simple", prop)
            .contents(physics.contents())
            .links(simple_physics_links({Ref::local(prop.index())}));
    }
    add_arena_cameras(data, arena, cameras, camera_source);
    return data.bytes();
}

Bytes fighter_shared_file(const std::vector<const Entry*>& entries, const std::string& stats_source,
                          const Edits& edits, qb::Guid& stats_class) {
    ObjectsBuilder b(guid_base("Fighter"));
    for (const Entry* e : entries) {
        if (e->class_path == "JoystickInputSequenceGroup") {
            // Buttons: 1 left punch, 2 right punch, 4 left kick, 8 right
            // kick, 16 jump; each move asks for its buttons within 100 ms.
            InputBankRecord bank;
            bank.name = e->name;
            bank.entries = {{"LeftPunch", {{.buttons = 1, .mask = 1, .max_end = 100}}},
                            {"RightPunch", {{.buttons = 2, .mask = 2, .max_end = 100}}},
                            {"LeftKick", {{.buttons = 4, .mask = 4, .max_end = 100}}},
                            {"RightKick", {{.buttons = 8, .mask = 8, .max_end = 100}}},
                            {"Jump", {{.buttons = 16, .mask = 16, .max_end = 100}}},
                            {"Uppercut",
                             {{.buttons = 0, .mask = 0, .directions = 1, .max_end = 200},
                              {.buttons = 2, .mask = 2, .max_end = 100}}}};
            edits->edit_input_bank(bank);
            b.add(e->name, e->class_path).contents(edits.bytes("input bank", 0, bank.bytes()));
        } else if (e->class_path == "Class") {
            stats_class = add_script_class(b, stats_source).guid();
        } else {
            throw std::runtime_error("manifest: no way to make " + e->class_path + " in Fighter");
        }
    }
    return b.bytes();
}

}  // namespace

std::size_t write_sample(const fs::path& sample, const fs::path& out, const SampleOptions& options,
                         SampleEdits* caller_edits) {
    const Edits edits(caller_edits);
    if (options.team_size < 1 || options.team_size > 32) throw std::runtime_error("team size 1 to 32");
    const std::vector<Entry> entries = read_manifest(sample / "manifest.txt");
    const std::string rules = read_text(sample / "scripts" / "DuelRules.tks");
    const std::string fighter = read_text(sample / "scripts" / "SampleFighter.tks");
    const std::string stats = read_text(sample / "scripts" / "FighterStats.tks");
    const fs::path camera_script = sample / "scripts" / "SampleObserver.tks";
    const std::string camera = fs::exists(camera_script) ? read_text(camera_script) : std::string();
    const fs::path button_script = sample / "scripts" / "MenuButton.tks";
    const std::string button = fs::exists(button_script) ? read_text(button_script) : std::string();
    const std::vector<std::string> pending = read_lines(sample / "natives-pending.txt");
    fs::create_directories(out);

    std::map<std::string, const Entry*> by_name;
    std::map<std::string, std::vector<const Entry*>> by_file;
    for (const Entry& e : entries) {
        by_name[e.name] = &e;
        by_file[e.key].push_back(&e);
    }
    auto named = [&](const std::string& name, const char* class_path) -> const Entry* {
        auto it = by_name.find(name);
        return it != by_name.end() && it->second->class_path == class_path ? it->second : nullptr;
    };

    // The roster: the fighter descriptions in manifest order, repeated for
    // bigger teams; slot i plays for faction i mod 2.
    std::vector<const Entry*> descriptions;
    for (const Entry& e : entries)
        if (e.class_path == "Description\\Creature\\Fighter") descriptions.push_back(&e);
    std::vector<Robot> robots;
    const std::size_t count = descriptions.empty() ? 0 : std::size_t(2 * options.team_size);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry* d = descriptions[i % descriptions.size()];
        const std::string actor = d->name.substr(0, d->name.find(" Description"));
        const Entry* f = named(actor, kFighterPath);
        if (!f || f->key != f->name) throw std::runtime_error("no fighter " + actor + " in a file of its name");
        const std::string pilot = note_value(d->note, "flown by ").value_or("");
        const Entry* p = named(pilot, kPilotPath);
        if (!p) throw std::runtime_error("no pilot for " + d->name);
        Robot r{actor, f, pilot, p};
        if (i >= descriptions.size()) {
            // A letter, and from the 27th robot on a round number too.
            const std::string tag = std::string(1, char('A' + i % 26)) + (i < 26 ? "" : std::to_string(i / 26 + 1));
            r.name = "Robot" + tag;
            r.pilot = "Pilot " + tag;
        }
        robots.push_back(r);
    }

    std::map<std::string, Bytes> files;
    qb::Guid stats_class;
    if (by_file.count("Fighter"))
        files["Fighter"] = fighter_shared_file(by_file["Fighter"], stats, edits, stats_class);
    // The fighter and arena actors are the first objects of their files.
    auto first_guid = [](const std::string& key) { return ObjectsBuilder(guid_base(key)).add("x", "x").guid(); };
    std::map<std::string, qb::Guid> actors;  // fighter and arena names -> GUID
    std::map<std::string, qb::Guid> models;  // fighter name -> its FighterModel's GUID
    std::map<std::string, qb::Guid> second_models;  // fighter name -> its second model's GUID
    for (std::size_t i = 0; i < robots.size(); ++i) {
        const Robot& r = robots[i];
        files[r.name] = robot_file(r, i, fighter, stats_class, edits);
        actors[r.name] = first_guid(r.name);
        // "box model": the robot is drawn from a file of its own, keyed
        // by its name and "Model1", whose first object is its model.
        if (r.template_->note.find("box model") == std::string::npos) continue;
        // Its second model, which the robot's model chooser offers, is in
        // the same file: the one the match draws a robot's models from.
        const std::string key = r.name + "Model1";
        RobotModels made = robot_model_file(guid_base(key), r.name);
        files[key] = std::move(made.bytes);
        models[r.name] = made.standard;
        second_models[r.name] = made.striped;
    }
    // The core files of window runs: fonts and light-map ramps.
    if (by_file.count("COREMeshes")) files["COREMeshes"] = core_meshes_file(guid_base("COREMeshes"));
    if (by_file.count("COREImages")) files["COREImages"] = core_images_file(guid_base("COREImages"));
    for (const Entry& e : entries) {
        if (e.class_path == "GUI") files[e.key] = sample_gui_file(guid_base(e.key), button, declared_natives(button, pending));
        if (e.class_path == "PickerScene") files[e.key] = picker_scene_file(guid_base(e.key));
        if (e.class_path != kEnvironmentPath) continue;
        std::vector<const Entry*> cameras;
        for (const Entry* c : by_file[e.key])
            if (c->class_path == "Actor\\Creature") cameras.push_back(c);
        files[e.key] = arena_file(e, edits, arena_half_width(options.team_size), cameras, camera);
        actors[e.name] = first_guid(e.key);
    }

    for (const auto& [key, list] : by_file) {
        if (key == "Fighter" || files.count(key)) continue;
        bool own = false;
        for (const Entry* e : list) own = own || e->class_path == kFighterPath || e->class_path == kEnvironmentPath;
        if (own) continue;
        SampleData shared(guid_base(key));
        ObjectsBuilder& sb = shared.builder();
        std::optional<ObjectsBuilder::Object> arena, roster, session;
        std::optional<std::string> screen_name;
        std::map<std::string, ObjectsBuilder::Object> factions;
        std::vector<std::string> faction_order;
        std::vector<const Entry*> masters, cast_entries, choice_entries, help_entries;
        std::vector<std::pair<std::string, qb::Guid>> fighter_descriptions;  // robot name, its description
        const Entry* session_entry = nullptr;
        for (const Entry* e : list) {
            if (e->class_path == "Class") {
                add_native_interface(sb, declared_natives(rules + fighter + stats + camera, pending)).name(e->name);
            } else if (e->class_path == kFactionPath) {
                // "colour R G B": the faction's colour, its last chunk (id 1),
                // which paints its pilots' robots.
                Bytes faction = Actor{}.flags(6).bytes();
                if (const auto colour = note_value(e->note, "colour ")) {
                    std::array<float, 4> rgba{0, 0, 0, 1};
                    std::istringstream in(*colour);
                    in >> rgba[0] >> rgba[1] >> rgba[2];
                    const Bytes c = chunk(1, embedded_color(rgba));
                    faction.insert(faction.end(), c.begin(), c.end());
                }
                auto f = shared.object(e->name, e->class_path).contents(faction);
                Bytes team = int_value(std::uint32_t(note_number(e->note, "team ", 0)));
                shared.object("TeamIndex", "Value\\INT", f).contents(edits.bytes("team", 0, team));
                factions.emplace(e->name, f);
                faction_order.push_back(e->name);
            } else if (e->class_path == "Description\\Environment") {
                const std::string actor = e->name.substr(0, e->name.find(" Description"));
                if (!actors.count(actor)) throw std::runtime_error("no actor " + actor);
                arena = shared.object(e->name, e->class_path).contents(passive_scan_entry(actors[actor]));
            } else if (e->class_path == "Mesh\\PrimitiveGenerator") {
                screen_name = e->name;
            } else if (e->class_path == "Description\\SessionMaster") {
                masters.push_back(e);
            } else if (e->class_path == "Description\\Cast") {
                cast_entries.push_back(e);
            } else if (e->class_path == "Description\\SessionModifier") {
                choice_entries.push_back(e);
            } else if (e->class_path == kHelpPath) {
                help_entries.push_back(e);
            } else if (e->class_path == kModifierClassPath) {
                session_entry = e;
            } else if (e->class_path != "Description\\Creature\\Fighter" && e->class_path != kPilotPath) {
                throw std::runtime_error("manifest: no way to make " + e->class_path);
            }
        }
        if (!robots.empty()) {
            roster = shared.object("Roster", "Folder");
            for (std::size_t i = 0; i < robots.size(); ++i) {
                const Robot& r = robots[i];
                ResourceDescription d;
                d.refs = {actors[r.name]};
                // The model is the description's second passive reference:
                // its copy becomes a child of the fighter.
                if (models.count(r.name)) d.refs.push_back(models[r.name]);
                const Bytes contents = edits.bytes("description", i, d.bytes());
                auto desc =
                    shared.object(r.name + " Description", "Description\\Creature\\Fighter", roster).contents(contents);
                fighter_descriptions.emplace_back(r.name, desc.guid());
                PilotRecord pilot;
                const auto ratings = note_value(r.pilot_entry->note, "ratings ");
                if (ratings) {
                    std::istringstream in(*ratings);
                    for (float& v : pilot.ratings) in >> v;
                }
                // "trim R G B": the second paint colour, the robot's trim.
                if (const auto trim = note_value(r.pilot_entry->note, "trim ")) {
                    std::istringstream in(*trim);
                    for (float& v : pilot.colors[1]) in >> v;
                }
                edits->edit_pilot(pilot);
                auto p = shared.object(r.pilot, kPilotPath).contents(edits.bytes("pilot", i, pilot.bytes()));
                ResourceDescription pilot_description;
                pilot_description.refs = {p.guid()};
                shared.object(r.pilot + " Description", "Description\\Pilot", desc).contents(pilot_description.bytes());
            }
            edits->placed("roster", shared, *roster, std::nullopt);
        }
        if (session_entry) {
            if (!screen_name || !arena || !roster || faction_order.size() != 2)
                throw std::runtime_error("the session needs a roster, an arena, a text and two factions");
            const auto cls = add_script_class(sb, rules,
                                              {{"Roster", *roster},
                                               {"Arena", *arena},
                                               {"FactionEven", factions.at(faction_order[0])},
                                               {"FactionOdd", factions.at(faction_order[1])}});
            ExecutorRecord exec;
            exec.entry = "Entry";
            exec.rate = 20;
            const auto property = add_executor_property(sb, session_entry->name + " Exec", cls, exec);
            session = shared.object(session_entry->name, session_entry->class_path);
            // The time limit is a value child the script reads and the
            // session's second property.
            const auto limit = shared.object("TimeLimit", "Value\\INT", *session).contents(int_value(2500));
            session->links(modifier_links({Ref::local(property.index()), Ref::local(limit.index())}));
            // The screen's generators: children of the session, so that
            // their copies live in the session's scene, where the overlay
            // draws what they make (a text, and a health bar per side).
            for (const std::string& name : {*screen_name, std::string("Red Health"), std::string("Blue Health")})
                shared.object(name, "Mesh\\PrimitiveGenerator", *session);
            // "ends N": the match script ends the session N frames after the result.
            if (const long end = note_number(session_entry->note, "ends ", 0); end > 0)
                shared.object("EndAfterFrames", "Value\\INT", *session).contents(int_value(std::uint32_t(end)));
        }
        // Casts, then the masters: "in <cast>" makes a master a member,
        // "locked" locks it, "listed" keeps it in the choosers while locked.
        std::map<std::string, ObjectsBuilder::Object> casts;
        for (const Entry* c : cast_entries)
            casts.emplace(c->name, shared.object(c->name, c->class_path).contents(DescriptionHeader{}.bytes()));
        const auto cast_ref = [&](const std::string& cast, const Entry* of) {
            if (!casts.count(cast)) throw std::runtime_error("no cast " + cast + " for " + of->name);
            return Ref::local(casts.at(cast).index());
        };
        for (const Entry* master : masters) {
            if (!session) throw std::runtime_error("a master without its session");
            std::vector<Ref> member_of, required;
            if (const auto cast = note_value(master->note, "in ")) member_of.push_back(cast_ref(*cast, master));
            // "requires <cast>": the player chooses one of its modifiers
            // before the match.
            if (const auto cast = note_value(master->note, "requires ")) required.push_back(cast_ref(*cast, master));
            const bool locked = master->note.find("locked") != std::string::npos;
            const bool listed = master->note.find("listed") != std::string::npos;
            const bool recordable = master->note.find("recordable") != std::string::npos;
            auto made = shared.object(master->name, master->class_path)
                            .contents(master_contents(session->guid(), locked, listed, recordable))
                            .links(master_links_requiring(member_of, required));
            // "matches A/B": the match names the player may start with.
            if (const auto names = note_value(master->note, "matches ")) {
                std::string text = *names;
                std::replace(text.begin(), text.end(), '/', '\n');
                add_text_value(shared, made, "Matches", text);
            }
            // "chooses a robot": the match asks the player for a robot and
            // its model first (the match script reads the value).
            if (master->note.find("chooses a robot") != std::string::npos)
                shared.object("ChooseRobot", "Value\\INT", made).contents(int_value(1));
            // "the guest chooses its robot": hosted, the match shows the
            // guest's player a chooser on the guest's machine.
            if (master->note.find("the guest chooses its robot") != std::string::npos)
                shared.object("GuestChoosesRobot", "Value\\INT", made).contents(int_value(1));
        }
        // "modifier: in <cast>", "default", "order N": a session modifier
        // the player may choose for the cast.
        for (const Entry* c : choice_entries) {
            const auto cast = note_value(c->note, "in ");
            if (!cast) throw std::runtime_error("a modifier in no cast: " + c->name);
            cast_ref(*cast, c);
            const float order = float(note_number(c->note, "order ", 0));
            const bool is_default = c->note.find("default") != std::string::npos;
            add_choice_modifier(shared, c->name, casts.at(*cast), order, is_default, c->name + " for this match.");
        }
        // The models a robot's chooser offers: its own (the default) and the
        // striped one. Last in the file, so that the objects before keep
        // their GUIDs.
        for (const auto& [robot, description] : fighter_descriptions) {
            if (!models.count(robot)) continue;
            shared.object(robot + " Standard", "Description\\FighterModelDescription")
                .contents(fighter_model_contents(description, models.at(robot), true));
            shared.object(robot + " Striped", "Description\\FighterModelDescription")
                .contents(fighter_model_contents(description, second_models.at(robot), false));
        }
        // "help: <text>": an entry of the help browser, in the cast
        // "HelpEntry" made with the first; its panel shows the text, " / "
        // starting a new paragraph. After the models, for the same reason.
        if (!help_entries.empty() && !casts.count("HelpEntry"))
            casts.emplace("HelpEntry",
                          shared.object("HelpEntry", "Description\\Cast").contents(DescriptionHeader{}.bytes()));
        for (const Entry* h : help_entries) add_help_entry(shared, *h, cast_ref("HelpEntry", h));
        // The session's state manager: its modifiers are recorded with it.
        // Last of all, for the same reason.
        if (session) shared.object("StateManager", "StateManager", *session).contents(StateManagerRecord{}.bytes());
        files[key] = shared.bytes();
    }
    files["Music"] = music_file();
    for (const auto& [key, bytes] : files) write_file(out / (key + ".QBObjects"), bytes);
    return files.size();
}

}  // namespace authoring
