/*
 * Turns a name or reference into a parsed object by asking the registered callbacks for the bytes
 * and handing them to the matching parser. Styles and collections share one templated path, which
 * searches a cache by GUID first and adds what it parses; segments are read anew on each request
 * and may be downloaded before they are returned. One lock guards the resolver list and both
 * caches, and it is given up before any parse or download starts. A buffer belongs to this code
 * until it reaches a parser, which then owns it.
 */
#include "audio/music/loader.h"

#include "audio/music/segment.h"

namespace {

// Asks the resolvers in order, under the lock; null when none knows the name.
void* DmInt_resolve(DmLoader* loader, const char* name, std::uint64_t* length, DmResult* result) {
    *length = 0;
    if (!DmLock_lock(loader->lock)) {
        *result = DmResult_MUTEX_ERROR;
        return nullptr;
    }
    void* buffer = nullptr;
    // The callbacks run with the lock held, so one at a time per loader, and the first buffer
    // returned ends the search.
    for (std::uint64_t i = 0; i < loader->resolvers.length && !buffer; ++i) {
        const DmResolver& r = loader->resolvers.data[i];
        buffer = r.resolve(r.context, name, length);
    }
    DmLock_unlock(loader->lock);
    *result = buffer ? DmResult_SUCCESS : DmResult_NOT_FOUND;
    return buffer;
}

// What the two caches differ in: the kind of object, its reports and its
// operations.
template <class T>
struct DmInt_CacheKind {
    const char* loading;  // "DmLoader: Loading %s '%s'"
    const char* not_found;  // "DmLoader: %s '%s' not found"
    DmResult (*create)(T**);
    // Takes the buffer over even when it fails, so a caller frees the buffer only if it never got
    // as far as this call.
    DmResult (*parse)(T*, void*, std::uint64_t);
    T* (*retain)(T*);
    void (*release)(T*);
};

// `not_found` opens its message and `loading` stands inside one, hence the two spellings: "Style
// 'x' not found" against "Loading style 'x'".
const DmInt_CacheKind<DmStyle> kStyles{"style",       "Style",        DmStyle_create,
                                       DmStyle_parse, DmStyle_retain, DmStyle_release};
const DmInt_CacheKind<DmDls> kCollections{"DLS collection", "DLS collection", DmDls_create,
                                          DmDls_parse,      DmDls_retain,     DmDls_release};

// The first cached object whose GUID equals the reference's, retained.
template <class T, void (*Release)(T**)>
T* DmInt_findCached(DmArray<T*, Release>* cache, const DmGuid* guid, const DmInt_CacheKind<T>& kind) {
    // Runs under the caller's lock, and so does the retain: the caller's reference exists before
    // the lock is given up.
    for (std::uint64_t i = 0; i < cache->length; ++i) {
        if (DmGuid_equals(&cache->data[i]->guid, guid)) return kind.retain(cache->data[i]);
    }
    return nullptr;
}

// The shared steps of getStyle and getDownloadableSound: the cache, else
// the resolvers and a parse, then the cache again. The lock is not held
// while a file is parsed.
template <class T, void (*Release)(T**)>
DmResult DmInt_getCached(DmLoader* loader, DmArray<T*, Release>* cache, const DmReference* reference, T** out,
                         const DmInt_CacheKind<T>& kind) {
    if (!loader || !reference || !out) return DmResult_INVALID_ARGUMENT;
    *out = nullptr;
    // A reference without a file ends here, before the cache is searched, even if its GUID is
    // cached.
    if (!reference->file) return DmResult_NOT_FOUND;

    if (!DmLock_lock(loader->lock)) return DmResult_MUTEX_ERROR;
    *out = DmInt_findCached(cache, &reference->guid, kind);
    DmLock_unlock(loader->lock);
    if (*out) return DmResult_SUCCESS;

    std::uint64_t length;
    DmResult result;
    void* buffer = DmInt_resolve(loader, reference->file, &length, &result);
    if (!buffer) {
        Dm_report(DmLogLevel_DEBUG, "DmLoader: %s '%s' not found", kind.not_found,
                  reference->name ? reference->name : "");
        return result;
    }
    T* object = nullptr;
    result = kind.create(&object);
    if (result != DmResult_SUCCESS) {
        Dm_free(buffer);
        return result;
    }
    Dm_report(DmLogLevel_DEBUG, "DmLoader: Loading %s '%s'", kind.loading, reference->file);
    result = kind.parse(object, buffer, length);
    if (result != DmResult_SUCCESS) {
        kind.release(object);
        return result;
    }

    if (!DmLock_lock(loader->lock)) {
        kind.release(object);
        return DmResult_MUTEX_ERROR;
    }
    // The cache gets a reference of its own, taken before the add; the one from creation passes to
    // the caller through `out`.
    result = DmArray_add(cache, kind.retain(object));
    DmLock_unlock(loader->lock);
    if (result != DmResult_SUCCESS) {
        kind.release(object);  // the reference the cache did not take
        kind.release(object);
        return result;
    }
    *out = object;
    return DmResult_SUCCESS;
}

}  // namespace

