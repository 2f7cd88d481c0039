#include "audio/music/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// --- Logger state ----------------------------------------------------------
// Atomics, so that a report on the audio thread and a level change on the
// main thread are no data race; the pair (callback, context) is still meant
// to be installed before other threads report.
std::atomic<std::uint32_t> DmGlob_logLevel{DmLogLevel_INFO};
std::atomic<DmLogCallback> DmGlob_logCallback{nullptr};
std::atomic<void*> DmGlob_logContext{nullptr};
DmLock DmGlob_stdoutLock;
thread_local char DmGlob_logBuffer[4096];

// --- Heap hooks ------------------------------------------------------------
void* DmInt_defaultAlloc(void*, std::size_t size) { return std::malloc(size); }
void DmInt_defaultFree(void*, void* pointer) { std::free(pointer); }

DmAllocCallback DmGlob_alloc = DmInt_defaultAlloc;
DmFreeCallback DmGlob_free = DmInt_defaultFree;
void* DmGlob_allocContext = nullptr;
std::atomic<std::uint64_t> DmGlob_allocCount{0};

const char* DmInt_levelLabel(DmLogLevel level) {
    switch (level) {
    case DmLogLevel_FATAL: return "\033[31mFATAL\033[0m";
    case DmLogLevel_ERROR: return "\033[31mERROR\033[0m";
    case DmLogLevel_WARN: return "\033[33mWARN \033[0m";
    case DmLogLevel_INFO: return "\033[34mINFO \033[0m";
    case DmLogLevel_DEBUG: return "\033[32mDEBUG\033[0m";
    case DmLogLevel_TRACE: return "TRACE";
    }
    return "?????";  // the library reports at no other level
}

}  // namespace

void Dm_setLogger(DmLogLevel level, DmLogCallback callback, void* context) {
    DmGlob_logContext.store(context);
    DmGlob_logCallback.store(callback);
    DmGlob_logLevel.store(level);
}

DmResult Dm_setLoggerDefault(DmLogLevel level) {
    // The stdout lock is a std::recursive_mutex that exists from program
    // start; destroying and re-making it while another thread might hold it
    // would be unsafe, and a fresh one behaves exactly like the old one.
    Dm_setLogger(level, DmInt_defaultLogger, nullptr);
    return DmResult_SUCCESS;
}

void Dm_setLoggerLevel(DmLogLevel level) { DmGlob_logLevel.store(level); }

void Dm_report(DmLogLevel level, const char* format, ...) {
    const DmLogCallback callback = DmGlob_logCallback.load();
    if (!callback || level > DmGlob_logLevel.load()) return;
    std::va_list args;
    va_start(args, format);
    // A limit of 4095 leaves at most 4094 characters and the terminator.
    std::vsnprintf(DmGlob_logBuffer, 4095, format, args);
    va_end(args);
    callback(DmGlob_logContext.load(), level, DmGlob_logBuffer);
}

void DmInt_defaultLogger(void*, DmLogLevel level, const char* message) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    if (!DmLock_lock(DmGlob_stdoutLock)) return;
    std::fprintf(stderr, "\033[90m%04d-%02d-%02d %02d:%02d:%02d \033[0m", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::fprintf(stderr, "[\033[35;1mDirectMusic\033[0m] (%s) \u203a %s\n", DmInt_levelLabel(level), message);
    DmLock_unlock(DmGlob_stdoutLock);
}

DmResult Dm_setHeapAllocator(DmAllocCallback alloc, DmFreeCallback free, void* context) {
    if (DmGlob_allocCount.load() != 0) return DmResult_INVALID_STATE;
    if (!alloc || !free) return DmResult_INVALID_ARGUMENT;
    DmGlob_alloc = alloc;
    DmGlob_free = free;
    DmGlob_allocContext = context;
    return DmResult_SUCCESS;
}

void* Dm_alloc(std::size_t size) {
    void* memory = DmGlob_alloc(DmGlob_allocContext, size);
    if (!memory) return nullptr;
    DmGlob_allocCount.fetch_add(1);
    std::memset(memory, 0, size);
    return memory;
}

void Dm_free(void* pointer) { DmGlob_free(DmGlob_allocContext, pointer); }

std::uint64_t DmInt_allocCount() { return DmGlob_allocCount.load(); }

// The default source is the linear congruential generator of the C runtime
// that the music was made for (state × 214013 + 2531011, bits 16 to 30 of
// the state, seed 1), not this platform's rand(): glibc's rand() is another
// generator with another range, so pattern, variation and note-range choices
// would differ between platforms, and the values would no longer lie in the
// 0 to 32767 range whose remainders the choices were tuned to. Each source
// keeps its own state, and a performance draws on one thread only.
std::uint32_t DmRandom_next(DmRandom* random) {
    if (random->callback) return random->callback(random->context);
    random->state = random->state * 214013u + 2531011u;
    return (random->state >> 16) & 0x7FFF;
}

void* DmRandom_install(DmRandom* random, DmRngCallback callback, void* context) {
    random->callback = callback;
    random->context = callback ? context : nullptr;
    return random->context;
}

std::int32_t DmRandom_range(DmRandom* random, std::int32_t range) {
    if (range <= 0) return 0;  // no remainder to take
    return range - std::int32_t(DmRandom_next(random) % std::uint32_t(range)) / 2;
}

char* DmInt_strdup(const char* text) {
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(Dm_alloc(length + 1));
    if (copy) std::memcpy(copy, text, length);
    return copy;
}
