/*
 * Checks that programs are started from an argument list without a shell, that a failed start is
 * reported as false, and that the reveal and link commands carry their path or address as one
 * argument.
 */
#include "editor/services/PlatformLauncher.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformLauncher, StartsProgramsDirectlyAndReportsThoseThatCannotStart) {
    auto& launcher = Orvale::PlatformLauncher::system();
    EXPECT_TRUE(launcher.launch({"true"}));
    // Shell syntax is only a file name here: nothing interprets it.
    EXPECT_FALSE(launcher.launch({"true; touch /tmp/plumora-launcher-shell"}));
    EXPECT_FALSE(launcher.launch({"/nonexistent/plumora-launcher"}));
    EXPECT_FALSE(launcher.launch({}));
    EXPECT_FALSE(launcher.launch({""}));
}

TEST(PlatformLauncher, CommandsPassThePathOrLinkAsOneArgument) {
    const auto reveal = Orvale::revealCommand("/home/u/My Programs/A $(x) 'b'.orvp");
    const auto link = Orvale::openLinkCommand("https://store.example/get/plumora/");
#if defined(__APPLE__)
    EXPECT_EQ(reveal, (std::vector<std::string>{"open", "-R", "/home/u/My Programs/A $(x) 'b'.orvp"}));
    EXPECT_EQ(link, (std::vector<std::string>{"open", "https://store.example/get/plumora/"}));
#else
    // Here the containing folder is opened instead of the file, so the expected argument is the
    // parent path with its space intact and the file name gone.
    EXPECT_EQ(reveal, (std::vector<std::string>{"xdg-open", "/home/u/My Programs"}));
    EXPECT_EQ(link, (std::vector<std::string>{"xdg-open", "https://store.example/get/plumora/"}));
#endif
}

} // namespace
