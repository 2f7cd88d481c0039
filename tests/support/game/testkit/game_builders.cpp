/*
 * Writes reference and environment records as single chunks, and keeps a temporary folder of
 * objects files for a world to load. Files are added to a GameFolder first, then make_world builds
 * a world over its path, so the folder must outlive any use of its files.
 */
#include "testkit/game_builders.h"

#include "data/contents.h"
#include "testkit/scoped_env.h"

namespace testkit {

using authoring::append;
using authoring::write_chunk;

game::WorldLimits small_world() {
    // Address space only: pages are committed as objects are made.
    return {.script_memory = 0x20000000u, .arena = 0x100000000ull};
}

Bytes ReferenceRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.data.push_back(present);
        w.data.push_back(tag);
        // Sixteen zero bytes stand before the target's guid, the same gap ObjectReferenceRecord
        // writes directly.
        const qb::Guid first{};
        append(w.data, Bytes(first.bytes.begin(), first.bytes.end()));
        append(w.data, Bytes(target.bytes.begin(), target.bytes.end()));
        w.u32(placement);
        // Both add and deactivate fill a four-byte word although they are bools; rename below
        // takes one byte.
        w.u32(add);
        w.u32(deactivate);
        w.data.push_back(rename);
        w.squeezed(mode);
    });
    return std::move(w.data);
}

Bytes ObjectReferenceRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        // The byte count comes first, so an empty skipped still writes a zero word.
        w.u32(std::uint32_t(skipped.size()));
        append(w.data, skipped);
        w.data.push_back(present);
        w.data.push_back(tag);
        append(w.data, Bytes(16, 0));
        append(w.data, Bytes(target.bytes.begin(), target.bytes.end()));
        w.data.push_back(create);
        w.data.push_back(under_parent);
    });
    return std::move(w.data);
}

Bytes environment_chunk(std::uint32_t minimum, std::uint32_t maximum, std::uint8_t tag) {
    qb::ContentsWriter w;
    write_chunk(w, tag, [&] {
        w.u32(minimum);
        w.u32(maximum);
    });
    return std::move(w.data);
}

// The path is derived from root_, which must therefore stay declared before folder_.
GameFolder::GameFolder() : folder_(root_ / "data") { std::filesystem::create_directories(folder_); }

void GameFolder::add(const std::string& key, const SampleData& data) { add(key, data.bytes()); }

void GameFolder::add(const std::string& key, const Bytes& file) {
    root_.write("data/" + key + ".QBObjects", file);
}

std::unique_ptr<game::World> make_world(const GameFolder& folder, game::WorldLimits limits) {
    // Stays in scope while the World is constructed, so the constructor sees the variable unset.
    ScopedEnv addons("TARNEK_ADDONS", std::nullopt);
    return std::make_unique<game::World>(folder.path(), limits);
}

}  // namespace testkit
