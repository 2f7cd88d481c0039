/*
 * Returns one seed, an objects file whose font has three letter quads, the last reaching below
 * zero.
 */
#include "seeds.h"
#include "testkit/font_builders.h"

TARNEK_FUZZ_SEEDS(font_fuzz) {
    testkit::ObjectsBuilder b;
    testkit::add_font(b, "Font_Ariel", testkit::letter_quads({{0, 0, 6, 8}, {10, 0, 16, 8}, {20, -2, 26, 8}}),
                      testkit::letter_uvs(3));
    return {b.bytes()};
}
