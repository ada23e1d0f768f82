#include "editor/services/PlatformLauncher.h"

#include <mutex>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Orvale {

namespace {

// Starts children without waiting for them; children that have ended are collected at the next
// launch, so none stays a zombie for long and the host's own signal handling is left alone.
class SpawningLauncher final : public PlatformLauncher {
public:
    bool launch(const std::vector<std::string>& argv) override {
        if (argv.empty() || argv.front().empty())
            return false;
        std::vector<char*> arguments;
        for (const auto& argument : argv)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);

        const std::scoped_lock guard(lock);
        collectEnded();
        pid_t child = 0;
        if (::posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0)
            return false;
        running.push_back(child);
        return true;
    }

private:
    void collectEnded() {
        std::erase_if(running, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
    }

    std::mutex lock;
    std::vector<pid_t> running;
};

} // namespace

PlatformLauncher& PlatformLauncher::system() {
    static SpawningLauncher instance;
    return instance;
}

std::vector<std::string> revealCommand(const std::filesystem::path& file) {
#if defined(__APPLE__)
    return {"open", "-R", file.string()};
#else
    return {"xdg-open", file.parent_path().string()};
#endif
}

std::vector<std::string> openLinkCommand(const std::string& url) {
#if defined(__APPLE__)
    return {"open", url};
#else
    return {"xdg-open", url};
#endif
}

} // namespace Orvale
