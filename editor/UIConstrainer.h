#pragma once
// The editor's size rules. The window's width follows the stored width ui_w within the product's
// limits, its height follows from the width; neither host nor user can drag it to another size:
// the constrainer's minimum and maximum are both the applied size, and sizes change only at the
// page's request.

#include "plugin/host/UIDimensions.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvale {

class UIConstrainer : public juce::ComponentBoundsConstrainer {
public:
    explicit UIConstrainer(const UIDimensions& rules) : dimensions(rules) {}

    const UIDimensions dimensions;
};

/** The window width for a stored width: clamped to the limits when above 0, else the default. */
int windowWidthFor(const UIDimensions& dimensions, int storedWidth) noexcept;

/** The window height for a width: width / ratio + header height in single precision, truncated. */
int windowHeightFor(const UIDimensions& dimensions, int width) noexcept;

/** The width that fits a rectangle: the smaller of width and (height - header) * ratio, the
    product in single precision and truncated; not yet clamped to the limits. */
int widthFittingRectangle(const UIDimensions& dimensions, int width, int height) noexcept;

} // namespace Orvale
