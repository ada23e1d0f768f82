// The editor's X error shield in the process's chain of X error handlers, on the test's display:
// an error on the framework's own display connection stops at the shield, an error on any other
// connection (a host's) reaches the handler that was there before, and when the shield goes it
// takes its handler out only if nothing was put on top of it.
#include <gtest/gtest.h>

// The framework's display connection; its X declarations come after the test framework's, whose
// names Xlib's macros would take.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/webview/X11ErrorShield.h"
#include "tests/support/MessageLoop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <optional>
#include <vector>

namespace {

using Orvale::X11ErrorShield;

/** What the host's handlers heard: the connection of each error. */
std::vector<Display*> heardByHost;
std::vector<Display*> heardOnTop;
XErrorHandler underTop = nullptr;

int hostHandler(Display* display, XErrorEvent*) {
    heardByHost.push_back(display);
    return 0;
}

/** A host's handler put in after the shield's, passing every error on to the one it found. */
int handlerOnTop(Display* display, XErrorEvent* event) {
    heardOnTop.push_back(display);
    return underTop(display, event);
}

/** Makes one failing request on a connection: a property of a window that no longer exists. */
void failOn(Display* display) {
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, gone, XA_WM_NAME, 0, 1, False, AnyPropertyType, &type, &format, &count, &remaining,
                       &data);
    if (data != nullptr)
        XFree(data);
    XSync(display, False);
}

class X11ErrorShieldTest : public ::testing::Test {
protected:
    // The framework's singletons go while its leak counters still exist.
    static void TearDownTestSuite() { juce::DeletedAtShutdown::deleteAll(); }

    void SetUp() override {
        static plumora::test::MessageThread messageThread;
        own = juce::XWindowSystem::getInstance()->getDisplay();
        other = XOpenDisplay(nullptr);
        ASSERT_NE(own, nullptr) << "no X display: ctest runs this test under xvfb-run";
        ASSERT_NE(other, nullptr);
        X11ErrorShield::takeUnreported();
        heardByHost.clear();
        heardOnTop.clear();
        before = XSetErrorHandler(&hostHandler);
    }

    void TearDown() override {
        XSetErrorHandler(before);
        if (other != nullptr)
            XCloseDisplay(other);
    }

    /** The errors the shield kept from the host since the last look. */
    static std::uint64_t kept() {
        const auto absorbed = X11ErrorShield::takeUnreported();
        return absorbed ? absorbed->count : 0;
    }

    Display* own = nullptr;
    Display* other = nullptr;
    XErrorHandler before = nullptr;
};

TEST_F(X11ErrorShieldTest, KeepsTheFrameworksErrorsAndPassesOnEveryOther) {
    {
        const X11ErrorShield shield;
        failOn(own);
        EXPECT_TRUE(heardByHost.empty());
        const auto absorbed = X11ErrorShield::takeUnreported();
        ASSERT_TRUE(absorbed.has_value());
        EXPECT_EQ(absorbed->count, 1u);
        EXPECT_EQ(absorbed->errorCode, BadWindow);
        EXPECT_EQ(absorbed->requestCode, X_GetProperty);

        failOn(other);
        EXPECT_EQ(heardByHost, std::vector<Display*>{other});
        EXPECT_EQ(kept(), 0u);

        // A second shield (a second editor) going leaves the first at work.
        std::optional<X11ErrorShield> second(std::in_place);
        second.reset();
        failOn(own);
        EXPECT_EQ(heardByHost.size(), 1u);
        EXPECT_EQ(kept(), 1u);
    }
    // The last shield gone, the host's handler is the installed one again, and hears all.
    EXPECT_EQ(XSetErrorHandler(&hostHandler), &hostHandler);
    failOn(own);
    EXPECT_EQ(heardByHost, (std::vector<Display*>{other, own}));
    EXPECT_EQ(kept(), 0u);
}

TEST_F(X11ErrorShieldTest, AHandlerPutOnTopOfTheShieldsStaysAndItsChainStillWorks) {
    std::optional<X11ErrorShield> shield(std::in_place);
    underTop = XSetErrorHandler(&handlerOnTop);
    shield.reset();
    // The host's handler on top is still the one installed; the shield's below it passes
    // everything on now.
    EXPECT_EQ(XSetErrorHandler(&handlerOnTop), &handlerOnTop);
    failOn(other);
    failOn(own);
    EXPECT_EQ(heardOnTop, (std::vector<Display*>{other, own}));
    EXPECT_EQ(heardByHost, (std::vector<Display*>{other, own}));
    EXPECT_EQ(kept(), 0u);

    // A new editor's shield works from where it is in the chain, without a loop.
    shield.emplace();
    EXPECT_EQ(XSetErrorHandler(&handlerOnTop), &handlerOnTop);
    failOn(own);
    failOn(other);
    EXPECT_EQ(heardOnTop.size(), 4u);
    EXPECT_EQ(heardByHost, (std::vector<Display*>{other, own, other}));
    EXPECT_EQ(kept(), 1u);
    shield.reset();

    // The host takes its handler out again; the next last shield then takes the shield's out.
    XSetErrorHandler(underTop);
    shield.emplace();
    shield.reset();
    EXPECT_EQ(XSetErrorHandler(&hostHandler), &hostHandler);
}

} // namespace
