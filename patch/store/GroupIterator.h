#pragma once
// GroupIterator ("iter[2]", "iter[1]", "iter"): cuts a matrix cell list into cells of three
// values and hands each cell, in list order, to its gain matrix. The list is cut twice, into
// groups of 12 and each of those into groups of 3, so a list whose length is not a multiple of
// three ends in one short cell (which the matrix ignores when it has fewer than two values, and
// reads as gain 0 when it has two). A single number is the one-element list [v] and sets nothing.
//
// Message-only: it answers no tagged messages and does no work per block. Runs on the engine's
// thread; the groups are views into the list received, so nothing is allocated.

#include "patch/PatcherBase.h"
#include "runtime/List.h"

#include <span>

namespace Patchkit {

class GroupIterator final : public PatcherBase {
public:
    /** Where the cells go: the owner aligns the times on the way and sets the matrix cell. */
    class Outlet {
    public:
        virtual void cellOut(std::span<const double> cell) = 0;

    protected:
        ~Outlet() = default;
    };

    static constexpr double firstStageGroupSize = 12.0;
    static constexpr double secondStageGroupSize = 3.0;

    GroupIterator() : PatcherBase(PatcherShape{}) {}
    void setOutlet(Outlet* destination) { outlet = destination; }

    /** A matrix cell list, at the event time given. */
    void receiveList(std::span<const double> cells, MillisecondTime eventTime);
    void receiveList(const list& cells, MillisecondTime eventTime) {
        receiveList(std::span<const double>(cells.begin(), cells.size()), eventTime);
    }
    /** The number input: [v], which sets no cell. */
    void receiveNumber(double value, MillisecondTime eventTime) {
        receiveList(std::span<const double>(&value, 1), eventTime);
    }

protected:
    void assignDefaults() override;

private:
    /** The second stage: cuts one first-stage group into cells. */
    void secondStage(std::span<const double> group);
    /** Consecutive groups of size values, a shorter last one; an empty list gives none. */
    template <typename Visit>
    static void cut(std::span<const double> values, std::size_t size, Visit visit);

    std::size_t firstGroupSize = 12;
    std::size_t secondGroupSize = 3;
    Outlet* outlet = nullptr;
};

} // namespace Patchkit
