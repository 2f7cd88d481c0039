#pragma once
// The music library: reads interactive-music content (segments, styles, bands
// and DLS instrument collections, all RIFF files) and plays it. Its face is
// flat: plain functions over opaque, reference-counted handles, integer
// result codes, and never an exception. It calls nothing of the engine; what
// it needs from outside arrives through the callbacks installed here (the
// resolvers that hand out file bytes, the logger, the random source and the
// heap hooks).
//
// Every handle starts with one reference; `X_retain` adds one and returns the
// handle, `X_release` drops one and frees the object with the last. Handles
// may be used from several threads: reference counts are atomic, and the
// loader and the performance keep a lock of their own.
#include <cstddef>
#include <cstdint>

// Result codes of every operation that can fail.
enum DmResult : std::int32_t {
    DmResult_SUCCESS = 0,
    DmResult_INVALID_ARGUMENT = 1,  // a null handle or pointer, a segment not downloaded, ...
    DmResult_INVALID_STATE = 2,  // the heap hooks are fixed once the first allocation is made
    DmResult_MEMORY_EXHAUSTED = 3,
    DmResult_NOT_FOUND = 4,  // no resolver knows the file
    DmResult_FILE_CORRUPT = 5,  // not a RIFF file, or lists with members of the wrong kind
    DmResult_MUTEX_ERROR = 6,  // a lock could not be created or taken
};

// Log levels: a report is delivered when its level is at most the maximum.
enum DmLogLevel : std::uint32_t {
    DmLogLevel_FATAL = 10,
    DmLogLevel_ERROR = 20,
    DmLogLevel_WARN = 30,
    DmLogLevel_INFO = 40,
    DmLogLevel_DEBUG = 50,
    DmLogLevel_TRACE = 60,
};

using DmLogCallback = void (*)(void* context, DmLogLevel level, const char* message);
using DmAllocCallback = void* (*)(void* context, std::size_t size);
using DmFreeCallback = void (*)(void* context, void* pointer);
using DmRngCallback = std::uint32_t (*)(void* context);

// Turns a file name into the whole file: a buffer from the library's heap
// (Dm_alloc, or the heap hooks' allocator) whose length is stored in
// `length`, or null when the name is unknown. The library owns the buffer.
using DmResolverCallback = void* (*)(void* context, const char* name, std::uint64_t* length);

struct DmLoader;
struct DmPerformance;
struct DmSegment;
struct DmStyle;
struct DmBand;
struct DmDls;

struct DmGuid {
    std::uint8_t data[16];
};

// --- Logging --------------------------------------------------------------
// Nothing is reported until a logger is installed. The logger's state is set
// without a lock: set it up before other threads use the library.

// Installs the logger and its context and sets the maximum level.
void Dm_setLogger(DmLogLevel level, DmLogCallback callback, void* context);
// Installs the default logger (coloured lines on standard error).
DmResult Dm_setLoggerDefault(DmLogLevel level);
void Dm_setLoggerLevel(DmLogLevel level);

// --- Memory ---------------------------------------------------------------

// Replaces the heap hooks. Only before the library's first allocation:
// afterwards DmResult_INVALID_STATE; null functions give INVALID_ARGUMENT.
DmResult Dm_setHeapAllocator(DmAllocCallback alloc, DmFreeCallback free, void* context);
// Zero-filled memory from the heap hooks, or null.
void* Dm_alloc(std::size_t size);
void Dm_free(void* pointer);

// --- Random source --------------------------------------------------------

// Installs the random source that the performance's pattern, variation and
// note-range choices draw from; a null function restores its own generator.
// Returns the context now installed. That generator is not this platform's
// rand() but the generator of the C runtime the music was made for (values
// 0 to 32767, seed 1), the same sequence on every platform; common.cpp says
// why. Each performance draws from a source of its own.
void* DmPerformance_setRandomNumberGenerator(DmPerformance* performance, DmRngCallback callback, void* context);

// --- Loader ---------------------------------------------------------------

