#pragma once
// Scripts for world tests: the native interface that declares exactly the
// world's registry, script classes and the executor properties that attach
// them to objects (src/authoring), and ScriptFrame, which calls a registered native by its signature the way a
// script's call does (through the world's binding), optionally as a brain.
//
//   testkit::ObjectsBuilder b;
//   testkit::add_registry_interface(b);            // every registered native
//   auto cls = testkit::add_script_class(b, source);   // behaviors + "Class"
//   testkit::add_executor_property(b, "Exec", cls, {.entry = "Main", .version = 3, .rate = 50});
//
//   testkit::ScriptFrame f(world, "CObject::float DifferenceBetween(float,float)");
//   f.arg_f32(0, 3.0f).arg_f32(1, 1.0f).call();
//   EXPECT_EQ(f.result_f32(), 2.0f);
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/script/class_source.h"
#include "authoring/script/native_interface.h"
#include "game/world/native_call.h"
#include "testkit/memory_world.h"
#include "testkit/objects_builder.h"
#include "testkit/script_class.h"
#include "vm/executor.h"
#include "vm/script.h"

namespace game {
class World;
struct Brain;
struct WorldLimits;
}  // namespace game

namespace testkit {

using authoring::add_executor_property;
using authoring::add_script_class;
using authoring::executor_contents;
using authoring::ExecutorRecord;
using authoring::GlobalObjects;
using authoring::NativeKey;
using authoring::split_native_key;

// The signatures a freshly built world registers, in key order (a world over
// an empty data folder, built once per process).
const std::vector<std::string>& registry_signatures();

// A "Class" object whose "VMC2" declares exactly these keys (default: the
// registry), so the compiler knows every native the world has.
ObjectsBuilder::Object add_registry_interface(ObjectsBuilder& b, const std::vector<std::string>& keys = {});

// A world built over a temporary data folder holding these files (each
// written as "<key>.QBObjects"), with the add-on list unset and small
// reservations unless told otherwise.
class GameWorld {
public:
    explicit GameWorld(const WorldFiles& files = {});
    GameWorld(const WorldFiles& files, const game::WorldLimits& limits);
    ~GameWorld();

    game::World& operator*() const { return *world_; }
    game::World* operator->() const { return world_.get(); }
    // Object `index` of the file of `key`.
    qb::ObjectRef ref(const std::string& key, std::uint32_t index) const;

private:
    TempDir root_;
    std::unique_ptr<game::World> world_;
};

// One call of a registered native through the world's binding: a frame in
// script memory, the receiver at +0, the arguments at their offsets.
class ScriptFrame {
public:
    // key: "CObject::float DifferenceBetween(float,float)". Without a brain
    // the call runs on an executor of the frame's own, which no brain owns.
    ScriptFrame(game::World& world, std::string_view key, game::Brain* as = nullptr);
    ~ScriptFrame();
    ScriptFrame(const ScriptFrame&) = delete;
    ScriptFrame& operator=(const ScriptFrame&) = delete;

    ScriptFrame& self(std::uint32_t handle_or_address);
    ScriptFrame& arg_u32(std::size_t i, std::uint32_t v);
    ScriptFrame& arg_f32(std::size_t i, float v);
    ScriptFrame& arg_u8(std::size_t i, std::uint8_t v);
    ScriptFrame& arg_u16(std::size_t i, std::uint16_t v);
    ScriptFrame& arg_string(std::size_t i, const std::string& text);  // interned by the world
    // A vector block in script memory, its address passed.
    ScriptFrame& arg_vec(std::size_t i, float x, float y, float z);

    // Calls through World::intrinsic (so an unregistered key is counted).
    ScriptFrame& call();
    std::uint32_t result_u32() const;
    float result_f32() const;

    std::uint32_t frame() const { return frame_; }
    const std::vector<game::NativeParam>& params() const { return params_; }

private:
    game::World& world_;
    vm::ScriptClass cls_;  // one import: the key
    std::vector<game::NativeParam> params_;
    std::uint32_t frame_ = 0;
    vm::Instance instance_;
    std::unique_ptr<vm::Executor> own_;
    vm::Executor* executor_ = nullptr;
};

}  // namespace testkit
