// The window's 8 x 8 font is the built-in font of SDL2_gfx. Its glyphs are
// drawn into the viewer's own picture rather than through an SDL renderer,
// because text is also drawn on the library's frame-delivery thread, where
// no window function may run.
#include <SDL2_gfxPrimitives_font.h>

#include "picture.h"

namespace viewer {

const uint8_t* glyph8x8(unsigned char c) {
    static_assert(GFX_FONTDATAMAX == 8 * 256, "one 8-byte glyph per character");
    return &gfxPrimitivesFontdata[static_cast<size_t>(c) * 8];
}

}  // namespace viewer
