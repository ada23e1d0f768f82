#pragma once
// The values model: for each parameter, the last action that named it. Every action (a value
// set by any client on any thread, a restore, a change the patch made on its own) takes a number
// from one counter when it is made, and per parameter the entry with the highest number wins.
// Reads and saves answer from here at once, whether blocks run or not, and the thread that runs
// blocks brings the patch up to it at the start of each block.
//
// Two rows hold the entries. Client threads write one, taking turns under a mutex; the thread
// that runs blocks (or holds them off) writes the other without a lock. A read takes the
// higher-numbered of the two; on a tie the block's row wins, as it holds what the patch made of
// that very action. Each entry keeps two sequence-locked copies and writes the one readers are
// not pointed at: a reader sees an entry whole and never waits for a writer that stalls inside
// a write; it reads again only when two whole writes passed meanwhile.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Patchkit {

class ParameterEventInterface;

class ValueLedger {
public:
    struct Entry {
        double value = 0.0;
        /** The action's place in the order of all actions; 0 for an index the ledger lacks. */
        std::uint64_t number = 0;
        /** The channel that set it; null for a restore or a change of the patch's own. */
        ParameterEventInterface* source = nullptr;
        bool restored = false;
        /** Read from the block's row: what a block applied or an audio-thread set, whose news
            the block's own push carries. */
        bool fromBlock = false;
    };

    ValueLedger();
    ~ValueLedger();
    ValueLedger(const ValueLedger&) = delete;
    ValueLedger& operator=(const ValueLedger&) = delete;

    /** Both rows hold values under one fresh number. Only while blocks are held off; a reader
        still holding the previous table keeps a valid one. */
    void reset(const double* values, std::size_t count);
    std::size_t size() const noexcept;

    /** A fresh number. Any thread; never waits. */
    std::uint64_t takeNumber() noexcept { return counter.fetch_add(1, std::memory_order_relaxed) + 1; }

    /** Client threads: a value set. Its number, or 0 for an index the ledger lacks. */
    std::uint64_t set(std::size_t index, double value, ParameterEventInterface* source);
    /** Client threads: a restore naming every entry of values that is not NaN, under one number
        (returned; 0 when it names nothing the ledger has). */
    std::uint64_t restore(const double* values, std::size_t count);

    /** The thread that runs blocks, or one that holds them off: what the patch holds for index
        after the action numbered number. Kept only when not older than this row's entry. */
    void record(std::size_t index, double value, std::uint64_t number, ParameterEventInterface* source) noexcept;

    /** Any thread but the one that runs blocks. */
    Entry read(std::size_t index) const noexcept;
    /** Every winning value, one per parameter. Any thread but the one that runs blocks. */
    void readValues(std::vector<double>& values) const;

    /** The thread that runs blocks: the winning entry. False for an index the ledger lacks. */
    bool readForBlock(std::size_t index, Entry& entry) const noexcept;

private:
    struct Copy {
        std::atomic<std::uint64_t> version{0};
        std::atomic<double> value{0.0};
        std::atomic<std::uint64_t> number{0};
        std::atomic<ParameterEventInterface*> source{nullptr};
        std::atomic<bool> restored{false};

        void write(const Entry& entry) noexcept;
        /** False when a writer was inside. */
        bool tryRead(Entry& entry) const noexcept;
    };

    /** One entry; written by one writer at a time. */
    struct Slot {
        std::atomic<unsigned> current{0};
        Copy copies[2];

        void write(const Entry& entry) noexcept;
        Entry read() const noexcept;
    };

    struct Table {
        explicit Table(std::size_t n) : count(n), clients(new Slot[n]), block(new Slot[n]), blockNumbers(n, 0) {}
        std::size_t count;
        std::unique_ptr<Slot[]> clients;
        std::unique_ptr<Slot[]> block;
        /** The block row's numbers as its one writer knows them. */
        std::vector<std::uint64_t> blockNumbers;
    };

    static Entry newer(const Entry& client, Entry block) noexcept {
        if (block.number < client.number) return client;
        block.fromBlock = true;
        return block;
    }

    std::atomic<std::uint64_t> counter{0};
    std::atomic<Table*> table{nullptr};
    std::vector<std::unique_ptr<Table>> tables;  // readers may hold an old one
    std::mutex clientTurn;
};

} // namespace Patchkit
