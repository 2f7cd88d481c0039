// A container of music objects, used as the game uses one: its embedded
// forms are handed out by name (lower case, without extension) to a loader
// that downloads every segment automatically, which reads the styles, bands
// and collections the segments name.
#include <map>
#include <string>
#include <vector>

#include "audio/music/loader.h"
#include "audio/music/segment.h"
#include "music_input.h"

namespace {

using Objects = std::map<std::string, std::vector<std::uint8_t>>;

std::string lower(std::string text) {
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

// The name in an embedded form's first "UNFO" or "INFO" list.
std::string name_of(DmRiff form) {
    DmRiff chunk;
    while (DmRiff_readChunk(&form, &chunk)) {
        if (!DmRiff_is(&chunk, "LIST", "UNFO") && !DmRiff_is(&chunk, "LIST", "INFO")) continue;
        DmRiff item;
        while (DmRiff_readChunk(&chunk, &item)) {
            if (DmRiff_is(&item, "UNAM", nullptr)) {
                char* text = DmRiff_readStringUtf(&item);
                std::string name = text ? text : "";
                Dm_free(text);
                return lower(name);
            }
            if (DmRiff_is(&item, "INAM", nullptr)) return lower(DmRiff_readString(&item));
        }
    }
    return "";
}

void* resolve(void* context, const char* name, std::uint64_t* length) {
    const auto* objects = static_cast<const Objects*>(context);
    std::string key = lower(name);
    if (const auto dot = key.rfind('.'); dot != std::string::npos && key[0] != '@') key.resize(dot);
    const auto it = objects->find(key);
    if (it == objects->end()) return nullptr;
    *length = it->second.size();
    return fuzz::music_heap_copy(it->second.data(), it->second.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_music_logger();
    DmRiff container;
    if (!DmRiff_init(&container, data, size)) return 0;
    Objects objects;
    std::vector<std::string> segments;
    DmRiff list;
    while (DmRiff_readChunk(&container, &list)) {
        if (!DmRiff_is(&list, "LIST", "cosl")) continue;
        DmRiff member;
        while (DmRiff_readChunk(&list, &member)) {
            DmRiff chunk;
            while (DmRiff_readChunk(&member, &chunk)) {
                // A form too short for its type holds nothing to hand out.
                if (std::string(chunk.id, 4) != "RIFF" || chunk.length == 0) continue;
                // The whole embedded form, its header included.
                const std::uint8_t* start = chunk.data - 12;
                const std::string name = name_of(chunk);
                objects[name].assign(start, start + 12 + chunk.length);
                if (DmRiff_is(&chunk, "RIFF", "DMSG")) segments.push_back(name);
            }
        }
    }
    DmLoader* loader = nullptr;
    if (DmLoader_create(&loader, DmLoader_DOWNLOAD) != DmResult_SUCCESS) return 0;
    if (DmLoader_addResolver(loader, resolve, &objects) == DmResult_SUCCESS) {
        for (const std::string& name : segments) {
            DmSegment* segment = nullptr;
            if (DmLoader_getSegment(loader, name.c_str(), &segment) == DmResult_SUCCESS)
                (void)DmSegment_getLength(segment);
            if (segment) DmSegment_release(segment);
        }
    }
    DmLoader_release(loader);
    return 0;
}
