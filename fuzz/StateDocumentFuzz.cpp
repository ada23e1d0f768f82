// Fuzz target: the host state document on arbitrary bytes, restored into one product processor.
// A restore must never throw; one that is refused must leave the written state exactly as it
// was; one that is accepted must leave a state that restores onto itself unchanged. Anything
// else (a crash, a sanitizer report, a broken promise) aborts.
#include "plugin/host/PlumoraAudioProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

PlumoraAudioProcessor& processor() {
    static PlumoraAudioProcessor* instance = [] {
        juce::MessageManager::getInstance(); // this thread is the message thread
        return new PlumoraAudioProcessor();
    }();
    return *instance;
}

std::string chunkOf(PlumoraAudioProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
    PlumoraAudioProcessor& p = processor();
    const std::string before = chunkOf(p);
    bool restored = false;
    try {
        restored = p.restoreState(data, static_cast<int>(size));
        p.setStateInformation(data, static_cast<int>(size)); // the host's entry point, the same bytes
    } catch (...) {
        std::abort();
    }
    const std::string after = chunkOf(p);
    if (!restored) {
        require(after == before);
        require(p.getLastStateError().isNotEmpty());
        return 0;
    }
    require(p.getLastStateError().isEmpty());
    require(p.restoreState(after.data(), static_cast<int>(after.size())));
    require(chunkOf(p) == after);
    return 0;
}
