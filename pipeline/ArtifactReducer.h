#pragma once
// Cleans compression artifacts from 4:2:0 pictures in place: deringing
// around edges, deblocking across the 8x8 grid and a motion-compensated
// temporal blend with the reducer's own previous output. One quality value
// sets the strength; the motion of the picture against the previous output
// raises the deringing and deblocking strengths. Stages run on the shared
// pool; the caller waits for each.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/MotionSearch.h"
#include "common/ThreadPool.h"

namespace qz {

struct ArtifactReducerKernels;
class ArtifactReducer;

struct ArtifactTask {
    int32_t index = 0;
    ArtifactReducer* owner = nullptr;
};

class ArtifactReducer {
public:
    enum Stage : uint32_t { kIdle = 0, kDering = 1, kDeblockRows = 2, kDeblockColumns = 3, kBlend = 4 };

    ArtifactReducer();
    // A fixed number of tasks (1 to 64), for tests and benches.
    explicit ArtifactReducer(int taskCount);
    ~ArtifactReducer();
    ArtifactReducer(const ArtifactReducer&) = delete;
    ArtifactReducer& operator=(const ArtifactReducer&) = delete;

    void SetThreadPool(ThreadPool* pool);
    // Allocation size (the largest picture expected); pictures of other
    // sizes are still served, see Process.
    void SetSize(int width, int height);
    // No history: the next frame blends against black with neutral chroma
    // and no motion prediction.
    void Reset();
    void FreeBuffers();

    // Cleans a width x height picture in place: Y with `pitch`, U and V with
    // pitch / 2 (width / 2 x height / 2). Only params[1], the quality, is
    // read; nothing happens when it is <= 0. Only the picture itself is read
    // and written. A picture whose padded size differs from the previous
    // one's starts without history.
    // A caller whose planes hold `paddedRows` rows (height rounded up to 16;
    // U and V half of them) lets a picture whose pitch equals its width, a
    // multiple of 16, be cleaned in place without the copies; the rows below
    // the picture are handed back as they were.
    void Process(uint8_t* Y, uint8_t* U, uint8_t* V, const int32_t params[], int pitch, int width, int height,
                 int paddedRows = 0);

    // Strengths of the last processed frame (for tests and diagnostics).
    int DeringLevel() const { return deringLevel_; }
    int DeblockLevel() const { return deblockLevel_; }
    int TemporalLevel() const { return temporalLevel_; }
    int TaskCount() const { return taskCount_; }
    // The previous output, luma (stride x rows) and chroma (stride/2 x rows/2).
    const uint8_t* ReferencePlane(int plane) const { return reference_[plane]; }
    // The block motion of the last processed frame against its history,
    // (stride / 16) x (rows / 16) records.
    const BlockRecord* MotionField() const { return motion_.current; }
    int Stride() const { return stride_; }
    int Rows() const { return rows_; }

    // The deringing of one luma plane (width = stride, height = rows, both
    // multiples of 16) and of one chroma plane (multiples of 8) at a level.
    void DeringLumaPlane(uint8_t* plane, int stride, int rows, int level) const;
    void DeringChromaPlane(uint8_t* plane, int stride, int rows, int level) const;

private:
    static void WorkerBody(void* task);
    void Init(int taskCount);
    [[nodiscard]] bool Layout(int stride, int rows);
    void RunStages(int quality);
    void RunAllTasks();
    void DeblockRows(int index);
    void DeblockColumns(int index);
    void BlendRows(int index);

    const ArtifactReducerKernels* k_ = nullptr;
    std::atomic<uint32_t> stage_{kIdle};
    int taskCount_ = 0;
    std::unique_ptr<ArtifactTask[]> taskArgs_;
    std::unique_ptr<PoolTask[]> tasks_;
    MotionSearch motion_;
    int deringLevel_ = 0, deblockLevel_ = 0, temporalLevel_ = 0;
    int width_ = 0, height_ = 0;   // allocation size
    int stride_ = 0, rows_ = 0;    // padded layout of the pictures in hand
    size_t capacity_ = 0;          // luma bytes each plane set holds
    bool motionReady_ = false;
    uint8_t* current_[3] = {nullptr, nullptr, nullptr};
    uint8_t* reference_[3] = {nullptr, nullptr, nullptr};
    uint8_t* owned_[2] = {nullptr, nullptr}; // the two plane sets' buffers
    std::vector<uint8_t> belowPicture_;       // the caller's rows under an in-place picture
};

} // namespace qz
