#pragma once
// The split-screen compare view, the shell's compare mode: which part of the
// output shows the processed picture and which the unprocessed one.
#include <cstdint>

namespace qz {

enum CompareView : int {
    kCompareOff = 0,
    kCompareProcessedLeft = 1,         // processed left half, unprocessed right half
    kCompareProcessedRight = 2,        // the reverse of 1
    kCompareCentreProcessedLeft = 3,   // the centre halves of both, processed on the left
    kCompareCentreProcessedRight = 4,  // the reverse of 3
    kCompareProcessedLeftStereo = 5,   // as 1; the stabiliser also analyses side by side
    kCompareProcessedRightStereo = 6,  // as 2; likewise
    kCompareUnprocessedOnly = 7,
};

} // namespace qz
