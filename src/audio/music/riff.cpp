/*
 * Walks the nested chunks of a RIFF file in memory through small views, and decodes the numbers,
 * texts and records inside them. DmRiff_init opens the outermost view; DmRiff_readChunk carves a
 * child out of a parent and advances the parent at once, so a child may be left half read without
 * disturbing the walk. Typed reads go through DmRiff_read, which leaves zeros on failure, so the
 * record parsers do not test each field. Those with sub-chunks share one loop: take a child, match
 * its identifier, read it, report leftovers. 8-bit texts stay pointers into the buffer; UTF-16
 * texts become heap copies.
 */
#include "audio/music/riff.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds the number byte by byte, so it needs no aligned address and does not depend on the host's
// byte order: 10 01 00 00 gives 0x110, or 272. Each byte is widened before its shift, because a
// plain int shifted by 24 could run into the sign bit.
std::uint32_t DmInt_loadDword(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool DmInt_isContainer(const char id[4]) { return std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0; }

// One step of the chunk walk, shared by reading and counting: the child's
// header at the parent's position, its body cut to what the parent holds,
// and the parent's position past the body and its pad byte. Sizes are
// 32-bit and positions near the end, so the sums are taken in 64 bits.
bool DmInt_step(DmRiff* parent, DmRiff* child, bool report) {
    // A header takes 8 bytes. Fewer end the walk without moving the position, so DmRiff_reportDone
    // can still mention them.
    if (DmRiff_remaining(parent) < 8) return false;
    const std::uint8_t* head = parent->data + parent->position;
    DmRiff chunk;
    std::memcpy(chunk.id, head, 4);
    const std::uint32_t size = DmInt_loadDword(head + 4);
    const std::uint64_t start = std::uint64_t(parent->position) + 8;
    std::uint64_t body = size;
    // At least 8 bytes remained, so start cannot exceed the length and the subtraction cannot
    // wrap. In a parent of 20 bytes at position 4, start is 12 and a chunk that claims 100 bytes
    // is cut to 8.
    if (body > parent->length - start) {
        if (report)
            Dm_report(DmLogLevel_ERROR, "DmRiff: Chunk %.4s claims %u bytes but only %u are left in %.4s:[%.4s]",
                      chunk.id, size, std::uint32_t(parent->length - start), parent->id, parent->type);
        body = parent->length - start;
    }
    if (DmInt_isContainer(chunk.id)) {
        if (body < 4) {
            // A list too short for its own type: an empty list of no type.
            if (report)
                Dm_report(DmLogLevel_ERROR, "DmRiff: Chunk %.4s of %u bytes has no room for its type", chunk.id, size);
            // The length keeps its default of 0, so a walk over this child ends at once.
            chunk.data = parent->data + start;
        } else {
            // The type counts towards the chunk's size but not towards the view: a LIST of 20
            // bytes gives a child of 16 whose position 0 is its first sub-chunk.
            std::memcpy(chunk.type, parent->data + start, 4);
            chunk.data = parent->data + start + 4;
            chunk.length = std::uint32_t(body - 4);
        }
    } else {
        chunk.data = parent->data + start;
        chunk.length = std::uint32_t(body);
    }
    // An odd body is followed by a pad byte that its size does not count: 5 bytes from start 8 end
    // at 13, and the next chunk begins at 14. Where the pad is missing at the parent's end, the
    // clamp below stops at the end instead of one byte past it.
    const std::uint64_t next = start + body + (body & 1);
    parent->position = std::uint32_t(next < parent->length ? next : parent->length);
    *child = chunk;
    return true;
}

// Checks a read of n bytes; reports and fails when the view cannot give them.
bool DmInt_canRead(const DmRiff* view, std::uint32_t n) {
    if (!view) {
        Dm_report(DmLogLevel_ERROR, "DmRiff: Internal error: DmRiff_read called with `NULL` pointer");
        return false;
    }
    // Comparing n with what is left, rather than position + n with the length, cannot overflow
    // however large n is.
    const std::uint32_t left = DmRiff_remaining(view);
    if (left >= n) return true;
    Dm_report(DmLogLevel_ERROR, "DmRiff: Tried to read %d bytes from chunk %.4s:[%.4s] but only %d bytes are available",
              int(n), view->id, view->type, int(left));
    return false;
}

// Appends the UTF-8 form of one code point when it fits before the
// terminator's place; false when it does not.
bool DmInt_putUtf8(char* output, std::size_t capacity, std::size_t& at, std::uint32_t code) {
    char bytes[4];
    std::size_t n;
    // The code's bits are spread over a lead byte and continuation bytes of six bits each. 0xE9
    // takes the second branch and becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    if (code < 0x80) {
        bytes[0] = char(code);
        n = 1;
    } else if (code < 0x800) {
        bytes[0] = char(0xC0 | code >> 6);
        bytes[1] = char(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        bytes[0] = char(0xE0 | code >> 12);
        bytes[1] = char(0x80 | (code >> 6 & 0x3F));
        bytes[2] = char(0x80 | (code & 0x3F));
        n = 3;
    } else {
        bytes[0] = char(0xF0 | code >> 18);
        bytes[1] = char(0x80 | (code >> 12 & 0x3F));
        bytes[2] = char(0x80 | (code >> 6 & 0x3F));
        bytes[3] = char(0x80 | (code & 0x3F));
        n = 4;
    }
    // Equality is refused too, as one byte must stay free for the caller's zero: with a capacity
    // of 4, a three-byte character fits at 0 but not at 1.
    if (at + n >= capacity) return false;
    std::memcpy(output + at, bytes, n);
    at += n;
    return true;
}

// Reads the text of a chunk that holds one UTF-16 string into *text.
void DmInt_replaceText(char** text, DmRiff* view) {
    char* read = DmRiff_readStringUtf(view);
    if (!read) return;
    // The old text goes only once the new one exists, so a failed conversion keeps it and a
    // repeated chunk does not leak it.
    Dm_free(*text);
    *text = read;
}

}  // namespace

