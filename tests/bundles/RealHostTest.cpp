// The LV2 bundle in a real host: jalv on a JACK server of the test's own (dummy driver, no
// real-time rights needed), fed by a metronome and recorded; and the bundle's description
// checked by the LV2 validator. Everything the test starts it stops again.
#include "tests/bundles/JackServer.h"

#include <cstring>

namespace plumora::test {
namespace {

/** The peak of a 16/24/32-bit PCM or 32-bit float WAV file's samples, or -1. */
double wavPeak(const std::filesystem::path& path) {
    const std::string bytes = readBytes(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return -1.0;
    int format = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            std::uint16_t f = 0, b = 0;
            std::memcpy(&f, bytes.data() + body, 2);
            std::memcpy(&b, bytes.data() + body + 14, 2);
            format = f == 0xFFFE ? (b == 32 ? 3 : 1) : f;
            bits = b;
        } else if (id == "data") {
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            const std::size_t width = static_cast<std::size_t>(bits / 8);
            if (width == 0) return -1.0;
            double peak = 0.0;
            for (std::size_t i = body; i + width <= end; i += width) {
                double v = 0.0;
                if (format == 3 && bits == 32) {
                    float f = 0.0f;
                    std::memcpy(&f, bytes.data() + i, 4);
                    v = f;
                } else {
                    std::int32_t s = 0;
                    std::memcpy(reinterpret_cast<char*>(&s) + (4 - width), bytes.data() + i, width);
                    v = s / 2147483648.0;
                }
                peak = std::max(peak, std::abs(v));
            }
            return peak;
        }
        at = body + size + (size & 1u);
    }
    return -1.0;
}

class Jalv : public testing::TestWithParam<int> {};

// jalv offers the server's period as the maximum block: with 8192-frame periods the plug-in still
// runs 512-sample processing blocks and reports the latency of 512-frame periods.
TEST_P(Jalv, RunsTheCopiedBundleOnAJackServerOfItsOwn) {
    CopiedBundle copy(Format::LV2);
    const auto& folder = copy.folder.path;
    const int period = GetParam();
    std::vector<std::string> environment = hostEnvironment(folder);
    environment.push_back("LV2_PATH=" + (folder / "plugins").string());
    JackServer jack(folder, environment, period);
    ASSERT_TRUE(jack.start()) << readBytes(jack.log);
    const auto jackRun = [&](const std::vector<std::string>& args) { return jack.run(args); };

    Background jalv({"jalv", "-x", "-n", "plumora", "https://orvale.com/plugins/plumora-reverb-vode"}, jack.environment,
                    folder / "jalv.log");
    ASSERT_TRUE(jalv.started());
    ASSERT_TRUE(eventually([&] { return jack.portsOf("plumora").size() >= 4 || !jalv.running(); }));
    ASSERT_TRUE(jalv.running()) << readBytes(folder / "jalv.log");

    Background metro({"jack_metro", "-n", "metro", "-b", "240", "-f", "660", "-A", "0.5", "-D", "30"}, jack.environment,
                     folder / "metro.log");
    std::vector<std::string> metroPorts;
    ASSERT_TRUE(eventually([&] { return !(metroPorts = jack.portsOf("metro")).empty(); })) << readBytes(folder / "metro.log");

    std::vector<std::string> audioIn = jack.audioPortsOf("plumora", true), audioOut = jack.audioPortsOf("plumora", false);
    ASSERT_EQ(audioIn.size(), 2u) << jackRun({"jack_lsp", "-t", "-p"}).out;
    ASSERT_EQ(audioOut.size(), 2u);
    for (const auto& port : audioIn) ASSERT_EQ(jackRun({"jack_connect", metroPorts.front(), port}).exitCode, 0);

    // A few seconds of the plug-in's output, recorded by a JACK client of its own.
    const ProgramRun recorded = jackRun({"jack_rec", "-f", (folder / "out.wav").string(), "-d", "3", "-b", "32",
                                         audioOut[0], audioOut[1]});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out;
    EXPECT_TRUE(jalv.running()) << readBytes(folder / "jalv.log");
    EXPECT_GT(wavPeak(folder / "out.wav"), 0.01) << "the output is silent";

    // jalv gives the plug-in's JACK ports the latency its latency port holds (nothing else on
    // this server adds any): it is the latency the processor reports for the server's block.
    int portLatency = -1;
    for (const auto& port : audioIn) audioOut.push_back(port);
    for (const auto& port : audioOut)
        for (const auto& line : jack.listPorts({"-l", port}).lines()) {
            int low = 0, high = 0;
            const auto open = line.find("[ ");
            if (open != std::string::npos && std::sscanf(line.c_str() + open, "[ %d %d ]", &low, &high) == 2)
                portLatency = std::max({portLatency, low, high});
        }
    metro.stop();
    jalv.stop();
    jack.stop();

    messageThread();
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->prepareToPlay(bundleRate, period);
    EXPECT_EQ(portLatency, processor->getLatencySamples()) << readBytes(folder / "jalv.log");
    EXPECT_EQ(portLatency, 256 + 240 + 511);
}

INSTANTIATE_TEST_SUITE_P(Periods, Jalv, testing::Values(512, 8192),
                         [](const testing::TestParamInfo<int>& period) { return "Period" + std::to_string(period.param); });

} // namespace
} // namespace plumora::test
