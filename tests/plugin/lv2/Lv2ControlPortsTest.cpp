#include "plugin/host/FloatParameter.h"
#include "plugin/lv2/Lv2ControlPorts.h"
#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvale::lv2::ControlPorts;
using Orvale::lv2::PatchSetUrids;
using Orvale::lv2::PortWriteBack;
using Orvale::lv2::removePatchSets;
using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using plumora::test::patchValue;
using plumora::test::settle;

constexpr std::uint32_t firstPort = 9; // after 2 audio in, 2 out and the framework's five

struct Expected {
    const char* name;
    float start; // plain, as the product starts
};
// The product's starting values, in the order of its host parameters.
const std::array<Expected, 7> expectedPorts{{{"Sphere", 0.0f},
                                             {"Decay", 50.0f},
                                             {"Amount", 100.0f},
                                             {"Azimuth", 0.0f},
                                             {"Elevation", 0.0f},
                                             {"Width", 100.0f},
                                             {"Volume", 0.0f}}};

TEST(Lv2ControlPorts, EveryHostParameterButBypassHasAPortInTheProcessorsOrderStartingAtItsValue) {
    auto processor = makeProcessor();
    const ControlPorts ports(*processor, firstPort);
    ASSERT_EQ(ports.size(), expectedPorts.size());
    for (std::size_t k = 0; k < ports.size(); ++k) {
        EXPECT_EQ(ports.parameter(k).getName(64), expectedPorts[k].name) << k;
        EXPECT_EQ(ports.lastHostValue(k), expectedPorts[k].start) << expectedPorts[k].name;
        EXPECT_EQ(ports.portOfParameterIndex(ports.parameter(k).getParameterIndex()), static_cast<int>(k));
        EXPECT_NE(&ports.parameter(k), processor->getBypassParameter());
    }
    EXPECT_FALSE(ports.owns(firstPort - 1));
    EXPECT_TRUE(ports.owns(firstPort));
    EXPECT_TRUE(ports.owns(firstPort + 6));
    EXPECT_FALSE(ports.owns(firstPort + 7));
    EXPECT_EQ(ports.portOfParameterIndex(processor->getBypassParameter()->getParameterIndex()), -1);
}

TEST(Lv2ControlPorts, AHostValueReachesItsParameterOnlyWhenThePortChangesAndWithoutAllocating) {
    auto processor = makeProcessor();
    ControlPorts ports(*processor, firstPort);
    std::array<float, 7> values{};
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = expectedPorts[k].start;
        ports.connect(firstPort + static_cast<std::uint32_t>(k), &values[k]);
    }
    auto& decay = ports.parameter(1);
    // The editor moves Decay; ports the host left alone must not undo it.
    decay.setValueNotifyingHost(0.3f);
    ports.applyHostValues();
    EXPECT_FLOAT_EQ(decay.getValue(), 0.3f);

    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::size_t port;
        float hostValue;
        float normalised; // what the parameter holds afterwards
    };
    const Case cases[] = {
        {1, 80.0f, 0.8f},                                     // Decay 80 %
        {6, -18.0f, 0.0f},                                    // Volume -18 dB, the bottom
        {3, 1e30f, 1.0f},                                     // Azimuth far above: 180
        {4, -inf, 0.0f},                                      // Elevation -inf: -90
        {0, 1.0f, 1.0f},                                      // Sphere's second choice
        {5, std::numeric_limits<float>::quiet_NaN(), 1.0f}, // Width NaN: unchanged
    };
    for (const auto& c : cases) {
        values[c.port] = c.hostValue;
        {
            const plumora::test::ExpectNoAllocations guard("applying the host's port values");
            ports.applyHostValues();
        }
        EXPECT_FLOAT_EQ(ports.parameter(c.port).getValue(), c.normalised) << expectedPorts[c.port].name;
    }
    // A disconnected port changes nothing.
    ports.connect(firstPort + 1, nullptr);
    decay.setValueNotifyingHost(0.25f);
    ports.applyHostValues();
    EXPECT_FLOAT_EQ(decay.getValue(), 0.25f);
}

struct Written {
    std::uint32_t port;
    std::uint32_t size;
    std::uint32_t protocol;
    float value;
};

void record(void* controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol, const void* buffer) {
    static_cast<std::vector<Written>*>(controller)->push_back(
        {port, size, protocol, size == sizeof(float) ? *static_cast<const float*>(buffer) : 0.0f});
}

/** The clock the ports ask when the host ran: the test's, moved only by the test, so whether the
    host counts as running never depends on how fast the machine goes. */
std::atomic<std::int64_t> testNowNs{1'000'000'000'000};
std::int64_t testClock() noexcept { return testNowNs.load(); }
constexpr std::int64_t ms = 1'000'000;

