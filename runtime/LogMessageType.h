#pragma once
// Message types of the diagnostic log. The numbers are part of the log's contract; each type
// picks the style of the row's message column and, for some, the source tag used when the caller
// gives none.

#include <string_view>

namespace Orvale::Msg {

enum class Type : int {
    Default = 0,
    Verbose = 1,
    Error = 2,
    Stats = 3,
    UI = 4,
    Sandrel = 6,
    Audio = 7,
};

/** The CSS of the message column; unknown numbers get the muted style. */
constexpr std::string_view styleOf(Type type) noexcept {
    switch (type) {
    case Type::Default: return "color: rgb(0, 0, 0);";
    case Type::Verbose: return "opacity: 0.66;";
    case Type::Error: return "color: rgb(255, 0, 0); font-weight: bold;";
    case Type::Stats: return "opacity: 0.66;";
    case Type::UI: return "color: rgb(0, 150, 100);";
    case Type::Sandrel: return "color: rgb(255, 50, 00);";
    case Type::Audio: return "color: rgb(230, 0, 0);";
    }
    return "opacity: 0.66;";
}

/** The source tag shown when the caller passes an empty one; empty when the type has none. */
constexpr std::string_view defaultSourceOf(Type type) noexcept {
    switch (type) {
    case Type::UI: return "UI";
    case Type::Sandrel: return "Sandrel";
    default: return {};
    }
}

} // namespace Orvale::Msg
