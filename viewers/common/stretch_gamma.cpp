#include "stretch_gamma.h"

#include <cmath>

namespace viewer {

void stretchAndGamma(const uint8_t* frame, int gammaIndex, float& smoothedMaximum, FrameValues& values) {
    // Pixel values and the frame's extremes. The minimum search starts above
    // any 14-bit count, so a frame whose words are all 16384 or more keeps
    // 16384 as its minimum.
    float minimum = 16384.0f;
    float maximum = 0.0f;
    for (int i = 0; i < kFramePixels; ++i) {
        values[i] = static_cast<float>(framePixel(frame, i));
        if (values[i] < minimum) minimum = values[i];
        if (values[i] > maximum) maximum = values[i];
    }

    // White point: the old one weighs half.
    const float weight = 0.5f;
    smoothedMaximum = static_cast<float>(smoothedMaximum * weight + (1.0 - weight) * maximum);

    // Stretch in single precision. A flat frame divides 0 by 0 and a scene
    // that rose above the white point divides by a negative span: neither
    // is "at least 0", so both go black.
    const float span = smoothedMaximum - minimum;
    float sum = 0.0f;
    for (float& v : values) {
        v = (v - minimum) / span;
        if (!(v >= 0.0f)) {
            v = 0.0f;
        } else if (v > 1.0f) {
            v = 1.0f;
        }
        sum += v;
    }
    const float mean = static_cast<float>(sum / 4800.0);

    // A brighter frame gets a weaker base, that is a larger exponent and a
    // darker mid-tone.
    const float base = static_cast<float>(0.6 + 0.2 * gammaIndex - 0.3 * mean);
    const double exponent = 1.0 / base;
    for (float& v : values) v = static_cast<float>(std::pow(static_cast<double>(v), exponent));
}

int quantiseGrey(float value) {
    float grey = static_cast<float>(std::trunc(256.0 * value));
    if (grey > 255.0f) grey = 255.0f;
    return static_cast<int>(grey);
}

}  // namespace viewer