/** A prepared processor whose ports are connected to the host's buffers, each holding its
    starting value. */
struct PreparedPorts {
    PreparedPorts() {
        processor->prepareToPlay(48000.0, 512);
        for (std::size_t k = 0; k < values.size(); ++k) {
            values[k] = expectedPorts[k].start;
            ports.connect(firstPort + static_cast<std::uint32_t>(k), &values[k]);
        }
    }
    decltype(makeProcessor()) processor = makeProcessor();
    ControlPorts ports{*processor, firstPort, &testClock};
    std::array<float, 7> values{};
};

// An LV2 host running the plug-in in blocks of one frame sets its ports before every one, and
// the processor collects 512 of them into one processing block: thousands of values wait for the
// patch. Applying them and running the blocks allocates nothing, from the first block on, and
// each processing block plays the values the ports held at its last host block.
TEST(Lv2ControlPorts, SevenPortsMovedBeforeEveryOneFrameBlockAllocateNothingAndTheLastValuesAreHeard) {
    PreparedPorts prepared;
    auto& processor = *prepared.processor;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    constexpr int hostBlocks = 512; // one processing block for a maximum of 512 frames
    // Normalised; 37 is prime to 512, so every host block of a processing block has another value.
    const auto position = [](std::size_t k, int processing, int host) {
        return static_cast<float>((host * 37 + static_cast<int>(k) * 101 + processing * 59) % hostBlocks) /
               static_cast<float>(hostBlocks - 1);
    };
    juce::AudioBuffer<float> buffer(2, 1);
    juce::MidiBuffer midi;
    for (int processing = 0; processing < 4; ++processing) {
        SCOPED_TRACE("processing block " + std::to_string(processing));
        {
            const plumora::test::ExpectNoAllocations guard("seven ports set before every one-frame block");
            for (int host = 0; host < hostBlocks; ++host) {
                for (std::size_t k = 0; k < ports.size(); ++k)
                    values[k] = ports.parameter(k).convertFrom0to1(position(k, processing, host));
                ports.applyHostValues();
                buffer.setSample(0, 0, 0.25f * std::sin(0.05f * static_cast<float>(host)));
                buffer.setSample(1, 0, 0.0f);
                processor.processBlock(buffer, midi);
            }
        }
        for (std::size_t k = 0; k < ports.size(); ++k) {
            const auto& parameter = ports.parameter(k);
            const auto* bound = dynamic_cast<const Patchkit::FloatParameter*>(&parameter);
            ASSERT_NE(bound, nullptr);
            // As the port held it, Sphere's choice rounded.
            const float last = parameter.convertTo0to1(parameter.convertFrom0to1(position(k, processing, hostBlocks - 1)));
            const double heard = patchValue(processor, bound->getParameterID().toRawUTF8());
            EXPECT_NEAR(parameter.convertTo0to1(static_cast<float>(heard)), last, 2e-4) << expectedPorts[k].name;
        }
    }
}

TEST(Lv2ControlPorts, TheUiWritesBackWhatThePluginChangedButNotWhatTheHostSet) {
    PreparedPorts prepared;
    auto& processor = prepared.processor;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);

    writeBack.flush();
    EXPECT_TRUE(written.empty()) << "the host's ports already hold the plug-in's values";

    // The host sets Volume: the parameter follows, nothing goes back.
    values[6] = 6.0f;
    ports.applyHostValues();
    writeBack.flush();
    EXPECT_TRUE(written.empty());
    // Nor when the plug-in then reports the value the host set (30 % reads back as 30.0000019).
    values[1] = 30.0f;
    ports.applyHostValues();
    ports.parameter(1).setValueNotifyingHost(ports.parameter(1).getValue());
    writeBack.flush();
    EXPECT_TRUE(written.empty());

    // The editor sets Decay to 20 %: the host hears 20 on Decay's port as a float.
    ports.parameter(1).setValueNotifyingHost(0.2f);
    writeBack.flush();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].port, firstPort + 1);
    EXPECT_EQ(written[0].size, sizeof(float));
    EXPECT_EQ(written[0].protocol, 0u);
    EXPECT_FLOAT_EQ(written[0].value, 20.0f);
    written.clear();
    writeBack.flush();
    EXPECT_TRUE(written.empty()) << "one change is written once";

    // The editor moves on to 70 % while the host's port still echoes an earlier write (40): the
    // audio thread applies the echo, yet the host is then written the editor's 70, not the 40.
    ports.parameter(1).setValueNotifyingHost(0.7f);
    values[1] = 40.0f;
    ports.applyHostValues();
    writeBack.flush();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FLOAT_EQ(written[0].value, 70.0f);
    values[1] = written[0].value; // the host applies the write
    ports.applyHostValues();
    EXPECT_FLOAT_EQ(ports.parameter(1).getValue(), 0.7f);
    written.clear();

    // A program changes values inside the plug-in: the host's ports follow once it is applied.
    processor->setCurrentProgram(2);
    settle(*processor);
    dispatchPending(20);
    writeBack.flush();
    std::map<std::uint32_t, float> last;
    for (const auto& w : written) last[w.port] = w.value;
    int changed = 0;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const float now = ports.plainValue(k);
        const auto port = firstPort + static_cast<std::uint32_t>(k);
        if (now != ports.lastHostValue(k)) {
            ++changed;
            ASSERT_EQ(last.count(port), 1u) << expectedPorts[k].name;
            EXPECT_FLOAT_EQ(last[port], now) << expectedPorts[k].name;
        }
    }
    EXPECT_GT(changed, 0) << "the program changes none of the ported values";
}

