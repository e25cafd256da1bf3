// The histogram display types written in one loop with AVX2: the gains of
// each block of pixels worked out in the vector units and written on as
// display pixels at once.
#pragma once

#include <cstdint>

#include "decode/pixel_writers.h"

namespace tavrin {

// Writes the `count` pixels of `source` (rows without gaps, as one run) in
// the format of `write`, and fills source.gainBuffer with their gains, from
// the bins that the plan's counting pass kept. False, with nothing
// written, where AVX2 is not there; the portable loops then serve.
template <typename Writer>
bool writeHistogramRunAvx2(const HistogramLevels& source, int32_t count, uint8_t* out, const Writer& write);

extern template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Grey8Writer&);
extern template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Grey565Writer&);
extern template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Colour565Writer&);
extern template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Bgr24Writer&);
extern template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Bgra32Writer&);

// Writes the `n` pixels of `levels` at p in the format of the palette
// writer `write` (nothing past the last pixel), the palette entries loaded
// straight into vector lanes: false, with nothing written, where AVX2 is
// not there.
template <typename Writer>
bool writePaletteLevelsAvx2(const Writer& write, uint8_t* p, const uint16_t* levels, int32_t n);

extern template bool writePaletteLevelsAvx2(const Colour565Writer&, uint8_t*, const uint16_t*, int32_t);
extern template bool writePaletteLevelsAvx2(const Bgr24Writer&, uint8_t*, const uint16_t*, int32_t);
extern template bool writePaletteLevelsAvx2(const Bgra32Writer&, uint8_t*, const uint16_t*, int32_t);

}  // namespace tavrin
