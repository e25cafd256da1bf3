// Every decode type of a set of frames gives the bytes the 64-bit Linux
// build gives: the digests in decode_reference.txt. A build whose floating
// point differs (x87 arithmetic, fused multiply-adds) fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "decode/decode_reference.h"

namespace {

using namespace tavrin::test;

// Loads the stored digest lines, skipping comments and blank lines, and compares them by position
// with those digestLines computes on the fixture's handle. Only a line that differs is split into
// its words, so that a failure names the frame, the model and the decode type.
std::vector<std::string> referenceLines() {
    std::ifstream in(TAVRIN_DECODE_REFERENCE, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The stream is binary, so a file with CRLF line ends would otherwise keep a \r that makes
        // every comparison fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

TEST_P(DecodeTest, EveryTypeIsBitIdenticalToTheReferenceBuild) {
    const std::vector<std::string> expected = referenceLines();
    // Two models of 24 frames make 48 lines. A file that cannot be opened gives none and stops the
    // test here.
    ASSERT_EQ(expected.size(), 2u * reference::kFrames) << "reference file " << TAVRIN_DECODE_REFERENCE;
    const std::vector<std::string> got = reference::digestLines(handle);
    ASSERT_EQ(got.size(), expected.size());
    const std::vector<unsigned> types = reference::decodeTypes();
    int mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == expected[i]) continue;
        std::istringstream a(got[i]), b(expected[i]);
        std::string frameA, modelA, frameB, modelB;
        a >> frameA >> modelA;
        b >> frameB >> modelB;
        for (unsigned type : types) {
            // Fresh strings for each type: a line that ends early leaves its digest empty, which
            // counts as a mismatch.
            std::string digestA, digestB;
            a >> digestA;
            b >> digestB;
            if (digestA != digestB) {
                ++mismatches;
                ADD_FAILURE() << "frame " << frameA << (modelA == "0" ? " (full model)" : " (plain conversion)")
                              << ", type " << type << ": " << digestA << ", reference " << digestB;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TAVRIN_IN_BOTH_FORMS(DecodeTest);

}  // namespace