// A host's port value reaches the patch as the float it is, not through a single-precision
// proportion of the range (which read Decay 30 back as 30.0000019, Volume -6.3 as -6.3000002),
// and the host's own value does not come back when the UI opens.
TEST(Lv2ControlPorts, HostValuesReachThePatchAsTheFloatsTheyAreAndAreNotWrittenBack) {
    PreparedPorts prepared;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    values[1] = 30.0f;  // Decay
    values[3] = 33.3f;  // Azimuth
    values[4] = -20.0f; // Elevation
    values[5] = 70.0f;  // Width
    values[6] = -6.3f;  // Volume
    ports.applyHostValues();
    settle(*prepared.processor);
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const auto* bound = dynamic_cast<const Patchkit::FloatParameter*>(&ports.parameter(k));
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(static_cast<float>(patchValue(*prepared.processor, bound->getParameterID().toRawUTF8())), values[k])
            << expectedPorts[k].name;
    }

    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);
    writeBack.flush();
    for (const auto& w : written) ADD_FAILURE() << "written back: port " << w.port << " " << w.value;
}

// The port's echo of a value the plug-in wrote is not news, but the host's own values are, even
// one equal to an earlier write: the host moves the port away and back.
TEST(Lv2ControlPorts, OnlyTheEchoOfTheLastWriteIsTheHostsEchoAndTheHostMayMoveThePortBack) {
    PreparedPorts prepared;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);
    const auto width = [&] { return ports.plainValue(5); };

    ports.parameter(5).setValueNotifyingHost(0.25f); // the editor: Width 25 %
    writeBack.flush();
    ASSERT_EQ(written.size(), 1u);
    values[5] = written[0].value; // the echo
    EXPECT_FALSE(ports.takeHostValue(5, values[5]));
    EXPECT_EQ(width(), 25.0f);
    struct Step {
        float port;
        bool taken;
    };
    for (const Step step : {Step{60.0f, true}, Step{written[0].value, true}, Step{written[0].value, false}}) {
        EXPECT_EQ(ports.takeHostValue(5, step.port), step.taken) << step.port;
        EXPECT_EQ(width(), step.port);
    }
}

// A host that runs no plug-in while its transport is stopped: program 14 (Decay 50 %) played and
// the host's port holds its 50; stopped, the page moves Decay to 10 and the host gives the port
// that write, which the plug-in never sees (nothing runs). The page then goes back to 50: the value
// set again, the program picked again, 50 typed (the patch takes the double, the host hears the
// proportion). The port holds 10, not the 50 last seen of it: 50 is written, and at play the port,
// the patch and the saved state are 50.
TEST(Lv2ControlPorts, StoppedAPageChangeBackToThePortsLastSeenValueIsWrittenAndPlays) {
    struct Way {
        const char* what;
        void (*back)(PreparedPorts&);
    };
    const Way ways[] = {
        {"the page sets 50 again", [](PreparedPorts& p) { p.ports.parameter(1).setValueNotifyingHost(0.5f); }},
        {"the page picks program 14 again", [](PreparedPorts& p) { p.processor->setCurrentProgram(14); }},
        {"50 typed on the page",
         [](PreparedPorts& p) {
             const auto* decay = dynamic_cast<const Patchkit::FloatParameter*>(&p.ports.parameter(1));
             p.processor->getCore().setParameterValue(decay->getPatchIndex(), 50.0, 0.0);
             p.ports.parameter(1).sendValueChangedMessageToListeners(0.5f);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        PreparedPorts prepared;
        auto& processor = *prepared.processor;
        auto& ports = prepared.ports;
        auto& values = prepared.values;
        std::vector<Written> written;
        PortWriteBack writeBack(ports, record, &written);
        const auto hostApplies = [&] {
            for (const auto& w : written) values[w.port - firstPort] = w.value;
            written.clear();
        };
        processor.setCurrentProgram(14);
        settle(processor);
        writeBack.flush();
        hostApplies();
        ports.applyHostValues();
        settle(processor);
        ASSERT_EQ(values[1], 50.0f) << "program 14's Decay on the port";
        writeBack.flush();
        hostApplies();

        testNowNs += 100 * ms; // stopped: the host runs the plug-in no more
        // The engine applies a program at once only after 100 ms without a block.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ports.parameter(1).setValueNotifyingHost(0.1f);
        dispatchPending(20);
        writeBack.flush();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].value, 10.0f);
        hostApplies();

        way.back(prepared);
        dispatchPending(20);
        writeBack.flush();
        ASSERT_EQ(written.size(), 1u) << "nothing written back";
        EXPECT_EQ(written[0].port, firstPort + 1);
        EXPECT_EQ(written[0].value, 50.0f);
        hostApplies();

        ports.applyHostValues(); // play
        settle(processor);
        EXPECT_EQ(values[1], 50.0f);
        EXPECT_EQ(ports.plainValue(1), 50.0f);
        EXPECT_DOUBLE_EQ(patchValue(processor, ports.parameter(1).getParameterID().toRawUTF8()), 50.0);
        writeBack.flush();
        EXPECT_TRUE(written.empty());
    }
}