bool DmRiff_init(DmRiff* view, const void* buffer, std::uint64_t length) {
    if (!view || !buffer || length < 12) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::uint32_t size = DmInt_loadDword(bytes + 4);
    // The size counts the form type and the body but not the first 8 bytes. Bytes beyond it are
    // left out of the view: a buffer of 100 bytes with a size of 80 gives a view of 76.
    if (length - 8 < size) return false;
    if (size < 4) return false;  // no room for the form type
    *view = {};
    std::memcpy(view->id, bytes, 4);
    std::memcpy(view->type, bytes + 8, 4);
    view->data = bytes + 12;
    view->length = size - 4;
    return true;
}

bool DmRiff_is(const DmRiff* view, const char* id, const char* type) {
    if (!view) return false;
    static const char kNoType[4] = {};
    // Both arguments must offer four readable bytes. A null type matches four zeros, which is what
    // DmInt_step leaves in plain chunks and in lists too short for a type.
    return std::memcmp(view->id, id, 4) == 0 && std::memcmp(view->type, type ? type : kNoType, 4) == 0;
}

bool DmRiff_readChunk(DmRiff* parent, DmRiff* child) {
    if (!parent || !child) return false;
    return DmInt_step(parent, child, true);
}

std::uint32_t DmRiff_chunks(const DmRiff* view) {
    if (!view) return 0;
    // A copy is walked, so the caller's position is untouched. Reports are off because
    // DmRiff_readChunk makes them when the chunks are really read.
    DmRiff walk = *view;
    walk.position = 0;
    DmRiff child;
    std::uint32_t count = 0;
    while (DmInt_step(&walk, &child, false)) ++count;
    return count;
}

std::uint32_t DmRiff_remaining(const DmRiff* view) {
    // A position past the end counts as nothing left instead of wrapping to a huge number.
    if (!view || view->position >= view->length) return 0;
    return view->length - view->position;
}

bool DmRiff_read(DmRiff* view, void* output, std::uint32_t n) {
    if (!output) {
        Dm_report(DmLogLevel_ERROR, "DmRiff: Internal error: DmRiff_read called with `NULL` pointer");
        return false;
    }
    if (!DmInt_canRead(view, n)) {
        // Filling the output on failure lets the typed reads below ignore the result. As the
        // position stays, a shorter read can still succeed: with 2 bytes left, DmRiff_readDword
        // gives 0 and a DmRiff_readWord after it gets both bytes.
        std::memset(output, 0, n);
        return false;
    }
    std::memcpy(output, view->data + view->position, n);
    view->position += n;
    return true;
}

std::uint8_t DmRiff_readByte(DmRiff* view) {
    std::uint8_t b[1];
    DmRiff_read(view, b, 1);
    return b[0];
}

