/*
 * Serialises Indeo 4 and 5 frames from a plain description, and makes random frame sequences and
 * flat pictures for tests. frame() sets up a description with its tile layout, the caller fills in
 * macroblocks and blocks, and write() turns it into bits: picture head, then three bands, each
 * with its tiles, macroblock data and coefficients. Codebooks and run/value maps come from the
 * shared tables, so the writer's symbols follow the same tables. The description must agree with
 * itself, since the macroblock count, coded block pattern and block lists are written as they
 * stand.
 */
#include "testkit/indeo_writer.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "assets/video/tables.h"

namespace testkit::indeo {

// Bits fill each byte from the lowest up, and the buffer grows when a bit needs a new byte:
// bits(5, 3) on an empty writer gives 0x05. Widths over 32 write zeros for the extra bits, which
// also avoids an oversized shift.
void BitWriter::bits(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
        if ((pos_ >> 3) >= out_.size()) out_.push_back(0);
        if (i < 32 && (value >> i & 1)) out_[pos_ >> 3] |= std::uint8_t(1 << (pos_ & 7));
        ++pos_;
    }
}

void BitWriter::align() { pad_to((pos_ + 7) & ~std::uint64_t(7)); }

void BitWriter::pad_to(std::uint64_t position) {
    while (pos_ < position) bits(0, 1);
}

// Overwrites bits already written, without moving the write position; the range must lie inside
// the buffer.
void BitWriter::patch(std::uint64_t position, std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
        const std::uint64_t p = position + i;
        out_[p >> 3] = std::uint8_t((out_[p >> 3] & ~(1 << (p & 7))) | (value >> i & 1) << (p & 7));
    }
}

void BitWriter::truncate(std::uint64_t position) {
    pos_ = position;
    out_.resize((position + 7) >> 3);
    // bits() can set a bit but not clear one, so leftovers above the cut must be zeroed before
    // writing goes on.
    if (position & 7) out_.back() &= std::uint8_t((1 << (position & 7)) - 1);
}