/** A state saved by another instance whose ported values all differ from the starting ones
    (Sphere 3, Decay 80 %, Amount 40 %, Azimuth 90°, Elevation 30°, Width 20 %, Volume -12 dB). */
juce::MemoryBlock stateWithOtherValues() {
    auto other = makeProcessor();
    const ControlPorts ports(*other, firstPort);
    const std::array<float, 7> normalised{1.0f, 0.8f, 0.4f, 0.75f, 2.0f / 3.0f, 0.2f, 1.0f / 6.0f};
    for (std::size_t k = 0; k < ports.size(); ++k) ports.parameter(k).setValueNotifyingHost(normalised[k]);
    settle(*other);
    juce::MemoryBlock state;
    other->getStateInformation(state);
    return state;
}

/** The host restores a state into the instance through the bundle's bracket. */
void restoreAsTheHostDoes(ControlPorts& ports, juce::AudioProcessor& processor, const juce::MemoryBlock& state) {
    ports.hostRestoresState();
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    ports.hostRestoresState();
}

// A host restores a state without port values (a state copied from another instance): the
// parameters take the state's values for the moment, but at the next block they are the host's
// ports again, and nothing the state held is written back to the ports, nor an editor change
// made before the restore; changes the plug-in makes afterwards are written again.
TEST(Lv2ControlPorts, ARestoredStateGivesWayToTheHostsPortsAndNothingOfItIsWrittenBack) {
    const juce::MemoryBlock state = stateWithOtherValues();
    PreparedPorts prepared;
    auto& processor = *prepared.processor;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    values[1] = 30.0f; // Decay, set by the host and run with
    values[6] = -6.0f; // Volume
    ports.applyHostValues();
    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);

    ports.parameter(5).setValueNotifyingHost(0.9f); // the editor moves Width, not yet written
    restoreAsTheHostDoes(ports, processor, state);
    dispatchPending(20);
    ASSERT_NEAR(ports.plainValue(1), 80.0f, 1e-3f) << "the state was not restored";
    writeBack.flush();
    for (const auto& w : written) ADD_FAILURE() << "written back after the restore: port " << w.port << " " << w.value;

    {
        const plumora::test::ExpectNoAllocations guard("taking the host's values after a restore");
        ports.applyHostValues();
    }
    for (std::size_t k = 0; k < ports.size(); ++k)
        EXPECT_NEAR(ports.plainValue(k), values[k], 1e-4f) << expectedPorts[k].name;
    settle(processor);
    dispatchPending(20);
    writeBack.flush();
    for (const auto& w : written) ADD_FAILURE() << "written back after the next block: port " << w.port << " " << w.value;
    for (std::size_t k = 0; k < ports.size(); ++k)
        EXPECT_NEAR(ports.plainValue(k), values[k], 1e-4f) << expectedPorts[k].name << " after the block";

    ports.parameter(2).setValueNotifyingHost(0.25f); // the editor again: Amount 25 %
    writeBack.flush();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].port, firstPort + 2);
    EXPECT_FLOAT_EQ(written[0].value, 25.0f);
}

