// PC keyboard scan codes (set 1) and SDL's key codes: one table, so the
// viewers name their keys as the PC keyboard does and the window runtime
// finds them in SDL's key state. Both name physical keys, whatever the
// keyboard layout.
#pragma once

#include <SDL_scancode.h>

#include <cstdint>

namespace viewer {

// SDL's code of the key with this set-1 scan code; SDL_SCANCODE_UNKNOWN
// for a code that names no key of the table.
SDL_Scancode sdlScancodeFor(uint8_t scanCode);

}  // namespace viewer
