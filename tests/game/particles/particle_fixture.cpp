/*
 * Builds particle data in memory and runs it in a game world. ParticleData writes objects with
 * their contents and link chunks; because links refer to objects already made, modifiers come
 * before the generator, and the generator before its renderer. ParticleScene then stores the bytes
 * as "P", makes a world from them and lets named objects enter the scene as copies. Draws repeats
 * the world's random sequence on its own state, so that a test can work out the values to expect.
 */
#include "particle_fixture.h"

#include <stdexcept>

#include "game/world/random.h"
#include "testkit/asset_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/particle_builders.h"

namespace particles_test {

namespace {

// The own chunk's version that stores every field of the class.
std::optional<std::uint8_t> fullest(const std::string& name) {
    const struct {
        const char* name;
        std::uint8_t version;
    } versions[] = {
        {"RandomBoxSpawner", 3},
        {"RandomEllipsoidSpawner", 2},
        {"MeshSpawner", 3},
        {"BeamSpawner", 2},
        {"LighteningSpawner", 2},
        {"AutoExternalSpawner", 1},
        {"ManualParticleSpawner", 1},
        {"Wind", 1},
        {"Gravity", 1},
        {"Rotator", 1},
        {"MiscellaneousParticleFunctions", 1},
        {"MiscellaneousNewParticleFunctions", 1},
        {"NewParticleModifier", 1},
        {"MomentumAndAcceleration", 4},
        {"PushDownZModifier", 2},
    };
    // The comparison is by content, since the left side is a std::string, and the name must match
    // in full.
    for (const auto& v : versions)
        if (name == v.name) return v.version;
    // Classes without a layout get an empty chunk, so their links are read.
    return 9;
}

}  // namespace

qb::ParticleModifierDef modifier(const std::string& name) {
    qb::ParticleModifierDef m;
    m.name = name;
    return m;
}

// The state is taken at construction. Make this object just before the step under test, as later
// draws by the world do not move it.
Draws::Draws(const game::World& world) : state_(game::crt_rand_state(world)) {}

// The factor is 1 / 32768, so results run from 0 to just below 1; a draw of 16384 gives 0.5.
float Draws::next() { return float(next_int()) * 3.0517578125e-05f; }

int Draws::next_int() {
    // The generator of the Microsoft C runtime's rand(): the state wraps at 32 bits and 15 of its
    // upper bits are returned. From state 1 the next state is 2745024, and the draw is 41.
    state_ = state_ * 214013u + 2531011u;
    return int((state_ >> 16) & 0x7fff);
}

// The picture is made through data_, so data_ has to be declared before image_ in the class;
// members are initialised in that order.
ParticleData::ParticleData() : image_(data_.object("Picture", "Image\\Standard")) {
    testkit::add_registry_interface(data_.builder());
}

Object ParticleData::modifier(const qb::ParticleModifierDef& m, const Bytes& links) {
    auto o =
        data_.object(m.name, "ParticleModifier\\" + m.name).contents(testkit::modifier_contents(m, 4, fullest(m.name)));
    // Without links no link data is written at all, which differs from writing an empty list.
    if (!links.empty()) o.links(links);
    return o;
}

Bytes ParticleData::named(const std::vector<Object>& objects) {
    std::vector<Ref> refs;
    for (const Object& o : objects) refs.push_back(ref(o));
    return testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, refs)});
}

Bytes ParticleData::value_link(const Object& value) {
    return testkit::concat({testkit::chunk(0, {}), testkit::chunk(1, testkit::advanced_reference(ref(value)))});
}

// The links keep the order of the given modifiers, so the caller decides the order in which they
// are stored.
Object ParticleData::generator(const std::vector<Object>& modifiers, const std::array<bool, 8>& flags) {
    std::vector<Ref> refs;
    for (const Object& m : modifiers) refs.push_back(ref(m));
    return data_.object("Generator", "ParticleGenerator")
        .contents(testkit::generator_contents(flags))
        .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, refs, true)}));
}

