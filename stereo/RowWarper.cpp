/*
 * Stretches a plane row by row through cached lookup tables. WarpPlane picks up the requested
 * strength, turns it into a top and a bottom scale, acquires the matching table set and passes
 * rows to the kernel chosen for the processor. A warper holds at most one entry and returns it
 * before taking another; the user count keeps a held entry from being rebuilt or freed. The mutex
 * guards the list and the counts, while warping reads a held entry without it.
 */
#include "stereo/RowWarper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/System.h"

namespace qz {

namespace {

// Scale loss per strength step at the top and at the bottom row.
constexpr float kTopSlope = 0.00066015637f;
constexpr float kBottomSlope = 0.00020312518f;

void FreeEntryBuffers(RowWarpTables::Entry& e) {
    AlignedFree(e.index);
    AlignedFree(e.weights);
    e.index = nullptr;
    e.weights = nullptr;
    e.capacity = 0;
}

void FillTables(RowWarpTables::Entry& e) {
    const int32_t cv = e.halfView, cs = e.halfSource, rows = e.rows;
    const float fcs = static_cast<float>(cs), fcv = static_cast<float>(cv);
    // The source half-width covered by a row, a, runs linearly from fcs * top to fcs * bottom. A
    // single row has no interval to divide by, so its step is 0.
    const float step = rows > 1 ? fcs * ((e.bottom - e.top) / static_cast<float>(rows - 1)) : 0.0f;
    float a = fcs * e.top;
    for (int32_t r = 0; r < rows; ++r, a += step) {
        uint32_t* index = e.index + static_cast<size_t>(r) * cv;
        int16_t* weights = e.weights + static_cast<size_t>(r) * cv * 2;
        const int32_t last = static_cast<int32_t>(a - 2.0f);
        for (int32_t c = 0; c < cv; ++c) {
            const float p = (static_cast<float>(c) * a) / fcv;
            const int32_t i = static_cast<int32_t>(p);
            index[c] = static_cast<uint32_t>(std::min(last, i));
            // At the inner edge of the range the whole weight goes to the second of the pair. With
            // a = 8 and cv = 8, c = 7 gives p = 7, the index is capped at 6 and f becomes 1.
            const float f = static_cast<float>(i) >= a - 1.0f ? 1.0f : p - static_cast<float>(i);
            // Fractions in thirds: 0, 1/3, 2/3 or 1.
            const float q = std::floor((f + 0.1667f) * 3.0f) / 3.0f;
            // For f = 0.5, q is 2/3 and w1 rounds to 10923, leaving 5461 for the first weight.
            // Taking that one as the remainder keeps the sum of a pair at exactly 16384.
            const int32_t w1 = static_cast<int32_t>(std::nearbyint(std::min(1.0f, q) * 16384.0f));
            weights[2 * c] = static_cast<int16_t>(16384 - w1);
            weights[2 * c + 1] = static_cast<int16_t>(w1);
        }
    }
}

} // namespace

// ---- RowWarpTables ----

RowWarpTables::~RowWarpTables() {
    for (auto& e : entries_) FreeEntryBuffers(*e);
}

RowWarpTables::Entry* RowWarpTables::Acquire(int32_t halfSource, int32_t halfView, int32_t rows, float top,
                                             float bottom) {
    // The lock is held while the tables are filled, so a second caller with the same key waits and
    // then shares the finished set. Scales are compared exactly, which works because equal
    // strengths yield equal floats.
    std::lock_guard<std::mutex> g(lock_);
    for (auto& e : entries_)
        if (e->index && e->halfSource == halfSource && e->halfView == halfView && e->rows == rows && e->top == top &&
            e->bottom == bottom) {
            ++e->users;
            return e.get();
        }
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(halfView);
    // A set nobody uses is rebuilt in place, the roomiest first.
    Entry* free = nullptr;
    for (auto& e : entries_)
        if (e->users == 0 && (!free || e->capacity > free->capacity)) free = e.get();
    if (!free) {
        entries_.push_back(std::make_unique<Entry>());
        free = entries_.back().get();
    }
    // Capacity counts index entries, and the weights need two values for each. Buffers that are
    // large enough are kept and simply overwritten.
    if (free->capacity < count) {
        FreeEntryBuffers(*free);
        free->index = static_cast<uint32_t*>(AlignedAlloc(count * sizeof(uint32_t), 16));
        free->weights = static_cast<int16_t*>(AlignedAlloc(count * 2 * sizeof(int16_t), 16));
        // The entry stays in the list with null buffers and no users: the search above skips it by
        // its null index, and a later call can fill it.
        if (!free->index || !free->weights) {
            FreeEntryBuffers(*free);
            return nullptr;
        }
        free->capacity = count;
    }
    free->halfSource = halfSource;
    free->halfView = halfView;
    free->rows = rows;
    free->top = top;
    free->bottom = bottom;
    FillTables(*free);
    free->users = 1;
    return free;
}

void RowWarpTables::Release(Entry* e) {
    if (!e) return;
    std::lock_guard<std::mutex> g(lock_);
    // The tables stay in place at zero users, so a later Acquire with the same key can still find
    // them.
    --e->users;
}

void RowWarpTables::FreeUnused() {
    std::lock_guard<std::mutex> g(lock_);
    // Entry does not free its own buffers, so that happens before the erase. Erasing moves the
    // unique_ptrs but not the entries, so pointers held by warpers stay valid.
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) {
        if (e->users > 0) return false;
        FreeEntryBuffers(*e);
        return true;
    });
}

