// The game's records, each handed straight to its reader: input banks,
// pilots, descriptions with their casts and models, fighter stats, creature
// rates and interests, executor class headers, materials (the mesh's and the
// game's material properties), affector shapes, mesh channels, simple-physics
// and fighter-group records, forces, need weights, speakers, and hit effects
// (the input's bytes as they are). The input is one objects file; each
// object goes to the readers of its class. One world serves every input:
// building one per input would cost more than all the readers together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/scene.h"
#include "game/ai/attacks.h"
#include "game/ai/needs.h"
#include "game/physics/forces.h"
#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/session/description_readers.h"
#include "game/world/brain.h"
#include "game/world/descriptions.h"
#include "game/world/fighter_records.h"
#include "game/world/input_history.h"
#include "game/world/music_system.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/temp_dir.h"

namespace {

// At most this many objects of a file are read: a file of a million empty
// rows finds nothing a file of a hundred would not.
constexpr std::uint32_t kMaxObjects = 256;

game::World& world() {
    static const testkit::TempDir empty_folder;
    static game::World w(empty_folder.path(), game::WorldLimits{}, game::WorldOptions{});
    return w;
}

// Runs one reader; the readers' own errors are what malformed data may give.
template <class Read>
void attempt(Read&& read) {
    try {
        read();
    } catch (const qb::FormatError&) {
    }
}

// Whether the class path is `path` or one of its descendants.
bool of_class(const std::string& class_path, std::string_view path) {
    return class_path.compare(0, path.size(), path) == 0 &&
           (class_path.size() == path.size() || class_path[path.size()] == '\\');
}

// Each object goes to the readers of its class, as the game hands them over;
// the fuzzer reaches the others by changing the class path.
void read_object(game::World& w, const qb::ObjectsFile& file, std::uint32_t index) {
    const qb::ObjectInfo& info = file.objects[index];
    const qb::ObjectRef ref{&file, index};
    game::GameObject o;
    o.file = &file;
    o.index = index;
    o.name = info.name;
    o.class_path = info.class_path;
    const std::string& path = info.class_path;

    if (of_class(path, "JoystickInputSequenceGroup")) attempt([&] { (void)game::read_input_bank(file, info); });
    if (of_class(path, "Actor\\Creature")) {
        attempt([&] { (void)game::read_pilot(file, info, 2); });
        attempt([&] { (void)game::read_fighter_stats(file, info); });
        attempt([&] { (void)w.creature_rate(&o); });
        attempt([&] { (void)w.own_interest(o); });
    }
    if (of_class(path, "Description")) {
        attempt([&] { (void)game::read_description(w.data, ref); });
        attempt([&] { (void)game::required_casts(w.data, ref); });
        attempt([&] { (void)game::modifier_member_casts(w.data, ref); });
        attempt([&] { (void)game::fighter_models(w.data, ref); });
    }
    if (of_class(path, "ClassExecutor")) attempt([&] { (void)game::executor_class(w.data, ref); });
    if (of_class(path, "Mesh")) {
        attempt([&] { (void)qb::read_materials(w.data, ref); });
        attempt([&] { (void)game::mesh_shape(w, ref); });
    }
    if (of_class(path, "UniqueActorProperty\\Material")) {
        attempt([&] {
            game::MaterialDef d;
            d.spawns_particles = d.common_force = true;
            game::read_material(w.data, o, d);
        });
    }
    if (of_class(path, "Physics\\Simple")) {
        attempt([&] {
            std::uint32_t groups = 0;
            game::read_fighter_groups(ref, groups);
        });
        attempt([&] {
            game::SimplePhysics s;
            game::read_simple_physics(o, s);
        });
    }
    if (of_class(path, "Actor\\Affector") || of_class(path, "UniqueActorProperty\\Danger"))
        attempt([&] { game::read_affector(o, w.data, file, index); });
    if (of_class(path, "UniqueActorProperty\\Force")) {
        attempt([&] {
            game::ForceSystem forces(w);  // its own: the system keeps what it read by address
            (void)forces.force(o);
        });
    }
    if (of_class(path, "UniqueActorProperty\\Need")) attempt([&] { (void)game::read_need_weights(w, o); });
    if (of_class(path, "UniqueActorProperty\\Speaker")) {
        attempt([&] {
            qb::Contents in{file.object_data(info).contents};
            game::MusicSystem::Speaker speaker;
            game::read_speaker_contents(in, speaker);
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    game::World& w = world();
    static const std::uint32_t hit_record = w.make_instance("CObject::CAttackInfo", 1);
    const std::vector<std::uint8_t> bytes(data, data + size);
    game::unpack_hit_effect(w, hit_record, bytes);

    try {
        w.data.add("F", bytes, true);
    } catch (const qb::FormatError&) {
        return 0;
    }
    const qb::ObjectsFile& file = *w.data.file("F");
    for (std::uint32_t i = 0; i < file.objects.size() && i < kMaxObjects; ++i) read_object(w, file, i);
    // The collision caches are keyed by the file's address, which the next
    // input's file may take.
    game::CollisionState& cache = game::collision_state(w);
    cache.meshes.clear();
    cache.danger_maps.clear();
    return 0;
}
