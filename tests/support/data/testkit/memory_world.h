#pragma once
// A data world of objects files made in memory, for tests of what reads a
// loaded world: an empty data folder, TARNEK_ADDONS unset while loading, then
// each file added under its key.
//
//   testkit::MemoryWorld world({{"Scripts", b.bytes()}});
//   qb::ObjectRef walker = world.ref("Scripts", 0);
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/scene.h"
#include "testkit/temp_dir.h"

namespace testkit {

using WorldFiles = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// An empty data folder inside a temporary root (so no core module lies
// beside it), for building qb::World by hand.
std::filesystem::path empty_data_folder(const TempDir& root);

// Builds a world in place (so a test can build a second one at the same
// address) from the folder with the add-on list unset, then adds the files.
qb::World& emplace_world(std::optional<qb::World>& slot, const std::filesystem::path& folder,
                         const WorldFiles& files);

class MemoryWorld {
public:
    explicit MemoryWorld(const WorldFiles& files);

    const qb::World& operator*() const { return *world_; }
    const qb::World* operator->() const { return &*world_; }
    // Object `index` of the file of `key`; an empty ref when there is none.
    qb::ObjectRef ref(const std::string& key, std::uint32_t index) const;

private:
    TempDir root_;
    std::optional<qb::World> world_;
};

}  // namespace testkit
