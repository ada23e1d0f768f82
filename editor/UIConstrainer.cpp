/*
 * Works out window sizes by stateless arithmetic on the product's UIDimensions. A stored width
 * becomes a window width, and the height follows from that; in the other direction, a rectangle
 * gives the width that fits it.
 */
#include "editor/UIConstrainer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orvale {

namespace {

/** Truncates toward zero into the int range; a value that is not a number gives 0. */
int truncatedToInt(float value) noexcept {
    if (std::isnan(value))
        return 0;
    // As a float the int maximum 2147483647 rounds up to 2147483648, which does not fit an int, so
    // equality has to be caught here as well.
    if (value >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<float>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

int windowWidthFor(const UIDimensions& dimensions, int storedWidth) noexcept {
    if (storedWidth <= 0)
        return dimensions.defaultWidth;
    // std::clamp needs its lower bound not to exceed its upper one; with a minimum of 600 and a
    // maximum of 500 both bounds become 600.
    return std::clamp(storedWidth, dimensions.minWidth, std::max(dimensions.minWidth, dimensions.maxWidth));
}

int windowHeightFor(const UIDimensions& dimensions, int width) noexcept {
    // The negated test also catches a ratio that is not a number, which "ratio <= 0" would let
    // through to the division.
    if (!(dimensions.ratio > 0.0f))
        return dimensions.headerHeight;
    return truncatedToInt(static_cast<float>(width) / dimensions.ratio + static_cast<float>(dimensions.headerHeight));
}

int widthFittingRectangle(const UIDimensions& dimensions, int width, int height) noexcept {
    const double pageHeight = static_cast<double>(height) - static_cast<double>(dimensions.headerHeight);
    const int fitted = truncatedToInt(static_cast<float>(pageHeight) * dimensions.ratio);
    return std::min(width, fitted);
}

} // namespace Orvale
