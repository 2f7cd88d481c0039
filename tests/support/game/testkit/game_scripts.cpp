/*
 * Lets tests call a world's natives without compiling a script. GameWorld writes its files to a
 * temporary folder and builds a world over them; ScriptFrame then lays out one call in that
 * world's script memory and sends it through World::intrinsic. A frame is used in order: set the
 * receiver and arguments, call, then read the result. It holds a reference to the world, which
 * must outlive it.
 */
#include "testkit/game_scripts.h"

#include <cctype>
#include <fstream>
#include <cstring>
#include <stdexcept>

#include "authoring/game/registry.h"
#include "data/contents.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/memory_world.h"
#include "testkit/pcode_builder.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace testkit {

const std::vector<std::string>& registry_signatures() {
    // Built on first use and shared for the rest of the process, so later changes to the
    // environment do not alter the list.
    static const std::vector<std::string> keys = [] {
        ScopedEnv no_addons("TARNEK_ADDONS", std::nullopt);
        return authoring::registered_natives();
    }();
    return keys;
}

// An empty list means the whole registry, not an interface without natives.
ObjectsBuilder::Object add_registry_interface(ObjectsBuilder& b, const std::vector<std::string>& keys) {
    return authoring::add_native_interface(b, keys.empty() ? registry_signatures() : keys);
}

// --- GameWorld ---

namespace {

game::WorldLimits test_limits() {
    game::WorldLimits limits;
    // The reservations are 256 MiB of script memory and a 1 GiB arena.
    limits.script_memory = 256u << 20;
    limits.arena = std::uint64_t(1) << 30;
    return limits;
}

}  // namespace

GameWorld::GameWorld(const WorldFiles& files) : GameWorld(files, test_limits()) {}

GameWorld::GameWorld(const WorldFiles& files, const game::WorldLimits& limits) {
    const std::filesystem::path folder = empty_data_folder(root_);
    for (const auto& [key, bytes] : files) {
        // The stream closes at the end of each pass, so every file is complete on disk before the
        // world is constructed below.
        std::ofstream out(folder / (key + ".QBObjects"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ScopedEnv no_addons("TARNEK_ADDONS", std::nullopt);
    world_ = std::make_unique<game::World>(folder, limits);
}

// Defined here, where World is a complete type, because unique_ptr needs that to delete it.
GameWorld::~GameWorld() = default;

qb::ObjectRef GameWorld::ref(const std::string& key, std::uint32_t index) const {
    const qb::ObjectsFile* file = world_->data.file(key);
    // An unknown key or an index past the last object gives an empty reference.
    if (!file || index >= file->objects.size()) return {};
    return {file, index};
}

// --- ScriptFrame ---

ScriptFrame::ScriptFrame(game::World& world, std::string_view key, game::Brain* as) : world_(world) {
    const NativeKey k = split_native_key(key);
    cls_.name = "ScriptFrame";
    auto compiled = std::make_shared<vm::VMClass>();
    // The import table has one class and one native that refers to it by index 0. That is why
    // call() passes 0 as the native index.
    compiled->classes.push_back({k.cls, 0});
    compiled->natives.push_back({0, k.signature});
    cls_.compiled = std::move(compiled);
    params_ = game::native_params(k.signature);
    // The first four bytes hold the receiver. Each parameter resets the size to its own end, so
    // the last one decides: with offsets 4 and 8 the size is 12, and 16 bytes are allocated.
    std::uint32_t size = 4;
    for (const auto& p : params_) size = std::uint32_t(p.offset) + 4;
    frame_ = world.memory.alloc(size + 4, 8);
    if (as) {
        // The brain's executor is borrowed, so the brain must outlive this frame.
        executor_ = as->executor.get();
    } else {
        instance_.cls = &cls_;
        own_ = std::make_unique<vm::Executor>(world.memory, world, instance_, 256);
        executor_ = own_.get();
    }
}

// The world is told to drop cls_ while it still exists, as the class is a member and dies with the
// frame.
ScriptFrame::~ScriptFrame() { world_.forget_class(cls_); }

ScriptFrame& ScriptFrame::self(std::uint32_t v) {
    std::memcpy(world_.memory.ptr(frame_, 4), &v, 4);
    return *this;
}

ScriptFrame& ScriptFrame::arg_u32(std::size_t i, std::uint32_t v) {
    // An index beyond the native's parameters throws from at() instead of writing outside the
    // frame.
    std::memcpy(world_.memory.ptr(frame_ + std::uint32_t(params_.at(i).offset), 4), &v, 4);
    return *this;
}

ScriptFrame& ScriptFrame::arg_f32(std::size_t i, float v) {
    std::memcpy(world_.memory.ptr(frame_ + std::uint32_t(params_.at(i).offset), 4), &v, 4);
    return *this;
}

ScriptFrame& ScriptFrame::arg_u8(std::size_t i, std::uint8_t v) {
    *world_.memory.ptr(frame_ + std::uint32_t(params_.at(i).offset), 1) = v;
    return *this;
}

ScriptFrame& ScriptFrame::arg_u16(std::size_t i, std::uint16_t v) {
    std::memcpy(world_.memory.ptr(frame_ + std::uint32_t(params_.at(i).offset), 2), &v, 2);
    return *this;
}

ScriptFrame& ScriptFrame::arg_string(std::size_t i, const std::string& text) {
    return arg_u32(i, world_.string(text));
}

ScriptFrame& ScriptFrame::arg_vec(std::size_t i, float x, float y, float z) {
    // The three floats need 12 of these 16 bytes. The frame stores only the block's address.
    const std::uint32_t block = world_.memory.alloc(16, 8);
    game::write_vec(world_.memory, block, {x, y, z});
    return arg_u32(i, block);
}

ScriptFrame& ScriptFrame::call() {
    // The executor's current class names the import, as a script's call
    // does; a brain's own class is put back afterwards.
    vm::ScriptClass* saved = executor_->script_class;
    executor_->script_class = &cls_;
    try {
        world_.intrinsic(*executor_, 0, frame_);
    } catch (...) {
        // A throwing native must not leave a borrowed executor pointing at cls_, which the frame
        // destroys.
        executor_->script_class = saved;
        throw;
    }
    executor_->script_class = saved;
    return *this;
}

std::uint32_t ScriptFrame::result_u32() const {
    std::uint32_t v;
    // This is the word self() writes, so set the receiver again before reusing a frame whose call
    // returned a value.
    std::memcpy(&v, world_.memory.read(frame_, 4), 4);
    return v;
}

float ScriptFrame::result_f32() const {
    float v;
    std::memcpy(&v, world_.memory.read(frame_, 4), 4);
    return v;
}

}  // namespace testkit
