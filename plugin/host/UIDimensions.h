#pragma once
// The editor's size rules, given by the product processor to the editor it creates.

namespace Orvale {

struct UIDimensions {
    /** Width over height of the page area below the header. */
    float ratio = 0.0f;
    int minWidth = 0;
    int defaultWidth = 0;
    int maxWidth = 0;
    int headerHeight = 0;
};

} // namespace Orvale
