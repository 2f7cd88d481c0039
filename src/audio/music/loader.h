#pragma once
// The loader: where the library gets file bytes. Its client registers
// resolvers; the loader turns names into segments and, while segments and
// bands are downloaded, references into styles and DLS collections, which it
// caches by GUID for its lifetime so that each is read once.
#include <cstdint>

#include "audio/music/band.h"
#include "audio/music/common.h"
#include "audio/music/dls.h"
#include "audio/music/riff.h"
#include "audio/music/style.h"

struct DmResolver {
    DmResolverCallback resolve;
    void* context;
};

inline void DmDls_releaseItem(DmDls** dls) { DmDls_release(*dls); }

using DmResolverList = DmArray<DmResolver, DmInt_noRelease<DmResolver>>;
using DmStyleCache = DmArray<DmStyle*, DmStyle_releaseItem>;
using DmDlsCache = DmArray<DmDls*, DmDls_releaseItem>;

struct DmLoader {
    DmRefCount references;
    std::uint32_t flags;
    DmLock lock;  // over the three lists
    DmResolverList resolvers;
    DmStyleCache styles;
    DmDlsCache collections;
};

// The style a reference names: from the cache when a style of the
// reference's GUID was loaded before, else read from the reference's file
// and cached. The caller gets one reference.
DmResult DmLoader_getStyle(DmLoader* loader, const DmReference* reference, DmStyle** style);
// The same for a DLS collection.
DmResult DmLoader_getDownloadableSound(DmLoader* loader, const DmReference* reference, DmDls** dls);
