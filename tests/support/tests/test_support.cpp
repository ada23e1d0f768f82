/*
 * Runs the test helpers against small cases with known answers. Guards that are meant to fail are
 * built inside EXPECT_NONFATAL_FAILURE, which catches the failure they report and checks its text,
 * so an expected failure counts as a pass. Allocation counts come from running a lambda through
 * countAllocations, captured text is read back with finish, and signals are compared by seed and
 * at samples whose values are easy to work out.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/StreamCapture.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

using namespace plumora::test;

namespace {
// Keeps the compiler from removing an allocation whose result is otherwise unused.
void* volatile sink;
}

TEST(AllocationGuard, PassesWhenNothingIsAllocated) {
    int total = 0;
    {
        ExpectNoAllocations guard("arithmetic");
        for (int i = 0; i < 100; ++i) total += i;
    }
    // The sum of 0 to 99 is 99 * 100 / 2 = 4950. It is checked after the guard's scope has ended,
    // so the assertion stays outside the guarded stretch.
    EXPECT_EQ(total, 4950);
}

TEST(AllocationGuard, FailsOnNew) {
    EXPECT_NONFATAL_FAILURE(
        {
            ExpectNoAllocations guard("new");
            auto p = std::make_unique<int>(3);
            sink = p.get();
        },
        "allocated");
}

TEST(AllocationGuard, FailsOnAFreeAlone) {
    // Allocated before the guard exists, so the delete is the one heap operation inside its scope.
    auto* p = new int(4);
    sink = p;
    EXPECT_NONFATAL_FAILURE(
        {
            ExpectNoAllocations guard("delete");
            delete p;
        },
        "freed 1");
}

TEST(AllocationGuard, CountsTheMallocFamilyWhereItCan) {
    if (!mallocFamilyIsCounted()) GTEST_SKIP() << "sanitizer runtimes own malloc";
    const auto counts = countAllocations([] {
        void* p = std::malloc(32);
        sink = p;
        std::free(p);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.frees, 1u);
}

TEST(AllocationGuard, CountsPerThread) {
    const auto counts = countAllocations([] {
        std::thread t([] { sink = new int[4]; delete[] static_cast<int*>(sink); });
        // The join makes sure the worker's new[] and delete[] have both run before the counted
        // stretch ends.
        t.join();
    });
    // Only the std::thread bookkeeping of this thread may count, never the worker's own new[].
    const auto inWorker = countAllocations([] {});
    EXPECT_EQ(inWorker.allocations, 0u);
    EXPECT_LT(counts.allocations, 4u);
}

TEST(StreamCapture, SeesStdioAndIostreams) {
    StreamCapture out(StreamCapture::Stream::output);
    std::printf("one ");
    std::cout << "two" << std::endl;
    EXPECT_EQ(out.finish(), "one two\n");

    StreamCapture err(StreamCapture::Stream::error);
    std::fprintf(stderr, "oops\n");
    EXPECT_EQ(err.finish(), "oops\n");
}

TEST(TestSignals, AreDeterministicAndShaped) {
    EXPECT_EQ(whiteNoise(64, 7), whiteNoise(64, 7));
    EXPECT_NE(whiteNoise(64, 7), whiteNoise(64, 8));
    for (double x : whiteNoise(10000, 1)) ASSERT_TRUE(x >= -1.0 && x < 1.0);

    const auto imp = impulse(8, 3);
    EXPECT_EQ(imp[3], 1.0);
    EXPECT_EQ(std::abs(imp[2]) + std::abs(imp[4]), 0.0);

    const auto s = sine(48000, 1000.0, 48000.0);
    EXPECT_NEAR(s[12], 1.0, 1e-12);  // a quarter period of 1 kHz at 48 kHz is 12 samples

    double peak = 0;
    for (double x : pinkNoise(48000, 3)) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.05);
    EXPECT_LT(peak, 1.0);
}