std::uint16_t DmRiff_readWord(DmRiff* view) {
    std::uint8_t b[2];
    DmRiff_read(view, b, 2);
    return std::uint16_t(b[0] | b[1] << 8);
}

std::int16_t DmRiff_readShort(DmRiff* view) { return std::int16_t(DmRiff_readWord(view)); }

std::uint32_t DmRiff_readDword(DmRiff* view) {
    std::uint8_t b[4];
    DmRiff_read(view, b, 4);
    return DmInt_loadDword(b);
}

std::int32_t DmRiff_readInt(DmRiff* view) { return std::int32_t(DmRiff_readDword(view)); }

double DmRiff_readDouble(DmRiff* view) {
    std::uint8_t b[8];
    DmRiff_read(view, b, 8);
    // The low half is stored first. The bits are then copied into the double, since reading them
    // through a cast pointer would break the aliasing rules.
    const std::uint64_t bits = std::uint64_t(DmInt_loadDword(b)) | std::uint64_t(DmInt_loadDword(b + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

void DmRiff_seek(DmRiff* view, std::uint64_t position) {
    if (!view) return;
    // The 64-bit argument lets callers pass a start plus index times item size without wrapping; a
    // sum beyond the end lands on the end, where reads give zeros.
    view->position = std::uint32_t(position < view->length ? position : view->length);
}

const char* DmRiff_readString(DmRiff* view) {
    if (!view) return "";
    const std::uint32_t left = DmRiff_remaining(view);
    const auto* start = view->data + view->position;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, left));
    if (!end) {
        // Handing out the bytes would let a reader run past the chunk.
        Dm_report(DmLogLevel_WARN, "DmRiff: Text in chunk %.4s:[%.4s] has no terminator", view->id, view->type);
        view->position = view->length;
        return "";
    }
    view->position += std::uint32_t(end - start) + 1;
    return reinterpret_cast<const char*>(start);
}

char* DmRiff_readStringUtf(DmRiff* view) {
    if (!view) return nullptr;
    const std::uint32_t left = DmRiff_remaining(view);
    const std::uint8_t* start = view->data + view->position;
    // Both bytes of a unit must be there to count. The five bytes 41 00 42 00 43 give two units
    // and no terminator.
    std::uint32_t units = 0;
    while (2 * units + 1 < left && (start[2 * units] | start[2 * units + 1]) != 0) ++units;
    const bool terminated = 2 * units + 1 < left;
    // A unit becomes at most three bytes (a surrogate pair four for two units).
    const std::size_t capacity = std::size_t(units) * 3 + 1;
    char* text = static_cast<char*>(Dm_alloc(capacity));
    // The position has not moved yet, so a failed allocation leaves the view as it was.
    if (!text) return nullptr;
    Dm_utf16ToUtf8(text, capacity, start, units);
    // Behind a terminator the rest of the chunk can still be read; without one all that is left is
    // consumed, an odd last byte included.
    view->position += terminated ? 2 * units + 2 : left;
    return text;
}

void DmRiff_reportDone(const DmRiff* view) {
    const std::uint32_t left = DmRiff_remaining(view);
    // A null view has 0 bytes remaining, so it returns here before it is dereferenced.
    if (left == 0) return;
    Dm_report(DmLogLevel_WARN, "DmRiff: Chunk %.4s:[%.4s] not fully parsed, %d bytes remaining", view->id, view->type,
              int(left));
}

std::size_t Dm_utf16ToUtf8(char* output, std::size_t capacity, const std::uint8_t* bytes, std::size_t count) {
    if (!output || capacity == 0) return 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = std::uint32_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
        if (code == 0) break;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count) {
            const std::uint32_t low = std::uint32_t(bytes[2 * i + 2] | bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half of a pair carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600. The extra step of i passes the low half.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Joined pairs are 0x10000 or more and are not caught here. The replacement takes three
        // bytes, which keeps to the room DmRiff_readStringUtf reserves per unit.
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;  // a lone surrogate
        if (!DmInt_putUtf8(output, capacity, at, code)) break;
    }
    // DmInt_putUtf8 keeps `at` below the capacity, so the terminator has its place even when the
    // text was cut.
    output[at] = 0;
    return at;
}

void DmGuid_parse(DmGuid* output, DmRiff* view) { DmRiff_read(view, output->data, 16); }

bool DmGuid_equals(const DmGuid* a, const DmGuid* b) { return std::memcmp(a->data, b->data, 16) == 0; }

int DmGuid_toString(const DmGuid* guid, char* buffer, std::size_t size) {
    if (!guid) return 0;
    const std::uint8_t* g = guid->data;
    // The full length, 36, is returned even when size cuts the text; a buffer of 37 bytes holds it
    // with its terminator.
    return std::snprintf(buffer, size, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0],
                         g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                         g[15]);
}

