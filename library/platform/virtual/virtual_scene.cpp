// The synthetic scene. Temperatures are laid out in degrees C (a room, a
// person walking to and fro, a hot object), then turned into the counts
// that the sensor would give for them: the camera's response is the
// inverse of the conversion the library decodes with, evaluated with the
// frame's own telemetry (the warm-up response while the first flat-field
// correction is less than 5 s after power-on and the sensor was below
// 311 K then, the steady response otherwise). The optics lose a little
// towards the edges, by as much as the library's circumference correction
// gives back, so that a decoded picture is flat again.
#include "platform/virtual/virtual_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin::platform::virtualcam {

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 60;
constexpr int kImageBytes = kWidth * kHeight * 2;
constexpr double kPi = 3.14159265358979323846;
constexpr double kZeroCelsius = 273.15;

constexpr uint32_t kFirstFfcMs = 1000;
constexpr double kBackgroundC = 22.0;
constexpr double kBodyC = 34.0;
constexpr double kHotObjectC = 60.0;
constexpr double kNoiseCounts = 3.0;  // triangular noise within +-3 counts

// splitmix64: a well-mixed 64-bit value from any 64-bit input.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A fixed fraction in [0, 1) drawn from the seed for one purpose.
double seedFraction(uint32_t seed, uint32_t purpose) {
    return static_cast<double>(mix(static_cast<uint64_t>(seed) << 8 | purpose) >> 11) * 0x1.0p-53;
}

// The sensor's temperature in kelvin at camera clock t: it warms from
// 296 K towards 304 K after power-on and drifts by 0.2 K over 20 minutes.
double sensorKelvin(uint32_t seed, uint32_t t) {
    const double ms = static_cast<double>(t);
    const double warm = 296.0 + 8.0 * (1.0 - std::exp(-ms / 150000.0));
    return warm + 0.2 * std::sin(2.0 * kPi * ms / 1200000.0 + 2.0 * kPi * seedFraction(seed, 1));
}

uint16_t centiKelvin(double kelvin) { return static_cast<uint16_t>(std::lround(kelvin * 100.0)); }

// The housing runs a little warmer than the sensor.
uint16_t housingOf(uint16_t sensor) { return static_cast<uint16_t>(sensor + 60); }

struct Telemetry {
    uint32_t time;
    uint16_t fcs;
    uint16_t fpat;
    uint16_t hout;
    uint16_t fpatfc;
    uint32_t timeFfc;
    uint16_t houtfc;
};

Telemetry telemetryAt(const TavVirtualScene& scene, uint32_t t) {
    Telemetry tm{};
    tm.time = t;
    tm.fpat = centiKelvin(sensorKelvin(scene.seed, t));
    tm.hout = housingOf(tm.fpat);
    if (t >= kFirstFfcMs) {
        uint32_t last = kFirstFfcMs;
        if (scene.ffcIntervalMilliseconds != 0) {
            last += (t - kFirstFfcMs) / scene.ffcIntervalMilliseconds * scene.ffcIntervalMilliseconds;
        }
        tm.timeFfc = last;
        tm.fpatfc = centiKelvin(sensorKelvin(scene.seed, last));
        tm.houtfc = housingOf(tm.fpatfc);
        tm.fcs = 3;  // a correction has been taken
    }
    return tm;
}

