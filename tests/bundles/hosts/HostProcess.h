#pragma once
// A host process seen from outside, as /proc shows it: the libraries it maps and the processes
// it started.

#include "tests/bundles/editor/EditorWindows.h"

#include <filesystem>
#include <iterator>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace plumora::test {

/** The first library of GTK 3 or its web engine the process maps ("" when none): a GTK 2 host
    that loads one is finished (the two GTKs register the same GObject types). */
inline std::string gtk3LibraryIn(pid_t pid) {
    const auto found = mappedLibraries(pid, {"/libgtk-3.so", "/libgdk-3.so", "/libwebkit2gtk-", "/libjavascriptcoregtk-"});
    return found.empty() ? std::string() : found.front();
}

/** The processes whose parent is `pid`, zombies included (a child that ended and was never
    reaped is one left behind too). */
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = -1;
        rest >> state >> parent;
        if (parent == pid) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

/** The framework's window code asks `gsettings` (and on some systems `dconf`) for the desktop's
    scale and theme, waits 200 ms and never reaps one that is slower: on a busy machine such a
    zombie is the framework's, not a process the editor left running. */
inline bool isFrameworkSettingsProbe(pid_t pid) {
    std::string name = readBytes("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name == "gsettings" || name == "dconf";
}

/** The command line of a process, words joined with spaces ("" when it is gone). */
inline std::string commandOf(pid_t pid) {
    std::string text = readBytes("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : text)
        if (c == '\0') c = ' ';
    return text;
}

} // namespace plumora::test
