#pragma once
// BinauralSlot ("Sandrel"): the binaural engine's place in the patch. Six inputs, one per virtual
// source, six outputs; its message box stores the source direction list, [azimuth, elevation] in
// degrees for each source. Every block it turns the list into the engine's source directions and
// renders: sources 1-4 into outputs 1-2, sources 5-6 into outputs 3-4; outputs 5-6 stay silent.
//
// Preparation loads the HRIR set of the sample rate from the compiled-in resources (for a rate
// without one, from 8 to 384 kHz, the nearest compiled-in set resampled) and transforms it for
// the block size (off the audio thread). Without a usable set the slot is silent, with one error
// row in the diagnostic log.

#include "patch/PatcherBase.h"
#include "runtime/List.h"
#include "sandrel/Processor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Patchkit {

class BinauralSlot : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 6, .audioOutputs = 6};
    /** The compiled-in sets are named after their sample rate. */
    static constexpr const char* setNamePattern = "hrtf_music_hd_%i_bino";
    /** The rates of the compiled-in sets; a set for any other rate is resampled from the nearest
        of them at preparation. */
    static constexpr std::array<std::int32_t, 5> compiledInRates{44100, 48000, 88200, 96000, 192000};
    /** Each input carries one source, so the list describes at most six. */
    static constexpr std::size_t maxSources = 6;
    /** Sources 1-4 share the first output pair, 5-6 the second. */
    static constexpr std::size_t sourcesPerPair = 4;
    /** The single-precision value nearest pi / 180. */
    static constexpr float radiansPerDegree = 0.0174532924f;

    BinauralSlot() : PatcherBase(shapeOfClass) {}

    void initializeObjects() override;

    /** Replaces the source direction list, [azimuth, elevation] in degrees per source, as a
     *  "listin" list does: a copy of the whole list (within a room far beyond what the patch
     *  sends; a longer list is cut, and the first cut is logged). Only the first six sources are
     *  rendered: the others have no input. Allocates nothing once the list has been set up. */
    void setSourceList(const list& directions);
    const list& sourceList() const { return sourceDirections; }

    const Sandrel::Processor& engine() const { return processor; }
    /** Where the engine and the slot write their diagnostic rows (tests record them). */
    void setLogSink(Sandrel::LogSink& sink) { processor.setLogSink(sink); }

protected:
    /** Step 2 of initialize: an empty list (with its room reserved) and an idle engine. */
    void assignDefaults() override;
    /** The engine's preparation: frame length and window for the block size, and the HRIR set
     *  for the rate (read, checked and transformed, or shared with another instance that already
     *  did). A second call with the same rate and size changes nothing. Off the audio thread. */
    void prepareObjects(const PrepareChange& change) override;
    /** Audio thread. Allocates nothing; a failure inside the engine silences only this block. */
    void processBlock(const BoundBlock& block) override;
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override;
    void handleListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& payload) override;
    const char* ownTagName(MessageTag tag) const override;

private:
    void loadSet(const std::string& name);
    /** The set of the current rate, read from its resource or resampled from the nearest
        compiled-in one; null (after an error row) when there is none. */
    std::shared_ptr<const numkit::hrirtools> findOrMakeSet(const std::string& name);
    void writeSources(std::size_t sources);

    list sourceDirections;
    bool listCutReported = false;
    Sandrel::Processor processor;
};

} // namespace Patchkit
