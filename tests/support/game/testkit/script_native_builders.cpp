#include "testkit/script_native_builders.h"

#include <cstring>

#include "data/contents.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace testkit {

Bytes value_contents(qb::ByteView payload) {
    qb::ContentsWriter w;
    w.end_chunk(w.begin_chunk(1));
    const std::uint64_t at = w.begin_chunk(2);
    w.data.insert(w.data.end(), payload.begin(), payload.end());
    w.end_chunk(at);
    return w.data;
}

Bytes int_payload(std::uint32_t v) {
    qb::ContentsWriter w;
    w.u32(v);
    return w.data;
}

Bytes float_payload(float v) {
    qb::ContentsWriter w;
    w.f32(v);
    return w.data;
}

Bytes string_payload(std::string_view text, std::uint32_t nuls) {
    qb::ContentsWriter w;
    w.u32(std::uint32_t(text.size()) + nuls);
    w.data.insert(w.data.end(), text.begin(), text.end());
    w.data.insert(w.data.end(), nuls, 0);
    return w.data;
}

SampleData::Object add_value(SampleData& d, std::string_view name, std::string_view class_path,
                             qb::ByteView payload, SampleData::Object parent) {
    SampleData::Object o = d.object(name, class_path, parent);
    const Bytes contents = value_contents(payload);
    o.contents(contents);
    return o;
}

std::uint32_t ScriptValues::block(std::uint32_t bytes) { return world_.memory.alloc(bytes, 8); }

std::uint32_t ScriptValues::word(std::uint32_t address) const {
    std::uint32_t v;
    std::memcpy(&v, world_.memory.ptr(address, 4), 4);
    return v;
}

void ScriptValues::set_word(std::uint32_t address, std::uint32_t v) {
    std::memcpy(world_.memory.ptr(address, 4), &v, 4);
}

std::uint32_t ScriptValues::text(const std::string& s, bool intern_empty) {
    const std::uint32_t slot = block(4);
    if (!s.empty() || intern_empty) set_word(slot, world_.string(s));
    return slot;
}

std::string ScriptValues::text_of(std::uint32_t slot) const { return world_.read_string(word(slot)); }

std::uint32_t ScriptValues::event(const std::string& name) {
    const std::uint32_t e = world_.make_instance("CGenericEvent", 1);
    if (!name.empty()) set_word(e, world_.string(name));
    return e;
}

std::uint32_t ScriptValues::guid(const Guid16& g) {
    const std::uint32_t a = block(16);
    std::memcpy(world_.memory.ptr(a, 16), g.data(), 16);
    return a;
}

Guid16 ScriptValues::guid_at(std::uint32_t address) const {
    Guid16 g;
    std::memcpy(g.data(), world_.memory.ptr(address, 16), 16);
    return g;
}

std::uint32_t ScriptValues::pool(const std::vector<Guid16>& guids) {
    const std::uint32_t p = block(8);
    if (guids.empty()) return p;
    const std::uint32_t data = block(std::uint32_t(16 * guids.size()));
    for (std::size_t i = 0; i < guids.size(); ++i)
        std::memcpy(world_.memory.ptr(data + std::uint32_t(16 * i), 16), guids[i].data(), 16);
    set_word(p, data);
    set_word(p + 4, std::uint32_t(guids.size()));
    return p;
}

std::vector<Guid16> ScriptValues::pool_guids(std::uint32_t pool) const {
    std::vector<Guid16> out;
    const std::uint32_t data = word(pool), count = word(pool + 4);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(guid_at(data + 16 * i));
    return out;
}

std::uint32_t ScriptValues::array(const std::vector<std::uint32_t>& elements) {
    const std::uint32_t a = block(12);
    if (elements.empty()) return a;
    const std::uint32_t data = block(std::uint32_t(4 * elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) set_word(data + std::uint32_t(4 * i), elements[i]);
    set_word(a, data);
    set_word(a + 4, std::uint32_t(elements.size()));
    set_word(a + 8, std::uint32_t(elements.size()));
    return a;
}

std::vector<std::uint32_t> ScriptValues::elements(std::uint32_t array) const {
    std::vector<std::uint32_t> out;
    const std::uint32_t data = word(array), length = word(array + 4);
    for (std::uint32_t i = 0; i < length; ++i) out.push_back(word(data + 4 * i));
    return out;
}

Guid16 guid_of(std::uint8_t b) {
    Guid16 g;
    g.fill(b);
    return g;
}

}  // namespace testkit
