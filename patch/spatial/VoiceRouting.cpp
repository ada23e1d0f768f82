#include "patch/spatial/VoiceRouting.h"

namespace Patchkit {

namespace {
// Parts hold four numbers and slots two; every list gets at least one storage step of eight,
// the joins room for twelve.
constexpr std::size_t pieceCapacity = 8;
constexpr std::size_t joinCapacity = 16;
} // namespace

void VoiceRouting::reset() {
    for (list& part : parts) {
        part = {0.0};
        part.reserve(pieceCapacity);
    }
    for (std::size_t k = 0; k < voiceCount; ++k) {
        selectors[k] = static_cast<double>(k + 1);
        slots[k] = {0.0};
        slots[k].reserve(pieceCapacity);
    }
    joinedLayout.reserve(joinCapacity);
    joinedLayout.clear();
    joinedSources.reserve(joinCapacity);
    joinedSources.clear();
}

void VoiceRouting::join(list& into, std::span<const list> pieces) {
    into.clear();
    for (const list& piece : pieces) {
        for (const double value : piece) into.push(value);
    }
}

const list* VoiceRouting::joinLayoutPart(std::size_t part, const list& sent) {
    if (part >= layoutPartCount) return nullptr;
    parts[part] = sent;
    join(joinedLayout, parts);
    return joinedLayout.empty() ? nullptr : &joinedLayout;
}

const list* VoiceRouting::route(const list& report) {
    if (report.empty()) return nullptr;
    const double voice = report[0];
    // Compared from the last selector down, by exact equality.
    std::size_t matched = voiceCount;
    for (std::size_t k = voiceCount; k-- > 0;) {
        if (voice == selectors[k]) {
            matched = k;
            break;
        }
    }
    if (matched == voiceCount) return nullptr;
    if (report.length() > 1) {
        list& slot = slots[matched];
        slot.clear();
        for (std::size_t i = 1; i < report.length(); ++i) slot.push(report[i]);
    }
    join(joinedSources, slots);
    return joinedSources.empty() ? nullptr : &joinedSources;
}

} // namespace Patchkit
