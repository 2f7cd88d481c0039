#include "testkit/game_scripts.h"

#include <cctype>
#include <fstream>
#include <cstring>
#include <stdexcept>

#include "data/contents.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/memory_world.h"
#include "testkit/pcode_builder.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace {

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

NativeKey split_native_key(std::string_view key) {
    // The class is the run of "Name::" pieces at the front; the signature
    // starts where a piece is not followed by "::" (a blank, "(" or the end).
    std::size_t cut = 0;
    for (std::size_t i = 0;;) {
        std::size_t j = i;
        while (j < key.size() && ident_char(key[j])) ++j;
        if (j == i || key.substr(j, 2) != "::") break;
        cut = j;
        i = j + 2;
    }
    if (cut == 0) return {std::string(), std::string(key)};
    return {std::string(key.substr(0, cut)), std::string(key.substr(cut + 2))};
}

const std::vector<std::string>& registry_signatures() {
    static const std::vector<std::string> keys = [] {
        const GameWorld world;
        std::vector<std::string> out;
        for (const auto& entry : world->natives) out.push_back(entry.first);
        return out;
    }();
    return keys;
}

ObjectsBuilder::Object add_registry_interface(ObjectsBuilder& b, const std::vector<std::string>& keys) {
    const std::vector<std::string>& list = keys.empty() ? registry_signatures() : keys;
    NativeDeclarations declarations;
    for (const std::string& key : list) {
        const NativeKey k = split_native_key(key);
        std::uint32_t index = 0;
        while (index < declarations.classes.size() && declarations.classes[index].name != k.cls) ++index;
        if (index == declarations.classes.size()) declarations.classes.push_back({k.cls, 0});
        declarations.natives.push_back({index, k.signature});
    }
    return add_native_class(b, "Natives", declarations);
}

ObjectsBuilder::Object add_script_class(ObjectsBuilder& b, const ClassSource& source, const GlobalObjects& globals) {
    // The source's own file (its behaviors, then its class object) copied
    // into b; the links are made again with the indices b gives them.
    ClassSource plain = source;
    plain.natives.clear();
    const qb::ObjectsFile file(objects_file(plain));
    const std::uint32_t base = b.size();
    const std::uint32_t count = std::uint32_t(plain.behaviors.size());
    for (std::uint32_t i = 0; i <= count; ++i) {
        const qb::ObjectInfo& info = file.objects.at(i);
        b.add(info.name, info.class_path).contents(file.object_data(info).contents);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const ScriptBehavior& behavior = plain.behaviors[i];
        BehaviorLinks links;
        for (const std::string& name : behavior.globals) {
            const auto it = globals.find(name);
            links.globals.push_back(it == globals.end() ? std::nullopt
                                                        : std::optional<Ref>(Ref::local(it->second.index())));
        }
        for (const std::string& name : behavior.references) {
            std::uint32_t target = 0;
            while (target < count && plain.behaviors[target].name != name) ++target;
            if (target == count) throw SourceError(behavior.name + " references unknown behavior " + name);
            links.refs.push_back(Ref::local(base + target));
        }
        b.object(base + i).links(links.bytes());
    }
    std::vector<Ref> own;
    for (std::uint32_t i = 0; i < count; ++i)
        if (plain.behaviors[i].own) own.push_back(Ref::local(base + i));
    return b.object(base + count).links(class_links(own));
}

ObjectsBuilder::Object add_script_class(ObjectsBuilder& b, std::string_view source_text,
                                        const GlobalObjects& globals) {
    return add_script_class(b, parse_class_source(source_text), globals);
}

Bytes executor_contents(const ExecutorRecord& desc) {
    qb::ContentsWriter body;
    body.u32(std::uint32_t(desc.skipped.size()));
    body.data.insert(body.data.end(), desc.skipped.begin(), desc.skipped.end());
    body.u32(desc.entry_length.value_or(std::uint32_t(desc.entry.size())));
    body.data.insert(body.data.end(), desc.entry.begin(), desc.entry.end());
    if (!desc.truncate_after_entry) {
        if (desc.version >= 3) body.u32(desc.rate);
        if (desc.version >= 4) {
            body.data.push_back(desc.start);
            body.data.push_back(desc.second_flag);
        }
    }
    return chunk(desc.version, body.data);
}

ObjectsBuilder::Object add_executor_property(ObjectsBuilder& b, std::string_view name,
                                             const ObjectsBuilder::Object& cls, const ExecutorRecord& desc) {
    auto o = b.add(name, "ClassExecutor").contents(executor_contents(desc));
    o.link_chunk(1, {Ref::local(cls.index())});
    return o;
}

// --- GameWorld ---

namespace {

game::WorldLimits test_limits() {
    game::WorldLimits limits;
    limits.script_memory = 256u << 20;
    limits.arena = std::uint64_t(1) << 30;
    return limits;
}

}  // namespace

GameWorld::GameWorld(const WorldFiles& files) : GameWorld(files, test_limits()) {}

GameWorld::GameWorld(const WorldFiles& files, const game::WorldLimits& limits) {
    const std::filesystem::path folder = empty_data_folder(root_);
    for (const auto& [key, bytes] : files) {
        std::ofstream out(folder / (key + ".QBObjects"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ScopedEnv no_addons("TARNEK_ADDONS", std::nullopt);
    world_ = std::make_unique<game::World>(folder, limits);
}

GameWorld::~GameWorld() = default;

qb::ObjectRef GameWorld::ref(const std::string& key, std::uint32_t index) const {
    const qb::ObjectsFile* file = world_->data.file(key);
    if (!file || index >= file->objects.size()) return {};
    return {file, index};
}

// --- ScriptFrame ---

ScriptFrame::ScriptFrame(game::World& world, std::string_view key, game::Brain* as) : world_(world) {
    const NativeKey k = split_native_key(key);
    cls_.name = "ScriptFrame";
    cls_.compiled.classes.push_back({k.cls, 0});
    cls_.compiled.natives.push_back({0, k.signature});
    params_ = game::native_params(k.signature);
    std::uint32_t size = 4;
    for (const auto& p : params_) size = std::uint32_t(p.offset) + 4;
    frame_ = world.memory.alloc(size + 4, 8);
    if (as) {
        executor_ = as->executor.get();
    } else {
        instance_.cls = &cls_;
        own_ = std::make_unique<vm::Executor>(world.memory, world, instance_, 256);
        executor_ = own_.get();
    }
}

ScriptFrame::~ScriptFrame() { world_.forget_class(cls_); }

ScriptFrame& ScriptFrame::self(std::uint32_t v) {
    std::memcpy(world_.memory.ptr(frame_, 4), &v, 4);
    return *this;
}

ScriptFrame& ScriptFrame::arg_u32(std::size_t i, std::uint32_t v) {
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
        executor_->script_class = saved;
        throw;
    }
    executor_->script_class = saved;
    return *this;
}

std::uint32_t ScriptFrame::result_u32() const {
    std::uint32_t v;
    std::memcpy(&v, world_.memory.read(frame_, 4), 4);
    return v;
}

float ScriptFrame::result_f32() const {
    float v;
    std::memcpy(&v, world_.memory.read(frame_, 4), 4);
    return v;
}

}  // namespace testkit
