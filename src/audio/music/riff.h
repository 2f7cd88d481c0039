#pragma once
// The bounded chunk reader that every parser of the library uses, and the
// small chunks several forms share: GUIDs, names (UNFO and INFO lists),
// versions, references to other files and time signatures. All numbers are
// little-endian. A view never owns memory: it points into the file buffer
// that the owning object keeps, and no read leaves it.
#include <cstddef>
#include <cstdint>

#include "audio/music/common.h"

// A view of one chunk's body: its bytes, the read position, the chunk's
// identifier and, for "RIFF" and "LIST" chunks, its form or list type (four
// zero bytes for plain chunks).
struct DmRiff {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t position = 0;
    char id[4] = {};
    char type[4] = {};
};

// Opens a whole RIFF file: false for null pointers, fewer than 12 bytes, a
// size larger than the buffer holds or too small for the form type.
bool DmRiff_init(DmRiff* view, const void* buffer, std::uint64_t length);
// Opens a file buffer handed over by the caller (from Dm_alloc) that becomes
// the owner's buffer, the one its records point into: the old one is freed.
// Without an owner (DmResult_INVALID_ARGUMENT) or when DmRiff_init refuses
// it (DmResult_FILE_CORRUPT), the buffer is freed instead.
template <class Owner>
DmResult DmRiff_adopt(Owner* owner, DmRiff* view, void* buffer, std::uint64_t length) {
    if (!owner) {
        Dm_free(buffer);
        return DmResult_INVALID_ARGUMENT;
    }
    if (!DmRiff_init(view, buffer, length)) {
        Dm_free(buffer);
        return DmResult_FILE_CORRUPT;
    }
    Dm_free(owner->buffer);
    owner->buffer = static_cast<std::uint8_t*>(buffer);
    return DmResult_SUCCESS;
}
// True when the view's identifier and type match; a plain chunk's type is null.
bool DmRiff_is(const DmRiff* view, const char* id, const char* type);
// Reads the next sub-chunk at the parent's position into child and moves the
// parent past it (and its pad byte). A chunk that claims more bytes than its
// parent holds is cut to what is there, with a report; false when fewer than
// 8 bytes remain.
bool DmRiff_readChunk(DmRiff* parent, DmRiff* child);
// The number of sub-chunks from the start of the body; the position stays.
std::uint32_t DmRiff_chunks(const DmRiff* view);
std::uint32_t DmRiff_remaining(const DmRiff* view);

// Typed reads advance the position. Too few bytes left: a level-20 report,
// the value 0 (a zero-filled block) and the position stays.
bool DmRiff_read(DmRiff* view, void* output, std::uint32_t n);
std::uint8_t DmRiff_readByte(DmRiff* view);
std::uint16_t DmRiff_readWord(DmRiff* view);
std::int16_t DmRiff_readShort(DmRiff* view);
std::int32_t DmRiff_readInt(DmRiff* view);
std::uint32_t DmRiff_readDword(DmRiff* view);
double DmRiff_readDouble(DmRiff* view);
// Moves the position to `position`, or to the end when that lies beyond it.
void DmRiff_seek(DmRiff* view, std::uint64_t position);

// The zero-terminated 8-bit string at the position, inside the file buffer;
// the position moves past its terminator. A string whose terminator is not
// inside the view reads as "" (reported) and the position moves to the end.
const char* DmRiff_readString(DmRiff* view);
// The zero-terminated UTF-16LE string at the position as UTF-8 on the
// library's heap (the caller frees it), or null for a null view or when no
// memory is left. The string ends at its terminator or at the view's end.
char* DmRiff_readStringUtf(DmRiff* view);
// Reports, at level 30, a view whose position is not at its end.
void DmRiff_reportDone(const DmRiff* view);

// UTF-16LE units (count units from `bytes`, stopping at a zero unit) as
// UTF-8 into output, which holds `capacity` bytes: whole characters only,
// always terminated. Returns the bytes written before the terminator.
std::size_t Dm_utf16ToUtf8(char* output, std::size_t capacity, const std::uint8_t* bytes, std::size_t count);

// --- Shared chunks -----------------------------------------------------------

void DmGuid_parse(DmGuid* output, DmRiff* view);
bool DmGuid_equals(const DmGuid* a, const DmGuid* b);
// "%02x%02x%02x%02x-…" of the 16 bytes in stored order; the formatted
// length, 0 for a null GUID.
int DmGuid_toString(const DmGuid* guid, char* buffer, std::size_t size);

// A "LIST" "UNFO": each "UNAM" chunk replaces *name (freed with Dm_free).
void DmUnfo_parse(char** name, DmRiff* view);

// A "LIST" "INFO": texts that point into the file buffer (null when absent).
struct DmInfo {
    const char* name;  // INAM
    const char* comment;  // ICMT
    const char* copyright;  // ICOP
    const char* engineer;  // IENG
    const char* subject;  // ISBJ
    const char* software;  // ISFT
    const char* date;  // DATE
};
void DmInfo_parse(DmInfo* info, DmRiff* view);
// The name, or "" when there is none.
const char* DmInfo_name(const DmInfo* info);

// Two words, most significant first.
struct DmVersion {
    std::uint32_t ms;
    std::uint32_t ls;
};
void DmVersion_parse(DmVersion* version, DmRiff* view);

// A "LIST" "DMRF": what a file names of another file. Name and file are
// UTF-8 on the library's heap, owned by the record.
struct DmReference {
    DmGuid class_id;
    std::uint32_t valid;  // which fields the writer filled in
    DmGuid guid;
    char* name;
    char* file;
    DmVersion version;
};
void DmReference_parse(DmReference* reference, DmRiff* view);
void DmReference_free(DmReference* reference);
// The name for reports: the name, else the file name, else "".
const char* DmReference_label(const DmReference* reference);

// A time signature: beats per measure, the note value of a beat (4 for a
// quarter note, 0 meaning a 256th) and grids per beat. Packed into 32 bits,
// bits 0 to 7 hold the beats per measure, 8 to 15 the beat and 16 to 31 the
// grids per beat.
struct DmTimeSignature {
    std::uint8_t beats_per_measure;
    std::uint8_t beat;
    std::uint16_t grids_per_beat;
};
void DmTimeSignature_parse(DmTimeSignature* signature, DmRiff* view);
std::uint32_t DmTimeSignature_pack(DmTimeSignature signature);
DmTimeSignature DmTimeSignature_unpack(std::uint32_t packed);

// Embellishments 2 to 6 are the commands 1 to 5; anything else is a groove (0).
std::uint32_t Dm_embellishmentToCommand(std::uint32_t embellishment);
