// The two 1024-entry palettes: their anchor rows and the ramps between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "decode/palettes.h"

namespace tavrin {
namespace {

struct Rgb {
    int r;
    int g;
    int b;
};

// Unpacks 0x00RRGGBB, so 0x00FFFF00 gives 255, 255, 0. The masks drop the top byte, so a stray
// value there goes unseen here; the RGB565 test checks that byte separately.
Rgb channels(uint32_t entry) {
    return {static_cast<int>((entry >> 16) & 0xFF), static_cast<int>((entry >> 8) & 0xFF),
            static_cast<int>(entry & 0xFF)};
}

struct AnchorRow {
    int entry;
    Rgb rainbow;
    Rgb iron;
};

// Rows stand 64 entries apart, except the last: the table ends at 1023, so the final anchor sits
// 63 entries after 960.
const AnchorRow kAnchors[] = {
    {0, {0, 0, 0}, {0, 0, 0}},          {64, {68, 0, 76}, {0, 0, 40}},
    {128, {87, 0, 148}, {0, 0, 80}},    {192, {59, 0, 215}, {0, 60, 120}},
    {256, {0, 6, 255}, {0, 120, 160}},  {320, {0, 89, 255}, {25, 99, 160}},
    {384, {0, 164, 255}, {51, 79, 160}}, {448, {0, 244, 255}, {76, 59, 160}},
    {512, {0, 255, 189}, {102, 39, 160}}, {576, {0, 255, 109}, {127, 19, 133}},
    {640, {0, 255, 25}, {153, 0, 106}},  {704, {54, 255, 0}, {178, 42, 79}},
    {768, {142, 255, 0}, {204, 85, 53}}, {832, {245, 255, 0}, {229, 127, 26}},
    {896, {255, 185, 0}, {255, 170, 0}}, {960, {255, 102, 0}, {255, 213, 128}},
    {1023, {255, 0, 0}, {255, 255, 255}},
};

// Compares channel by channel with EXPECT, so one wrong entry reports each bad channel and the
// remaining rows still run.
void expectEntry(const PaletteTable& table, int entry, Rgb want, const char* name) {
    const Rgb got = channels(table[entry]);
    EXPECT_EQ(got.r, want.r) << name << " " << entry;
    EXPECT_EQ(got.g, want.g) << name << " " << entry;
    EXPECT_EQ(got.b, want.b) << name << " " << entry;
}

TEST(Palettes, PassThroughEveryAnchorRow) {
    for (const AnchorRow& row : kAnchors) {
        expectEntry(kRainbowPalette, row.entry, row.rainbow, "rainbow");
        expectEntry(kIronPalette, row.entry, row.iron, "iron");
    }
}

TEST(Palettes, EntriesAreRgbWithAnEmptyTopByteAndTheirRgb565Forms) {
    for (int i = 0; i < kPaletteEntries; ++i) {
        EXPECT_EQ(kIronPalette[i] >> 24, 0u) << i;
        EXPECT_EQ(kRainbowPalette[i] >> 24, 0u) << i;
        const Rgb iron = channels(kIronPalette[i]);
        // The 565 form cuts off low bits instead of rounding. Iron entry 512 is 102, 39, 160,
        // which becomes 12, 9, 20 and packs to 0x6134.
        EXPECT_EQ(kIronPalette565[i], ((iron.r >> 3) << 11) | ((iron.g >> 2) << 5) | (iron.b >> 3)) << i;
        const Rgb rainbow = channels(kRainbowPalette[i]);
        EXPECT_EQ(kRainbowPalette565[i], ((rainbow.r >> 3) << 11) | ((rainbow.g >> 2) << 5) | (rainbow.b >> 3))
            << i;
    }
    EXPECT_EQ(kRainbowPalette565[1023], 0xF800);
    EXPECT_EQ(kIronPalette565[1023], 0xFFFF);
    EXPECT_EQ(kIronPalette565[0], 0x0000);
}

// A channel as straight ramps between (entry, value) points.
struct Ramp {
    // Needs at least one point, in rising entry order and starting at the lowest entry asked for;
    // an earlier entry would be extrapolated from the first segment.
    std::vector<std::pair<int, double>> points;
    double at(int i) const {
        for (size_t k = 1; k < points.size(); ++k) {
            const auto [a, va] = points[k - 1];
            const auto [b, vb] = points[k];
            // The first segment ending at or after i wins, so a joint is read from the segment on
            // its left, and both sides agree there. The values are doubles, so nothing is
            // truncated: iron red at 576 is 255 x 320 / 640 = 127.5.
            if (i <= b) return va + (vb - va) * (i - a) / (b - a);
        }
        return points.back().second;
    }
};

// Iron: every channel within one step of the straight ramps described for it.
TEST(Palettes, IronFollowsItsRamps) {
    const Ramp red{{{0, 0}, {256, 0}, {896, 255}, {1023, 255}}};
    const Ramp green{{{0, 0}, {128, 0}, {256, 120}, {640, 0}, {1023, 255}}};
    const Ramp blue{{{0, 0}, {256, 160}, {512, 160}, {896, 0}, {1023, 255}}};
    for (int i = 0; i < kPaletteEntries; ++i) {
        const Rgb c = channels(kIronPalette[i]);
        EXPECT_LE(std::fabs(c.r - red.at(i)), 1.0) << "red " << i;
        // The tables hold whole numbers and the ramps do not, hence the tolerance. A difference of
        // exactly 1 passes: at entry 320 the green ramp gives 100 and the anchor row says 99.
        EXPECT_LE(std::fabs(c.g - green.at(i)), 1.0) << "green " << i;
        EXPECT_LE(std::fabs(c.b - blue.at(i)), 1.0) << "blue " << i;
    }
}

// Rainbow: every channel rises, holds or falls where described.
TEST(Palettes, RainbowFollowsItsRamps) {
    enum Trend { Up, Down, Flat0, Flat255 };
    struct Stretch {
        int from;
        int to;
        Trend trend;
    };
    // Neighbouring stretches share their end entry and together cover 0 to 1023 without a gap. A
    // shared entry must satisfy both trends: red at 840 may not be below entry 839 and must also
    // be 255.
    const std::vector<Stretch> red = {{0, 115, Up}, {115, 251, Down}, {251, 666, Flat0}, {666, 840, Up},
                                      {840, 1023, Flat255}};
    const std::vector<Stretch> green = {{0, 252, Flat0}, {252, 460, Up}, {460, 840, Flat255},
                                        {840, 1015, Down}, {1015, 1023, Flat0}};
    const std::vector<Stretch> blue = {{0, 231, Up}, {231, 460, Flat255}, {460, 665, Down}, {665, 1023, Flat0}};
    auto check = [](const std::vector<Stretch>& stretches, int shift, const char* name) {
        for (const Stretch& s : stretches) {
            for (int i = s.from; i <= s.to; ++i) {
                const int v = static_cast<int>((kRainbowPalette[i] >> shift) & 0xFF);
                // The first entry of a stretch is compared with itself. That avoids reading index
                // -1 at entry 0, and the step into a shared entry is already judged by the stretch
                // that ends there.
                const int before = i == s.from ? v : static_cast<int>((kRainbowPalette[i - 1] >> shift) & 0xFF);
                switch (s.trend) {
                    case Flat0: EXPECT_EQ(v, 0) << name << " " << i; break;
                    case Flat255: EXPECT_EQ(v, 255) << name << " " << i; break;
                    // Equal neighbours pass for Up and Down, since a ramp spread over many entries
                    // can repeat a value.
                    case Up: EXPECT_GE(v, before) << name << " " << i; break;
                    case Down: EXPECT_LE(v, before) << name << " " << i; break;
                }
            }
        }
    };
    check(red, 16, "red");
    check(green, 8, "green");
    check(blue, 0, "blue");

    // The trends check only direction, so these fixed entries pin the height of the red hump and
    // the places where pure colours are reached.
    EXPECT_NEAR(channels(kRainbowPalette[115]).r, 88, 1);
    EXPECT_EQ(channels(kRainbowPalette[460]).g, 255);  // cyan
    EXPECT_EQ(channels(kRainbowPalette[460]).b, 255);
    EXPECT_EQ(kRainbowPalette[665], 0x0000FF00u);      // green
    EXPECT_EQ(kRainbowPalette[840], 0x00FFFF00u);      // yellow
    for (int i = 1015; i <= 1023; ++i) EXPECT_EQ(kRainbowPalette[i], 0x00FF0000u) << i;  // red
}

}  // namespace
}  // namespace tavrin
