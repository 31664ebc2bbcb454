#pragma once
// Where the last filter of the chain hands its finished frames: the shell,
// which calls the host's output callback. Filters sit below the shell and
// reach it only through this.
#include "common/VideoFrame.h"

namespace qz {

class IChainOutput {
public:
    virtual int DeliverOutput(VideoFrame* frame) = 0;

protected:
    ~IChainOutput() = default;
};

} // namespace qz
