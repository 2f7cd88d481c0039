/*
 * Encodes references and chunks to bytes and fills a qbo::File, whose write() makes the objects
 * file. An Object handle holds just its builder and an index, so the setters write straight into
 * the builder's model and can be chained or called again later. References name objects by the
 * index that add() gave them, or GUIDs by their place in the pool, so the order of adding shows in
 * the bytes. The setters store what they are given without checking that it makes a valid file.
 */
#include "authoring/objects_builder.h"

#include <algorithm>
#include <stdexcept>

namespace authoring {

namespace {

constexpr std::uint8_t kMarker[12] = {'t', 'a', 'r', 'n', 'e', 'k', '-', 't', 'e', 's', 't', 0};

// Empty text stays empty and gets no NUL, while "Hull" is stored as five bytes.
qbo::Bytes stored_text(std::string_view text) {
    qbo::Bytes out(text.begin(), text.end());
    if (!out.empty()) out.push_back(0);
    return out;
}

Ref ref_of(std::initializer_list<std::uint8_t> bytes) { return Ref{Bytes(bytes)}; }

}  // namespace

qb::Guid guid(std::uint32_t n) {
    qb::Guid g;
    std::copy(std::begin(kMarker), std::end(kMarker), g.bytes.begin());
    // The most significant byte goes first: n = 0x10002 puts 0, 1, 0, 2 in bytes 12 to 15.
    for (int i = 0; i < 4; ++i) g.bytes[std::size_t(12 + i)] = std::uint8_t(n >> (24 - 8 * i));
    return g;
}

qbo::Guid to_model(const qb::Guid& g) { return qbo::Guid{g.bytes}; }

// ---- references and chunks ---------------------------------------------------

Ref Ref::none() { return ref_of({0}); }

Ref Ref::empty_kind(std::uint8_t kind) {
    // Bytes 0 to 4 are the kinds made by the other functions and 50 upwards are short local
    // references, so an empty kind outside 5 to 49 would read as something else.
    if (kind < 5 || kind > 49) throw std::invalid_argument("Ref::empty_kind: kinds 5 to 49 only");
    return ref_of({kind});
}

Ref Ref::local(std::uint32_t index) {
    // Kind and index share one byte here: index 0 is 50 and index 205 is 255, the last that fits.
    // Index 206 takes the three-byte form 1, 206, 0.
    if (index <= 205) return ref_of({std::uint8_t(50 + index)});
    if (index > 0xFFFF) throw std::invalid_argument("Ref::local: no form for an index above 65535");
    return local16(std::uint16_t(index));
}

Ref Ref::local16(std::uint16_t index) { return ref_of({1, std::uint8_t(index), std::uint8_t(index >> 8)}); }

// The index alone picks the form: 255 is stored as 2, 255, then 256 as 3, 0, 1, and 65536 needs
// the five-byte form.
Ref Ref::pool(std::uint32_t index) {
    if (index <= 0xFF) return pool8(std::uint8_t(index));
    if (index <= 0xFFFF) return pool16(std::uint16_t(index));
    return pool32(index);
}

Ref Ref::pool8(std::uint8_t index) { return ref_of({2, index}); }

Ref Ref::pool16(std::uint16_t index) { return ref_of({3, std::uint8_t(index), std::uint8_t(index >> 8)}); }

Ref Ref::pool32(std::uint32_t index) {
    return ref_of({4, std::uint8_t(index), std::uint8_t(index >> 8), std::uint8_t(index >> 16),
                   std::uint8_t(index >> 24)});
}

// Local references 0 and 3 give 1, 50, 1, 53, followed by 0 if terminated. An empty list gives no
// bytes, or that 0 alone.
Bytes ref_run(const std::vector<Ref>& refs, bool terminate) {
    Bytes out;
    for (const auto& r : refs) {
        out.push_back(1);
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    if (terminate) out.push_back(0);
    return out;
}

Bytes chunk(std::uint8_t id, qb::ByteView body) {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(id);
    w.data.insert(w.data.end(), body.begin(), body.end());
    w.end_chunk(at);
    return std::move(w.data);
}

Bytes children_chunk(const std::vector<std::uint32_t>& local_indices) {
    std::vector<Ref> refs;
    for (auto i : local_indices) refs.push_back(Ref::local(i));
    return children_chunk(refs);
}

Bytes children_chunk(const std::vector<Ref>& refs, std::uint8_t id) { return chunk(id, ref_run(refs)); }

Bytes link_chunk(std::uint8_t id, const std::vector<Ref>& refs, bool terminate) {
    return chunk(id, ref_run(refs, terminate));
}

// ---- objects -------------------------------------------------------------------

using Object = ObjectsBuilder::Object;

// Looked up by index on each call, so a handle does not depend on where the objects are stored.
// at() throws std::out_of_range if the index has no object.
qbo::Object& Object::model() const { return builder_->file_.objects.at(index_); }

qb::Guid Object::guid() const { return qb::Guid{info().guid.bytes}; }

Object& Object::name(std::string_view name) {
    info().name = stored_text(name);
    return *this;
}

Object& Object::class_path(std::string_view class_path) {
    info().class_path = stored_text(class_path);
    return *this;
}

Object& Object::guid(const qb::Guid& g) {
    info().guid = to_model(g);
    return *this;
}

Object& Object::contents(qb::ByteView bytes) {
    model().contents.assign(bytes.begin(), bytes.end());
    return *this;
}

Object& Object::text(std::string_view text) {
    model().contents.assign(text.begin(), text.end());
    return *this;
}

Object& Object::links(qb::ByteView bytes) {
    // Links are appended, whereas contents and children are replaced. The order of calls is
    // therefore the order of the chunks, and a repeated call stores its bytes twice.
    model().links.insert(model().links.end(), bytes.begin(), bytes.end());
    return *this;
}

Object& Object::link_chunk(std::uint8_t id, const std::vector<Ref>& refs) {
    // The namespace is spelled out because the member of the same name hides the free function.
    return links(authoring::link_chunk(id, refs));
}

Object& Object::children(std::initializer_list<Object> children) {
    std::vector<std::uint32_t> indices;
    // Only the index is taken from each handle, so the children must belong to this builder;
    // another builder's handle would name whatever object has that index here.
    for (const auto& c : children) indices.push_back(c.index());
    return this->children(indices);
}

Object& Object::children(const std::vector<std::uint32_t>& local_indices) {
    return children_bytes(children_chunk(local_indices));
}

Object& Object::child_refs(const std::vector<Ref>& refs, std::uint8_t id) {
    return children_bytes(children_chunk(refs, id));
}

Object& Object::children_bytes(qb::ByteView bytes) {
    model().children.assign(bytes.begin(), bytes.end());
    return *this;
}

Object& Object::ex(std::string_view name, std::uint8_t kind, qb::ByteView payload) {
    model().ex.push_back({qbo::Bytes(name.begin(), name.end()), kind,
                          qbo::Bytes(payload.begin(), payload.end())});
    return *this;
}

Object& Object::packed() {
    // Adds its bit to the flags word and leaves the others alone. A later flags() call replaces
    // the whole word and drops the bit unless it is passed again.
    info().flags |= 2;
    model().packed.clear();
    model().keep_packed = false;
    return *this;
}

Object& Object::packed_stream(qb::ByteView stored) {
    info().flags |= 2;
    model().packed.assign(stored.begin(), stored.end());
    // Tells the writer to keep the given bytes; packed() clears them and this setting, so the
    // later of the two calls wins.
    model().keep_packed = true;
    return *this;
}

Object& Object::flags(std::uint32_t flags) {
    info().flags = flags;
    return *this;
}

Object& Object::flag(std::uint8_t flag) {
    info().flag = flag;
    return *this;
}

Object& Object::stamp(std::uint32_t stamp) {
    info().stamp = stamp;
    return *this;
}

Object& Object::info_version(std::uint8_t version) {
    info().version = version;
    return *this;
}

Object& Object::wide_size() {
    info().size = qbo::ChunkSize::wide;
    return *this;
}

Object& Object::wide_ext_size() {
    info().ext_size = qbo::ChunkSize::wide;
    return *this;
}

Object& Object::info_tail(qb::ByteView bytes) {
    info().tail.assign(bytes.begin(), bytes.end());
    return *this;
}

Object& Object::ext_tail(qb::ByteView bytes) {
    info().ext_tail.assign(bytes.begin(), bytes.end());
    return *this;
}

// ---- the file --------------------------------------------------------------------

ObjectsBuilder::ObjectsBuilder(std::uint32_t guid_base) : guid_base_(guid_base) {
    file_.signature = stored_text(qbo::kSignature2);
    file_.agent.name = stored_text("testkit");
    file_.agent.class_path = stored_text("TransferAgent\\Win\\File");
    // The agent has the highest number, out of the way of the objects' GUIDs, which count up from
    // guid_base.
    file_.agent.guid = to_model(guid(0xFFFFFFFF));
}

ObjectsBuilder::Object ObjectsBuilder::add(std::string_view name, std::string_view class_path) {
    // Read before the object is appended, so it is the new object's index and also its offset from
    // guid_base: with the default base, the third object gets guid(0x10002). Builders whose number
    // ranges overlap give out equal GUIDs.
    const auto index = size();
    qbo::Object& o = file_.objects.emplace_back();
    o.info.guid = to_model(guid(guid_base_ + index));
    Object handle(this, index);
    handle.name(name).class_path(class_path);
    return handle;
}

std::uint32_t ObjectsBuilder::pool(const qb::Guid& g) {
    const auto model = to_model(g);
    // A GUID that is already pooled keeps its first index, so references made earlier stay right
    // and the pool has no duplicates from this method.
    const auto found = std::find(file_.pool.begin(), file_.pool.end(), model);
    if (found != file_.pool.end()) return std::uint32_t(found - file_.pool.begin());
    file_.pool.push_back(model);
    return std::uint32_t(file_.pool.size() - 1);
}

ObjectsBuilder& ObjectsBuilder::agent(std::string_view name) {
    file_.agent.name = stored_text(name);
    return *this;
}

ObjectsBuilder& ObjectsBuilder::file_guid(const qb::Guid& g) {
    file_.agent.guid = to_model(g);
    return *this;
}

ObjectsBuilder& ObjectsBuilder::signature_without_nul() {
    // Bypasses stored_text, which gave the constructor's signature its final NUL.
    file_.signature.assign(qbo::kSignature2.begin(), qbo::kSignature2.end());
    return *this;
}

ObjectsBuilder& ObjectsBuilder::wide_header_size() {
    file_.header_size = qbo::ChunkSize::wide;
    return *this;
}

ObjectsBuilder& ObjectsBuilder::wide_contents_size() {
    file_.contents_size = qbo::ChunkSize::wide;
    return *this;
}

ObjectsBuilder& ObjectsBuilder::contents_version(std::uint8_t version) {
    file_.contents_version = version;
    return *this;
}

ObjectsBuilder& ObjectsBuilder::pool_flag(std::uint8_t flag) {
    file_.pool_flag = flag;
    return *this;
}

ObjectsBuilder& ObjectsBuilder::contents_tail(qb::ByteView bytes) {
    file_.contents_tail.assign(bytes.begin(), bytes.end());
    return *this;
}

ObjectsBuilder& ObjectsBuilder::header_tail(qb::ByteView bytes) {
    file_.header_tail.assign(bytes.begin(), bytes.end());
    return *this;
}

ObjectsBuilder& ObjectsBuilder::trailing(qb::ByteView bytes) {
    file_.trailing.assign(bytes.begin(), bytes.end());
    return *this;
}

}  // namespace authoring