Object ParticleData::renderer(const std::string& kind, std::optional<Object> generator, qb::ParticleRendererDef d,
                              bool with_image, std::optional<Object> colour) {
    // d is a copy, so setting the kind leaves the caller's definition alone.
    d.kind = kind;
    std::optional<std::uint8_t> own = 1;
    if (kind == "BillboardedQuad") own = 7;
    // Both lists use chunk id 1 and are told apart by position: the image first, the generator
    // second. An absent one is still written empty, or the generator would be read as the image.
    Bytes links = testkit::concat(
        {testkit::chunk(0, {}), testkit::link_chunk(1, with_image ? std::vector<Ref>{ref(image_)} : std::vector<Ref>{}),
         generator ? testkit::link_chunk(1, {ref(*generator)}) : testkit::chunk(1, {})});
    if (colour) {
        // The colour reference comes last, and its chunk id depends on the class: 1 for the stream
        // renderer, 2 for the others.
        const std::uint8_t id = kind == "StreamParticleRenderer" ? 1 : 2;
        links = testkit::concat({links, testkit::chunk(id, testkit::advanced_reference(ref(*colour)))});
    }
    return data_.object(kind, "Mesh\\ParticleRenderer\\" + kind)
        .contents(testkit::renderer_contents(d, 4, 2, own))
        .links(links);
}

Object ParticleData::streamer(const qb::PointStreamerDef& d) {
    return data_.object("Streamer", "Mesh\\PointStreamer")
        .contents(testkit::point_streamer_contents(d, 3))
        .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {ref(image_)})}));
}

Object ParticleData::mesh(const std::vector<std::array<float, 3>>& vertices) {
    return data_.object("Vertices", "Mesh\\Standard")
        .contents(testkit::MeshHeader().bytes())
        .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices(vertices).bytes());
}

Object ParticleData::actor(const std::string& name, const std::vector<Object>& properties, std::optional<Object> parent,
                           const std::array<float, 3>& at, std::uint32_t flags) {
    std::vector<Ref> refs;
    for (const Object& p : properties) refs.push_back(ref(p));
    // The placement is a pure shift by at, with no turn.
    return data_.object(name, "Actor", parent)
        .contents(testkit::Actor{}.flags(flags).transform(testkit::moved(at[0], at[1], at[2])).bytes())
        .links(testkit::property_links(refs));
}

ParticleScene::ParticleScene(const ParticleData& data) : ParticleScene(data, {}) {}

ParticleScene::ParticleScene(const ParticleData& data, const std::vector<std::pair<std::string, Bytes>>& more) {
    folder_.add("P", data.bytes());
    // All files must be in the folder before the world is made from it. "P" is the key that
    // data_object() looks up later.
    for (const auto& [key, bytes] : more) folder_.add(key, bytes);
    world_ = testkit::make_world(folder_);
    world_->instantiate_file("P");
}

game::GameObject* ParticleScene::data_object(const std::string& name) {
    const qb::ObjectsFile* file = world_->data.file("P");
    // The first object with the name wins, so names that tests look up should be unique. A missing
    // name throws, which ends the test with a clear message.
    for (std::uint32_t i = 0; i < file->objects.size(); ++i)
        if (file->objects[i].name == name) return world_->object_for(file, i);
    throw std::runtime_error("no data object " + name);
}

qb::ObjectRef ParticleScene::data_ref(const std::string& name) {
    const game::GameObject* o = data_object(name);
    return {o->file, o->index};
}

game::GameObject* ParticleScene::enter(const std::string& name) {
    // The scene gets a copy, so the data object stays as it was and the same name can enter more
    // than once.
    game::GameObject* copy = world_->copy_tree(*data_object(name), true);
    world_->enter_scene(copy);
    return copy;
}

void ParticleScene::tick(int n, std::uint32_t ms) {
    for (int i = 0; i < n; ++i) world_->tick(ms);
}

game::ParticleInstance& ParticleScene::instance(game::GameObject* o, std::size_t renderer) {
    // The index counts the object's renderers in their listed order. The instance must already
    // exist, because the pointer is followed without a check.
    return *ps().instance(o, ps().renderers_of(o).at(renderer));
}

}  // namespace particles_test
