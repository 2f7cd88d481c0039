// Description readers over the reference lists and class chunks of
// description objects. Malformed data gives what could be read.
#include "game/session/description_readers.h"

#include <algorithm>
#include <exception>
#include <new>

#include "game/world/references.h"

namespace game {

// Finds description objects through reference lists at fixed positions and through a scan of the
// data files. The cast readers check the list counts before indexing, so a short record gives an
// empty result. required_casts drops null and repeated references and keeps first-seen order,
// while modifier_member_casts returns its list as it stands. fighter_models works backwards:
// models name their fighter, so it has to go through every object.
std::vector<qb::ObjectRef> required_casts(const qb::World& data, const qb::ObjectRef& master) {
    const std::vector<ReferenceList> lists = reference_lists(data, master);
    std::vector<qb::ObjectRef> out;
    if (lists.size() < 3 || lists[2].empty()) return out;
    for (const qb::ObjectRef& r : lists[2][0])
        if (r && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    return out;
}

std::vector<qb::ObjectRef> modifier_member_casts(const qb::World& data, const qb::ObjectRef& description) {
    const std::vector<ReferenceList> lists = reference_lists(data, description);
    if (lists.size() < 2 || lists[1].size() < 2) return {};
    return lists[1][1];
}

namespace {

// The second chunk of a block, after skipping the first whole.
qb::ChunkHead second_chunk(qb::Contents& in) {
    in.seek(qb::begin_chunk(in).end);
    return qb::begin_chunk(in);
}

}  // namespace

std::vector<qb::ObjectRef> fighter_models(const qb::World& data, const qb::ObjectRef& fighter_description) {
    std::vector<qb::ObjectRef> out;
    if (!fighter_description) return out;
    const qb::Guid want = fighter_description.info().guid;
    for (const auto& [key, file] : data.files)
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const qb::ObjectInfo& info = file->objects[i];
            if (info.class_path != "Description\\FighterModelDescription") continue;
            try {
                qb::Contents in;
                in.data = file->object_data(info).contents;
                // The chunk id is tested first, so a GUID is read only from a chunk with id 1.
                if (second_chunk(in).id == 1 && in.guid() == want) out.push_back({file.get(), i});
            } catch (const std::bad_alloc&) {
                // bad_alloc is also a std::exception. Without this rethrow the handler below would
                // take running out of memory for a malformed record and skip the model.
                throw;
            } catch (const std::exception&) {
            }
        }
    return out;
}

}  // namespace game
