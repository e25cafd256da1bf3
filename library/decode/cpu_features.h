// What the processor offers beyond the baseline instruction set, for the
// few loops that have a faster form.
#pragma once

namespace tavrin {

// True when the processor runs AVX2 and the library was built with the
// AVX2 forms of its loops (x86 with GCC or Clang).
bool cpuHasAvx2();

}  // namespace tavrin