// The same restore while the host runs the plug-in (the restore waits for the next block): that
// block applies the state and then the ports' values, and the state's news, which the UI hears
// after the ports were read, is not written back over them.
TEST(Lv2ControlPorts, ARestoreParkedForTheNextBlockGivesWayToThePortsAndNothingOfItIsWrittenBack) {
    const juce::MemoryBlock state = stateWithOtherValues();
    PreparedPorts prepared;
    auto& processor = *prepared.processor;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    values[1] = 30.0f;
    values[6] = -6.0f;
    const auto run = [&] {
        std::thread([&] {
            ports.applyHostValues();
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
        }).join();
    };
    run();
    dispatchPending(20);
    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);

    restoreAsTheHostDoes(ports, processor, state);
    run();
    dispatchPending(20);
    writeBack.flush();
    run();
    dispatchPending(20);
    writeBack.flush();
    for (const auto& w : written) ADD_FAILURE() << "written back after the restore: port " << w.port << " " << w.value;
    for (std::size_t k = 0; k < ports.size(); ++k)
        EXPECT_NEAR(patchValue(processor, ports.parameter(k).getParameterID().toRawUTF8()), values[k], 1e-4f)
            << expectedPorts[k].name;
}

// A host loads preset C over preset B while it runs the plug-in (Ardour 7.3 from its plug-in
// window): the state is restored, a run comes before the host has set its ports (they still hold
// B's values, and after a restore every port's value is taken), then the host sets C's values and
// the next run takes them. The change notices of B's values reach the UI after the ports hold C's:
// they are the host's values, not the plug-in's, and are not written back over C (which turned
// Ardour's controls back to B's). Notices of C's values come after, and nothing is written then
// either; C plays.
TEST(Lv2ControlPorts, ThePortsPreviousValuesTakenRightAfterARestoreAreNeverWrittenBackOverTheNewOnes) {
    const juce::MemoryBlock stateC = stateWithOtherValues();
    PreparedPorts prepared;
    auto& processor = *prepared.processor;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    const std::array<float, 7> b{1.0f, 90.0f, 80.0f, 90.0f, 45.0f, 40.0f, -3.6f};
    const std::array<float, 7> c{0.0f, 50.0f, 55.0f, 0.0f, -45.0f, 70.0f, 0.0f};
    const auto run = [&](bool block) {
        std::thread([&] {
            ports.applyHostValues();
            if (!block) return;
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
        }).join();
    };
    values = b;
    run(true);
    settle(processor);
    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);
    const auto flush = [&](const char* when) {
        writeBack.flush();
        for (const auto& w : written) ADD_FAILURE() << when << ": written back: port " << w.port << " " << w.value;
        written.clear();
    };
    flush("before the load");

    restoreAsTheHostDoes(ports, processor, stateC);
    flush("after the restore");
    // The change notices of a block's values as the processor delivers them on the message
    // thread, whenever its look at the audio thread's news comes: here late, on purpose.
    const auto noticesOf = [&](const std::array<float, 7>& v) {
        for (std::size_t k = 0; k < ports.size(); ++k)
            ports.parameter(k).sendValueChangedMessageToListeners(ports.parameter(k).convertTo0to1(v[k]));
    };
    run(true); // the ports still hold B's values
    noticesOf(b);
    values = c; // the host sets C's values
    run(false); // taken; their notices are yet to come
    flush("with B's notices come and C's taken");
    run(true);
    noticesOf(c);
    flush("with C's notices come");
    settle(processor);
    flush("after the next block");
    for (std::size_t k = 0; k < ports.size(); ++k) {
        EXPECT_NEAR(ports.plainValue(k), c[k], 1e-4f) << expectedPorts[k].name;
        EXPECT_EQ(values[k], c[k]) << expectedPorts[k].name;
    }
}

