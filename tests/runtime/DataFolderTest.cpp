/*
 * Checks how the per-user data folder and the log file path are built from a root directory. With
 * no root set, the root is HOME plus .config; a root given by the caller replaces it until an
 * empty path restores the default. HOME and the root outlast a single test, so the fixture puts
 * both back.
 */
#include "runtime/DataFolder.h"
#include "runtime/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Restores HOME and the root after each test.
class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME"))
            savedHome = home;
    }
    void TearDown() override {
        // HOME may have been absent before the test, and absent is not the same as empty, so it is
        // removed again.
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
        Orvale::SetUserApplicationDataRoot({});
    }

    std::optional<std::string> savedHome;
};

TEST_F(DataFolder, LinuxDefaultIsUnderDotConfig) {
    setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(Orvale::GetUserApplicationDataDirectory(), fs::path("/home/tester/.config"));
    EXPECT_EQ(Orvale::GetDataFolder(), fs::path("/home/tester/.config/Tarnwick/com.orvale.plumora-lite"));
    EXPECT_EQ(Orvale::GetLogFile(), fs::path("/home/tester/.config/Tarnwick/com.orvale.plumora-lite/log.html"));
}

TEST_F(DataFolder, RootCanBeSetAndRestored) {
    setenv("HOME", "/home/tester", 1);
    Orvale::SetUserApplicationDataRoot("/tmp/some-root");
    EXPECT_EQ(Orvale::GetDataFolder(), fs::path("/tmp/some-root/Tarnwick/com.orvale.plumora-lite"));
    Orvale::SetUserApplicationDataRoot({});
    EXPECT_EQ(Orvale::GetDataFolder(), fs::path("/home/tester/.config/Tarnwick/com.orvale.plumora-lite"));
}

TEST_F(DataFolder, OnlyBuildsThePath) {
    const fs::path root = fs::temp_directory_path() / ("plumora-datafolder-" + std::to_string(::getpid()));
    // A leftover directory would make the final exists check fail even though nothing was created
    // by the call under test.
    fs::remove_all(root);
    Orvale::SetUserApplicationDataRoot(root);
    EXPECT_EQ(Orvale::GetDataFolder(), root / "Tarnwick" / "com.orvale.plumora-lite");
    EXPECT_FALSE(fs::exists(root));
}

} // namespace
