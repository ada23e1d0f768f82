#pragma once
// CrossFeedNetwork ("p_obj-9" inside each cross-feed diffuser): returns only a crossed signal.
// What enters channel 1 leaves channel 2 after the loop time t, inverted and halved; it crosses
// back to channel 1 a further t + 1 ms later at a quarter of its level, and keeps circulating
// between the channels, halved and inverted at every crossing:
//
//   input 1 -> loopToRight (t) -> x -0.5 -> output 2,  and -> crossToLeft (1 ms) -> + input 2
//           -> loopToLeft (t) -> x -0.5 -> output 1,   and -> crossToRight (1 ms) -> + input 1
//           -> loopToRight, closing the loop.
//
// Each output then passes a one-pole lowpass at f Hz and is scaled by g. The line lengths are
// fixed sample counts: 1 ms and 10 ms at 192 kHz, whatever the sample rate.

#include "patch/PatcherBase.h"
#include "patch/dsp/DelayLine.h"
#include "patch/dsp/OnePoleSmoother.h"

#include <array>
#include <span>

namespace Patchkit {

/** The data-reference names of the network's lines, in data-reference order: the generated lines
 *  1 (crossToLeft), 2 (crossToRight), 3 (loopToLeft) and 5 (loopToRight); there is no line 4. */
using CrossFeedLineNames = std::array<const char*, 4>;

class CrossFeedNetwork final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    static constexpr std::int64_t crossLineMaxDelay = 192;   // 1 ms at 192 kHz
    static constexpr std::int64_t loopLineMaxDelay = 1920;   // 10 ms at 192 kHz
    static constexpr double crossDelayMs = 1.0;
    static constexpr double minLoopTimeMs = 1.0;
    static constexpr double maxLoopTimeMs = 10.0;
    /** Every crossing halves and inverts the signal. */
    static constexpr double crossingGain = -0.5;
    /** The lines are numbered 2 to 5 inside the diffuser, which has none of its own. */
    static constexpr std::int64_t firstDataRefIndex = 2;
    static constexpr std::int64_t dataRefCount = 4;

    explicit CrossFeedNetwork(const CrossFeedLineNames& names) noexcept : PatcherBase(shapeOfClass), lineNames(names) {}

    /** Lines requested and both lowpass states cleared (the root's object initialisation). */
    void initializeObjects() override;

    /**
     * Inlet 3: [cutoff Hz, gain, loop time ms]; a shorter list sets only the values it holds,
     * further elements are ignored, and a non-finite element leaves its value as it was. Read at
     * the start of the next block. Allocates nothing.
     */
    void setControls(std::span<const double> values) noexcept;

    /** With this set, each output is its input plus the crossed signal, in + (g x lowpassed),
     *  the sum the diffuser forms around the network; the container sets it once. */
    void addInputsToOutputs(bool add) noexcept { addsInputs = add; }

    /** The mute flag belongs to the network but only its container reads and writes it. */
    bool isMuted() const { return muted; }
    void setMuted(bool mute) { muted = mute; }

    std::int64_t getNumDataRefs() const override { return dataRefCount; }
    /** Index 2 to 5: lines 1, 2, 3 and 5; else none. */
    DataRef* getDataRef(std::int64_t index) override;

    double getCutoffHz() const { return cutoffHz; }
    double getGain() const { return gain; }
    double getLoopTimeMs() const { return loopTimeMs; }
    double lowpassState(std::size_t output) const { return lowpass[output].value(); }
    /** Line by data-reference order (0: line 1 ... 3: line 5). */
    const dsp::DelayLine& line(std::size_t k) const { return *lines()[k]; }

protected:
    void nameDataRefs() override;
    void assignDefaults() override;
    void makeDataRefViews() override;
    void allocateOwnDataRefs() override;
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;
    void handleDataViewUpdate(std::int64_t dataRefIndex) override;

private:
    /** The block in chunks, once all four lines have been written; see processBlock. */
    template <typename Outputs, typename Loop>
    void processInChunks(const double* in1, const double* in2, SampleIndex frames, double crossDelay, double loopDelay,
                         Outputs& chunkOutputs, Loop& loop) noexcept;

    std::array<dsp::DelayLine*, 4> lines() { return {&crossToLeft, &crossToRight, &loopToLeft, &loopToRight}; }
    std::array<const dsp::DelayLine*, 4> lines() const {
        return {&crossToLeft, &crossToRight, &loopToLeft, &loopToRight};
    }
    static constexpr std::array<std::int64_t, 4> lineMaxDelays{crossLineMaxDelay, crossLineMaxDelay, loopLineMaxDelay,
                                                               loopLineMaxDelay};

    const CrossFeedLineNames& lineNames;
    double cutoffHz = 0.0;
    double gain = 0.0;
    double loopTimeMs = 0.0;
    bool muted = true;
    bool addsInputs = false;
    std::array<dsp::OnePoleSmoother, 2> lowpass{};  // state 1 feeds output 1, state 2 output 2
    dsp::DelayLine crossToLeft;   // line 1: the right loop's tap, on its way into the left loop
    dsp::DelayLine crossToRight;  // line 2: the left loop's tap, on its way into the right loop
    dsp::DelayLine loopToLeft;    // line 3: crossed signal plus input 2, read for output 1
    dsp::DelayLine loopToRight;   // line 5: crossed signal plus input 1, read for output 2
};

} // namespace Patchkit