namespace {

// A codebook in rows: row r has xbits[r] extra bits and covers the symbols from offs[r] up to, but
// not including, offs[r + 1].
struct Book {
    int rows = 0;
    std::uint8_t xbits[16] = {};
    int offs[17] = {};
};

Book make_book(const Codebook& c, const oi_huff_desc* table) {
    Book b;
    if (c.custom.empty()) {
        b.rows = table[c.selector].num_rows;
        std::memcpy(b.xbits, table[c.selector].xbits, 16);
    } else {
        b.rows = int(c.custom.size());
        for (int i = 0; i < b.rows; ++i) b.xbits[i] = c.custom[i];
    }
    // Running sum of the row sizes; unused rows add nothing. Row widths 1 and 2 give offsets 0, 2,
    // 6, so row 0 holds symbols 0 and 1 and row 1 holds 2 to 5.
    for (int i = 0; i < 16; ++i) b.offs[i + 1] = b.offs[i] + (i < b.rows ? 1 << b.xbits[i] : 0);
    return b;
}

// Writes the row number as that many 1 bits, then the place inside the row. With row widths 1 and
// 2, symbol 4 is in row 1 at place 2 and becomes 1, 1, 0.
void write_symbol(BitWriter& w, const Book& b, int s) {
    int row = 0;
    while (row < b.rows - 1 && s >= b.offs[row + 1]) ++row;
    if (s < b.offs[row] || s >= b.offs[row + 1]) throw std::invalid_argument("indeo writer: symbol " + std::to_string(s) + " not in codebook");
    for (int i = 0; i < row; ++i) w.bit(true);
    // The last row needs no closing 0, because no longer prefix exists. A book of one row without
    // extra bits is the exception: its symbol would otherwise take no bits at all.
    if (row < b.rows - 1 || (b.rows == 1 && b.xbits[0] == 0)) w.bit(false);
    const int value = s - b.offs[row];
    // Highest bit first, the reverse of BitWriter::bits.
    for (int i = b.xbits[row] - 1; i >= 0; --i) w.bit(value >> i & 1);
}

// Folds signed values into symbols from 0 up: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
void write_signed(BitWriter& w, const Book& b, int v) { write_symbol(w, b, v > 0 ? 2 * v - 1 : -2 * v); }

void write_desc(BitWriter& w, const Codebook& c) {
    // Selector 7 announces custom rows, so it cannot name a table entry. The row count and each
    // row width have four bits, which limits a custom book to 15 rows.
    w.bits(std::uint32_t(c.custom.empty() ? c.selector : 7), 3);
    if (c.custom.empty()) {
        if (c.selector == 7) throw std::invalid_argument("indeo writer: selector 7 needs custom rows");
        return;
    }
    w.bits(std::uint32_t(c.custom.size()), 4);
    for (std::uint8_t x : c.custom) w.bits(x, 4);
}

// What the band and tile writers share for one frame. It refers to the frame without copying it;
// frame_blk_book serves Indeo 4 bands that have no codebook of their own.
struct Context {
    const Frame& f;
    Book mb_book;
    Book frame_blk_book;
};

// Writes the heads of a tile's macroblocks, ahead of all their coefficients. Which fields appear
// depends on the frame, the band and the macroblock, and a reader has to repeat the same tests, so
// a changed condition here shifts every later bit.
void write_mb_info(BitWriter& w, const Context& c, const Band& band, const Tile& tile, int plane, int blocks) {
    const bool first_luma = plane == 0;
    int pred_x = 0, pred_y = 0;
    // Vectors are stored as differences from the previous one in the tile, vertical part first.
    // (3, 1) followed by (5, 1) writes 1, 3 and then 0, 2. The prediction starts at zero in each
    // tile and is left alone by macroblocks without vectors.
    auto delta = [&](int tx, int ty) {
        write_signed(w, c.mb_book, ty - pred_y);
        write_signed(w, c.mb_book, tx - pred_x);
        pred_x = tx;
        pred_y = ty;
    };
    for (const Macroblock& mb : tile.mbs) {
        w.bit(mb.empty);
        if (mb.empty) {
            // With in_q set, even an empty luma macroblock carries its quantiser delta.
            if (first_luma && c.f.in_q) write_signed(w, c.mb_book, mb.q_delta);
            continue;
        }
        if (c.f.indeo4) {
            // Frame type 3 allows macroblock types 0 to 3 and needs two bits; the other types
            // above 1 need one. A band that inherits vectors inherits the type too, so neither is
            // written.
            if (!band.inherit_mv && c.f.frame_type > 1) w.bits(std::uint32_t(mb.type), c.f.frame_type == 3 ? 2 : 1);
            w.bits(std::uint32_t(mb.cbp), blocks);
            if (!band.inherit_qdelta && (mb.cbp || (first_luma && c.f.in_q))) write_signed(w, c.mb_book, mb.q_delta);
            if (mb.type == 0 || band.inherit_mv) continue;
            // Backward vectors are stored negated. They share the predictor with forward ones, so
            // type 3 codes its backward vector relative to the forward vector just written.
            if (mb.type == 2) {
                delta(-mb.bmv_x, -mb.bmv_y);
            } else {
                delta(mb.mv_x, mb.mv_y);
                if (mb.type == 3) delta(-mb.bmv_x, -mb.bmv_y);
            }
        } else {
            // Indeo 5 has a single type bit: 0 has no vector, 1 has one forward vector.
            if (!band.inherit_mv && c.f.frame_type != 0) w.bits(std::uint32_t(mb.type), 1);
            w.bits(std::uint32_t(mb.cbp), blocks);
            if (band.qdelta_present && !band.inherit_qdelta && (mb.cbp || (first_luma && c.f.in_q)))
                write_signed(w, c.mb_book, mb.q_delta);
            if (mb.type == 0 || band.inherit_mv) continue;
            delta(mb.mv_x, mb.mv_y);
        }
    }
    w.align();
}

// Writes one block as run/value symbols ended by the end-of-block symbol. Coefficients must come
// in rising scan position, since a run is the distance from the previous one. Starting at -1 makes
// position 0 a run of 1; positions 0 and 5 give runs 1 and 5.
void write_block(BitWriter& w, const Book& book, const oi_rvmap& map, const Block& block) {
    int pos = -1;
    for (const auto& [at, value] : block.coeffs) {
        const int run = at - pos;
        pos = at;
        int symbol = -1;
        // The end and escape symbols are left out of the search because their table entries are
        // not run/value pairs. force_escape skips the search, so even pairs the map holds take the
        // long form.
        for (int s = 0; s < 256 && !block.force_escape; ++s) {
            if (s == map.eob_sym || s == map.esc_sym) continue;
            if (map.runtab[s] == run && map.valtab[s] == value) {
                symbol = s;
                break;
            }
        }
        if (symbol >= 0) {
            write_symbol(w, book, symbol);
            continue;
        }
        // The escape form is the run less one, then the folded value in two parts, low six bits
        // first: -50 folds to 100 and is written as 36 and 1.
        const int v = value > 0 ? 2 * value - 1 : -2 * value;
        write_symbol(w, book, map.esc_sym);
        write_symbol(w, book, run - 1);
        write_symbol(w, book, v & 63);
        write_symbol(w, book, v >> 6);
    }
    write_symbol(w, book, map.eob_sym);
}

void write_tiles(BitWriter& w, const Context& c, const Band& band, int plane, int blk_size, int mb_size) {
    oi_rvmap map;
    // A copy, because the corrections below rearrange it and the shared table must stay as it is.
    std::memcpy(&map, &oi_rvmap_tabs[band.rvmap_sel], sizeof map);
    for (const auto& [a, b] : band.corrections) {
        std::swap(map.runtab[a], map.runtab[b]);
        std::swap(map.valtab[a], map.valtab[b]);
        // The XOR turns a into b and b into a, so the special symbols move along with the swapped
        // entries. Corrections apply in order, and a pair of equal indices changes nothing.
        if (map.eob_sym == a || map.eob_sym == b) map.eob_sym ^= a ^ b;
        if (map.esc_sym == a || map.esc_sym == b) map.esc_sym ^= a ^ b;
    }
    const Book book = band.codebook ? make_book(*band.codebook, oi_blk_huff_desc)
                                    : (c.f.indeo4 ? c.frame_blk_book : make_book({}, oi_blk_huff_desc));
    const int blocks = blk_size != mb_size ? 4 : 1;
    for (const Tile& tile : band.tiles) {
        const std::uint64_t start = w.position();
        w.bit(tile.empty);
        // An empty tile is one bit with no alignment, so the next tile begins at the very next
        // bit.
        if (tile.empty) continue;
        // The size comes before the data it measures, so the tile is written with a zero size and
        // patched afterwards. Pass 0 tries the 8-bit size; from 255 bytes up, pass 1 rewrites the
        // tile with the marker 255 and a 24-bit size, which also makes the head longer.
        for (int wide = 0; wide < 2; ++wide) {
            // Keeps the empty flag and drops whatever pass 0 wrote after it.
            w.truncate(start + 1);
            w.bit(true);
            const std::uint64_t size_at = w.position();
            w.bits(wide ? 255 : 0, 8);
            if (wide) w.bits(0, 24);
            w.align();
            write_mb_info(w, c, band, tile, plane, blocks);
            for (const Macroblock& mb : tile.mbs)
                for (const Block& block : mb.blocks) write_block(w, book, map, block);
            // Bytes from the tile's first bit, head included, rounded up: 82 bits give 11. An
            // explicit data_size replaces the count and also rules out the second pass, so the
            // short field then takes its low eight bits.
            const std::uint32_t size = tile.data_size.value_or(std::uint32_t((w.position() - start + 7) / 8));
            if (!wide && size >= 255 && !tile.data_size) continue;
            if (wide) {
                w.patch(size_at + 8, size, 24);
            } else {
                w.patch(size_at, size, 8);
            }
            // Fills up to the end the size promises, counted from the tile's own start, which need
            // not be on a byte boundary.
            w.pad_to(start + std::uint64_t(size) * 8);
            break;
        }
    }
    w.align();
}

void write_ivi4_band(BitWriter& w, const Context& c, const Band& band, int plane) {
    w.bits(std::uint32_t(plane), 2);
    w.bits(0, 4);
    w.bit(band.empty);
    if (band.empty) return w.align();
    w.bit(false);
    w.bits(std::uint32_t(band.halfpel), 2);
    w.bit(false);
    w.bits(std::uint32_t(band.size_index), 2);
    w.bit(band.inherit_mv);
    w.bit(band.inherit_qdelta);
    w.bits(std::uint32_t(band.glob_quant), 5);
    w.bit(band.keep_transform);
    // Frame type 0 carries the transform fields even when keep_transform is set.
    if (!band.keep_transform || c.f.frame_type == 0) {
        w.bits(std::uint32_t(band.transform_id), 5);
        w.bits(std::uint32_t(band.scan_index), 4);
        w.bits(std::uint32_t(band.quant_mat), 5);
    }
    w.bit(band.codebook.has_value());
    if (band.codebook) write_desc(w, *band.codebook);
    // Selector 8 does not fit in three bits; it is expressed by a 0 flag and no selector.
    w.bit(band.rvmap_sel != 8);
    if (band.rvmap_sel != 8) w.bits(std::uint32_t(band.rvmap_sel), 3);
    w.bit(!band.corrections.empty());
    if (!band.corrections.empty()) {
        w.bits(std::uint32_t(band.corrections.size()), 8);
        for (const auto& [a, b] : band.corrections) {
            w.bits(a, 8);
            w.bits(b, 8);
        }
    }
    w.align();
    // size_index 0 gives 16-pixel macroblocks of four 8-pixel blocks, 1 gives 8 and 8, and 2 gives
    // 4 and 4, with one block each. The tiles must have been laid out for the same macroblock
    // size.
    const int mb_size = 16 >> band.size_index, blk_size = 8 >> (band.size_index >> 1);
    write_tiles(w, c, band, plane, blk_size, mb_size);
}

void write_ivi5_band(BitWriter& w, const Context& c, const Band& band, int plane) {
    std::uint32_t flags = 0;
    if (band.empty) flags |= 0x01;
    if (band.inherit_mv) flags |= 0x02;
    if (band.qdelta_present) flags |= 0x04;
    // Inheriting counts only when deltas are present, matching the test in write_mb_info.
    if (band.qdelta_present && band.inherit_qdelta) flags |= 0x08;
    if (!band.corrections.empty()) flags |= 0x10;
    if (band.rvmap_sel != 8) flags |= 0x40;
    if (band.codebook) flags |= 0x80;
    w.bits(flags, 8);
    // The flag byte is the whole of an empty band, and it leaves the writer byte-aligned for the
    // next one.
    if (band.empty) return;
    if (!band.corrections.empty()) {
        w.bits(std::uint32_t(band.corrections.size()), 8);
        for (const auto& [a, b] : band.corrections) {
            w.bits(a, 8);
            w.bits(b, 8);
        }
    }
    if (band.rvmap_sel != 8) w.bits(std::uint32_t(band.rvmap_sel), 3);
    if (band.codebook) write_desc(w, *band.codebook);
    w.bit(false);
    w.bits(std::uint32_t(band.glob_quant), 5);
    w.align();
    const int mb_size = plane == 0 ? (c.f.luma_mb_bit ? 8 : 16) : (c.f.chroma_mb_bit ? 4 : 8);
    const int blk_size = plane == 0 ? 8 : 4;
    write_tiles(w, c, band, plane, blk_size, mb_size);
}

// Code 15 stands for a tile as long as the picture side. Other sizes are multiples of 32 up to
// 480, coded as size / 32 - 1: 64 gives 1 and 480 gives 14, so they stay clear of 15.
int tile_code(int tile, int side) {
    if (tile == side) return 15;
    if (tile % 32 != 0 || tile < 32 || tile > 15 * 32) throw std::invalid_argument("indeo writer: tile size");
    return tile / 32 - 1;
}

void write_ivi4(BitWriter& w, const Context& c) {
    const Frame& f = c.f;
    w.bits(0x3FFF8, 18);
    w.bits(std::uint32_t(f.frame_type), 3);
    w.bit(false);  // transparency
    w.bit(false);  // reserved
    w.bit(false);  // data size
    // Types from 5 up are a picture head alone: no size, no codebooks, no bands.
    if (f.frame_type >= 5) return;
    w.bit(false);
    // Index 7 means the size is not in the table and follows in full, height before width.
    int index = 7;
    for (int i = 0; i < 7; ++i)
        if (oi_ivi4_pic_sizes[i][0] == f.width && oi_ivi4_pic_sizes[i][1] == f.height) index = i;
    w.bits(std::uint32_t(index), 3);
    if (index == 7) {
        w.bits(std::uint32_t(f.height), 16);
        w.bits(std::uint32_t(f.width), 16);
    }
    w.bit(f.tile_width != 0);
    if (f.tile_width) {
        w.bits(std::uint32_t(tile_code(f.tile_height, f.height)), 4);
        w.bits(std::uint32_t(tile_code(f.tile_width, f.width)), 4);
    }
    w.bits(0, 2);  // chroma format
    w.bits(3, 2);  // one luma band
    w.bits(3, 2);  // one chroma band
    w.bit(false);  // frame number
    w.bit(false);
    w.bit(f.mb_codebook.has_value());
    if (f.mb_codebook) write_desc(w, *f.mb_codebook);
    w.bit(f.blk_codebook.has_value());
    if (f.blk_codebook) write_desc(w, *f.blk_codebook);
    w.bit(false);  // frame run/value map
    w.bit(false);
    w.bit(f.in_q);
    w.bits(std::uint32_t(f.pic_quant), 5);
    w.bit(false);
    w.bit(false);  // checksum
    w.bit(false);  // extension chain
    w.bit(false);
    w.align();
    for (int p = 0; p < 3; ++p) write_ivi4_band(w, c, f.bands[p], p);
}

void write_ivi5(BitWriter& w, const Context& c) {
    const Frame& f = c.f;
    w.bits(0x1F, 5);
    w.bits(std::uint32_t(f.frame_type), 3);
    w.bits(0, 8);
    // Size, tiling and macroblock settings go out with frame type 0 alone. Later frames must be
    // described with the same values, because nothing in their bits repeats them.
    if (f.frame_type == 0) {
        int code = -1;
        if (f.tile_width) {
            for (int i = 0; i < 3; ++i)
                if (f.tile_width == 64 << i && f.tile_height == 64 << i) code = i;
            if (code < 0) throw std::invalid_argument("indeo writer: Indeo 5 tiles are 64, 128 or 256");
        }
        w.bits(code >= 0 ? 0x40 : 0, 8);
        if (code >= 0) w.bits(std::uint32_t(code), 2);
        w.bits(0, 2);
        w.bit(false);
        int index = 15;
        // The table holds sizes in units of four pixels. Index 15 means no match, and the size
        // follows in 13 bits a side, so at most 8191.
        for (int i = 0; i < 12; ++i)
            if (oi_ivi5_pic_sizes[i][0] * 4 == f.width && oi_ivi5_pic_sizes[i][1] * 4 == f.height) index = i;
        w.bits(std::uint32_t(index), 4);
        if (index == 15) {
            w.bits(std::uint32_t(f.height), 13);
            w.bits(std::uint32_t(f.width), 13);
        }
        w.bit(f.luma_halfpel);
        w.bit(f.luma_mb_bit);
        w.bit(false);  // 8x8 luma blocks
        w.bit(false);  // no extended transform
        w.bits(0, 2);
        w.bit(f.chroma_halfpel);
        w.bit(f.chroma_mb_bit);
        w.bit(true);   // 4x4 chroma blocks
        w.bit(false);
        w.bits(0, 2);
        w.align();
        w.bits(0, 24);
        w.align();
    }
    // Type 4 ends here, without flags or bands.
    if (f.frame_type == 4) return w.align();
    std::uint32_t flags = 0;
    if (f.in_q) flags |= 0x08;
    if (f.mb_codebook) flags |= 0x40;
    w.bits(flags, 8);
    if (f.mb_codebook) write_desc(w, *f.mb_codebook);
    w.bits(0, 3);
    w.align();
    for (int p = 0; p < 3; ++p) write_ivi5_band(w, c, f.bands[p], p);
}

}  // namespace