enum : std::uint32_t {
    DmLoader_DOWNLOAD = 1,  // download every segment right after it is parsed
};

DmResult DmLoader_create(DmLoader** loader, std::uint32_t flags);
DmLoader* DmLoader_retain(DmLoader* loader);
void DmLoader_release(DmLoader* loader);
// Resolvers are asked in the order they were added.
DmResult DmLoader_addResolver(DmLoader* loader, DmResolverCallback resolve, void* context);
// Loads, parses and (with DmLoader_DOWNLOAD) downloads the segment of a file.
DmResult DmLoader_getSegment(DmLoader* loader, const char* name, DmSegment** segment);

// --- Segments -------------------------------------------------------------

DmSegment* DmSegment_retain(DmSegment* segment);
void DmSegment_release(DmSegment* segment);
const DmGuid* DmSegment_getGuid(DmSegment* segment);
const char* DmSegment_getName(DmSegment* segment);
// How many more passes follow the first.
std::uint32_t DmSegment_getRepeats(DmSegment* segment);
// The length of one pass in seconds, at the segment's own tempos.
double DmSegment_getLength(DmSegment* segment);

// --- Performance ----------------------------------------------------------
// A performance plays segments: it sequences their messages in music time,
// composes from their styles and renders PCM with its synthesizer. Queueing
// (playSegment) and the message phase of rendering take the performance's
// lock; applyBand and setVolume do not, and only setVolume may be called
// while another thread renders.

enum DmTiming : std::uint32_t {
    DmTiming_IMMEDIATE = 1,
    DmTiming_GRID = 2,
    DmTiming_BEAT = 3,
    DmTiming_MEASURE = 4,
};

enum DmRenderFlags : std::uint32_t {
    DmRender_FLOAT = 2,  // 32-bit float samples, else signed 16-bit
    DmRender_STEREO = 4,  // interleaved left and right, else mono
};

// The synthesizer's switches as the program read them, each text null when
// its switch is unset. The library reads no environment of its own.
struct DmSwitches {
    const char* music_solo = nullptr;   // TARNEK_MUSIC_SOLO: the one channel that sounds
    const char* debug_notes = nullptr;  // TARNEK_DEBUG_NOTES: "all" or the channel whose notes are traced
    const char* src = nullptr;          // TARNEK_SRC: "linear", "cubic" (unset too) or any other text for sinc
    bool no_lfo = false;                // TARNEK_NO_LFO: no LFO in the pitch
};

// A performance for an output rate (44100 when 0).
DmResult DmPerformance_create(DmPerformance** performance, std::uint32_t rate, const DmSwitches& switches = {});
DmPerformance* DmPerformance_retain(DmPerformance* performance);
void DmPerformance_release(DmPerformance* performance);
// Queues a change to the segment (null: stop) at the next boundary that the
// timing names, counted from the current segment's start. The segment must
// be downloaded.
DmResult DmPerformance_playSegment(DmPerformance* performance, DmSegment* segment, std::uint32_t timing);
// Plays a transition composed from the current style into the segment: with
// an embellishment (2 to 6) one measure of it first.
DmResult DmPerformance_playTransition(DmPerformance* performance, DmSegment* segment, std::uint32_t embellishment,
                                      std::uint32_t timing);
// Renders `count` samples (all channels counted) into the buffer, handling
// the messages that fall due on the way.
DmResult DmPerformance_renderPcm(DmPerformance* performance, void* buffer, std::size_t count, std::uint32_t flags);
// The master volume, a linear gain.
void DmPerformance_setVolume(DmPerformance* performance, float volume);
// Reads a band file and downloads its instruments through the loader.
DmResult DmPerformance_loadBand(DmLoader* loader, const void* bytes, std::size_t size, DmBand** band);
// Makes the band current and hands its instruments to the synthesizer at once.
void DmPerformance_applyBand(DmPerformance* performance, DmBand* band);
void DmPerformance_releaseBand(DmBand* band);
