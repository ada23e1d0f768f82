#pragma once
// What a screenshot of a host's window tells about the editor page in it, and where the bundle
// tests keep their screenshots (test-artefacts/ in the build).

#include "tests/bundles/editor/XScreen.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

namespace plumora::test {

/** What a screenshot shows, in the terms that tell the editor page from an empty or foreign
    window: the page is a dark face with light lettering and orange marks (the screen's width
    arcs, the dial labels, the selected sphere). An empty window is one colour, GTK's own widgets
    are light grey, an error page is white; none has the orange. */
struct Look {
    int pixels = 0;
    int accent = 0; // orange: red high, green well below it, blue well below green
    int light = 0;  // lettering
    int dark = 0;
    double meanLuminance = 0.0;
    double spread = 0.0; // standard deviation of the luminance

    bool isThePage() const {
        return pixels > 0 && accent >= 200 && light >= 100 && dark >= pixels * 8 / 10 && spread >= 8.0;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Look& l) {
    return out << "{pixels " << l.pixels << ", orange " << l.accent << ", light " << l.light << ", dark " << l.dark
               << ", mean luminance " << l.meanLuminance << ", spread " << l.spread << "}";
}

inline Look lookAt(const ScreenPicture& picture) {
    Look look;
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        const int r = picture.rgb[i], g = picture.rgb[i + 1], b = picture.rgb[i + 2];
        const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        sum += luminance;
        squares += luminance * luminance;
        ++look.pixels;
        if (r >= 150 && r - g >= 50 && g - b >= 20) ++look.accent;
        if (luminance > 200.0) ++look.light;
        if (luminance < 64.0) ++look.dark;
    }
    if (look.pixels > 0) {
        look.meanLuminance = sum / look.pixels;
        look.spread = std::sqrt(std::max(0.0, squares / look.pixels - look.meanLuminance * look.meanLuminance));
    }
    return look;
}

inline std::filesystem::path saveArtefact(const ScreenPicture& picture, const std::string& name) {
    const std::filesystem::path folder = PLUMORA_TEST_ARTEFACTS_DIR;
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    std::filesystem::remove(path);
    if (picture.width <= 0 || picture.height <= 0) return path;
    juce::Image image(juce::Image::RGB, picture.width, picture.height, false);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3;
            image.setPixelAt(x, y, juce::Colour(picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]));
        }
    juce::FileOutputStream out(juce::File(path.string()));
    if (out.openedOk()) {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    return path;
}

} // namespace plumora::test
