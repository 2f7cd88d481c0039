#include "data/pe_resources.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "data/byte_order.h"

namespace qb {
namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::string_view kQbObjects = "QBOBJECTS";
// Resource trees have three levels (type, name, language); anything far
// deeper is a loop the visited set has not yet closed, or garbage.
constexpr unsigned kMaxDepth = 32;

// Little-endian reads in which a field not wholly inside the input reads as 0.
class Image {
public:
    explicit Image(ByteView bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }
    bool holds(std::uint64_t at, std::uint64_t n) const { return at <= size() && n <= size() - at; }
    std::uint16_t u16(std::uint64_t at) const {
        if (!holds(at, 2)) return 0;
        return load_le16(bytes_.data() + at);
    }
    std::uint32_t u32(std::uint64_t at) const {
        if (!holds(at, 4)) return 0;
        return load_le32(bytes_.data() + at);
    }
    Bytes copy(std::uint64_t at, std::uint64_t n) const {
        return Bytes(bytes_.begin() + std::ptrdiff_t(at), bytes_.begin() + std::ptrdiff_t(at + n));
    }

private:
    ByteView bytes_;
};

// Maps an RVA to a file offset through the first section, in table order,
// whose range [virtual address, virtual address + max(virtual size, raw
// size)) holds it. The table may hold tens of thousands of overlapping
// sections, so the ranges are resolved once into disjoint spans, each with
// the section that wins there, and a look-up is a binary search.
class SectionMap {
public:
    SectionMap(const Image& image, std::uint64_t table, std::uint32_t count) {
        std::vector<Section> sections;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = table + std::uint64_t(i) * kSectionHeaderSize;
            if (at >= image.size()) break;  // the rest read as zeros: empty ranges
            const std::uint32_t virtual_size = image.u32(at + 8), va = image.u32(at + 12);
            const std::uint32_t raw_size = image.u32(at + 16), raw = image.u32(at + 20);
            const std::uint64_t end = std::uint64_t(va) + std::max(virtual_size, raw_size);
            if (end > va) sections.push_back({va, end, raw, i});
        }
        resolve(sections);
    }

    std::optional<std::uint64_t> offset_of(std::uint32_t rva) const {
        auto it = std::upper_bound(spans_.begin(), spans_.end(), rva,
                                   [](std::uint64_t r, const Span& s) { return r < s.start; });
        if (it == spans_.begin()) return std::nullopt;
        --it;
        if (rva >= it->end) return std::nullopt;
        return std::uint64_t(rva) - it->va + it->raw;
    }

private:
    struct Section {
        std::uint32_t va;
        std::uint64_t end;
        std::uint32_t raw;
        std::uint32_t index;
    };
    struct Span {
        std::uint64_t start, end;
        std::uint32_t va, raw;
    };

    // A sweep over the range boundaries, keeping the sections that cover the
    // current point ordered by table index.
    void resolve(const std::vector<Section>& sections) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> starts, ends;  // (point, section)
        for (std::uint32_t k = 0; k < sections.size(); ++k) {
            starts.emplace_back(sections[k].va, k);
            ends.emplace_back(sections[k].end, k);
        }
        std::sort(starts.begin(), starts.end());
        std::sort(ends.begin(), ends.end());
        std::set<std::pair<std::uint32_t, std::uint32_t>> covering;  // (table index, section)
        std::size_t s = 0, e = 0;
        while (s < starts.size() || e < ends.size()) {
            const std::uint64_t point = std::min(s < starts.size() ? starts[s].first : UINT64_MAX,
                                                 e < ends.size() ? ends[e].first : UINT64_MAX);
            for (; e < ends.size() && ends[e].first == point; ++e)
                covering.erase({sections[ends[e].second].index, ends[e].second});
            for (; s < starts.size() && starts[s].first == point; ++s)
                covering.insert({sections[starts[s].second].index, starts[s].second});
            if (covering.empty()) continue;
            const std::uint64_t next = std::min(s < starts.size() ? starts[s].first : UINT64_MAX,
                                                e < ends.size() ? ends[e].first : UINT64_MAX);
            const Section& winner = sections[covering.begin()->second];
            spans_.push_back({point, next, winner.va, winner.raw});
        }
    }

    std::vector<Span> spans_;  // disjoint, by start
};

