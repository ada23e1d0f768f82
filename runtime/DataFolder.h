#pragma once
// The per-user data folder that holds the program library and the optional diagnostic log:
// the user application-data directory, then "Tarnwick", then "com.orvale.plumora-lite".
// Computed here without JUCE, so the runtime and the plug-in layer name the same folder.

#include <filesystem>

namespace Orvale {

/**
    The user application-data directory: "~/.config" on Linux, "~/Library" on macOS, %APPDATA%
    on Windows; the root set by SetUserApplicationDataRoot when there is one. Empty when the home
    directory cannot be found.
*/
std::filesystem::path GetUserApplicationDataDirectory();

/** The data folder. Only builds the path: nothing is created. Empty when the root is unknown. */
std::filesystem::path GetDataFolder();

/**
    Replaces the user application-data directory for the rest of the process (an empty path
    restores the platform's). For tests and tools; set it before the log's start-up values are
    taken (InitLogging) so the log looks in the same place.
*/
void SetUserApplicationDataRoot(std::filesystem::path root);

} // namespace Orvale
