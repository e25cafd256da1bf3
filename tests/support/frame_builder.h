// Builds raw camera frames for tests: 80 x 60 pixel words followed by four
// footer lines, every word big-endian, the telemetry words at their places
// in the footer. A new frame has the telemetry marker and every other word 0.
//
//   tavrin::test::RawFrame frame;
//   frame.steadyFooter().fill(8000).pixel(0, 0, 9000);
//   TavLib_Decode(handle, frame.data(), out, sizeof out, 0, TAV_DECODE_IMAGE);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::test {

class RawFrame {
public:
    static constexpr int kWidth = 80;
    static constexpr int kHeight = 60;
    static constexpr int kFooterLines = 4;
    static constexpr int kPixels = kWidth * kHeight;                        // 4800
    static constexpr size_t kImageBytes = kPixels * 2;                      // 9600
    static constexpr size_t kBytes = kImageBytes + kFooterLines * kWidth * 2;  // 10240

    // Footer word indices of the named telemetry words.
    static constexpr int kMarkerWord = 0;
    static constexpr int kTimeWord = 1;      // 32-bit, words 1-2
    static constexpr int kFcsWord = 3;       // bits 12-13
    static constexpr int kFpatWord = 24;
    static constexpr int kHoutWord = 26;
    static constexpr int kFpatfcWord = 29;
    static constexpr int kTimeFfcWord = 30;  // 32-bit, words 30-31
    static constexpr int kHoutfcWord = 32;

    RawFrame() { marker(true); }

    // Pixel words (the whole 16-bit word; the camera's counts are 14-bit).
    RawFrame& pixel(int x, int y, uint16_t word) { return putWord(2 * (y * kWidth + x), word); }
    RawFrame& pixelAt(int index, uint16_t word) { return putWord(2 * index, word); }  // row by row
    RawFrame& fill(uint16_t word) {
        for (int i = 0; i < kPixels; ++i) pixelAt(i, word);
        return *this;
    }
    uint16_t pixel(int x, int y) const { return getWord(2 * (y * kWidth + x)); }
    uint16_t pixelAt(int index) const { return getWord(2 * index); }

    // Footer words by index, and the named telemetry words.
    RawFrame& footerWord(int index, uint16_t value) { return putWord(kImageBytes + 2 * index, value); }
    uint16_t footerWord(int index) const { return getWord(kImageBytes + 2 * index); }
    RawFrame& footerLong(int index, uint32_t value) {  // low half first
        footerWord(index, static_cast<uint16_t>(value));
        return footerWord(index + 1, static_cast<uint16_t>(value >> 16));
    }
    RawFrame& marker(bool on) { return footerWord(kMarkerWord, on ? 0x0009 : 0); }
    RawFrame& time(uint32_t ms) { return footerLong(kTimeWord, ms); }
    RawFrame& timeFfc(uint32_t ms) { return footerLong(kTimeFfcWord, ms); }
    RawFrame& fpat(uint16_t centikelvin) { return footerWord(kFpatWord, centikelvin); }
    RawFrame& fpatfc(uint16_t centikelvin) { return footerWord(kFpatfcWord, centikelvin); }
    RawFrame& hout(uint16_t centikelvin) { return footerWord(kHoutWord, centikelvin); }
    RawFrame& houtfc(uint16_t centikelvin) { return footerWord(kHoutfcWord, centikelvin); }
    RawFrame& fcs(uint16_t status) {  // 0 to 3, into bits 12-13 of word 3
        const uint16_t word = footerWord(kFcsWord);
        return footerWord(kFcsWord, static_cast<uint16_t>((word & ~0x3000u) | ((status & 3u) << 12)));
    }

    // A camera in its steady state: sensor and housing at 300.00 K, the last
    // FFC at 100 s, now 200 s (100 s after it, so the steady model applies
    // with no count shift).
    RawFrame& steadyFooter() {
        return fpat(30000).fpatfc(30000).houtfc(30000).hout(30000).timeFfc(100000).time(200000);
    }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    const uint8_t* telemetry() const { return bytes_.data() + kImageBytes; }
    uint8_t& byte(size_t offset) { return bytes_[offset]; }
    static constexpr size_t size() { return kBytes; }

private:
    RawFrame& putWord(size_t offset, uint16_t word) {
        bytes_[offset] = static_cast<uint8_t>(word >> 8);
        bytes_[offset + 1] = static_cast<uint8_t>(word);
        return *this;
    }
    uint16_t getWord(size_t offset) const {
        return static_cast<uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
    }

    std::array<uint8_t, kBytes> bytes_{};
};

}  // namespace tavrin::test
