// Result codes, their messages and the error-detail getters.
#include <gtest/gtest.h>

#include <string>

#include "tavrin.h"

namespace {

// Checks the texts of TavLib_GetErrorMessage with one parameterised body, run over a list of codes
// that have a message and a list of values that must read "unknown". The codes are written as
// plain numbers, so renumbering a constant cannot slip through unnoticed. Separate cases tie some
// named constants to their numbers or texts and call the error-detail getters without a handle.
struct MessageCase {
    int32_t code;
    const char* message;
};

// googletest finds this through the namespace of MessageCase and uses it to show a parameter, for
// example 6 "not enough size", instead of raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.code << " \"" << c.message << "\""; }

class ErrorMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessage, IsTheTableText) {
    EXPECT_STREQ(TavLib_GetErrorMessage(GetParam().code), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, ErrorMessage,
    testing::Values(MessageCase{0, "ok"}, MessageCase{1, "internal error"}, MessageCase{2, "no memory"},
                    MessageCase{3, "device not found"}, MessageCase{4, "device not ready"},
                    MessageCase{5, "device unsupported"}, MessageCase{6, "not enough size"},
                    MessageCase{7, "not yet"}, MessageCase{12, "fatal at accessing to DirectShow objects"},
                    MessageCase{10, "firmware error"}, MessageCase{11, "sensor error"},
                    MessageCase{20, "null pointer"}, MessageCase{21, "invalid value"},
                    MessageCase{22, "invalid state"}, MessageCase{23, "file I/O error"},
                    MessageCase{24, "invalid file format"}, MessageCase{25, "end of file"}));

// These are the gaps between used codes (8, 9 and 13 to 19), the first value past the last code,
// and negative and extreme values that would index outside a plain array. A code that gains a
// message must move from here to the list above.
INSTANTIATE_TEST_SUITE_P(
    UnusedValues, ErrorMessage,
    testing::Values(MessageCase{8, "unknown"}, MessageCase{9, "unknown"}, MessageCase{13, "unknown"},
                    MessageCase{14, "unknown"}, MessageCase{15, "unknown"}, MessageCase{16, "unknown"},
                    MessageCase{17, "unknown"}, MessageCase{18, "unknown"}, MessageCase{19, "unknown"},
                    MessageCase{26, "unknown"}, MessageCase{-1, "unknown"},
                    MessageCase{INT32_MIN, "unknown"}, MessageCase{INT32_MAX, "unknown"}));

TEST(ErrorMessage, NamedConstantsMatchTheirCodes) {
    EXPECT_EQ(TAV_PLATFORM_ERROR, 12);
    EXPECT_STREQ(TavLib_GetErrorMessage(TAV_END_OF_FILE), "end of file");
    EXPECT_STREQ(TavLib_GetErrorMessage(TAV_DEVICE_UNSUPPORTED), "device unsupported");
}

TEST(ErrorDetails, GettersGiveZeroForANullHandle) {
    EXPECT_EQ(TavLib_GetHostError(nullptr), 0);
    EXPECT_EQ(TavLib_GetFirmwareError(nullptr), 0);
    EXPECT_EQ(TavLib_GetSensorError(nullptr), 0);
}

}  // namespace
