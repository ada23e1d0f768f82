#pragma once
// Opening things with the desktop: a link in the default browser, a file in the file manager.
// Programs are started directly, never through a shell, and each argument is one argv element.

#include <filesystem>
#include <string>
#include <vector>

namespace Orvale {

class PlatformLauncher {
public:
    virtual ~PlatformLauncher() = default;
    /** Starts argv[0] (looked up on the PATH) with the other elements as its arguments, without
        waiting for it; false when it could not be started. */
    virtual bool launch(const std::vector<std::string>& argv) = 0;

    /** The launcher of the running system. */
    static PlatformLauncher& system();
};

/** The command that shows file in the file manager ("open -R" on macOS; xdg-open of its folder
    elsewhere, which cannot select a file). */
std::vector<std::string> revealCommand(const std::filesystem::path& file);

/** The command that opens an https link in the default browser. */
std::vector<std::string> openLinkCommand(const std::string& url);

} // namespace Orvale