class Walker {
public:
    Walker(const Image& image, const SectionMap& sections, std::uint64_t base)
        : image_(image), sections_(sections), base_(base),
          // A well-formed tree stores each entry and each resource's bytes
          // once, so it never needs more than these; a malformed one that
          // shares or overlaps its parts stops here.
          entries_left_(image.size() / kEntrySize), bytes_left_(image.size()) {}

    std::vector<Bytes> run() {
        walk(base_, false, 0);
        return std::move(found_);
    }

private:
    // At the root, each entry's match is its own name; below, every entry
    // inherits the match of the root entry above it.
    void walk(std::uint64_t directory, bool inherited, unsigned depth) {
        // Each directory is walked once: a cycle or a shared subdirectory
        // ends here.
        if (!visited_.insert(directory).second) return;
        const std::uint32_t count = std::uint32_t(image_.u16(directory + 12)) + image_.u16(directory + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = directory + kDirectoryHeaderSize + std::uint64_t(i) * kEntrySize;
            if (!image_.holds(entry, kEntrySize) || entries_left_ == 0) return;
            --entries_left_;
            const std::uint32_t name = image_.u32(entry), offset = image_.u32(entry + 4);
            const bool match = depth == 0 ? is_qbobjects(name) : inherited;
            // Nothing below an entry that does not match can be taken.
            if (!match) continue;
            if ((offset & kHighBit) == 0) {
                take(base_ + offset);
                continue;
            }
            if (depth + 1 < kMaxDepth) walk(base_ + (offset & ~kHighBit), match, depth + 1);
        }
    }

    // A name is taken as the low byte of each UTF-16 unit.
    bool is_qbobjects(std::uint32_t name_field) const {
        if ((name_field & kHighBit) == 0) return false;
        const std::uint64_t at = base_ + (name_field & ~kHighBit);
        if (image_.u16(at) != kQbObjects.size()) return false;
        for (std::size_t k = 0; k < kQbObjects.size(); ++k) {
            if ((image_.u16(at + 2 + 2 * k) & 0xFF) != std::uint8_t(kQbObjects[k])) return false;
        }
        return true;
    }

    void take(std::uint64_t data_entry) {
        if (!taken_.insert(data_entry).second) return;  // reached twice: one resource
        const std::uint32_t rva = image_.u32(data_entry), size = image_.u32(data_entry + 4);
        const auto offset = sections_.offset_of(rva);
        if (!offset || *offset == 0 || !image_.holds(*offset, size)) return;
        if (size > bytes_left_) return;
        bytes_left_ -= size;
        found_.push_back(image_.copy(*offset, size));
    }

    const Image& image_;
    const SectionMap& sections_;
    const std::uint64_t base_;
    std::uint64_t entries_left_;
    std::uint64_t bytes_left_;
    std::unordered_set<std::uint64_t> visited_;
    std::unordered_set<std::uint64_t> taken_;
    std::vector<Bytes> found_;
};

}  // namespace

std::vector<Bytes> pe_qbobjects_resources(ByteView bytes) {
    const Image image(bytes);
    if (image.size() <= 63 || bytes[0] != 0x4D || bytes[1] != 0x5A) return {};
    const std::uint64_t pe = image.u32(60);
    if (image.u32(pe) != kPeSignature) return {};

    const std::uint16_t section_count = image.u16(pe + 6);
    const std::uint16_t optional_size = image.u16(pe + 20);
    // The resource table is the third data directory, whose place depends on
    // the optional header's layout: PE32+ (64-bit) has 16 more bytes before it.
    const bool pe32_plus = image.u16(pe + 24) == kPe32PlusMagic;
    const std::uint32_t resource_rva = image.u32(pe + (pe32_plus ? 152 : 136));
    if (section_count == 0 || resource_rva == 0) return {};

    const SectionMap sections(image, pe + 24 + optional_size, section_count);
    const auto base = sections.offset_of(resource_rva);
    if (!base || *base == 0) return {};
    return Walker(image, sections, *base).run();
}

}  // namespace qb
