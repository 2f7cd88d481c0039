#include "testkit/game_builders.h"

#include "data/contents.h"
#include "testkit/scoped_env.h"

namespace testkit {

namespace {

// One chunk written with the reader's own head rules.
template <class Body>
void write_chunk(qb::ContentsWriter& w, std::uint8_t id, Body body) {
    const auto at = w.begin_chunk(id);
    body();
    w.end_chunk(at);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

game::WorldLimits small_world() {
    // Address space only: pages are committed as objects are made.
    return {.script_memory = 0x20000000u, .arena = 0x100000000ull};
}

std::size_t FighterStatsRecord::body_bytes() const {
    std::size_t n = 120;
    if (flags) n += 6;
    if (flags && more) n += 96;
    return n;
}

Bytes FighterStatsRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        for (float v : base) w.f32(v);
        if (!flags) return;
        w.u16(*flags);
        w.f32(extension);
        if (more)
            for (float v : *more) w.f32(v);
    });
    return std::move(w.data);
}

Bytes PilotRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        for (const auto& c : colors) {
            append(w.data, embedded_color({c[0], c[1], c[2], 1.0f}));
            w.f32(0.0f);
        }
        for (float r : ratings) w.f32(r);
        for (const PilotStatRecord& s : stats) {
            w.data.push_back(0);
            w.squeezed(s.level);
            w.squeezed(s.variation);
            w.squeezed(s.shape);
        }
        if (sex) {
            w.u32(0);
            w.u32(*sex);
        }
    });
    return std::move(w.data);
}

Bytes ReferenceRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.data.push_back(present);
        w.data.push_back(tag);
        const qb::Guid first{};
        append(w.data, Bytes(first.bytes.begin(), first.bytes.end()));
        append(w.data, Bytes(target.bytes.begin(), target.bytes.end()));
        w.u32(placement);
        w.u32(add);
        w.u32(deactivate);
        w.data.push_back(rename);
        w.squeezed(mode);
    });
    return std::move(w.data);
}

Bytes ObjectReferenceRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.u32(std::uint32_t(skipped.size()));
        append(w.data, skipped);
        w.data.push_back(present);
        w.data.push_back(tag);
        append(w.data, Bytes(16, 0));
        append(w.data, Bytes(target.bytes.begin(), target.bytes.end()));
        w.data.push_back(create);
        w.data.push_back(under_parent);
    });
    return std::move(w.data);
}

Bytes reference_lists_links(const std::vector<RefGroups>& lists) {
    Bytes links;
    for (const RefGroups& groups : lists) {
        Bytes body;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (g > 0) body.push_back(0);
            for (const Ref& r : groups[g]) {
                body.push_back(1);
                append(body, r.bytes);
            }
        }
        append(links, chunk(1, body));
    }
    return links;
}

Bytes property_links(const std::vector<Ref>& properties) { return reference_lists_links({{}, {properties}}); }

Bytes passive_scan_entry(const qb::Guid& target) {
    Bytes out{1, 32};
    append(out, Bytes(16, 0));
    append(out, Bytes(target.bytes.begin(), target.bytes.end()));
    return out;
}

Bytes DescriptionHeader::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.string(text);
        w.data.push_back(extra.empty() ? 0 : 1);
        if (!extra.empty()) {
            w.data.push_back(std::uint8_t(extra.size()));
            append(w.data, extra);
        }
        if (!available) return;
        w.data.push_back(*available);
        if (!order) return;
        w.f32(*order);
        w.data.push_back(locked);
        w.data.push_back(shown_when_locked);
        w.data.push_back(is_default);
    });
    append(w.data, class_chunk);
    return std::move(w.data);
}

Bytes environment_chunk(std::uint32_t minimum, std::uint32_t maximum, std::uint8_t tag) {
    qb::ContentsWriter w;
    write_chunk(w, tag, [&] {
        w.u32(minimum);
        w.u32(maximum);
    });
    return std::move(w.data);
}

Bytes ResourceDescription::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, 1, [&] {
        for (const qb::Guid& g : refs) append(w.data, passive_scan_entry(g));
    });
    auto list = [&](const std::vector<Ref>& entries) {
        for (const Ref& r : entries) {
            w.data.push_back(1);
            append(w.data, r.bytes);
        }
        w.data.push_back(0);
    };
    write_chunk(w, 6, [&] {
        list({});
        w.data.push_back(0);
        w.data.push_back(0);
        list(additions);
        list(replacements);
    });
    return std::move(w.data);
}

SampleData::Object SampleData::object(std::string_view name, std::string_view class_path,
                                      std::optional<Object> parent) {
    Object o = builder_.add(name, class_path);
    if (parent) link(*parent, o);
    return o;
}

SampleData::Object SampleData::actor(std::string_view name, std::optional<Object> parent, std::string_view class_path,
                                     std::optional<std::uint32_t> flags) {
    const std::uint32_t f = flags.value_or(parent ? 0xE : 6);
    return object(name, class_path, parent).contents(Actor{}.flags(f).bytes());
}

Bytes CreatureRecord::bytes() const {
    Bytes contents = actor.bytes();
    qb::ContentsWriter w;
    write_chunk(w, rate_version, [&] {
        w.u32(rate);
        if (interest) {
            w.u32(0);
            w.f32(*interest);
        }
    });
    append(contents, w.data);
    return contents;
}

SampleData::Object SampleData::creature(std::string_view name, const CreatureRecord& record,
                                        std::optional<Object> parent, std::string_view class_path) {
    return object(name, class_path, parent).contents(record.bytes());
}

SampleData::Object SampleData::fighter(std::string_view name, const FighterRecord& record,
                                       std::optional<Object> parent) {
    Bytes contents = record.creature.bytes();
    append(contents, record.stats.bytes());
    return object(name, "Actor\\Creature\\QRV2Fighter", parent).contents(contents);
}

SampleData::Object SampleData::pilot(std::string_view name, const PilotRecord& record, std::optional<Object> parent) {
    return object(name, "Actor\\Creature\\Pilot", parent).contents(record.bytes());
}

void SampleData::link(Object parent, Object child) { children_[parent.index()].push_back(child.index()); }

Bytes SampleData::bytes() const {
    ObjectsBuilder b = builder_;
    for (const auto& [parent, list] : children_) b.object(parent).children(list);
    return b.bytes();
}

GameFolder::GameFolder() : folder_(root_ / "data") { std::filesystem::create_directories(folder_); }

void GameFolder::add(const std::string& key, const SampleData& data) { add(key, data.bytes()); }

void GameFolder::add(const std::string& key, const Bytes& file) {
    root_.write("data/" + key + ".QBObjects", file);
}

std::unique_ptr<game::World> make_world(const GameFolder& folder, game::WorldLimits limits) {
    ScopedEnv addons("TARNEK_ADDONS", std::nullopt);
    return std::make_unique<game::World>(folder.path(), limits);
}

}  // namespace testkit
