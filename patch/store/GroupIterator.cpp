/*
 * Both cuts run inside receiveList, so each cell reaches the outlet before the call returns; a
 * list of 14 values gives groups of 12 and 2, hence four full cells and one of two.
 */
#include "patch/store/GroupIterator.h"

#include <algorithm>

namespace Patchkit {

void GroupIterator::assignDefaults() {
    firstGroupSize = static_cast<std::size_t>(firstStageGroupSize);
    secondGroupSize = static_cast<std::size_t>(secondStageGroupSize);
}

template <typename Visit>
void GroupIterator::cut(std::span<const double> values, std::size_t size, Visit visit) {
    // A size of zero would leave start where it is and never end the loop.
    size = std::max<std::size_t>(size, 1);
    for (std::size_t start = 0; start < values.size(); start += size) {
        visit(values.subspan(start, std::min(size, values.size() - start)));
    }
}

void GroupIterator::receiveList(std::span<const double> cells, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    cut(cells, firstGroupSize, [this](std::span<const double> group) { secondStage(group); });
}

void GroupIterator::secondStage(std::span<const double> group) {
    cut(group, secondGroupSize, [this](std::span<const double> cell) {
        if (outlet != nullptr) outlet->cellOut(cell);
    });
}

} // namespace Patchkit