// Chroma planes have a quarter of the width and height, rounded up: a width of 66 gives 17.
int plane_width(const Frame& f, int plane) { return plane == 0 ? f.width : (f.width + 3) >> 2; }
int plane_height(const Frame& f, int plane) { return plane == 0 ? f.height : (f.height + 3) >> 2; }

// Cuts a band into tiles, row by row, with enough macroblocks to cover each. Tiles at the right
// and bottom edges are clipped: a 40x16 band with 32-pixel tiles and 16-pixel macroblocks gets one
// tile of two macroblocks and one of a single macroblock.
std::vector<Tile> layout(int band_width, int band_height, int tile_width, int tile_height, int mb_size) {
    std::vector<Tile> tiles;
    for (int y = 0; y < band_height; y += tile_height) {
        for (int x = 0; x < band_width; x += tile_width) {
            const int w = std::min(tile_width, band_width - x), h = std::min(tile_height, band_height - y);
            Tile tile;
            tile.mbs.resize(std::size_t(((w + mb_size - 1) / mb_size) * ((h + mb_size - 1) / mb_size)));
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// Sets up a frame with tiles for 16-pixel luma and 4-pixel chroma macroblocks; a tile size of 0
// means one tile for the whole side. A caller that changes size_index or the macroblock bits must
// lay the tiles out again.
Frame frame(bool indeo4, int frame_type, int width, int height, int tile_width, int tile_height) {
    Frame f;
    f.indeo4 = indeo4;
    f.frame_type = frame_type;
    f.width = width;
    f.height = height;
    f.tile_width = tile_width;
    f.tile_height = tile_height;
    const int tw = tile_width ? tile_width : width, th = tile_height ? tile_height : height;
    for (int p = 0; p < 3; ++p) {
        Band& band = f.bands[p];
        if (p > 0) {
            band.size_index = 2;
            band.transform_id = 11;
            band.scan_index = 5;
        }
        const int ptw = p == 0 ? tw : (tw + 3) >> 2, pth = p == 0 ? th : (th + 3) >> 2;
        band.tiles = layout(plane_width(f, p), plane_height(f, p), ptw, pth, p == 0 ? 16 : 4);
    }
    return f;
}

Bytes write(const Frame& f) {
    Context c{f, make_book(f.mb_codebook.value_or(Codebook{}), oi_mb_huff_desc),
              make_book(f.blk_codebook.value_or(Codebook{}), oi_blk_huff_desc)};
    BitWriter w;
    if (f.indeo4) {
        write_ivi4(w, c);
    } else {
        write_ivi5(w, c);
    }
    return w.bytes();
}

// Read as little-endian characters, these are "IV41" and "IV50".
std::uint32_t fourcc(bool indeo4) { return indeo4 ? 0x31345649 : 0x30355649; }

}  // namespace testkit::indeo

namespace testkit::indeo {
namespace {

// A small xorshift generator, so that a seed gives the same sequence with any standard library.
// The order of draws matters: one draw added or removed changes everything generated after it.
class Random {
public:
    explicit Random(unsigned seed) : state_(seed * 2654435761u + 12345u) {}
    unsigned next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int range(int lo, int hi) { return lo + int(next() % unsigned(hi - lo + 1)); }  // inclusive
    bool chance(int percent) { return range(0, 99) < percent; }

private:
    unsigned state_;
};

// Stored coefficients are never 0: encoders skip zeros with the run, and
// decoders differ on how a stored 0 is dequantised.
int nonzero(int v) { return v == 0 ? 1 : v; }

// Makes one to five coefficients at strictly rising positions, as write_block requires. Intra
// blocks start at position 0, and the list ends early when a step would leave the block.
Block random_block(Random& rng, int size, bool intra) {
    Block b;
    int pos = intra ? 0 : rng.range(0, 3);
    b.coeffs.push_back({pos, nonzero(intra ? rng.range(-12, 12) : rng.range(-20, 20))});
    for (int n = rng.range(0, 4); n > 0; --n) {
        pos += rng.range(1, 6);
        if (pos >= size * size) break;
        const int value = rng.chance(10) ? rng.range(-400, 400) : rng.range(-15, 15);
        b.coeffs.push_back({pos, nonzero(value)});
    }
    b.force_escape = rng.chance(5);
    return b;
}

// A vector keeping a macroblock at (x, y) inside the band buffer.
void random_vector(Random& rng, int x, int y, int mb, int pitch, int aligned_height, int halfpel, int step,
                   int* vx, int* vy) {
    // Picks one component, at most 11 pixels either way, that keeps the macroblock between 0 and
    // limit. At position 32 with limit 48 and size 16, it cannot be positive. Rounding to a
    // multiple of step goes toward zero, so it stays in range.
    auto one = [&](int pos, int limit) {
        const int lo = std::max(-pos, -11), hi = std::min(limit - mb - pos, 11);
        int d = rng.range(lo, hi) / step * step;
        int f = halfpel ? rng.range(0, 1) : 0;
        // A half-pixel position also reads the next pixel, so the half is dropped where that pixel
        // would lie outside. The result is then in half pixels: -3 and a half step give -5.
        if (pos + d + mb + f > limit) f = 0;
        return halfpel ? 2 * d + f : d;
    };
    *vx = one(x, pitch);
    *vy = one(y, aligned_height);
}

int align_to(int v, int a) { return (v + a - 1) / a * a; }

}  // namespace

std::vector<Bytes> random_sequence(const SequenceOptions& o) {
    Random rng(o.seed);
    // Each cycle of six frames opens with type 0, so the first frame needs no earlier picture and,
    // for Indeo 5, carries the size and tiling.
    const int i4_types[] = {0, 2, 4, 2, 2, 4};
    const int i4_bidirectional_types[] = {0, 2, 3, 2, 4, 3};
    const int i5_types[] = {0, 1, 3, 1, 1, 3};
    std::vector<Bytes> out;
    for (int n = 0; n < o.frames; ++n) {
        int type;
        if (o.indeo4) {
            type = o.bidirectional ? i4_bidirectional_types[n % 6] : i4_types[n % 6];
        } else {
            type = i5_types[n % 6];
        }
        Frame f = frame(o.indeo4, type, o.width, o.height, o.tile, o.tile);
        f.in_q = rng.chance(50);
        // Selectors stop at 6 because 7 would call for custom rows.
        if (rng.chance(30)) f.mb_codebook = Codebook{rng.range(0, 6), {}};
        if (o.indeo4 && rng.chance(30)) f.blk_codebook = Codebook{rng.range(0, 6), {}};
        f.luma_halfpel = o.halfpel;
        const bool intra = type == 0;
        for (int p = 0; p < 3; ++p) {
            Band& band = f.bands[p];
            const bool luma = p == 0;
            const int mb = luma ? 16 : 4, blk = luma ? 8 : 4, blocks = luma ? 4 : 1;
            // Vectors may reach into the rounded-up area around the picture, so the limits are the
            // aligned sizes, not the visible ones.
            const int pitch = align_to(plane_width(f, p), luma ? 16 : 8);
            const int aligned = align_to(plane_height(f, p), luma ? 16 : 8);
            band.halfpel = luma && o.halfpel;
            band.glob_quant = rng.range(0, o.indeo4 ? 31 : 23);
            band.inherit_mv = !luma && o.inherit_chroma;
            band.qdelta_present = !o.indeo4 && luma;
            if (o.indeo4) {
                if (luma) {
                    const int ids[] = {3, 4, 4, 5, 6};
                    const int scans[] = {0, 1, 2, 3, 4, 10};
                    band.transform_id = ids[rng.range(0, 4)];
                    band.scan_index = scans[rng.range(0, 5)];
                    band.quant_mat = rng.range(0, 21);
                } else {
                    const int ids[] = {11, 11, 15, 16};
                    const int mats[] = {0, 1, 2, 3, 4, 6, 8, 10, 11, 15, 16, 17};
                    band.transform_id = ids[rng.range(0, 3)];
                    band.scan_index = rng.range(5, 9);
                    band.quant_mat = mats[rng.range(0, 11)];
                }
                band.rvmap_sel = rng.range(0, 8);
            } else {
                band.rvmap_sel = rng.range(0, 8);
            }
            if (rng.chance(20)) band.codebook = Codebook{rng.range(0, 6), {}};
            if (rng.chance(30)) band.corrections = {{std::uint8_t(rng.range(0, 40)), std::uint8_t(rng.range(0, 40))}};
            int tile_x = 0, tile_y = 0;
            const int tile_w = o.tile ? (luma ? o.tile : (o.tile + 3) >> 2) : plane_width(f, p);
            const int tile_h = o.tile ? (luma ? o.tile : (o.tile + 3) >> 2) : plane_height(f, p);
            // Empty tiles only at the end of a band: a tile after an empty one
            // starts on an odd bit, where decoders disagree on what its size counts.
            const int tiles = int(band.tiles.size());
            // Equal to tiles when no tile is to be empty; 0 empties the whole band.
            const int empty_from = !intra && !band.inherit_mv && rng.chance(30) ? rng.range(0, tiles - 1) : tiles;
            for (Tile& tile : band.tiles) {
                const int w = std::min(tile_w, plane_width(f, p) - tile_x);
                // Has to agree with layout(), which clips the last tile of a row and rounds its
                // macroblock count up.
                const int per_row = (w + mb - 1) / mb;
                // The macroblocks of an empty tile are still drawn, which uses up random numbers,
                // but write_tiles leaves them out.
                tile.empty = &tile - band.tiles.data() >= empty_from;
                for (std::size_t i = 0; i < tile.mbs.size(); ++i) {
                    Macroblock& m = tile.mbs[i];
                    // The macroblock's place in the band, not in the tile: with tile_x 64, four
                    // per row and size 16, index 5 lies at x 80, one row down.
                    const int x = tile_x + int(i) % per_row * mb, y = tile_y + int(i) / per_row * mb;
                    m.empty = !intra && rng.chance(15);
                    if (m.empty) {
                        if (luma && f.in_q) m.q_delta = rng.range(-4, 4);
                        continue;
                    }
                    m.type = intra || rng.chance(25) ? 0 : (type == 3 && o.indeo4 ? rng.range(1, 3) : 1);
                    m.cbp = rng.range(0, (1 << blocks) - 1);
                    if (band.qdelta_present || o.indeo4) m.q_delta = rng.range(-4, 4);
                    if (m.type != 0 && !band.inherit_mv) {
                        const int h = luma && o.halfpel;
                        // Four luma pixels are one chroma pixel, so with inherited vectors the
                        // whole-pixel part also lands on whole chroma pixels.
                        const int step = o.inherit_chroma ? 4 : 1;
                        if (m.type != 2) random_vector(rng, x, y, mb, pitch, aligned, h, step, &m.mv_x, &m.mv_y);
                        if (m.type >= 2) random_vector(rng, x, y, mb, pitch, aligned, h, step, &m.bmv_x, &m.bmv_y);
                    }
                    // One block for each set bit of cbp, in bit order, so that the pattern and the
                    // block list agree when written.
                    for (int k = 0; k < blocks; ++k)
                        if (m.cbp >> k & 1) m.blocks.push_back(random_block(rng, blk, m.type == 0));
                }
                tile_x += tile_w;
                if (tile_x >= plane_width(f, p)) {
                    tile_x = 0;
                    tile_y += tile_h;
                }
            }
        }
        out.push_back(write(f));
    }
    return out;
}

}  // namespace testkit::indeo

namespace testkit::indeo {

// The returned frame points into this picture's planes, so the picture must outlive it and its
// planes must not be resized. Rows are packed without padding.
oi_frame FlatPicture::frame() const {
    oi_frame f{};
    f.width = width;
    f.height = height;
    f.chroma_width = (width + 3) / 4;
    f.chroma_height = (height + 3) / 4;
    f.y = y.data();
    f.u = u.data();
    f.v = v.data();
    f.y_stride = width;
    f.uv_stride = f.chroma_width;
    f.reserved_stride = width;
    return f;
}

FlatPicture flat_picture(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    const std::size_t chroma = std::size_t((width + 3) / 4) * std::size_t((height + 3) / 4);
    return {width, height, Bytes(std::size_t(width) * std::size_t(height), y), Bytes(chroma, u), Bytes(chroma, v)};
}

}  // namespace testkit::indeo
