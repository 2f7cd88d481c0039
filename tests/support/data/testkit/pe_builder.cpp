/*
 * Collects directories, entries and resource bytes in lists addressed by index, and turns them
 * into a PE image only when build runs. build first gives each table, name and data block an
 * offset, then fixes the sections' addresses, then writes the tree fields that refer to those
 * places, and last the headers. Because links are plain indexes, a directory can be linked before
 * it is filled, from several parents or from its own descendant. Claimed values replace only what
 * is stored, not where things lie. build leaves the builder unchanged, so it can be called again
 * after more is added.
 */
#include "testkit/pe_builder.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <stdexcept>

namespace testkit {
namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kDosHeaderSize = 64;  // the PE signature follows at once
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionHeaderSize = 40;

// Rounds v up to a multiple of to: align(513, 512) is 1024, while 512 and 0 stay as they are.
std::uint32_t align(std::uint32_t v, std::uint32_t to) { return (v + to - 1) / to * to; }

// A byte buffer written at given positions, growing as needed.
struct Buffer {
    std::vector<std::uint8_t> bytes;

    void put(std::uint32_t at, const void* data, std::size_t n) {
        // The gap up to a later position is filled with zeros, so a field that build never writes
        // reads as zero. Writes may come in any order, and a write inside the buffer leaves its
        // size alone.
        if (bytes.size() < at + n) bytes.resize(at + n);
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (n) std::memcpy(bytes.data() + at, data, n);
    }
    void u8(std::uint32_t at, std::uint8_t v) { put(at, &v, 1); }
    // The integer writers store the low byte first whatever the host's byte order, as PE files
    // need.
    void u16(std::uint32_t at, std::uint16_t v) {
        const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        put(at, b, 2);
    }
    void u32(std::uint32_t at, std::uint32_t v) {
        u16(at, std::uint16_t(v));
        u16(at + 2, std::uint16_t(v >> 16));
    }
    void u64(std::uint32_t at, std::uint64_t v) {
        u32(at, std::uint32_t(v));
        u32(at + 4, std::uint32_t(v >> 32));
    }
};

}  // namespace

// The list starts with one directory, so index 0 (kRoot) exists before any call.
PeBuilder::PeBuilder(Bits bits) : bits_(bits), dirs_(1) {}

PeBuilder::Dir PeBuilder::directory() {
    dirs_.emplace_back();
    return dirs_.size() - 1;
}

// Only the parent is checked here. A child or data index is looked up in build, whose at() calls
// throw when it names nothing.
void PeBuilder::add(Dir parent, Entry entry) {
    if (parent >= dirs_.size()) throw std::out_of_range("PeBuilder: no such directory");
    dirs_[parent].entries.push_back(std::move(entry));
}

PeBuilder::Dir PeBuilder::subdirectory(Dir parent, const ResourceKey& key) {
    const Dir child = directory();
    link(parent, key, child);
    return child;
}

void PeBuilder::link(Dir parent, const ResourceKey& key, Dir child) { add(parent, {key, 0, ToDir{child}}); }

PeBuilder::Data PeBuilder::data(Dir parent, const ResourceKey& key, std::vector<std::uint8_t> bytes,
                                Placement where) {
    resources_.push_back({std::move(bytes), where, std::nullopt, std::nullopt});
    link_data(parent, key, resources_.size() - 1);
    return resources_.size() - 1;
}

void PeBuilder::link_data(Dir parent, const ResourceKey& key, Data data) { add(parent, {key, 0, ToData{data}}); }

// With no key, the high bit of name_field decides whether the entry is counted and sorted as
// named.
void PeBuilder::raw_entry(Dir parent, std::uint32_t name_field, std::uint32_t offset_field) {
    add(parent, {std::nullopt, name_field, ToRaw{offset_field}});
}

// Only the two counts in the directory's header change; its entries are still laid out and written
// in full.
void PeBuilder::claim_counts(Dir dir, std::uint16_t named, std::uint16_t ids) {
    dirs_.at(dir).claimed_counts = {named, ids};
}

