// Raw frames as the camera delivers them, built by hand for the viewer
// tests: 80 x 64 big-endian words, the first 4800 of them the pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace viewer_test {

constexpr int kPixels = 4800;
constexpr int kFrameBytes = 10240;

class RawFrame {
public:
    explicit RawFrame(int value = 0) : bytes_(kFrameBytes, 0) {
        for (int i = 0; i < kPixels; ++i) set(i, value);
        // The camera's telemetry marker: the footer is not read by the viewers.
        bytes_[9601] = 0x09;
    }
    RawFrame& set(int i, int value) {
        bytes_[2 * i] = static_cast<uint8_t>(value >> 8);
        bytes_[2 * i + 1] = static_cast<uint8_t>(value);
        return *this;
    }
    // Pixels [first, first + count) to `value`.
    RawFrame& fill(int first, int count, int value) {
        for (int i = first; i < first + count; ++i) set(i, value);
        return *this;
    }
    const uint8_t* data() const { return bytes_.data(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace viewer_test
