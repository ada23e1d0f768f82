/*
 * Checks how a reference-counted view of doubles sizes, clears and shares the byte storage held by
 * a DataRef. The view turns frames and channels into bytes, frames * channels * 8, and the DataRef
 * keeps pointer, size, capacity, type and ownership. Tests change the size through the view and
 * then look at the DataRef, often after dirtying the bytes so that clearing can be told from
 * memory that was zero anyway.
 */
#include "runtime/Float64Buffer.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using Patchkit::DataRef;
using Patchkit::DataType;
using Patchkit::Float64Buffer;
using Patchkit::Float64BufferRef;
using plumora::test::countAllocations;

namespace {

// The range is in bytes, not samples, and excludes its end; an empty range counts as zero.
bool allZero(const char* bytes, std::uint64_t from, std::uint64_t to) {
    return std::all_of(bytes + from, bytes + to, [](char b) { return b == 0; });
}

// A data reference seen through one handle, as a patch object holds its delay line.
struct Line {
    Line() : view(new Float64Buffer(&ref)) {}
    // Declared before view so that it is built first and destroyed last: the view keeps a pointer
    // to it.
    DataRef ref;
    Float64BufferRef view;
};

} // namespace

TEST(Float64Buffer, TypesAnUntypedReferenceAndReportsNoFrames) {
    DataRef ref;
    EXPECT_EQ(ref.getIndex(), -1);
    const Float64BufferRef view(new Float64Buffer(&ref));
    EXPECT_EQ(ref.getType(), (DataType{DataType::Float64AudioBuffer, 0, 44100.0}));
    // With zero channels a frame has no size, so the count has to come out as 0 without a
    // division.
    EXPECT_EQ(view->getFrames(), 0u);
    EXPECT_EQ(view->getChannels(), 0u);
    EXPECT_EQ(view->getData(), nullptr);
    EXPECT_EQ(view->getRefCount(), 1);
}

TEST(Float64Buffer, ReadsATypedReferenceAsItIs) {
    Line first;
    first.view->requestSize(100, 2);
    first.view->allocateIfNeeded();
    const Float64BufferRef second(new Float64Buffer(&first.ref));
    EXPECT_EQ(second->getChannels(), 2u);
    // The second view finds the channel count in the shared type and derives the frames from the
    // bytes: 1600 / (2 * 8) = 100.
    EXPECT_EQ(second->getFrames(), 100u);
    EXPECT_EQ(second->getData(), first.view->getData());
}

TEST(Float64Buffer, SizingFollowsTheAllocationTable) {
    Line line;
    line.view->setChannels(1);
    ASSERT_EQ(line.view->getChannels(), 1u);
    ASSERT_EQ(line.ref.getData(), nullptr) << "no frames yet, so nothing is allocated";

    // Writes a non-zero byte over the whole size in use, so that a later zero can come from
    // nothing but clearing.
    auto fill = [&] { std::memset(line.ref.getData(), 0x5a, line.ref.getSize()); };

    // 65536 frames: fresh zeroed storage of 524288 bytes.
    auto counts = countAllocations([&] { line.view->setSize(65536); });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(line.ref.getSize(), 524288u);
    EXPECT_EQ(line.ref.getCapacity(), 524288u);
    EXPECT_TRUE(line.ref.isOwned());
    EXPECT_TRUE(line.ref.isFresh());
    EXPECT_TRUE(allZero(line.ref.getData(), 0, 524288));
    EXPECT_EQ(line.view->getFrames(), 65536u);
    char* const storage = line.ref.getData();
    fill();

    // Shrinking keeps pointer and capacity.
    counts = countAllocations([&] { line.view->setSize(1000); });
    EXPECT_EQ(counts.allocations + counts.frees, 0u);
    EXPECT_EQ(line.ref.getData(), storage);
    EXPECT_EQ(line.ref.getSize(), 8000u);
    EXPECT_EQ(line.ref.getCapacity(), 524288u);
    EXPECT_EQ(line.view->getFrames(), 1000u);

    // Growing again within the capacity zeroes the tail that was written before.
    counts = countAllocations([&] { line.view->setSize(65536); });
    EXPECT_EQ(counts.allocations + counts.frees, 0u);
    EXPECT_EQ(line.ref.getData(), storage);
    EXPECT_FALSE(allZero(line.ref.getData(), 0, 8000)) << "bytes in use are kept";
    // The 1000 frames kept by the shrink end at byte 8000; past that the 0x5a bytes were still in
    // the storage and would sound again if growing did not clear them.
    EXPECT_TRUE(allZero(line.ref.getData(), 8000, 524288));
}