// A host that runs no plug-in while its transport is stopped (Qtractor) reopens a session: the
// state is restored, the ports hold the session's values (some set after the state was saved),
// nothing runs. The UI takes the ports' values when it opens and from port events, hands them to
// the parameters and writes nothing back; a change made on the page is written.
TEST(Lv2ControlPorts, WithoutARunTheUiTakesTheHostsValuesAndWritesNoneBack) {
    const juce::MemoryBlock state = stateWithOtherValues();
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    ControlPorts ports(*processor, firstPort);
    std::array<float, 7> values{};
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = expectedPorts[k].start;
    values[1] = 30.0f;  // Decay, the session's value
    values[3] = 45.0f;  // Azimuth
    values[6] = -6.3f;  // Volume
    for (std::size_t k = 0; k < values.size(); ++k) ports.connect(firstPort + static_cast<std::uint32_t>(k), &values[k]);
    restoreAsTheHostDoes(ports, *processor, state);
    dispatchPending(20);

    std::vector<Written> written;
    const auto taken = ports.takeConnectedValues(); // the UI opens
    PortWriteBack writeBack(ports, record, &written);
    EXPECT_EQ(taken, (std::uint64_t{1} << ports.size()) - 1) << "every port's value is taken after a restore";
    for (std::size_t k = 0; k < ports.size(); ++k)
        EXPECT_NEAR(ports.plainValue(k), values[k], 1e-4f) << expectedPorts[k].name;
    dispatchPending(20);
    writeBack.flush();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(ports.takeConnectedValues(), 0u) << "values already taken are not taken again";

    // A port event: the host's control moves while stopped.
    EXPECT_TRUE(ports.takeHostValue(4, -45.0f));
    EXPECT_FLOAT_EQ(ports.parameter(4).getValue(), 0.25f);
    EXPECT_FALSE(ports.takeHostValue(4, -45.0f)) << "the same value again is no news";
    EXPECT_FALSE(ports.takeHostValue(4, std::numeric_limits<float>::quiet_NaN()));
    writeBack.flush();
    EXPECT_TRUE(written.empty());

    ports.parameter(1).setValueNotifyingHost(0.2f); // the page
    writeBack.flush();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].port, firstPort + 1);
    EXPECT_FLOAT_EQ(written[0].value, 20.0f);
}

// A host that queues port events for its UI (jalv) loads preset B, then t1 right behind it, while
// it runs the plug-in: B's events reach the UI after t1's ports are set. They are older than the
// ports and change nothing; the ports' values play and nothing is written back. An event that no
// run follows (the host stopped right after it, its port filled only before a run) is taken once
// the host runs no more.
TEST(Lv2ControlPorts, WhileTheHostRunsThePortsNotTheUisEventsAreTheHostsValues) {
    PreparedPorts prepared;
    auto& ports = prepared.ports;
    auto& values = prepared.values;
    std::vector<Written> written;
    PortWriteBack writeBack(ports, record, &written);
    values[3] = 90.0f; // B's Azimuth
    ports.applyHostValues();
    ASSERT_TRUE(ports.hostRuns());

    ports.hostRestoresState(); // t1 loaded
    ports.hostRestoresState();
    values[3] = -45.0f;
    ports.applyHostValues();
    EXPECT_FALSE(ports.takePortEvent(3, 90.0f)) << "B's event, delivered late";
    EXPECT_FLOAT_EQ(ports.plainValue(3), -45.0f);
    EXPECT_FALSE(ports.takePortEvent(3, -45.0f));
    EXPECT_EQ(ports.takeWaitingEvents(), 0u) << "the host runs";
    ports.applyHostValues();
    settle(*prepared.processor);
    dispatchPending(20);
    writeBack.flush();
    EXPECT_FLOAT_EQ(ports.plainValue(3), -45.0f);
    for (const auto& w : written) ADD_FAILURE() << "written back: port " << w.port << " " << w.value;

    // Decay set in the host's control right before it stopped; its port gets it before the next run.
    EXPECT_FALSE(ports.takePortEvent(1, 20.0f));
    EXPECT_EQ(ports.takeWaitingEvents(), 0u) << "a run may still come";
    testNowNs += 100 * ms; // no run for 100 ms
    ASSERT_FALSE(ports.hostRuns());
    EXPECT_EQ(ports.takeWaitingEvents(), std::uint64_t{1} << 1);
    EXPECT_FLOAT_EQ(ports.plainValue(1), 20.0f);
    EXPECT_EQ(ports.takeWaitingEvents(), 0u);
    EXPECT_TRUE(ports.takePortEvent(1, 25.0f)) << "stopped, an event is taken at once";
    EXPECT_FLOAT_EQ(ports.plainValue(1), 25.0f);
    writeBack.flush();
    EXPECT_TRUE(written.empty());
}

// The host counts as running within four of its latest intervals between runs after its last run,
// and 100 ms at least; a host that runs long blocks (an interval of 250 ms) waits a second.
TEST(Lv2ControlPorts, TheHostRunsWithinFourOfItsIntervalsAndAtLeast100MsAfterItsLastRun) {
    struct Case {
        std::int64_t interval; // between the last two runs; 0: one run only
        std::int64_t lastRunning, firstStopped; // after the last run
    };
    const Case cases[] = {{0, 100 * ms - 1, 100 * ms}, {10 * ms, 100 * ms - 1, 100 * ms},
                          {25 * ms, 100 * ms - 1, 100 * ms}, {40 * ms, 160 * ms - 1, 160 * ms},
                          {250 * ms, 1000 * ms - 1, 1000 * ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval / ms) + " ms");
        PreparedPorts prepared;
        auto& ports = prepared.ports;
        EXPECT_FALSE(ports.hostRuns()) << "before any run";
        ports.applyHostValues();
        if (c.interval > 0) {
            testNowNs += c.interval;
            ports.applyHostValues();
        }
        const std::int64_t lastRun = testNowNs;
        testNowNs = lastRun + c.lastRunning;
        EXPECT_TRUE(ports.hostRuns());
        EXPECT_FALSE(ports.takePortEvent(1, 20.0f)) << "an event waits while the host runs";
        testNowNs = lastRun + c.firstStopped;
        EXPECT_FALSE(ports.hostRuns());
        EXPECT_EQ(ports.takeWaitingEvents(), std::uint64_t{1} << 1) << "no run followed the event";
        EXPECT_FLOAT_EQ(ports.plainValue(1), 20.0f);
    }
}

