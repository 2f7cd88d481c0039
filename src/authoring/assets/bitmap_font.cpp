#include "authoring/assets/bitmap_font.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/assets/material_records.h"

namespace authoring {

namespace {

// Codes 32 to 126: seven rows of five pixels, top row first, '#' set.
constexpr std::string_view kGlyphs[] = {
    "..... ..... ..... ..... ..... ..... .....",  // space
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",  // !
    ".#.#. .#.#. ..... ..... ..... ..... .....",  // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",  // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#..",  // $
    "##... ##..# ...#. ..#.. .#... #..## ...##",  // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",  // &
    "..#.. ..#.. ..... ..... ..... ..... .....",  // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#.",  // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",  // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. .....",  // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. .....",  // +
    "..... ..... ..... ..... .##.. ..#.. .#...",  // ,
    "..... ..... ..... ##### ..... ..... .....",  // -
    "..... ..... ..... ..... ..... .##.. .##..",  // .
    "..... ....# ...#. ..#.. .#... #.... .....",  // /
    ".###. #...# #..## #.#.# ##..# #...# .###.",  // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",  // 1
    ".###. #...# ....# ...#. ..#.. .#... #####",  // 2
    "##### ...#. ..#.. ...#. ....# #...# .###.",  // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#.",  // 4
    "##### #.... ####. ....# ....# #...# .###.",  // 5
    "..##. .#... #.... ####. #...# #...# .###.",  // 6
    "##### ....# ...#. ..#.. .#... .#... .#...",  // 7
    ".###. #...# #...# .###. #...# #...# .###.",  // 8
    ".###. #...# #...# .#### ....# ...#. .##..",  // 9
    "..... .##.. .##.. ..... .##.. .##.. .....",  // :
    "..... .##.. .##.. ..... .##.. ..#.. .#...",  // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#.",  // <
    "..... ..... ##### ..... ##### ..... .....",  // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#...",  // >
    ".###. #...# ....# ...#. ..#.. ..... ..#..",  // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###.",  // @
    ".###. #...# #...# ##### #...# #...# #...#",  // A
    "####. #...# #...# ####. #...# #...# ####.",  // B
    ".###. #...# #.... #.... #.... #...# .###.",  // C
    "###.. #..#. #...# #...# #...# #..#. ###..",  // D
    "##### #.... #.... ####. #.... #.... #####",  // E
    "##### #.... #.... ####. #.... #.... #....",  // F
    ".###. #...# #.... #.### #...# #...# .####",  // G
    "#...# #...# #...# ##### #...# #...# #...#",  // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",  // I
    "..### ...#. ...#. ...#. ...#. #..#. .##..",  // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...#",  // K
    "#.... #.... #.... #.... #.... #.... #####",  // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...#",  // M
    "#...# #...# ##..# #.#.# #..## #...# #...#",  // N
    ".###. #...# #...# #...# #...# #...# .###.",  // O
    "####. #...# #...# ####. #.... #.... #....",  // P
    ".###. #...# #...# #...# #.#.# #..#. .##.#",  // Q
    "####. #...# #...# ####. #.#.. #..#. #...#",  // R
    ".#### #.... #.... .###. ....# ....# ####.",  // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",  // T
    "#...# #...# #...# #...# #...# #...# .###.",  // U
    "#...# #...# #...# #...# #...# .#.#. ..#..",  // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",  // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...#",  // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",  // Y
    "##### ....# ...#. ..#.. .#... #.... #####",  // Z
    ".###. .#... .#... .#... .#... .#... .###.",  // [
    "..... #.... .#... ..#.. ...#. ....# .....",  // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###.",  // ]
    "..#.. .#.#. #...# ..... ..... ..... .....",  // ^
    "..... ..... ..... ..... ..... ..... #####",  // _
    ".#... ..#.. ..... ..... ..... ..... .....",  // `
    "..... ..... .###. ....# .#### #...# .####",  // a
    "#.... #.... #.##. ##..# #...# #...# ####.",  // b
    "..... ..... .###. #.... #.... #...# .###.",  // c
    "....# ....# .##.# #..## #...# #...# .####",  // d
    "..... ..... .###. #...# ##### #.... .###.",  // e
    "..##. .#..# .#... ###.. .#... .#... .#...",  // f
    "..... .#### #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...#",  // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",  // i
    "...#. ..... ..##. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#.",  // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",  // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...#",  // m
    "..... ..... #.##. ##..# #...# #...# #...#",  // n
    "..... ..... .###. #...# #...# #...# .###.",  // o
    "..... ..... ####. #...# ####. #.... #....",  // p
    "..... ..... .##.# #..## .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #....",  // r
    "..... ..... .###. #.... .###. ....# ####.",  // s
    ".#... .#... ###.. .#... .#... .#..# ..##.",  // t
    "..... ..... #...# #...# #...# #..## .##.#",  // u
    "..... ..... #...# #...# #...# .#.#. ..#..",  // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#.",  // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...#",  // x
    "..... ..... #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... #####",  // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",  // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",  // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",  // }
    "..... ..... .#... #.#.# ...#. ..... .....",  // ~
};
static_assert(std::size(kGlyphs) == 127 - 32);

// Cells are two rows taller than a letter's quad: magnified text samples
// half a texel past the quad's edge, which must be blank, not the top row
// of the glyph below.
constexpr int kCell = 8, kCellHeight = kFontImageHeight / 4, kCellsPerRow = kFontImageWidth / kCell;
// A letter's quad covers its glyph and one blank column and row of its cell.
constexpr int kQuadWidth = 6, kQuadHeight = 8;

struct Cell {
    float u0, v0, u1, v1;  // v0 at the top
};

Cell cell_of(std::size_t code) {
    const int x = int(code % kCellsPerRow) * kCell, y = int(code / kCellsPerRow) * kCellHeight;
    return {float(x) / kFontImageWidth, float(y) / kFontImageHeight, float(x + kQuadWidth) / kFontImageWidth,
            float(y + kQuadHeight) / kFontImageHeight};
}

std::vector<qb::FaceUv> cell_uvs(std::size_t letters) {
    std::vector<qb::FaceUv> uvs;
    for (std::size_t c = 0; c < letters; ++c) {
        const Cell t = cell_of(c);
        // letter_quads' corners: (left, bottom), (right, bottom), (right, top), (left, top).
        uvs.push_back({std::uint32_t(2 * c), {{{t.u0, t.v1}, {t.u1, t.v1}, {t.u1, t.v0}}}});
        uvs.push_back({std::uint32_t(2 * c + 1), {{{t.u0, t.v1}, {t.u1, t.v0}, {t.u0, t.v0}}}});
    }
    return uvs;
}

qb::Mesh letter_mesh(std::size_t letters) {
    std::vector<LetterBox> boxes;
    for (std::size_t c = 0; c < letters; ++c) {
        // Letters one unit apart, so sorting by left edge keeps code order.
        const float left = float(c), width = c < 32 ? kControlAdvance : kBitmapAdvance;
        boxes.push_back({left, 0, left + width, 1});
    }
    return letter_quads(boxes);
}

// One plane per colour channel, with the glyph pixels in `on` and the rest
// in `off`.
Bytes plane(std::uint8_t on, std::uint8_t off) {
    Bytes pixels(std::size_t(kFontImageWidth * kFontImageHeight), off);
    for (int code = 32; code < 127; ++code) {
        const int x0 = (code % kCellsPerRow) * kCell, y0 = (code / kCellsPerRow) * kCellHeight;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                if (glyph_pixel(static_cast<unsigned char>(code), x, y))
                    pixels[std::size_t((y0 + y) * kFontImageWidth + x0 + x)] = on;
    }
    return pixels;
}

void add_font(ObjectsBuilder& b, const std::string& name, std::size_t letters, bool with_alpha) {
    const ImageHeader header = ImageHeader().name(name + " glyphs").width(kFontImageWidth).height(kFontImageHeight);
    // Without alpha the brightness is the coverage: white on black. With it,
    // the colour is the same everywhere, so filtering leaves no dark rims.
    const std::vector<Plane> planes =
        with_alpha ? std::vector<Plane>{{0, plane(255, 255)}, {1, plane(200, 200)}, {2, plane(80, 80)}, {3, plane(255, 0)}}
                   : std::vector<Plane>{{0, plane(255, 0)}, {1, plane(255, 0)}, {2, plane(255, 0)}};
    const auto image = add_image(b, name + "Image", header, raw_planes(planes));
    add_textured_mesh(b, name, letter_mesh(letters), cell_uvs(letters), Ref::local(image.index()));
}

}  // namespace

bool glyph_pixel(unsigned char code, int x, int y) {
    if (code < 32 || code >= 127 || x < 0 || x >= 5 || y < 0 || y >= 7) return false;
    return kGlyphs[code - 32][std::size_t(y * 6 + x)] == '#';
}

void add_bitmap_fonts(ObjectsBuilder& b, const BitmapFonts& fonts) {
    const std::size_t letters = std::min<std::size_t>(fonts.letters, 127);
    if (fonts.ariel) add_font(b, "Font_Ariel", letters, false);
    if (fonts.metalic) add_font(b, "Font_Metalic", letters, true);
}

}  // namespace authoring
