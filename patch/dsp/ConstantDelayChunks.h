#pragma once
// Block loops over delay lines read at one constant delay, cut into chunks of consecutive samples
// over which neither the reads nor the writes wrap around the memory and every read has the same
// fraction: a chunk is then a plain loop over consecutive memory, with the same operations per
// sample as a sample-by-sample loop and so the same results. A chunk that also stays within the
// delay reads only samples written before it; its samples are independent of one another and may
// run several per instruction.
//
// Why the fraction is shared: a read position is the head's position (an integer) minus the delay,
// rounded to the precision of the result. While the results stay within one power of two, that
// precision is the same for all, a multiple of it stays one when an integer is added, and so every
// position is the first one plus the samples since, with the same fraction. Each chunk is checked
// at its last sample as well.

#include "patch/dsp/DelayLine.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace Patchkit::dsp {

class ConstantDelayChunks {
public:
    using Written = DelayLine::Cursor::Written;
    using Position = DelayLine::Cursor::Position;

    /** Where the next chunk reads and writes, and how far it may go. */
    struct Chunk {
        std::int64_t length = 0;       // samples the memory and the positions allow (0: none)
        std::int64_t independent = 0;  // samples from the head whose reads mix only older samples
        std::int64_t readAt = 0;       // memory index of the first read's earlier sample
        std::int64_t writeAt = 0;      // memory index of the first write
        double fraction = 0.0;         // the weight of the later sample of every read
    };

    /** Lines of `frames` frames of memory (all of them alike), moved by the lead, read at delay. */
    ConstantDelayChunks(const Written& lead, std::int64_t frames, double delay) noexcept
        : head(lead), end(lead), memoryMask(frames - 1), delay(delay) {}

    /** The chunk at the head, of at most `limit` samples. */
    Chunk next(std::int64_t limit) noexcept {
        const Position first = head.locate(delay);
        // The head's own position: a read one sample back lands exactly one below it.
        const std::int64_t headPosition = head.locate(1.0).index + 1;
        const std::int64_t frames = memoryMask + 1;
        const auto firstIndex = static_cast<std::uint64_t>(first.index);
        Chunk chunk;
        chunk.readAt = first.index & memoryMask;
        chunk.writeAt = headPosition & memoryMask;
        chunk.fraction = first.fraction;
        // The reads (two samples each) and the writes stay short of the memory's end, and the
        // read positions below the next power of two.
        chunk.length = std::min({limit, memoryMask - chunk.readAt, frames - chunk.writeAt,
                                 static_cast<std::int64_t>((std::bit_floor(firstIndex) << 1) - 1 - firstIndex)});
        // Each read of an independent sample mixes two samples written before the head (one below
        // the distance between head and read), and none of their writes lands, modulo the memory,
        // on a sample one of their reads mixes: reading them all first gives what ticking would.
        const std::int64_t reach = headPosition - first.index;
        chunk.independent = std::min(reach - 1, frames - reach);
        firstRead = first;
        return chunk;
    }

    /**
     * Whether the `length` samples from the head (at most next()'s length, at least 1) read at
     * consecutive positions with the first one's fraction: false only where the head wraps around
     * the line. Moves a second cursor to the chunk's last sample, for done().
     */
    bool consecutive(std::int64_t length) noexcept {
        end = head;
        end.stepBy(length > 1 ? length - 1 : 0);
        const Position last = end.locate(delay);
        return length > 0 && last.index - firstRead.index == length - 1 && last.fraction == firstRead.fraction &&
               std::bit_width(static_cast<std::uint64_t>(last.index)) ==
                   std::bit_width(static_cast<std::uint64_t>(firstRead.index));
    }

    /** After the chunk consecutive() accepted has been written: the head moves past it. */
    void done() noexcept {
        end.markWritten();
        end.step();
        head = end;
    }

    /** The head, for samples run one by one (and to hand back to the lines at the end). */
    Written& cursor() noexcept { return head; }

private:
    Written head;
    Written end;
    std::int64_t memoryMask;
    double delay;
    Position firstRead{};
};

} // namespace Patchkit::dsp