size_t RowWarpTables::SetCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.size();
}

// ---- RowWarper ----

RowWarper::RowWarper() : kernels_(&StereoWarpKernelsFor(GlobalCpu().Level())) {}

RowWarper::~RowWarper() { ReleaseEntry(); }

void RowWarper::SetStrength(int32_t s) { strength_.store(std::clamp(s, 0, 255), std::memory_order_relaxed); }

void RowWarper::ShareTables(RowWarpTables* shared) {
    // The entry has to go back to the set that counted it, hence before tables_ changes. A shared
    // set must outlive the warper, whose destructor releases into it.
    ReleaseEntry();
    tables_ = shared ? shared : &ownTables_;
}

void RowWarper::SetGeometry(int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t viewWidth,
                            int32_t dstHeight, int32_t dstPitch) {
    srcWidth_ = srcWidth;
    srcHalfWidth_ = srcWidth / 2;
    srcHeight_ = srcHeight;
    srcPitch_ = srcPitch;
    viewWidth_ = viewWidth;
    halfViewWidth_ = viewWidth / 2;
    dstHeight_ = dstHeight;
    dstPitch_ = dstPitch;
    // The held tables belong to the old sizes; a null entry_ also makes WarpPlane acquire new
    // ones.
    ReleaseEntry();
    if (tables_ == &ownTables_) BuildTables(true);
}

void RowWarper::ReleaseEntry() {
    tables_->Release(entry_);
    entry_ = nullptr;
}

void RowWarper::FreeTables() {
    ReleaseEntry();
    // A shared set may still serve other warpers, so it is left alone.
    if (tables_ == &ownTables_) ownTables_.FreeUnused();
}

void RowWarper::BuildTables(bool) {
    ReleaseEntry();
    if (viewWidth_ <= 0 || halfViewWidth_ <= 0 || dstHeight_ <= 0) return;
    entry_ = tables_->Acquire(srcHalfWidth_, halfViewWidth_, dstHeight_, topScale_, bottomScale_);
}

void RowWarper::WarpPlane(const uint8_t* src, uint8_t* dst) {
    // Read once, so a change from another thread cannot affect a plane halfway through.
    const int32_t s = strength_.load(std::memory_order_relaxed);
    if (s != appliedStrength_) {
        appliedStrength_ = s;
        // Strength 128 gives 0.9155 at the top and 0.974 at the bottom, the initial values of
        // these fields, so tables built before any strength change already fit.
        topScale_ = 1.0f - kTopSlope * static_cast<float>(s);
        bottomScale_ = 1.0f - kBottomSlope * static_cast<float>(s);
        BuildTables(false);
    } else if (!entry_) {
        // Shared tables are taken at the first plane; freed ones again here.
        BuildTables(false);
    }
    const int32_t cv = halfViewWidth_, cs = srcHalfWidth_;
    // A source narrower than two samples has no centre pair to stretch.
    if (!src || !dst || !entry_ || cs < 1 || srcHeight_ < 1) return;
    const uint32_t* indexTable = entry_->index;
    const int16_t* weightTable = entry_->weights;
    for (int32_t r = 0; r < dstHeight_; ++r) {
        // No vertical scaling: a taller destination repeats the last source row.
        const int32_t sr = std::min(r, srcHeight_ - 1);
        // Both pointers start at the centre column, and the cv table entries of a row serve both
        // sides of it.
        kernels_->warpRow(dst + static_cast<ptrdiff_t>(r) * dstPitch_ + cv, src + static_cast<ptrdiff_t>(sr) * srcPitch_ + cs,
                          indexTable + static_cast<size_t>(r) * cv, weightTable + static_cast<size_t>(r) * cv * 2, cv);
    }
}

} // namespace qz