// The sensor's response for one frame: the count that reads temperature T.
class Response {
public:
    explicit Response(const Telemetry& tm) {
        F_ = tm.fpat / 100.0;
        const bool haveFfc = tm.timeFfc != 0;
        const double L = haveFfc ? tm.fpatfc / 100.0 : F_;
        const double H = haveFfc ? tm.houtfc / 100.0 : F_;
        warmUp_ = haveFfc && tm.timeFfc < 5000 && L < 311.0;
        if (warmUp_) {
            const double K = std::max(0.0, (0.252 * L - (0.00045 * L) * L) - 34.28);
            const double w = 0.011 * std::sqrt(325.0 - L) + 0.3;
            const double A = (1.5 * (L - 325.0) - 630.0) * w;
            offset_ = ((A * A / (4.0 * w) + 42.0 * (L - 274.0)) + 6200.0) + (w * F_ * F_ + A * F_);
            slope_ = (0.003545329 * F_ - 5.216779e-06 * F_ * F_) - 0.5625453;
            const double t = static_cast<double>(tm.time);
            const double s30 = tm.time < 30000 ? (t - 30000.0) / 30000.0 : 0.0;
            const double s60 = tm.time < 60000 ? 3.0 * (t - 60000.0) / 60000.0 : 0.0;
            const double s300 = tm.time < 300000 ? 3.0 * (t - 300000.0) / 300000.0 : 0.0;
            base_ = L + ((s60 + s30) + s300) * K;
        } else {
            const double m = (0.2 * H + 0.8 * L) + (F_ - L) / 3.0;
            scale_ = (0.002635 * m + 0.1909443) * 0.9915;
            shift_ = 0.0;
            if (haveFfc) {
                const uint32_t sinceFfc = tm.time - tm.timeFfc;
                const double d = static_cast<double>(sinceFfc);
                const double d2 = d * d;
                if (sinceFfc < 18000) {
                    shift_ += -(((0.006914365 * d) - 1.830881e-07 * d2) - 19.01978 - 25.62);
                } else if (sinceFfc <= 65000) {
                    shift_ += -(((((4.428822e-13 * d2) * d - (1.628652e-18 * d2) * d2) - 3.778912e-08 * d2) +
                                 0.0008034826 * d) + 40.49744 - 25.62);
                }
            }
        }
        // The lens falls off towards the edges; the library's circumference
        // correction adds back 0.005 r^2 times this strength.
        const double limit = tm.timeFfc >= 60000 ? 315.0 : 500.0;
        const double e = F_ < 270.0 ? 1.0 : F_ > limit ? 0.0 : 1.0 - (F_ - 270.0) / (limit - 270.0);
        vignetting_ = e * 5.0;
    }

    // The count (before the lens falloff and noise) that reads `kelvin`.
    double counts(double kelvin) const { return warmUp_ ? warmUpCounts(kelvin) : steadyCounts(kelvin); }

    double falloff(int x, int y) const {
        const double dx = static_cast<double>(x - kWidth / 2);
        const double dy = static_cast<double>(y - kHeight / 2);
        return 0.005 * (dx * dx + dy * dy) * vignetting_;
    }

private:
    // The steady response is a quadratic of two segments meeting at 7327
    // counts; the conversion inverts it after shifting the count.
    double steadyCounts(double kelvin) const {
        struct Segment {
            double a2, a1, a0;
        };
        constexpr Segment warm{0.1386557, -56.15512, 12381.07};
        constexpr Segment cold{0.1879871, -83.69756, 16221.82};
        auto solve = [&](const Segment& s) {
            const double q = std::max(0.0, kelvin * (2.0 * s.a2) / scale_ + s.a1);
            return (q * q - s.a1 * s.a1) / (4.0 * s.a2) + s.a0;
        };
        double b = solve(warm);
        if (b < 7327.0) {
            b = solve(cold);
            if (b >= 7327.0) b = 7327.0;  // between the segments
        }
        return b - shift_;
    }

    // The warm-up response: T = max(0.6, 1 - |d|^3 k) G d + base with
    // d = count - offset, solved for d where it rises with d.
    double warmUpCounts(double kelvin) const {
        constexpr double k = 2.4425e-11;
        const double dMax = std::cbrt(1.0 / (4.0 * k));
        const double y = (kelvin - base_) / slope_;
        double d;
        if (std::fabs(y) >= 0.75 * dMax) {
            d = std::copysign(dMax, y);
        } else {
            d = y;
            for (int i = 0; i < 6; ++i) {
                const double cube = std::fabs(d) * d * d;
                d -= (d - k * cube * d - y) / (1.0 - 4.0 * k * cube);
            }
        }
        return offset_ + d;
    }

    double F_ = 0;
    bool warmUp_ = false;
    double offset_ = 0, slope_ = 1, base_ = 0;  // warm-up
    double scale_ = 1, shift_ = 0;              // steady
    double vignetting_ = 0;
};

void putWord(uint8_t* at, uint16_t word) {
    at[0] = static_cast<uint8_t>(word >> 8);
    at[1] = static_cast<uint8_t>(word);
}

