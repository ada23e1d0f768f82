// The geometry values of the editor in jalv.gtk3 while sound plays. Their value texts show over
// the display, whose glow is as orange as they are: with the source turned towards the side they
// show over (Azimuth 90° typed into the page) and the pointer on Azimuth's dial, its value shows
// over the lit display. The picture is kept in test-artefacts/ of the build.
#include "tests/bundles/JackServer.h"
#include "tests/bundles/editor/EditorWindows.h"

namespace plumora::test {
namespace {

class GeometryValuesInJalv : public JalvDesktop {};

TEST_F(GeometryValuesInJalv, AValueShowsReadablyOverTheLitDisplay) {
    const auto& folder = desk.folder;
    JackServer& jack = desk.jack;

    const auto log = folder / "jalv.log";
    Background jalv({"jalv.gtk3", "--no-menu", "--exact-jack-name", "--jack-name", "plumora-geometry",
                     "https://orvale.com/plugins/plumora-reverb-vode"},
                    jack.environment, log);
    ASSERT_TRUE(jalv.started());
    unsigned long window = 0;
    ASSERT_TRUE(eventually([&] {
        const auto windows = screen.windowsOf(jalv.id());
        window = windows.size() == 1 ? windows.front() : 0;
        return window != 0 || !jalv.running();
    }));
    ASSERT_NE(window, 0u) << readBytes(log);
    WindowManager::move(window, 0, 0);
    ScreenPicture picture;
    ASSERT_TRUE(eventually([&] {
        picture = screen.grab(window);
        return lookAt(picture).isThePage() || !jalv.running();
    }));
    ASSERT_TRUE(lookAt(picture).isThePage()) << lookAt(picture) << "\n" << readBytes(log);
    const auto programs = pageProgramsOf(jalv.id());
    ASSERT_EQ(programs.size(), 1u);
    const PageUser user{screen, window, programs};
    ASSERT_TRUE(user.typeIntoDial(625, 112, "90", "Return")) << "Azimuth took no value";

    Background metro({"jack_metro", "-n", "metro", "-b", "240", "-f", "660", "-A", "0.5", "-D", "30"},
                     jack.environment, folder / "metro.log");
    std::vector<std::string> metroPorts;
    ASSERT_TRUE(eventually([&] { return !(metroPorts = jack.portsOf("metro")).empty(); }))
        << readBytes(folder / "metro.log");
    for (const auto& port : jack.audioPortsOf("plumora-geometry", true))
        ASSERT_EQ(jack.run({"jack_connect", metroPorts.front(), port}).exitCode, 0);

    // The pointer on Azimuth's dial shows its value ("90°") left of it, over the display.
    ASSERT_TRUE(user.pointAt(625, 112));
    AzimuthValue value;
    const bool lit = eventually([&] {
        picture = screen.grab(window);
        value = azimuthValueIn(picture);
        return (value.glyphsShow && value.displayLit) || !jalv.running();
    });
    const auto artefact = saveArtefact(picture, "geometry-value-in-jalv-with-sound.png");
    ASSERT_TRUE(jalv.running()) << readBytes(log);
    ASSERT_TRUE(lit) << "the display beside Azimuth's value never lit up, or the value never showed: " << artefact;
    EXPECT_GE(value.contrast, 4.5) << "Azimuth's value over the lit display: " << artefact;
    metro.stop();
    WindowManager::close(window);
    EXPECT_TRUE(eventually([&] { return !jalv.running(); })) << readBytes(log);
}

} // namespace
} // namespace plumora::test
