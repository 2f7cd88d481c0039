#pragma once
// A writer of minimal Windows DLLs (PE32 or PE32+) that hold only a resource
// tree, for tests of the core module's resources. Besides the usual
// type / name / language tree it can make malformed ones: directories that
// link back to an ancestor or are shared, stored counts that lie, and data
// entries whose RVA or size point anywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit {

// A resource type, name or language: a name (ASCII, stored as UTF-16) or a number.
struct ResourceKey {
    ResourceKey(const char* text) : name(text), named(true) {}
    ResourceKey(std::string_view text) : name(text), named(true) {}
    ResourceKey(std::uint32_t number) : id(number) {}
    ResourceKey(int number) : id(std::uint32_t(number)) {}

    std::string name;
    std::uint32_t id = 0;
    bool named = false;
};

class PeBuilder {
public:
    enum class Bits { k32, k64 };
    // Where a resource's bytes go: after the tree in the resource section, or
    // in a section of their own (".rdata", before the resource section).
    enum class Placement { kResourceSection, kOtherSection };
    using Dir = std::size_t;
    using Data = std::size_t;
    static constexpr Dir kRoot = 0;

    explicit PeBuilder(Bits bits = Bits::k32);

    // The usual three levels; directories are shared between calls with equal keys.
    Data resource(const ResourceKey& type, const ResourceKey& name, std::uint16_t language,
                  std::vector<std::uint8_t> bytes, Placement where = Placement::kResourceSection);

    // The tree itself. Named entries are stored before numbered ones, each
    // kind in the order added.
    Dir directory();                                    // a new directory, not linked yet
    Dir subdirectory(Dir parent, const ResourceKey& key);
    // The first directory linked under parent with this key, linked anew when there is none.
    Dir directory_of(Dir parent, const ResourceKey& key);
    void link(Dir parent, const ResourceKey& key, Dir child);  // any directory: cycles, sharing
    Data data(Dir parent, const ResourceKey& key, std::vector<std::uint8_t> bytes,
              Placement where = Placement::kResourceSection);
    void link_data(Dir parent, const ResourceKey& key, Data data);  // a second entry to the same data

    // Malformations.
    void claim_counts(Dir dir, std::uint16_t named, std::uint16_t ids);
    void claim_data(Data data, std::optional<std::uint32_t> rva, std::optional<std::uint32_t> size);
    // An entry with raw name and offset fields (offsets relative to the resource base).
    void raw_entry(Dir parent, std::uint32_t name_field, std::uint32_t offset_field);

    struct Image {
        std::vector<std::uint8_t> bytes;
        std::uint32_t pe_offset = 0;                  // of the "PE\0\0" signature
        std::uint32_t resource_offset = 0;            // the resource base: the root directory
        std::uint32_t resource_rva = 0;
        std::vector<std::uint32_t> directory_offsets;   // by Dir, file offsets
        std::vector<std::uint32_t> data_entry_offsets;  // by Data
        std::vector<std::uint32_t> data_offsets;        // by Data: where its bytes are
    };
    Image build() const;
    std::vector<std::uint8_t> bytes() const { return build().bytes; }

private:
    struct ToDir {
        Dir dir;
    };
    struct ToData {
        Data data;
    };
    struct ToRaw {
        std::uint32_t offset_field;
    };
    struct Entry {
        std::optional<ResourceKey> key;  // empty: the raw name field
        std::uint32_t raw_name = 0;
        std::variant<ToDir, ToData, ToRaw> target;
        bool named() const { return key ? key->named : (raw_name & 0x80000000u) != 0; }
    };
    struct Directory {
        std::vector<Entry> entries;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> claimed_counts;
    };
    struct Resource {
        std::vector<std::uint8_t> bytes;
        Placement where;
        std::optional<std::uint32_t> claimed_rva, claimed_size;
    };

    void add(Dir parent, Entry entry);

    Bits bits_;
    std::vector<Directory> dirs_;
    std::vector<Resource> resources_;
};

}  // namespace testkit
