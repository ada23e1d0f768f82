// The LV2 bundle in a real host: jalv on a JACK server of the test's own (dummy driver, no
// real-time rights needed), fed by a metronome and recorded; and the bundle's description
// checked by the LV2 validator. Everything the test starts it stops again.
#include "tests/bundles/JackServer.h"
#include "tests/bundles/WavFile.h"

#include <cstring>

namespace plumora::test {
namespace {

/** The peak of a WAV file's samples, or -1. */
double wavPeak(const std::filesystem::path& path) {
    const auto channels = wavChannels(path);
    if (channels.empty()) return -1.0;
    double peak = 0.0;
    for (const auto& channel : channels)
        for (const double v : channel) peak = std::max(peak, std::abs(v));
    return peak;
}

class Jalv : public testing::TestWithParam<int> {};

// jalv offers the server's period as the maximum block: with 8192-frame periods the plug-in still
// runs 512-sample processing blocks and reports the latency of 512-frame periods.
TEST_P(Jalv, RunsTheCopiedBundleOnAJackServerOfItsOwn) {
    CopiedBundle copy(Format::LV2);
    const auto& folder = copy.folder.path;
    const int period = GetParam();
    std::vector<std::string> environment = foreignHostEnvironment(folder);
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

/** The sum of the squares of some channels' samples. */
double energyOf(const std::vector<std::vector<double>>& channels, std::size_t first, std::size_t count) {
    double sum = 0.0;
    for (std::size_t c = first; c < first + count && c < channels.size(); ++c)
        for (const double v : channels[c]) sum += v * v;
    return sum;
}

/** The controls jalv's console listed ("SYMBOL = VALUE" lines, a prompt "> " before some), the
    last value of each. */
std::map<std::string, double> listedControls(const std::string& output) {
    std::map<std::string, double> controls;
    for (std::string line : ProgramRun{0, output}.lines()) {
        while (line.rfind("> ", 0) == 0) line.erase(0, 2);
        const auto equals = line.find(" = ");
        if (equals == std::string::npos || equals == 0 || line.find(' ') != equals) continue;
        try {
            controls[line.substr(0, equals)] = std::stod(line.substr(equals + 3));
        } catch (const std::exception&) {
        }
    }
    return controls;
}

// The host parameters are control ports jalv knows by symbol: a value given on its command line
// (-c SYMBOL=VALUE) is the one the plug-in runs with, and its console lists every port with its
// value. Two instances run side by side on the same metronome, one at the default Volume and one
// started at -18 dB; jack_rec records both at once.
TEST(JalvControls, AValueGivenOnTheCommandLineIsTheOneThePluginRunsWithAndTheConsoleListsThePorts) {
    CopiedBundle copy(Format::LV2);
    const auto& folder = copy.folder.path;
    std::vector<std::string> environment = foreignHostEnvironment(folder);
    environment.push_back("LV2_PATH=" + (folder / "plugins").string());
    JackServer jack(folder, environment, 512);
    ASSERT_TRUE(jack.start()) << readBytes(jack.log);

    const std::string uri = "https://orvale.com/plugins/plumora-reverb-vode";
    Background plain({"jalv", "-x", "-n", "plumora-default", uri}, jack.environment, folder / "default.log");
    Background quiet({"jalv", "-x", "-n", "plumora-quiet", "-c", "Volume=-18", uri}, jack.environment,
                     folder / "quiet.log");
    ASSERT_TRUE(plain.started() && quiet.started());
    ASSERT_TRUE(eventually([&] {
        return (jack.portsOf("plumora-default").size() >= 4 && jack.portsOf("plumora-quiet").size() >= 4) ||
               !plain.running() || !quiet.running();
    }));
    ASSERT_TRUE(plain.running() && quiet.running()) << readBytes(folder / "default.log") << readBytes(folder / "quiet.log");

    Background metro({"jack_metro", "-n", "metro", "-b", "240", "-f", "660", "-A", "0.5", "-D", "30"}, jack.environment,
                     folder / "metro.log");
    std::vector<std::string> metroPorts;
    ASSERT_TRUE(eventually([&] { return !(metroPorts = jack.portsOf("metro")).empty(); })) << readBytes(folder / "metro.log");
    std::vector<std::string> outputs;
    for (const std::string client : {"plumora-default", "plumora-quiet"}) {
        const auto in = jack.audioPortsOf(client, true), out = jack.audioPortsOf(client, false);
        ASSERT_EQ(in.size(), 2u) << jack.run({"jack_lsp", "-t", "-p"}).out;
        ASSERT_EQ(out.size(), 2u);
        for (const auto& port : in) ASSERT_EQ(jack.run({"jack_connect", metroPorts.front(), port}).exitCode, 0);
        outputs.insert(outputs.end(), out.begin(), out.end());
    }
    std::vector<std::string> record{"jack_rec", "-f", (folder / "out.wav").string(), "-d", "3", "-b", "32"};
    record.insert(record.end(), outputs.begin(), outputs.end());
    const ProgramRun recorded = jack.run(record);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out;

    // The console answers "controls", then ends with its input.
    for (Background* jalv : {&plain, &quiet}) {
        EXPECT_TRUE(jalv->send("controls\n"));
        jalv->closeInput();
    }
    EXPECT_TRUE(eventually([&] { return !plain.running() && !quiet.running(); }));
    metro.stop();
    jack.stop();

    // Volume scales the reverb's output, so the quiet instance is 18 dB below the other. The two
    // reverbs are not in step (each started at its own moment), which moved the difference over
    // 3 s between 17.6 and 18.5 dB in trials; without the port it is 0 dB.
    const auto channels = wavChannels(folder / "out.wav");
    ASSERT_EQ(channels.size(), 4u);
    const double loud = energyOf(channels, 0, 2), soft = energyOf(channels, 2, 2);
    ASSERT_GT(wavPeak(folder / "out.wav"), 0.01) << "the output is silent";
    ASSERT_GT(soft, 0.0);
    EXPECT_NEAR(10.0 * std::log10(loud / soft), 18.0, 1.5);

    const std::map<std::string, double> defaults{{"Sphere_Vode", 0.0}, {"Decay", 50.0}, {"Amount", 100.0},
                                                 {"Azimuth", 0.0},     {"Elevation", 0.0}, {"Width", 100.0},
                                                 {"Volume", 0.0}};
    auto quietValues = defaults;
    quietValues["Volume"] = -18.0;
    EXPECT_EQ(listedControls(readBytes(folder / "default.log")), defaults) << readBytes(folder / "default.log");
    EXPECT_EQ(listedControls(readBytes(folder / "quiet.log")), quietValues) << readBytes(folder / "quiet.log");
}

} // namespace
} // namespace plumora::test