// Each call replaces both claims, so passing nullopt brings back the computed value.
void PeBuilder::claim_data(Data data, std::optional<std::uint32_t> rva, std::optional<std::uint32_t> size) {
    auto& r = resources_.at(data);
    r.claimed_rva = rva;
    r.claimed_size = size;
}

PeBuilder::Dir PeBuilder::directory_of(Dir parent, const ResourceKey& key) {
    for (const auto& e : dirs_[parent].entries) {
        const auto* to = std::get_if<ToDir>(&e.target);
        // Entries without a key and entries that lead to data never match. Number and name are
        // both compared, so the number 1 and the name "1" stay different keys.
        if (to && e.key && e.key->named == key.named && e.key->name == key.name && e.key->id == key.id)
            return to->dir;
    }
    return subdirectory(parent, key);
}

PeBuilder::Data PeBuilder::resource(const ResourceKey& type, const ResourceKey& name, std::uint16_t language,
                                    std::vector<std::uint8_t> bytes, Placement where) {
    // Only the directories are looked up. A second call with the same type, name and language adds
    // another entry beside the first.
    const Dir name_dir = directory_of(directory_of(kRoot, type), name);
    return data(name_dir, language, std::move(bytes), where);
}

PeBuilder::Image PeBuilder::build() const {
    const bool wide = bits_ == Bits::k64;
    const bool other_section = [&] {
        for (const auto& r : resources_)
            if (r.where == Placement::kOtherSection) return true;
        return false;
    }();
    const std::uint32_t section_count = other_section ? 2 : 1;
    // The fixed fields plus 16 data directories of 8 bytes each: 112 + 128 = 240 for PE32+, 96 +
    // 128 = 224 for PE32.
    const std::uint32_t optional_size = wide ? 240 : 224;
    const std::uint32_t pe = kDosHeaderSize;
    // The 24 bytes are the 4-byte signature and the 20-byte file header. For PE32 the table starts
    // at 64 + 24 + 224 = 312.
    const std::uint32_t section_table = pe + 24 + optional_size;
    const std::uint32_t headers_size = align(section_table + section_count * kSectionHeaderSize, kFileAlignment);

    // Lay out the resource section: directories, data entries, names, data.
    Image image;
    std::uint32_t at = 0;
    std::vector<std::uint32_t> dir_at;  // relative to the resource base
    for (const auto& d : dirs_) {
        dir_at.push_back(at);
        // A directory takes a 16-byte header and 8 bytes per entry. With one resource under three
        // numbered levels, the directories lie at 0, 24 and 48, the data entry at 72 and the data
        // at 88.
        at += 16 + 8 * std::uint32_t(d.entries.size());
    }
    std::vector<std::uint32_t> entry_at;
    for (std::size_t k = 0; k < resources_.size(); ++k) {
        entry_at.push_back(at);
        at += 16;
    }
    Buffer rsrc;
    std::vector<std::vector<std::uint32_t>> name_at(dirs_.size());
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
        for (const auto& e : dirs_[d].entries) {
            // Unnamed entries get a position too, which goes unused; it keeps name_at[d] in step
            // with the directory's entries, so the same k indexes both.
            name_at[d].push_back(at);
            if (!e.key || !e.key->named) continue;
            // A name is stored as its length in UTF-16 units and then the units, with no
            // terminator: "ABC" takes 2 + 6 = 8 bytes.
            rsrc.u16(at, std::uint16_t(e.key->name.size()));
            for (std::size_t k = 0; k < e.key->name.size(); ++k)
                rsrc.u16(at + 2 + 2 * std::uint32_t(k), std::uint8_t(e.key->name[k]));
            at = align(at + 2 + 2 * std::uint32_t(e.key->name.size()), 2);
        }
    }
    Buffer rdata;
    std::vector<std::uint32_t> data_at;  // within its own section
    for (const auto& r : resources_) {
        Buffer& section = r.where == Placement::kOtherSection ? rdata : rsrc;
        // rdata holds nothing but data, so its size marks the next free place. rsrc needs the
        // separate counter, because its tables are not written yet and the buffer may still be
        // shorter than the space set aside for them.
        const std::uint32_t place =
            align(r.where == Placement::kOtherSection ? std::uint32_t(rdata.bytes.size()) : at, 8);
        section.put(place, r.bytes.data(), r.bytes.size());
        if (r.where == Placement::kResourceSection) at = place + std::uint32_t(r.bytes.size());
        data_at.push_back(place);
    }
    // With no names and no data here, nothing has reached the buffer yet. It must have its final
    // size before add_section reads it; the tree fields written later then fall inside it.
    if (rsrc.bytes.size() < at) rsrc.bytes.resize(at);

    // Sections: .rdata (when used) first, then .rsrc.
    struct Section {
        const char* name;
        // A pointer rather than a copy, so the tree fields written into rsrc after this still
        // reach the file.
        const Buffer* contents;
        std::uint32_t va, raw, size;
    };
    std::vector<Section> sections;
    std::uint32_t va = kSectionAlignment, raw = headers_size;
    const auto add_section = [&](const char* name, const Buffer& contents) {
        // At least one byte, so that an empty section still takes up address space and the next
        // one gets an address of its own.
        const auto size = std::uint32_t(std::max<std::size_t>(contents.bytes.size(), 1));
        sections.push_back({name, &contents, va, raw, size});
        // Memory and file positions advance by different alignments: a 600-byte section moves va
        // by 0x1000 but raw by 0x400.
        va = align(va + size, kSectionAlignment);
        raw += align(size, kFileAlignment);
    };
    if (other_section) add_section(".rdata", rdata);
    add_section(".rsrc", rsrc);
    // Taken only after the last section is added, since another push_back could move the vector's
    // elements and leave these dangling.
    const Section& rsrc_section = sections.back();
    const Section* rdata_section = other_section ? &sections.front() : nullptr;

    // The tree's fields, now that every place is known.
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
        const auto& dir = dirs_[d];
        std::uint16_t named = 0, ids = 0;
        for (const auto& e : dir.entries) (e.named() ? named : ids)++;
        if (dir.claimed_counts) std::tie(named, ids) = *dir.claimed_counts;
        rsrc.u16(dir_at[d] + 12, named);
        rsrc.u16(dir_at[d] + 14, ids);
        // Named entries first, as the format orders them.
        std::uint32_t slot = dir_at[d] + 16;
        // Two passes put named entries first and keep the order of adding within each kind. k
        // stays the entry's original index, which name_at needs.
        for (bool want_named : {true, false}) {
            for (std::size_t k = 0; k < dir.entries.size(); ++k) {
                const Entry& e = dir.entries[k];
                if (e.named() != want_named) continue;
                // The high bit marks an offset to a name string: a name at 0x40 becomes
                // 0x80000040. A number is stored as it is.
                const std::uint32_t name_field =
                    !e.key ? e.raw_name : e.key->named ? kHighBit | name_at[d][k] : e.key->id;
                std::uint32_t offset_field = 0;
                // Here the high bit marks a subdirectory, and a data entry's offset goes without
                // it. Links to the same directory all store the same offset, which is how sharing
                // and cycles arise.
                if (const auto* to = std::get_if<ToDir>(&e.target)) offset_field = kHighBit | dir_at.at(to->dir);
                if (const auto* to = std::get_if<ToData>(&e.target)) offset_field = entry_at.at(to->data);
                if (const auto* to = std::get_if<ToRaw>(&e.target)) offset_field = to->offset_field;
                rsrc.u32(slot, name_field);
                rsrc.u32(slot + 4, offset_field);
                slot += 8;
            }
        }
    }
    for (std::size_t k = 0; k < resources_.size(); ++k) {
        const auto& r = resources_[k];
        // rdata_section is not null here: a single resource placed in the other section is enough
        // to create it.
        const Section& home = r.where == Placement::kOtherSection ? *rdata_section : rsrc_section;
        // A data entry holds an address in the loaded image, unlike the tree's offsets, which
        // count from the resource base. In the three-level example, data at 88 (0x58) with .rsrc
        // at 0x1000 gets RVA 0x1058.
        rsrc.u32(entry_at[k], r.claimed_rva.value_or(home.va + data_at[k]));
        rsrc.u32(entry_at[k] + 4, r.claimed_size.value_or(std::uint32_t(r.bytes.size())));
        image.data_entry_offsets.push_back(rsrc_section.raw + entry_at[k]);
        // The real position even when the RVA or size is a claimed one, so a test can still find
        // the bytes: 0x200 + 0x58 = 0x258 in that example.
        image.data_offsets.push_back(home.raw + data_at[k]);
    }
    for (std::uint32_t d : dir_at) image.directory_offsets.push_back(rsrc_section.raw + d);

    // Headers.
    Buffer file;
    file.u8(0, 'M');
    file.u8(1, 'Z');
    // The DOS header's field at 60 tells the loader where the PE signature starts.
    file.u32(60, pe);
    file.u32(pe, 0x4550);
    file.u16(pe + 4, wide ? 0x8664 : 0x14C);  // x86-64 or i386
    file.u16(pe + 6, std::uint16_t(section_count));
    file.u16(pe + 20, std::uint16_t(optional_size));
    file.u16(pe + 22, wide ? 0x2022 : 0x2102);  // executable image, DLL; large-address-aware or 32-bit
    const std::uint32_t opt = pe + 24;
    std::uint32_t initialized = 0;
    for (const auto& s : sections) initialized += align(s.size, kFileAlignment);
    file.u16(opt, wide ? 0x20B : 0x10B);
    file.u8(opt + 2, 14);  // linker version
    file.u32(opt + 8, initialized);
    file.u32(opt + 20, kSectionAlignment);  // base of code
    // PE32+ has no base-of-data field and uses its 4 bytes for a wider image base, so both forms
    // line up again at opt + 32.
    if (wide) {
        file.u64(opt + 24, 0x180000000ull);
    } else {
        file.u32(opt + 24, kSectionAlignment);  // base of data
        file.u32(opt + 28, 0x10000000u);
    }
    file.u32(opt + 32, kSectionAlignment);
    file.u32(opt + 36, kFileAlignment);
    file.u16(opt + 40, 6);  // operating-system version 6.0
    file.u16(opt + 48, 6);  // subsystem version 6.0
    // add_section left va at the aligned end of the last section, which is the size this field
    // needs.
    file.u32(opt + 56, va);  // size of image
    file.u32(opt + 60, headers_size);
    file.u16(opt + 68, 2);  // Windows GUI
    file.u16(opt + 70, wide ? 0x0160 : 0x0140);  // ASLR, NX (and high-entropy ASLR)
    const std::uint32_t sizes = opt + 72;        // stack and heap, reserve and commit
    const std::uint64_t size_values[] = {0x100000, 0x1000, 0x100000, 0x1000};
    for (std::uint32_t k = 0; k < 4; ++k) {
        if (wide)
            file.u64(sizes + 8 * k, size_values[k]);
        else
            file.u32(sizes + 4 * k, std::uint32_t(size_values[k]));
    }
    const std::uint32_t directories = wide ? opt + 112 : opt + 96;
    file.u32(directories - 4, 16);  // number of data directories
    // Index 2 is the resource directory; the other 15 slots stay zero, meaning absent.
    file.u32(directories + 2 * 8, rsrc_section.va);
    file.u32(directories + 2 * 8 + 4, std::uint32_t(rsrc.bytes.size()));
    for (std::uint32_t k = 0; k < sections.size(); ++k) {
        const Section& s = sections[k];
        const std::uint32_t h = section_table + k * kSectionHeaderSize;
        // The name field is 8 bytes wide and padded with zeros, which the buffer's growth
        // supplies, so no terminator is copied.
        file.put(h, s.name, std::strlen(s.name));
        file.u32(h + 8, s.size);
        file.u32(h + 12, s.va);
        file.u32(h + 16, align(s.size, kFileAlignment));
        file.u32(h + 20, s.raw);
        file.u32(h + 36, 0x40000040u);  // initialized data, readable
        file.put(s.raw, s.contents->bytes.data(), s.contents->bytes.size());
    }
    // Pads the last section to its full aligned size, which its header has already stated as
    // present in the file.
    file.bytes.resize(raw);

    image.bytes = std::move(file.bytes);
    image.pe_offset = pe;
    image.resource_offset = rsrc_section.raw;
    image.resource_rva = rsrc_section.va;
    return image;
}

}  // namespace testkit
