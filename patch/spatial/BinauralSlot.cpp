#include "patch/spatial/BinauralSlot.h"

#include "patch/MessageTag.h"
#include "resources/BinaryData.h"
#include "sandrel/SetResampler.h"
#include "sandrel/SharedSets.h"

#include <numkit/failure>
#include <numkit/membuf>

#include <algorithm>
#include <exception>
#include <istream>
#include <limits>
#include <memory>
#include <vector>

namespace Patchkit {

using namespace tag_literals;

namespace {

constexpr MessageTag listinTag = "listin"_tag;
constexpr MessageTag listoutTag = "listout"_tag;
constexpr MessageTag messageBoxId = "Sandrel/message_obj-15"_tag;
// Far more than the two numbers of each of the six sources the patch sends: a list is stored as
// it came, and only one longer than this (from outside) is cut, with one row in the log.
constexpr std::size_t keptNumbers = 128;

constexpr const char* loadFailedText = "Failed to load .bino data";
constexpr const char* initialiseFailedText = "Failed to initialise tools";

void silenceBlock(const BoundBlock& block) {
    for (double* out : block.out)
        std::fill_n(out, block.frames, 0.0);
}

/** The host rate in whole hertz, truncated; rates too large for the sets' names name no set. */
std::int32_t wholeHertz(double sampleRate) {
    constexpr auto largest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    return sampleRate >= largest ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(sampleRate);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Source list

void BinauralSlot::assignDefaults() {
    // Room for every number a source can use, so later writes never allocate.
    sourceDirections.clear();
    sourceDirections.reserve(keptNumbers);
    processor.mode = 0;
}

void BinauralSlot::initializeObjects() {
    sourceDirections = {-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5};
}

void BinauralSlot::setSourceList(const list& directions) {
    const std::size_t count = std::min(directions.size(), keptNumbers);
    sourceDirections.clear();
    for (std::size_t k = 0; k < count; ++k)
        sourceDirections.push(directions[k]);
    if (count < directions.size() && !listCutReported) {
        listCutReported = true;
        processor.logSink().error("List cut short");
    }
}

void BinauralSlot::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    if (tag != listinTag || objectId != messageBoxId)
        return;
    sourceDirections.clear();
    sourceDirections.push(payload);
}

void BinauralSlot::handleListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& payload) {
    if (tag == listinTag && objectId == messageBoxId)
        setSourceList(payload);
}

const char* BinauralSlot::ownTagName(MessageTag tag) const {
    switch (tag) {
    case listoutTag: return "listout";
    case listinTag: return "listin";
    case messageBoxId: return "Sandrel/message_obj-15";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Preparation

void BinauralSlot::prepareObjects(const PrepareChange& /*change*/) {
    Sandrel::LogSink& log = processor.logSink();
    try {
        const auto frameLength =
            static_cast<std::uint32_t>(std::min<SampleIndex>(maxBlockSize, std::numeric_limits<std::uint32_t>::max()));
        if (frameLength != processor.getNumSamples()) {
            if (log.enabled())
                log.row("Preparing for " + std::to_string(frameLength) + " samples");
            processor.prepare(frameLength, maxSources, shapeOfClass.audioOutputs);
        }
        processor.setSampleRate(wholeHertz(sampleRate));
        // The pattern is forgotten whenever the size or the rate changed: then the set is due.
        if (processor.getSetNamePattern() != setNamePattern) {
            processor.setSetNamePattern(setNamePattern);
            const std::string name = processor.getHRIRSetName();
            if (processor.findSet(name) == nullptr)
                loadSet(name);
        }
    } catch (const std::exception&) {
        // Buffers that cannot be allocated leave the engine off; its blocks are silent.
        log.error(initialiseFailedText);
    }
}

void BinauralSlot::loadSet(const std::string& name) {
    Sandrel::LogSink& log = processor.logSink();
    try {
        std::shared_ptr<const numkit::hrirtools> set = findOrMakeSet(name);
        if (!set)
            return;
        if (!processor.installSet(name, std::move(set))) {
            processor.removeSet(name);
            log.error(initialiseFailedText);
        }
    } catch (const std::exception&) {
        // A set that fails a check of the reader, or that cannot be resampled, transformed or
        // stored: no set stays under its name and the slot stays silent.
        processor.removeSet(name);
        log.error(initialiseFailedText);
    }
}

std::shared_ptr<const numkit::hrirtools> BinauralSlot::findOrMakeSet(const std::string& name) {
    Sandrel::LogSink& log = processor.logSink();
    const std::int32_t rate = processor.getSampleRate();
    int byteCount = 0;
    const char* bytes = BinaryData::getNamedResource(name.c_str(), byteCount);
    // Without a set of its own, a rate takes the nearest compiled-in one, resampled.
    std::int32_t sourceRate = rate;
    if ((bytes == nullptr || byteCount <= 0) && rate >= Sandrel::SetResampler::lowestRate
        && rate <= Sandrel::SetResampler::highestRate) {
        std::vector<std::int32_t> available;
        for (const std::int32_t compiledIn : compiledInRates) {
            int size = 0;
            const std::string compiledInName = Sandrel::Processor::setNameOf(setNamePattern, compiledIn);
            if (BinaryData::getNamedResource(compiledInName.c_str(), size) != nullptr && size > 0)
                available.push_back(compiledIn);
        }
        sourceRate = Sandrel::SetResampler::nearestRate(rate, available);
        if (sourceRate != 0)
            bytes = BinaryData::getNamedResource(Sandrel::Processor::setNameOf(setNamePattern, sourceRate).c_str(),
                                                 byteCount);
    }
    if (bytes == nullptr || byteCount <= 0) {
        log.error(loadFailedText);
        return nullptr;
    }

    const std::uint32_t frameLength = processor.getNumSamples();
    const Sandrel::SharedSetKey key{name, frameLength, reinterpret_cast<std::uintptr_t>(bytes),
                                    static_cast<std::uint64_t>(byteCount)};
    if (std::shared_ptr<const numkit::hrirtools> shared = Sandrel::findSharedSet(key)) {
        if (log.enabled())
            log.row("Loaded .bino data");
        return shared;
    }
    auto fresh = std::make_shared<numkit::hrirtools>("");
    numkit::membuf buffer(bytes, static_cast<std::size_t>(byteCount));
    std::istream in(&buffer);
    fresh->readstream(in, sourceRate);
    if (log.enabled())
        log.row("Loaded .bino data");
    if (fresh->loaded && sourceRate != rate) {
        *fresh = Sandrel::SetResampler::resample(*fresh, rate);
        if (log.enabled())
            log.row("Resampled the " + std::to_string(sourceRate) + " Hz set to " + std::to_string(rate) + " Hz");
    }
    if (!fresh->loaded || Sandrel::Processor::fftSizeFor(frameLength, fresh->left.cols()) == 0) {
        log.error(initialiseFailedText);
        return nullptr;
    }
    Sandrel::Processor::transformSetForFrames(*fresh, frameLength);
    return Sandrel::shareSet(key, std::move(fresh));
}

// ---------------------------------------------------------------------------------------------
// Blocks

void BinauralSlot::processBlock(const BoundBlock& block) {
    const std::size_t sources = std::min(sourceDirections.size() / 2, maxSources);
    processor.mode = Sandrel::Processor::activeMode;
    // The engine renders exactly its prepared frame length; the patch never asks for another.
    if (sources == 0 || block.frames != processor.getNumSamples()) {
        silenceBlock(block);
        return;
    }
    writeSources(sources);
    try {
        processor.resizeBuffers();
        processor.process(block.in.data(), block.in.size(), block.out.data(), block.out.size());
    } catch (...) {
        // Only a broken invariant gets here (a numkit check inside the engine); the block is
        // silent and the next one runs normally.
        silenceBlock(block);
    }
}

void BinauralSlot::writeSources(std::size_t sources) {
    // In place: the engine reserved room for six sources.
    processor.azimuths.resize(1, sources);
    processor.elevations.resize(1, sources);
    processor.sourceGains.resize(1, sources);
    processor.outputPairs.resize(1, sources);
    for (std::size_t j = 0; j < sources; ++j) {
        const auto azimuthDegrees = static_cast<float>(sourceDirections[2 * j]);
        const auto elevationDegrees = static_cast<float>(sourceDirections[2 * j + 1]);
        // The engine's azimuth runs the other way round: a list azimuth to the right (positive)
        // is a negative engine azimuth.
        processor.azimuths[j] = -azimuthDegrees * radiansPerDegree;
        processor.elevations[j] = elevationDegrees * radiansPerDegree;
        processor.sourceGains[j] = 1.0f;
        processor.outputPairs[j] = j / sourcesPerPair;
    }
}

} // namespace Patchkit
