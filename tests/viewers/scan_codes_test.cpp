// The table from PC scan codes (set 1) to SDL's key codes. No window.
#include <gtest/gtest.h>

#include <set>

#include "common/runtime.h"
#include "common/scan_codes.h"

namespace {

TEST(ScanCodes, ViewerKeysNameTheirLetters) {
    EXPECT_EQ(viewer::sdlScancodeFor(viewer::kScanF), SDL_SCANCODE_F);
    EXPECT_EQ(viewer::sdlScancodeFor(viewer::kScanG), SDL_SCANCODE_G);
    EXPECT_EQ(viewer::sdlScancodeFor(viewer::kScanX), SDL_SCANCODE_X);
    EXPECT_EQ(viewer::sdlScancodeFor(viewer::kScanI), SDL_SCANCODE_I);
}

TEST(ScanCodes, RowsOfTheKeyboardFollowEachOther) {
    // Set 1 numbers the letter rows left to right: Q W E R T Y U I O P,
    // A S D F G H J K L, Z X C V B N M.
    const SDL_Scancode top[] = {SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_T,
                                SDL_SCANCODE_Y, SDL_SCANCODE_U, SDL_SCANCODE_I, SDL_SCANCODE_O, SDL_SCANCODE_P};
    const SDL_Scancode home[] = {SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_G,
                                 SDL_SCANCODE_H, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L};
    const SDL_Scancode bottom[] = {SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V,
                                   SDL_SCANCODE_B, SDL_SCANCODE_N, SDL_SCANCODE_M};
    for (int n = 0; n < 10; ++n) EXPECT_EQ(viewer::sdlScancodeFor(static_cast<uint8_t>(0x10 + n)), top[n]);
    for (int n = 0; n < 9; ++n) EXPECT_EQ(viewer::sdlScancodeFor(static_cast<uint8_t>(0x1E + n)), home[n]);
    for (int n = 0; n < 7; ++n) EXPECT_EQ(viewer::sdlScancodeFor(static_cast<uint8_t>(0x2C + n)), bottom[n]);
    EXPECT_EQ(viewer::sdlScancodeFor(0x01), SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(viewer::sdlScancodeFor(0x39), SDL_SCANCODE_SPACE);
    EXPECT_EQ(viewer::sdlScancodeFor(0x3B), SDL_SCANCODE_F1);
    EXPECT_EQ(viewer::sdlScancodeFor(0x58), SDL_SCANCODE_F12);
}

TEST(ScanCodes, NoTwoScanCodesShareAKeyAndUnknownCodesNameNone) {
    std::set<SDL_Scancode> seen;
    int known = 0;
    for (int code = 0; code < 256; ++code) {
        const SDL_Scancode key = viewer::sdlScancodeFor(static_cast<uint8_t>(code));
        if (key == SDL_SCANCODE_UNKNOWN) continue;
        ++known;
        EXPECT_TRUE(seen.insert(key).second) << "scan code " << code;
    }
    EXPECT_GT(known, 80);
    EXPECT_EQ(viewer::sdlScancodeFor(0x00), SDL_SCANCODE_UNKNOWN);
    EXPECT_EQ(viewer::sdlScancodeFor(0x9E), SDL_SCANCODE_UNKNOWN) << "a release code of set 1";
    EXPECT_EQ(viewer::sdlScancodeFor(0xFF), SDL_SCANCODE_UNKNOWN);
}

}  // namespace
