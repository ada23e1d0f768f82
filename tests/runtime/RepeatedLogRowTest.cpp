/*
 * Feeds each case's list of keys and millisecond times to one gate and checks the answer to every
 * step. The steps must run in order on the same gate, since an answer depends on those before it.
 * The cases cover a steady key, a changed key, two keys taking turns and a clock that jumps back.
 */
#include "runtime/RepeatedLogRow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Step {
    std::uint64_t key;
    std::int64_t ms;
    bool due;
};

struct GateCase {
    const char* name;
    std::vector<Step> steps;
};

class RepeatedLogRowGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(RepeatedLogRowGate, PassesChangesAndOtherwiseOnceEveryTenSeconds) {
    Orvale::RepeatedLogRow gate;
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(gate.due(steps[i].key, steps[i].ms), steps[i].due) << "step " << i;
}

// In the flipping case the passes at 0, 10, 20 and 30 ms use up the four; the next comes at 10000,
// ten seconds after the first, and another at 10010.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedLogRowGate,
    ::testing::Values(
        GateCase{"SameRowEveryTenMilliseconds", {{7, 0, true}, {7, 10, false}, {7, 1000, false}, {7, 9990, false},
                                                 {7, 10000, true}, {7, 15000, false}, {7, 20000, true}}},
        GateCase{"AChangePassesAtOnce",
                 {{7, 0, true}, {8, 10, true}, {8, 20, false}, {7, 30, true}, {7, 9000, false}, {7, 10030, true}}},
        GateCase{"AKeyFlippingEveryBlockPassesFourTimesInTenSeconds",
                 {{1, 0, true}, {2, 10, true}, {1, 20, true}, {2, 30, true}, {1, 40, false}, {2, 5000, false},
                  {1, 10000, true}, {2, 10010, true}}},
        GateCase{"AClockGoingBackStartsAgain", {{7, 50000, true}, {7, 50010, false}, {7, 100, true}, {7, 110, false}}}),
    [](const ::testing::TestParamInfo<GateCase>& c) { return c.param.name; });

} // namespace