TEST(Float64Buffer, GrowingBeyondTheCapacityKeepsTheOldBytes) {
    Line line;
    line.view->setChannels(1);
    line.view->setSize(1000);
    std::memset(line.ref.getData(), 0x11, 8000);
    line.view->setSize(2000);
    EXPECT_EQ(line.ref.getSize(), 16000u);
    // The capacity is exactly 2000 * 8 bytes, with no spare room, so the next growth has to
    // allocate again.
    EXPECT_EQ(line.ref.getCapacity(), 16000u);
    EXPECT_FALSE(line.ref.isFresh()) << "the old bytes were carried over";
    EXPECT_TRUE(std::all_of(line.ref.getData(), line.ref.getData() + 8000,
                            [](char b) { return b == 0x11; }));
    EXPECT_TRUE(allZero(line.ref.getData(), 8000, 16000));
}

TEST(Float64Buffer, ChangingTheChannelCountKeepsFramesAndClears) {
    Line line;
    line.view->setChannels(1);
    line.view->setSize(1000);
    std::memset(line.ref.getData(), 0x22, line.ref.getSize());
    char* const before = line.ref.getData();

    line.view->setChannels(1);
    EXPECT_EQ(line.ref.getData(), before) << "the same count changes nothing";
    EXPECT_EQ(line.ref.getData()[0], 0x22);

    // Unlike growing by frames, this carries nothing over. Samples are interleaved, so the old
    // mono values would land in the wrong frames and channels. The 1000 frames stay and the size
    // becomes 1000 * 2 * 8 = 16000 bytes, fresh and zero.
    line.view->setChannels(2);
    EXPECT_EQ(line.view->getChannels(), 2u);
    EXPECT_EQ(line.view->getFrames(), 1000u);
    EXPECT_EQ(line.ref.getSize(), 16000u);
    EXPECT_EQ(line.ref.getType().channels, 2u);
    EXPECT_TRUE(line.ref.isFresh());
    EXPECT_TRUE(allZero(line.ref.getData(), 0, 16000));
}

TEST(Float64Buffer, AllocateIfNeededAppliesTheRequest) {
    Line line;
    EXPECT_EQ(line.view->allocateIfNeeded(), line.view.get()) << "nothing requested";
    EXPECT_EQ(line.ref.getData(), nullptr);

    // Requests only ever raise the requested size.
    ASSERT_TRUE(line.view->requestSize(32768, 1));
    ASSERT_TRUE(line.view->requestSize(100, 1));
    // 32768 * 8 = 262144 bytes; the later request for 100 frames needs just 800 and leaves it
    // alone.
    EXPECT_EQ(line.ref.getRequestedSize(), 262144u);
    EXPECT_EQ(line.view->getRequestedChannels(), 1u);

    Float64Buffer* const same = line.view->allocateIfNeeded();
    EXPECT_EQ(same, line.view.get());
    // The returned pointer carries no count of its own, so share adds one. Assigning takes the new
    // count before releasing the old; the other way round the count would reach 0 and delete the
    // view being assigned.
    line.view = Float64BufferRef::share(same);
    EXPECT_EQ(line.view->getRefCount(), 1) << "replacing the handle by itself keeps one count";
    EXPECT_EQ(line.view->getFrames(), 32768u);
    EXPECT_EQ(line.view->getChannels(), 1u);

    // A new channel count clears the bytes in use before the storage is reused.
    std::fill_n(line.view->getData(), 32768, 1.0);
    // 16384 frames of 2 channels are again 262144 bytes, so the storage fits as it is. Without
    // clearing, the 1.0 samples would stay and be read as stereo.
    line.view->requestSize(16384, 2);
    line.view->allocateIfNeeded();
    EXPECT_EQ(line.view->getChannels(), 2u);
    EXPECT_EQ(line.view->getFrames(), 16384u);
    EXPECT_TRUE(allZero(line.ref.getData(), 0, line.ref.getSize()));
}

