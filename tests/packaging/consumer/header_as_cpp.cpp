// The public header is usable from C++ as well.
#include <tavrin.h>

extern "C" int header_compiles_as_cpp(void) { return TavLib_GetErrorMessage(0)[0] == 'o'; }
