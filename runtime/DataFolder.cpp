/*
 * Works out where per-user data lives. A root set by the program wins; otherwise the platform's
 * directory is derived from environment variables, with the password database as a fallback on
 * Unix-like systems. An empty path means "unknown" and is passed up through each step. The
 * override is shared by all threads and guarded by its mutex.
 */
#include "runtime/DataFolder.h"

#include <cstdlib>
#include <mutex>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif

namespace Orvale {

namespace {

// Behind a function so that static initialisers of other files (the log's start-up switch) can
// use it safely.
struct RootOverride {
    std::mutex mutex;
    std::filesystem::path root;
};

RootOverride& rootOverride() {
    static RootOverride instance;
    return instance;
}

// An unset variable becomes an empty path, because a path must not be built from a null pointer.
std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

#if defined(__unix__) || defined(__APPLE__)
std::filesystem::path homeDirectory() {
    if (auto home = environmentPath("HOME"); !home.empty())
        return home;
    // No HOME (some daemons and sandboxed hosts): ask the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives result 0 with found left null, so both are checked. pw_dir
    // points into buffer, and the returned path copies it before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}
#endif

std::filesystem::path platformApplicationDataDirectory() {
#if defined(_WIN32)
    return environmentPath("APPDATA");
#elif defined(__APPLE__)
    const auto home = homeDirectory();
    return home.empty() ? home : home / "Library";
#else
    const auto home = homeDirectory();
    return home.empty() ? home : home / ".config";
#endif
}

} // namespace

std::filesystem::path GetUserApplicationDataDirectory() {
    {
        auto& store = rootOverride();
        const std::lock_guard lock(store.mutex);
        if (!store.root.empty())
            return store.root;
    }
    return platformApplicationDataDirectory();
}

std::filesystem::path GetDataFolder() {
    const auto root = GetUserApplicationDataDirectory();
    // Appending to an empty root would give a path relative to the working directory.
    if (root.empty())
        return {};
    return root / "Tarnwick" / "com.orvale.plumora-lite";
}

void SetUserApplicationDataRoot(std::filesystem::path root) {
    auto& store = rootOverride();
    const std::lock_guard lock(store.mutex);
    store.root = std::move(root);
}

} // namespace Orvale