/** Prepared ports of a plug-in that has started when its UI opens, and the UI's write-back. */
struct StartedWithUi : PreparedPorts {
    std::vector<Written> written;
    // Made once the plug-in has run (the news of its start delivered).
    std::unique_ptr<PortWriteBack> ui = (settle(*processor), std::make_unique<PortWriteBack>(ports, record, &written));
    PortWriteBack& writeBack = *ui;
};

// The UI's port events interleaved with the host's runs (the host automates Azimuth, and some
// events are late ones of values the port held before). Step by step, each interleaving of a table:
// while the host runs, after every step the patch holds what the port held at the last run and
// nothing of the host's is written back; once the runs end, an event that no run followed is the
// host's last word, any other the last run's port value.
TEST(Lv2ControlPorts, PortEventsInterleavedWithRunsNeverOutliveThePortsValue) {
    struct Case {
        const char* steps; // R<v>: the port holds v and the host runs; E<v>: a port event of v; I: the UI idles
        float end;         // Azimuth once the host has stopped and the UI idled
    };
    const Case cases[] = {
        {"R90 E-45 I R-45 E90 I", 90.0f},     // the last event came after the last run
        {"R90 E90 R-45 E90 I E30 I R30 I", 30.0f},
        {"R-45 E90 E30 I I R90 E-45 I", -45.0f},
        {"R30 E90 R-45 I", -45.0f},           // a run after the event read the port itself
        {"R30 I E90 E-45 R90 I", 90.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        StartedWithUi started;
        auto& processor = *started.processor;
        auto& ports = started.ports;
        auto& values = started.values;
        auto& written = started.written;
        auto& writeBack = started.writeBack;
        const auto idle = [&] {
            ports.takeWaitingEvents();
            dispatchPending(1);
            writeBack.flush();
        };
        float lastRun = std::numeric_limits<float>::quiet_NaN();
        std::istringstream steps(c.steps);
        for (std::string step; steps >> step;) {
            const char kind = step[0];
            if (kind == 'R') {
                lastRun = std::stof(step.substr(1));
                values[3] = lastRun;
                std::thread([&] {
                    ports.applyHostValues();
                    juce::AudioBuffer<float> buffer(2, 64);
                    juce::MidiBuffer midi;
                    processor.processBlock(buffer, midi);
                }).join();
            } else if (kind == 'E') {
                ports.takePortEvent(3, std::stof(step.substr(1)));
            } else {
                idle();
            }
            EXPECT_NEAR(ports.plainValue(3), lastRun, 1e-4f) << "after " << step;
            for (const auto& w : written) ADD_FAILURE() << "after " << step << " written back: port " << w.port << " " << w.value;
            written.clear();
        }
        testNowNs += 100 * ms; // the host stops
        idle();
        EXPECT_NEAR(ports.plainValue(3), c.end, 1e-4f) << "once stopped";
        for (const auto& w : written) ADD_FAILURE() << "once stopped, written back: port " << w.port << " " << w.value;
    }
}

// The same with the UI's events and the runs on two threads at once (for the thread sanitizer):
// whatever the events, once the runs end the patch holds the port's last value, and nothing of the
// host's comes back written to a port.
TEST(Lv2ControlPorts, PortEventsArrivingConcurrentlyWithRunsNeverOutliveThePortsValue) {
    StartedWithUi started;
    auto& processor = *started.processor;
    auto& ports = started.ports;
    auto& values = started.values;
    auto& written = started.written;
    auto& writeBack = started.writeBack;
    constexpr std::array<float, 3> automation{90.0f, -45.0f, 30.0f};
    std::atomic<bool> running{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        for (std::size_t i = 0; i < 3000; ++i) {
            values[3] = automation[i % automation.size()];
            ports.applyHostValues();
            buffer.clear();
            processor.processBlock(buffer, midi);
        }
        running = false;
    });
    for (std::size_t i = 0; running; ++i) {
        ports.takePortEvent(3, automation[i % automation.size()]);
        ports.takeWaitingEvents();
        dispatchPending(1);
        writeBack.flush();
    }
    audio.join();
    values[3] = -45.0f;
    ports.applyHostValues();
    settle(processor);
    writeBack.flush();
    EXPECT_FLOAT_EQ(ports.plainValue(3), -45.0f);
    EXPECT_DOUBLE_EQ(patchValue(processor, ports.parameter(3).getParameterID().toRawUTF8()), -45.0);
    for (const auto& w : written) ADD_FAILURE() << "written back: port " << w.port << " " << w.value;
}

