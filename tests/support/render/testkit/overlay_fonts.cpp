/*
 * Encodes bitmap fonts into the bytes of one objects file.
 */
#include "testkit/overlay_fonts.h"

namespace testkit {

Bytes core_meshes(const BitmapFonts& fonts) {
    ObjectsBuilder b;
    authoring::add_bitmap_fonts(b, fonts);
    return b.bytes();
}

}  // namespace testkit