TEST(Float64Buffer, OverflowingSizesAreRefused) {
    Line line;
    // A quarter of the largest index fits the type, but at 8 bytes per frame it needs about twice
    // the range.
    constexpr auto huge = std::numeric_limits<Patchkit::SampleIndex>::max() / 4;
    EXPECT_FALSE(line.view->requestSize(huge, 1));
    // Here the product of frames and channels, 2^62, still fits 64 bits; the factor of 8 bytes
    // takes it to 2^65. A refused request leaves both the requested size and the channels at 0.
    EXPECT_FALSE(line.view->requestSize(1u << 31, 1ull << 31));
    EXPECT_EQ(line.ref.getRequestedSize(), 0u);
    EXPECT_EQ(line.view->getRequestedChannels(), 0u);

    line.view->setChannels(2);
    line.view->setSize(64);
    line.view->setSize(huge);
    // The oversized call changes nothing: 64 frames * 2 channels * 8 = 1024 bytes.
    EXPECT_EQ(line.view->getFrames(), 64u);
    EXPECT_EQ(line.ref.getSize(), 1024u);
}

TEST(Float64Buffer, ReleasingTheLastHandleDeletesTheViewNotTheStorage) {
    struct CountingView final : Patchkit::InterleavedAudioBuffer<double, DataRef> {
        CountingView(DataRef* ref, int& destroyed)
            : InterleavedAudioBuffer(ref, DataType::Float64AudioBuffer), destroyed(destroyed) {}
        ~CountingView() override { ++destroyed; }
        int& destroyed;
    };
    int destroyed = 0;
    DataRef ref;
    {
        Patchkit::DataViewRef<double, CountingView> first(new CountingView(&ref, destroyed));
        first->setChannels(1);
        first->setSize(16);
        {
            auto second = first;
            EXPECT_EQ(first->getRefCount(), 2);
            second = first;
            EXPECT_EQ(first->getRefCount(), 2) << "new count first, then the old one released";
        }
        EXPECT_EQ(first->getRefCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    // The DataRef owns the bytes, so the 16 * 8 = 128 written through the view outlive it.
    EXPECT_NE(ref.getData(), nullptr);
    EXPECT_EQ(ref.getSize(), 128u);
}

TEST(DataRef, OwnsOnlyStorageItAllocated) {
    double foreign[4] = {1, 2, 3, 4};
    DataRef ref;
    ref.setRequestedSize(64);
    ref.allocateRequested();
    ASSERT_TRUE(ref.isOwned());
    // Only 32 bytes, so the request for 64 below cannot be met in place and forces a new
    // allocation.
    ref.setForeignData(reinterpret_cast<char*>(foreign), sizeof foreign);
    EXPECT_FALSE(ref.isOwned());
    EXPECT_EQ(ref.getCapacity(), sizeof foreign);

    // Growing from foreign storage drops it without freeing and starts from zeroes.
    ref.setRequestedSize(64);
    ref.allocateRequested();
    EXPECT_TRUE(ref.isOwned());
    EXPECT_TRUE(ref.isFresh());
    EXPECT_TRUE(allZero(ref.getData(), 0, 64));
    EXPECT_EQ(foreign[3], 4.0);

    DataRef moved(std::move(ref));
    // The source must give up its pointer, or both objects would free the same storage.
    EXPECT_EQ(ref.getData(), nullptr);
    EXPECT_EQ(ref.getIndex(), -1);
    EXPECT_TRUE(moved.isOwned());
    EXPECT_EQ(moved.getSize(), 64u);
}
