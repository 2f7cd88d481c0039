#pragma once
// Particle data and worlds for the particle tests. Definitions are written
// with the test kit's encoders in the fullest stored layout of their class,
// so every field reads back as given, and actors carry them as properties:
//
//   particles_test::ParticleData d;
//   qb::ParticleModifierDef box = particles_test::modifier("RandomBoxSpawner");
//   box.spawn_time = 10;
//   auto gen = d.generator({d.modifier(box)});
//   auto quad = d.renderer("BillboardedQuad", gen);
//   d.actor("Smoker", {quad});
//   particles_test::ParticleScene s(d);
//   game::GameObject* smoker = s.enter("Smoker");   // a copy in the scene
//   s.tick();
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/particles/particle_system.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace particles_test {

using Object = testkit::SampleData::Object;
using testkit::Bytes;
using testkit::Ref;

inline Ref ref(const Object& o) { return Ref::local(o.index()); }

// A definition of that class with the reader's defaults.
qb::ParticleModifierDef modifier(const std::string& name);

// The game's generator, replayed: what the next draws of game::crt_rand
// will be, without drawing.
class Draws {
public:
    explicit Draws(const game::World& world);
    float next();  // the next value of game::random01
    int next_int();

private:
    std::uint32_t state_;
};

class ParticleData {
public:
    // With the registry's native interface and an image "Picture".
    ParticleData();

    testkit::SampleData& data() { return data_; }
    testkit::ObjectsBuilder& builder() { return data_.builder(); }
    Object image() const { return image_; }

    // A spawner or modifier: the head and the class's own chunk; links
    // given whole (the last chunk is the one read).
    Object modifier(const qb::ParticleModifierDef& m, const Bytes& links = {});
    // Links whose last chunk names these objects (a run of references).
    static Bytes named(const std::vector<Object>& objects);
    // Links whose last chunk is a stored reference chunk to a value object.
    static Bytes value_link(const Object& value);
    Object generator(const std::vector<Object>& modifiers, const std::array<bool, 8>& flags = {});
    // A renderer of the kind with its generator (none: no generator) and,
    // unless told otherwise, the image. `colour` names a colour value.
    Object renderer(const std::string& kind, std::optional<Object> generator, qb::ParticleRendererDef d = {},
                    bool with_image = true, std::optional<Object> colour = std::nullopt);
    Object streamer(const qb::PointStreamerDef& d);
    // A mesh whose vertices a MeshSpawner uses.
    Object mesh(const std::vector<std::array<float, 3>>& vertices);
    // An actor carrying these properties, at a place.
    Object actor(const std::string& name, const std::vector<Object>& properties, std::optional<Object> parent = {},
                 const std::array<float, 3>& at = {0, 0, 0}, std::uint32_t flags = 0xE);

    Bytes bytes() const { return data_.bytes(); }

private:
    testkit::SampleData data_;
    Object image_;
};

// A world over the data, its file instantiated.
class ParticleScene {
public:
    explicit ParticleScene(const ParticleData& data);
    ParticleScene(const ParticleData& data, const std::vector<std::pair<std::string, Bytes>>& more);

    game::World& w() { return *world_; }
    game::ParticleSystem& ps() { return *world_->particles; }
    // A copy of the data's root actor of that name, entered into the scene.
    game::GameObject* enter(const std::string& name);
    // The data object of that name, as the world made it from the file.
    game::GameObject* data_object(const std::string& name);
    qb::ObjectRef data_ref(const std::string& name);
    void tick(int n = 1, std::uint32_t ms = 20);
    // The instance of the object's first renderer (made when missing).
    game::ParticleInstance& instance(game::GameObject* o, std::size_t renderer = 0);

private:
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
};

}  // namespace particles_test
