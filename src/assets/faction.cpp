/*
 * Walks the chunks of one object's contents and takes the colour from the last; an index out of
 * range, caught like any read error, also gives nothing.
 */
#include "assets/faction.h"

#include <exception>

#include "assets/data_walk.h"
#include "assets/value.h"

namespace qb {

std::optional<std::array<float, 3>> read_faction_colour(const ObjectsFile& file, std::uint32_t index) {
    try {
        Contents in{file.object_data(file.objects.at(index)).contents, 0};
        const std::vector<ChunkSpan> spans = chunks_of(in);
        if (spans.empty() || spans.back().id != 1) return std::nullopt;
        // The walk left the position beyond this body, so go back.
        in.seek(spans.back().start);
        const ColorValue colour = read_embedded_color(in);
        return std::array<float, 3>{colour.constant[0], colour.constant[1], colour.constant[2]};
    } catch (const std::exception&) {
        // An unreadable faction gives no colour; its pilots keep their own.
        return std::nullopt;
    }
}

}  // namespace qb
