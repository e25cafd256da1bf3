/* A program that uses the installed library the way an application does. */
#include <stdio.h>
#include <string.h>

#include <tavrin.h>

int header_compiles_as_cpp(void);

int main(void) {
    if (strcmp(TavLib_GetErrorMessage(TAV_OK), "ok") != 0) return 1;
    if (strcmp(TavLib_GetErrorMessage(TAV_NULL_POINTER), "null pointer") != 0) return 1;
    if (TavLib_GetHostError(NULL) != 0) return 1;
    TavLib_Release(NULL);
    TavLib_ReleaseArray(NULL);
    printf("consumer linked against tavrin: %s\n", TavLib_GetErrorMessage(TAV_OK));
    return 0;
}