void DmUnfo_parse(char** name, DmRiff* view) {
    DmRiff chunk;
    while (DmRiff_readChunk(view, &chunk)) {
        if (DmRiff_is(&chunk, "UNAM", nullptr)) DmInt_replaceText(name, &chunk);
        DmRiff_reportDone(&chunk);
    }
}

void DmInfo_parse(DmInfo* info, DmRiff* view) {
    static const struct {
        const char* id;
        const char* DmInfo::*field;
    } kFields[] = {
        {"INAM", &DmInfo::name},     {"ICMT", &DmInfo::comment}, {"ICOP", &DmInfo::copyright},
        {"IENG", &DmInfo::engineer}, {"ISBJ", &DmInfo::subject}, {"ISFT", &DmInfo::software},
        {"DATE", &DmInfo::date},
    };
    DmRiff chunk;
    while (DmRiff_readChunk(view, &chunk)) {
        for (const auto& f : kFields) {
            // A repeated chunk just replaces the pointer. Nothing is freed, because the text lies
            // in the file buffer, which must outlive info.
            if (DmRiff_is(&chunk, f.id, nullptr)) info->*f.field = DmRiff_readString(&chunk);
        }
        DmRiff_reportDone(&chunk);
    }
}

const char* DmInfo_name(const DmInfo* info) { return info && info->name ? info->name : ""; }

void DmVersion_parse(DmVersion* version, DmRiff* view) {
    version->ms = DmRiff_readDword(view);
    version->ls = DmRiff_readDword(view);
}

// Sub-chunks may come in any order, and a field without its chunk keeps its former value. On entry
// name and file must be null or heap texts, since DmInt_replaceText frees what it finds there.
void DmReference_parse(DmReference* reference, DmRiff* view) {
    DmRiff chunk;
    while (DmRiff_readChunk(view, &chunk)) {
        if (DmRiff_is(&chunk, "refh", nullptr)) {
            DmGuid_parse(&reference->class_id, &chunk);
            reference->valid = DmRiff_readDword(&chunk);
        } else if (DmRiff_is(&chunk, "guid", nullptr)) {
            DmGuid_parse(&reference->guid, &chunk);
        } else if (DmRiff_is(&chunk, "name", nullptr)) {
            DmInt_replaceText(&reference->name, &chunk);
        } else if (DmRiff_is(&chunk, "file", nullptr)) {
            DmInt_replaceText(&reference->file, &chunk);
        } else if (DmRiff_is(&chunk, "vers", nullptr)) {
            DmVersion_parse(&reference->version, &chunk);
        }
        DmRiff_reportDone(&chunk);
    }
}

void DmReference_free(DmReference* reference) {
    if (!reference) return;
    Dm_free(reference->name);
    Dm_free(reference->file);
    // Cleared so that the record can be parsed into again without freeing the same texts twice.
    reference->name = nullptr;
    reference->file = nullptr;
}

const char* DmReference_label(const DmReference* reference) {
    if (!reference) return "";
    if (reference->name) return reference->name;
    return reference->file ? reference->file : "";
}

void DmTimeSignature_parse(DmTimeSignature* signature, DmRiff* view) {
    signature->beats_per_measure = DmRiff_readByte(view);
    signature->beat = DmRiff_readByte(view);
    signature->grids_per_beat = DmRiff_readWord(view);
}

// 4 beats, beat value 4 and 4 grids pack to 0x00040404; DmTimeSignature_unpack gets them back by
// shifting and cutting to each field's width.
std::uint32_t DmTimeSignature_pack(DmTimeSignature s) {
    return std::uint32_t(s.beats_per_measure) | std::uint32_t(s.beat) << 8 | std::uint32_t(s.grids_per_beat) << 16;
}

DmTimeSignature DmTimeSignature_unpack(std::uint32_t packed) {
    return {std::uint8_t(packed), std::uint8_t(packed >> 8), std::uint16_t(packed >> 16)};
}

std::uint32_t Dm_embellishmentToCommand(std::uint32_t embellishment) {
    return embellishment >= 2 && embellishment <= 6 ? embellishment - 1 : 0;
}
