#pragma once
// The root's side of the six virtual sources, as plain state: the layout join, which puts the
// voice layout list together from the parts the three sphere-keyed tables send, and the
// direction router, which files each voice's report in that voice's slot and joins the six
// slots into the source direction list the binaural slot reads.
//
// Handler thread. reset() sizes every list for its largest content, so joining and routing
// never allocate afterwards.

#include "runtime/List.h"

#include <array>
#include <cstddef>
#include <span>

namespace Patchkit {

class VoiceRouting {
public:
    static constexpr std::size_t voiceCount = 6;
    /** "s[2]" (voices 1-2), "s[1]" (voices 3-4), "s" (voices 5-6). */
    static constexpr std::size_t layoutPartCount = 3;

    /** Parts and slots [0], selectors 1 ... 6. Allocates; off the audio thread. */
    void reset();

    /** Replaces layout part `part` (0 ... 2) by what its table sent and joins the three parts.
     *  Returns the voice layout list, or null when the joined list is empty. */
    const list* joinLayoutPart(std::size_t part, const list& sent);

    /** Files a report [voice number, azimuth, elevation] in the slot of that voice and joins
     *  the six slots. Returns the source direction list, or null when the report matched no
     *  selector (or was empty). A report without values leaves the slot as it was but still
     *  returns the joined list. */
    const list* route(const list& report);

    const list& layoutPart(std::size_t part) const { return parts[part]; }
    const list& voiceLayout() const { return joinedLayout; }
    const list& slot(std::size_t voiceIndex) const { return slots[voiceIndex]; }
    double selector(std::size_t voiceIndex) const { return selectors[voiceIndex]; }
    const list& sourceDirections() const { return joinedSources; }

private:
    static void join(list& into, std::span<const list> pieces);

    std::array<list, layoutPartCount> parts;
    list joinedLayout;
    std::array<double, voiceCount> selectors{1, 2, 3, 4, 5, 6};
    std::array<list, voiceCount> slots;
    list joinedSources;
};

} // namespace Patchkit