void writeTelemetry(const Telemetry& tm, uint8_t* footer) {
    putWord(footer + 0, 0x0009);
    putWord(footer + 2, static_cast<uint16_t>(tm.time));
    putWord(footer + 4, static_cast<uint16_t>(tm.time >> 16));
    putWord(footer + 6, static_cast<uint16_t>(tm.fcs << 12));
    putWord(footer + 48, tm.fpat);
    putWord(footer + 52, tm.hout);
    putWord(footer + 58, tm.fpatfc);
    putWord(footer + 60, static_cast<uint16_t>(tm.timeFfc));
    putWord(footer + 62, static_cast<uint16_t>(tm.timeFfc >> 16));
    putWord(footer + 64, tm.houtfc);
}

// How much of a pixel a shape covers, from its signed distance to the
// shape's edge in pixels (negative inside): a one-pixel soft edge.
double coverage(double signedDistance) { return std::clamp(0.5 - signedDistance, 0.0, 1.0); }

// The scene's temperature in degrees C at pixel (x, y) and clock t.
class Layout {
public:
    Layout(uint32_t seed, uint32_t t) {
        const double phase = 2.0 * kPi * seedFraction(seed, 2);
        bodyX_ = 40.0 + 24.0 * std::sin(2.0 * kPi * static_cast<double>(t) / 20000.0 + phase);
        hotX_ = 4 + static_cast<int>(seedFraction(seed, 3) * 69.0);  // 4 to 72
        hotY_ = 2 + static_cast<int>(seedFraction(seed, 4) * 3.0);   // 2 to 4
    }

    double celsius(int x, int y) const {
        const double fx = static_cast<double>(x);
        const double fy = static_cast<double>(y);
        double t = kBackgroundC + 0.8 * (fy - 29.5) / 29.5 - 0.4 * (fx - 39.5) / 39.5;
        if (x >= hotX_ && x < hotX_ + 4 && y >= hotY_ && y < hotY_ + 4) t = kHotObjectC;
        // The person stands in front of everything: a head and a body.
        const double hx = fx - bodyX_, hy = fy - 15.0;
        const double head = coverage(std::sqrt(hx * hx + hy * hy) - 5.5);
        const double ex = (fx - bodyX_) / 10.0, ey = (fy - 41.0) / 17.0;
        const double torso = coverage((std::sqrt(ex * ex + ey * ey) - 1.0) * 10.0);
        const double body = std::max(head, torso);
        return t + (kBodyC - t) * body;
    }

private:
    double bodyX_;
    int hotX_, hotY_;
};

}  // namespace

TavVirtualScene defaultScene(uint32_t seed) {
    TavVirtualScene scene{};
    scene.seed = seed;
    scene.ffcIntervalMilliseconds = kDefaultFfcIntervalMs;
    scene.warmUp = 0;
    scene.telemetry = 1;
    return scene;
}

uint32_t sceneClockAtPowerOn(const TavVirtualScene& scene) { return scene.warmUp != 0 ? 0 : kSteadyUptimeMs; }

void renderSceneFrame(const TavVirtualScene& scene, uint32_t frameIndex, uint32_t clockMs, uint8_t* frame) {
    const Telemetry tm = telemetryAt(scene, clockMs);
    const Response response(tm);
    const Layout layout(scene.seed, clockMs);
    const uint64_t noiseBase = mix(static_cast<uint64_t>(scene.seed) << 32 | frameIndex);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int index = y * kWidth + x;
            const uint64_t h = mix(noiseBase + static_cast<uint64_t>(index));
            const double u1 = static_cast<double>(h & 0xFFFFFFFFu) * 0x1.0p-32;
            const double u2 = static_cast<double>(h >> 32) * 0x1.0p-32;
            const double noise = (u1 + u2 - 1.0) * kNoiseCounts;
            const double counts = response.counts(layout.celsius(x, y) + kZeroCelsius) - response.falloff(x, y) + noise;
            const long rounded = std::lround(std::clamp(counts, 0.0, 16383.0));
            putWord(frame + 2 * index, static_cast<uint16_t>(rounded));
        }
    }
    uint8_t* footer = frame + kImageBytes;
    std::memset(footer, 0, kRawFrameBytes - kImageBytes);
    if (scene.telemetry != 0) writeTelemetry(tm, footer);
}

}  // namespace tavrin::platform::virtualcam