/** A URID map of the test's own. */
struct Urids {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
                         auto& table = static_cast<Urids*>(handle)->ids;
                         return table.emplace(uri, static_cast<LV2_URID>(table.size() + 1)).first->second;
                     }};
    LV2_URID operator()(const char* uri) { return map.map(map.handle, uri); }
};

TEST(Lv2ControlPorts, PatchSetsLeaveTheNotificationsAndEverythingElseStaysInOrder) {
    Urids urid;
    const PatchSetUrids urids(urid.map);
    alignas(LV2_Atom_Sequence) std::array<std::uint8_t, 1024> buffer{};
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urid.map);

    enum Kind { Set, StateChanged, Midi };
    const auto write = [&](const std::vector<Kind>& kinds) {
        lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        std::int64_t time = 0;
        for (const Kind kind : kinds) {
            lv2_atom_forge_frame_time(&forge, time++);
            if (kind == Midi) {
                const std::uint8_t noteOn[3] = {0x90, 60, 100};
                lv2_atom_forge_atom(&forge, 3, urid(LV2_MIDI__MidiEvent));
                lv2_atom_forge_write(&forge, noteOn, 3);
                continue;
            }
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, kind == Set ? urid(LV2_PATCH__Set) : urid(LV2_STATE__StateChanged));
            if (kind == Set) {
                lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, urid("urn:parameter"));
                lv2_atom_forge_key(&forge, urid(LV2_PATCH__value));
                lv2_atom_forge_float(&forge, 0.5f);
            }
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        return reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
    };
    const auto read = [&](const LV2_Atom_Sequence* sequence) {
        std::vector<std::pair<std::int64_t, Kind>> events;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            const bool midi = event->body.type == urid(LV2_MIDI__MidiEvent);
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            events.emplace_back(event->time.frames,
                                midi ? Midi : object->body.otype == urid(LV2_PATCH__Set) ? Set : StateChanged);
        }
        return events;
    };

    struct Case {
        const char* what;
        std::vector<Kind> in;
        std::vector<std::pair<std::int64_t, Kind>> out;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"only sets", {Set, Set, Set}, {}},
        {"mixed", {Set, StateChanged, Set, Midi, Set}, {{1, StateChanged}, {3, Midi}}},
        {"no sets", {Midi, StateChanged}, {{0, Midi}, {1, StateChanged}}},
    };
    for (const auto& c : cases) {
        auto* sequence = write(c.in);
        {
            const plumora::test::ExpectNoAllocations guard("removing patch:Set");
            removePatchSets(sequence, urids);
        }
        EXPECT_EQ(read(sequence), c.out) << c.what;
    }

    // Not a sequence (a host's empty output buffer), or a torn last event: left alone, cut off.
    auto* sequence = write({Midi, Set});
    sequence->atom.type = urid(LV2_ATOM__Chunk);
    const auto size = sequence->atom.size;
    removePatchSets(sequence, urids);
    EXPECT_EQ(sequence->atom.size, size);
    sequence = write({Midi, StateChanged});
    sequence->atom.size -= 8; // the object's last bytes are missing
    removePatchSets(sequence, urids);
    EXPECT_EQ(read(sequence), (std::vector<std::pair<std::int64_t, Kind>>{{0, Midi}}));
    removePatchSets(nullptr, urids);

    // A sequence only 4-byte aligned, as jalv 1.6 hands its buffers, is filtered the same.
    sequence = write({Set, StateChanged, Set, Midi, Set});
    alignas(8) std::array<std::uint8_t, 1024 + 4> shifted{};
    const std::size_t bytes = sizeof(LV2_Atom) + sequence->atom.size;
    std::memcpy(shifted.data() + 4, sequence, bytes);
    removePatchSets(reinterpret_cast<LV2_Atom_Sequence*>(shifted.data() + 4), urids);
    std::memcpy(buffer.data(), shifted.data() + 4, bytes);
    EXPECT_EQ(read(sequence), (std::vector<std::pair<std::int64_t, Kind>>{{1, StateChanged}, {3, Midi}}));
}

} // namespace
