/*
 * Loads a world from an empty folder and adds objects files straight from memory, then hands out
 * references by key and index.
 */
#include "testkit/memory_world.h"

#include <filesystem>

#include "testkit/scoped_env.h"

namespace testkit {

std::filesystem::path empty_data_folder(const TempDir& root) {
    const auto folder = root / "data";
    std::filesystem::create_directories(folder);
    return folder;
}

qb::World& emplace_world(std::optional<qb::World>& slot, const std::filesystem::path& folder,
                         const WorldFiles& files) {
    // Stays in force until the function returns, so it covers the adding of the files too.
    ScopedEnv addons("TARNEK_ADDONS", std::nullopt);
    qb::World& world = slot.emplace(folder);
    for (const auto& [key, bytes] : files) world.add(key, bytes, true);
    return world;
}

// root_ is declared before world_, so the folder is removed only after the world is destroyed.
MemoryWorld::MemoryWorld(const WorldFiles& files) { emplace_world(world_, empty_data_folder(root_), files); }

qb::ObjectRef MemoryWorld::ref(const std::string& key, std::uint32_t index) const {
    const qb::ObjectsFile* file = world_->file(key);
    if (!file || index >= file->objects.size()) return {};
    return {file, index};
}

}  // namespace testkit
