#pragma once
// What every unit of the music library relies on: reports, the heap, the
// random source, reference counts, typed growable arrays and locks.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

#include "audio/music/music.h"

// Formats a printf-style report into the calling thread's buffer (at most
// 4094 characters) and hands it to the logger, unless no logger is installed
// or the level is above the maximum. Every message of the library goes here.
void Dm_report(DmLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The default logger: a time stamp and the level in colour on standard error.
void DmInt_defaultLogger(void* context, DmLogLevel level, const char* message);

// How many allocations the heap hooks have made (never decremented).
std::uint64_t DmInt_allocCount();

// A random source of its own: the installed function, else the runtime
// generator the music was made for (values 0 to 32767, seed 1), the same
// sequence on every platform; common.cpp says why. A performance holds one,
// so its draws are its alone.
struct DmRandom {
    DmRngCallback callback = nullptr;  // null: the runtime generator
    void* context = nullptr;
    std::uint32_t state = 1;
};
// The source's next value.
std::uint32_t DmRandom_next(DmRandom* random);
// Installs a function as the source; a null one restores the runtime
// generator where it stood. Returns the context now installed.
void* DmRandom_install(DmRandom* random, DmRngCallback callback, void* context);
// range − (next mod range) / 2: a value from range − (range − 1) / 2 to range.
std::int32_t DmRandom_range(DmRandom* random, std::int32_t range);

// A copy of a zero-terminated text on the library's heap (null stays null).
char* DmInt_strdup(const char* text);

// Objects of the library live on its heap: zero-filled memory from Dm_alloc,
// then the object's own construction (its atomics and locks).
template <class T>
T* DmInt_new() {
    void* memory = Dm_alloc(sizeof(T));
    if (!memory) return nullptr;
    return new (memory) T();
}

template <class T>
void DmInt_delete(T* object) {
    if (!object) return;
    object->~T();
    Dm_free(object);
}

// A zero-filled array of count elements from the library's heap, or null
// (also when count × size does not fit a size_t).
template <class T>
T* DmInt_allocArray(std::uint64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count == 0) return nullptr;
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(Dm_alloc(std::size_t(count) * sizeof(T)));
}

// Reference counting shared by the handle kinds: the count starts at 1, and
// release reports true when it took away the last reference.
struct DmRefCount {
    std::atomic<std::uint64_t> count{1};
};

inline void DmInt_retain(DmRefCount& r) { r.count.fetch_add(1, std::memory_order_relaxed); }
inline bool DmInt_release(DmRefCount& r) { return r.count.fetch_sub(1, std::memory_order_acq_rel) == 1; }

// The element release of arrays whose elements own nothing.
template <class T>
void DmInt_noRelease(T*) {}

// A typed growable array of trivially copyable elements: 0 → 10 → 20 → 40 …
// `Release` is applied to each element when the array is freed.
template <class T, void (*Release)(T*)>
struct DmArray {
    static_assert(std::is_trivially_copyable_v<T>);
    T* data = nullptr;
    std::uint64_t length = 0;
    std::uint64_t capacity = 0;
};

template <class T, void (*Release)(T*)>
void DmArray_init(DmArray<T, Release>* array) {
    *array = {};
}

template <class T, void (*Release)(T*)>
void DmArray_free(DmArray<T, Release>* array) {
    if (!array) return;
    for (std::uint64_t i = 0; i < array->length; ++i) Release(&array->data[i]);
    Dm_free(array->data);
    *array = {};
}

template <class T, void (*Release)(T*)>
DmResult DmArray_add(DmArray<T, Release>* array, const T& element) {
    if (!array) return DmResult_INVALID_ARGUMENT;
    if (array->length == array->capacity) {
        const std::uint64_t capacity = array->capacity == 0 ? 10 : array->capacity * 2;
        T* grown = DmInt_allocArray<T>(capacity);
        if (!grown) return DmResult_MEMORY_EXHAUSTED;
        std::copy(array->data, array->data + array->length, grown);
        Dm_free(array->data);
        array->data = grown;
        array->capacity = capacity;
    }
    array->data[array->length++] = element;
    return DmResult_SUCCESS;
}

// The caller keeps index below the length.
template <class T, void (*Release)(T*)>
T* DmArray_get(DmArray<T, Release>* array, std::uint64_t index) {
    return &array->data[index];
}

// Locks are re-entrant: one thread may take a lock it already holds. Taking
// one reports failure as a result code instead of an exception.
using DmLock = std::recursive_mutex;

inline bool DmLock_lock(DmLock& lock) {
    try {
        lock.lock();
        return true;
    } catch (...) {
        return false;
    }
}

inline void DmLock_unlock(DmLock& lock) { lock.unlock(); }

// Small numeric helpers shared by the units.
inline std::size_t max_usize(std::size_t a, std::size_t b) { return a > b ? a : b; }
inline std::int32_t max_s32(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
inline std::uint8_t min_u8(std::uint32_t a, std::uint32_t b) {
    return std::uint8_t(a) < std::uint8_t(b) ? std::uint8_t(a) : std::uint8_t(b);
}
inline std::int32_t clamp_s32(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value < low ? low : value > high ? high : value;
}
inline float lerp(float t, float a, float b) { return (1 - t) * a + t * b; }
