#pragma once
// A row its caller would write again and again (every block, every editor tick) goes to the log
// when what it says changes, and otherwise once every ten seconds: written every time, an open
// editor adds some 190 KB a second to the log; once a second, its seven rows (about 2.4 KB) filled
// the log's 4 MiB in under half an hour.

#include <cstdint>

namespace Orvale {

class RepeatedLogRow {
public:
    static constexpr std::int64_t intervalMs = 10000;
    /** Rows an interval at most, changes included: a key that flips at every block stays bounded. */
    static constexpr int maxRowsPerInterval = 4;

    /** True when the row with this key (what the row says, in a number) is to be written at
        nowMs (the log's clock, LogClockMs); the caller then writes it. One thread at a time;
        allocates nothing, takes no lock. */
    bool due(std::uint64_t key, std::int64_t nowMs) noexcept {
        if (!started || nowMs - intervalStart >= intervalMs || nowMs < intervalStart) {
            intervalStart = nowMs;
            rowsThisInterval = 0;
        }
        const bool changed = !started || key != lastKey;
        if (rowsThisInterval > 0 && !(changed && rowsThisInterval < maxRowsPerInterval))
            return false;
        started = true;
        lastKey = key;
        ++rowsThisInterval;
        return true;
    }

private:
    std::uint64_t lastKey = 0;
    std::int64_t intervalStart = 0;
    int rowsThisInterval = 0;
    bool started = false;
};

} // namespace Orvale
