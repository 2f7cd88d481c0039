// The sample game's data folder, written from sample/: the manifest lists
// the objects, the scripts hold the behaviors.
#include "testkit/sample_builders.h"

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/world/world.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"
#include "testkit/session_builders.h"

namespace testkit {

namespace fs = std::filesystem;

namespace {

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

// A GUID base per file: FNV-1a of the key, so files never share GUIDs.
std::uint32_t guid_base(const std::string& key) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : key) h = (h ^ c) * 16777619u;
    return (h & 0x7FFF0000u) | 0x100u;
}

// The registry keys whose method name the scripts call.
std::vector<std::string> called_natives(const std::string& scripts) {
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
    fs::path empty = fs::temp_directory_path() / "tarnek-sample-build-empty";
    fs::create_directories(empty);
    game::World world(empty);
    std::vector<std::string> keys;
    for (const auto& [key, native] : world.natives) {
        const std::size_t paren = key.find('(');
        std::size_t start = key.rfind(' ', paren);
        const std::size_t colon = key.rfind(':', paren);
        if (start == std::string::npos || (colon != std::string::npos && colon > start)) start = colon;
        const std::string method = key.substr(start + 1, paren - start - 1);
        if (called.count(method)) keys.push_back(key);
    }
    return keys;
}

// A horizontal rectangle at height y, or one that climbs from y0 at x0 to
// y1 at x1; its two triangles face upwards.
std::vector<testkit::Point> slab(float x0, float x1, float z0, float z1, float y0, float y1) {
    return {{x0, y0, z0}, {x0, y0, z1}, {x1, y1, z0}, {x1, y1, z1}};
}

// The arena's collision pieces, children of the arena: bands along x of a
// floor at y 40, ice (traction 0.05), a pit below 0 and a steep slope; a
// "Mine" strip across the far end; a danger sphere over the floor; and a
// pad whose periodic force presses on the floor every 500 ms.
void add_collision_arena(testkit::SampleData& data, testkit::SampleData::Object arena) {
    const std::vector<qb::Mesh::Face> faces{testkit::face(0, 1, 2), testkit::face(1, 3, 2)};
    struct Piece {
        const char* name;
        std::vector<testkit::Point> vertices;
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
        const auto mesh = testkit::add_collision_mesh(data, std::string(p.name) + " Mesh", p.vertices, faces);
        testkit::AffectorRecord r;
        r.groups = 0x200200;
        r.shape_version = 9;
        r.mesh = testkit::Ref::local(mesh.index());
        const auto affector = data.object(p.name, "Actor\\Affector\\Mesh", arena).contents(r.bytes());
        testkit::MaterialRecord m;
        m.traction = p.traction;
        data.object(std::string(p.name) + " Stone", "UniqueActorProperty\\Material", affector)
            .contents(m.contents())
            .links(m.links());
    }
    testkit::AffectorRecord hazard;
    hazard.actor = testkit::Actor{}.flags(0xE).transform(testkit::moved(-75, 55, -75));
    hazard.groups = 0x1000;
    hazard.shape = {20, 40};
    const auto source = data.object("Hazard", "Actor\\Affector\\Sphere", arena).contents(hazard.bytes());
    data.object("Hazard Danger", "UniqueActorProperty\\Danger", source).contents(testkit::DangerRecord{}.bytes());
    testkit::AffectorRecord pad;
    pad.actor = testkit::Actor{}.flags(0xE).transform(testkit::moved(-75, 45, 0));
    pad.groups = 2;
    pad.shape = {10, 0};
    const auto pad_object = data.object("Pad", "Actor\\Affector\\Sphere", arena).contents(pad.bytes());
    testkit::ForceRecord push;
    push.period = 500;
    data.object("Push", "UniqueActorProperty\\Force\\Common", pad_object).contents(push.contents());
}

void write_file(const fs::path& path, const testkit::Bytes& bytes) {
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, path);
}

}  // namespace