// Stores just the DmLoader_DOWNLOAD bit of `flags`; other bits are dropped without an error.
DmResult DmLoader_create(DmLoader** loader, std::uint32_t flags) {
    if (!loader) return DmResult_INVALID_ARGUMENT;
    *loader = DmInt_new<DmLoader>();
    if (!*loader) return DmResult_MEMORY_EXHAUSTED;
    (*loader)->flags = flags & DmLoader_DOWNLOAD;
    return DmResult_SUCCESS;
}

DmLoader* DmLoader_retain(DmLoader* loader) {
    if (loader) DmInt_retain(loader->references);
    return loader;
}

void DmLoader_release(DmLoader* loader) {
    if (!loader || !DmInt_release(loader->references)) return;
    // The caches give up their own references, so a style or collection retained elsewhere
    // outlives the loader. Resolver contexts are not released and stay the client's.
    DmArray_free(&loader->styles);
    DmArray_free(&loader->collections);
    DmArray_free(&loader->resolvers);
    DmInt_delete(loader);
}

DmResult DmLoader_addResolver(DmLoader* loader, DmResolverCallback resolve, void* context) {
    if (!loader || !resolve) return DmResult_INVALID_ARGUMENT;
    if (!DmLock_lock(loader->lock)) return DmResult_MUTEX_ERROR;
    const DmResult result = DmArray_add(&loader->resolvers, DmResolver{resolve, context});
    DmLock_unlock(loader->lock);
    return result;
}

DmResult DmLoader_getSegment(DmLoader* loader, const char* name, DmSegment** segment) {
    if (!loader || !name || !segment) return DmResult_INVALID_ARGUMENT;
    *segment = nullptr;
    std::uint64_t length;
    DmResult result;
    void* buffer = DmInt_resolve(loader, name, &length, &result);
    if (!buffer) {
        if (result == DmResult_NOT_FOUND) Dm_report(DmLogLevel_DEBUG, "DmLoader: Segment '%s' not found", name);
        return result;
    }

    DmSegment* loaded = nullptr;
    result = DmSegment_create(&loaded);
    if (result != DmResult_SUCCESS) {
        Dm_free(buffer);
        return result;
    }
    Dm_report(DmLogLevel_DEBUG, "DmLoader: Loading segment '%s'", name);
    result = DmSegment_parse(loaded, buffer, length);
    if (result != DmResult_SUCCESS) {
        DmSegment_release(loaded);
        return result;
    }
    // Without the flag the segment is returned as parsed, and its style changes hold no style
    // until it is downloaded.
    if (!(loader->flags & DmLoader_DOWNLOAD)) {
        *segment = loaded;
        return DmResult_SUCCESS;
    }
    // Called without the lock, because the download comes back to this loader for styles and
    // collections, and those calls take it. If it fails, the segment is given up, not returned
    // half downloaded.
    result = DmSegment_download(loaded, loader);
    if (result != DmResult_SUCCESS) {
        Dm_report(DmLogLevel_ERROR, "DmLoader: Automatic download of segment '%s' failed", name);
        DmSegment_release(loaded);
        return result;
    }
    Dm_report(DmLogLevel_INFO, "DmLoader: Automatic download of segment '%s' succeeded", name);
    *segment = loaded;
    return DmResult_SUCCESS;
}

DmResult DmLoader_getStyle(DmLoader* loader, const DmReference* reference, DmStyle** style) {
    // The test avoids forming a member address from a null loader; the shared function then
    // rejects the null loader itself.
    return DmInt_getCached(loader, loader ? &loader->styles : nullptr, reference, style, kStyles);
}

DmResult DmLoader_getDownloadableSound(DmLoader* loader, const DmReference* reference, DmDls** dls) {
    return DmInt_getCached(loader, loader ? &loader->collections : nullptr, reference, dls, kCollections);
}
