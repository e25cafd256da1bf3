// The entry point of the test programs in the Windows build, in place of
// GoogleTest's own.
//
// A program that returns from main ends through ExitProcess, which under
// Wine first stops every other thread of the process (GoogleTest keeps one
// that watches the main thread) and then, while those threads are still
// being torn down, unloads the process's DLLs; a program that loaded the
// COM and device-enumeration DLLs spends long enough unloading them that a
// thread in the middle of being stopped now and then takes the whole
// process down with a segmentation fault, after every test has passed.
// Once the results are written the program ends with TerminateProcess,
// which stops all of its threads at once and unloads nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
