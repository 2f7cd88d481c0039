// A style: read, its parts looked up for every reference, and a pattern
// chosen for commands taken from the input's first bytes.
#include <algorithm>

#include "audio/music/style.h"
#include "music_input.h"

namespace {

struct Cursor {
    const std::uint8_t* data;
    std::size_t size;
};

// Repeats the bytes when more commands are asked for than there are, and uses 0 when there are
// none. A byte of 100 gives the command 2, 100, 25.
void fill(void* context, std::uint32_t, std::uint32_t count, DmCommand* commands) {
    const auto* c = static_cast<const Cursor*>(context);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t b = c->size ? c->data[i % c->size] : 0;
        commands[i] = {std::uint32_t(b % 7), std::uint8_t(b), std::uint8_t(b >> 2)};
    }
}

// Counts 1, 2, 3 and so on instead of drawing at random, so an input takes the same path on every
// run.
std::uint32_t draw(void* context) { return ++*static_cast<std::uint32_t*>(context); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_music_logger();
    std::uint32_t draws = 0;
    DmRandom random;
    DmRandom_install(&random, draw, &draws);
    DmStyle* style = nullptr;
    if (DmStyle_create(&style) != DmResult_SUCCESS) return 0;
    if (DmStyle_parse(style, fuzz::music_heap_copy(data, size), size) == DmResult_SUCCESS) {
        for (std::uint64_t p = 0; p < style->patterns.length; ++p) {
            const DmPattern& pattern = style->patterns.data[p];
            // The lookup's result goes on unchecked, so the variation count has to cope with a
            // reference that matches no part.
            for (std::uint64_t r = 0; r < pattern.parts.length; ++r)
                (void)DmPart_getValidVariationCount(DmStyle_findPart(style, &pattern.parts.data[r]));
        }
        const Cursor commands{data, std::min<std::size_t>(size, 64)};
        // The last byte is the lowest: an input ending in 01 02 03 gives 0x010203, or 66051. Three
        // bytes keep the tripled value below within 32 bits.
        const std::uint32_t ticks =
            size >= 8 ? std::uint32_t(data[size - 1] | data[size - 2] << 8 | data[size - 3] << 16) : 0;
        // The cast only fits the context's type; fill turns it back to const and does not write
        // through it.
        const DmCommandCursor cursor{fill, const_cast<Cursor*>(&commands), ticks, ticks * 3};
        (void)DmStyle_getRandomPattern(style, &cursor, &random);
        (void)DmStyle_getRandomPattern(style, nullptr, &random);
    }
    DmStyle_release(style);
    return 0;
}
