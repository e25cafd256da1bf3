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

}  // namespace tavrin