std::size_t write_sample(const fs::path& sample, const fs::path& out) {
    const std::vector<Entry> entries = read_manifest(sample / "manifest.txt");
    const std::string rules = read_text(sample / "scripts" / "DuelRules.tks");
    const std::string fighter = read_text(sample / "scripts" / "SampleFighter.tks");
    fs::create_directories(out);

    std::map<std::string, qb::Guid> actors;  // fighter and arena names -> GUID
    std::map<std::string, testkit::Bytes> files;
    auto own_file = [](const Entry& e) {
        return e.class_path == "Actor\\Creature\\QRV2Fighter" || e.class_path == "Actor\\Creature\\Environment";
    };
    for (const Entry& e : entries) {
        if (e.class_path == "Actor\\Creature\\Environment") {
            testkit::SampleData data(guid_base(e.key));
            const auto arena = data.creature(e.name, {}, {}, e.class_path);
            actors[e.name] = arena.guid();
            if (e.note.find("collision") != std::string::npos) add_collision_arena(data, arena);
            files[e.key] = data.bytes();
            continue;
        }
        if (e.class_path != "Actor\\Creature\\QRV2Fighter") continue;
        if (e.key != e.name) throw std::runtime_error("a fighter's file key is its name: " + e.name);
        testkit::SampleData data(guid_base(e.key));
        // The note may take parts away, for the launch-failure runs:
        // "rate N", "no stats", "no class".
        testkit::FighterRecord record;
        record.stats.base[0] = 2.6f;  // run speed
        if (const std::size_t at = e.note.find("rate "); at != std::string::npos)
            record.creature.rate = static_cast<std::uint32_t>(std::stoul(e.note.substr(at + 5)));
        if (e.note.find("no stats") != std::string::npos)
            actors[e.name] = data.creature(e.name, record.creature, {}, e.class_path).guid();
        else
            actors[e.name] = data.fighter(e.name, record).guid();
        if (e.note.find("no class") == std::string::npos) {
            std::string source = fighter;
            source.replace(source.find("$KEY"), 4, e.key);
            testkit::add_script_class(data.builder(), source);
        }
        files[e.key] = data.bytes();
    }

    std::map<std::string, std::vector<const Entry*>> by_file;
    for (const Entry& e : entries)
        if (!own_file(e)) by_file[e.key].push_back(&e);
    for (const auto& [key, list] : by_file) {
        testkit::ObjectsBuilder b(guid_base(key));
        std::vector<testkit::ObjectsBuilder::Object> descriptions;
        std::optional<testkit::ObjectsBuilder::Object> screen, session, arena;
        const Entry* master = nullptr;
        for (const Entry* e : list) {
            if (e->class_path == "Class") {
                testkit::add_registry_interface(b, called_natives(rules + fighter)).name(e->name);
            } else if (e->class_path == "Description\\Creature\\Fighter" || e->class_path == "Description\\Environment") {
                // "<actor> Description" names the actor of that name.
                const std::string actor = e->name.substr(0, e->name.find(' '));
                if (!actors.count(actor)) throw std::runtime_error("no actor " + actor);
                auto d = b.add(e->name, e->class_path).contents(testkit::passive_scan_entry(actors[actor]));
                if (e->class_path == "Description\\Environment")
                    arena = d;
                else
                    descriptions.push_back(d);
            } else if (e->class_path == "Mesh\\PrimitiveGenerator") {
                screen = b.add(e->name, e->class_path);
            } else if (e->class_path == "Description\\SessionMaster") {
                master = e;
            } else if (e->class_path != testkit::kModifierClassPath) {
                throw std::runtime_error("manifest: no way to make " + e->class_path);
            }
        }
        for (const Entry* e : list) {
            if (e->class_path != testkit::kModifierClassPath) continue;
            if (descriptions.size() != 2 || !screen || !arena)
                throw std::runtime_error("the session needs two fighters, an arena and a text");
            const auto cls = testkit::add_script_class(
                b, rules,
                {{"DescA", descriptions[0]}, {"DescB", descriptions[1]}, {"Screen", *screen}, {"Arena", *arena}});
            testkit::ExecutorRecord exec;
            exec.entry = "Entry";
            exec.rate = 20;
            const auto property = testkit::add_executor_property(b, e->name + " Exec", cls, exec);
            session = b.add(e->name, e->class_path);
            session->links(testkit::modifier_links({testkit::Ref::local(property.index())}));
        }
        if (master) {
            if (!session) throw std::runtime_error("a master without its session");
            b.add(master->name, master->class_path).contents(testkit::passive_scan_entry(session->guid()));
        }
        files[key] = b.bytes();
    }
    for (const auto& [key, bytes] : files) write_file(out / (key + ".QBObjects"), bytes);
    return files.size();
}


}  // namespace testkit

namespace testkit {

std::filesystem::path sample_sources() { return std::filesystem::path(TARNEK_SOURCE_DIR) / "sample"; }

}  // namespace testkit
