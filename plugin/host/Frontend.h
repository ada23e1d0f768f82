#pragma once
// What the backend's background work hands back to the processor, on the message thread.

#include <juce_core/juce_core.h>

namespace Orvale {

class Frontend {
public:
    /** The body of a successful version-check reply. */
    virtual void onUpdateCheck(const juce::String& reply) = 0;

protected:
    ~Frontend() = default;
};

} // namespace Orvale
