// One rule for every value and every restore: for each parameter, the last action that names it
// wins. Random sequences of actions (values set on the message thread, a worker, the audio
// thread and through a second client's channel, 0-frame flushes, factory programs, host states,
// partial trees, saves and reads) under random block modes (running, held out, toggling, never
// prepared, released and prepared again) are checked against a small model of the rule: every
// save and every read at once, and at the end what plays after the next block, the host's
// parameters and the page's values. Seeded and repeatable; a failure prints its sequence.

#include "tests/plugin/host/HostFixture.h"
#include "plugin/host/FloatParameter.h"
#include "runtime/EventHandler.h"
#include "runtime/Log.h"
#include "runtime/PatcherState.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using plumora::test::dispatchPending;
using plumora::test::makeProcessor;
using Patchkit::ParameterIndex;

constexpr int blockFrames = 64;

/** A thread that runs what it is handed, one task at a time, as a host's render thread. */
class TaskThread {
public:
    // The thread may enter loop() before this constructor returns, so it relies on the mutex,
    // conditions and flags already being built; see the order of the members.
    explicit TaskThread(bool audio) : audio(audio), thread([this] { loop(); }) {}
    ~TaskThread() {
        {
            // Set under the mutex so that the loop cannot test the flag, miss the change and then
            // sleep through the notification.
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    // Hands the task over and blocks until it has finished, so the caller sees its effects on
    // return and actions on different threads follow one another instead of overlapping. That is
    // what makes "the last action" well defined for the model. Only one caller may use a
    // TaskThread at a time, since there is a single slot for the task.
    void run(const std::function<void()>& task) {
        std::unique_lock lock(mutex);
        // Only the address is kept, which is enough because the caller's function object outlives
        // the wait below.
        pending = &task;
        wake.notify_all();
        done.wait(lock, [this] { return pending == nullptr; });
    }

private:
    void loop() {
        std::optional<Orvale::AudioThreadScope> scope;
        // Entered once and held until the loop returns, so every task of an audio thread runs
        // inside the scope, and no task of a worker does.
        if (audio) scope.emplace();
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate is tested before sleeping, so a task or a stop posted before the
            // thread first gets here is not lost.
            wake.wait(lock, [this] { return stopping || pending != nullptr; });
            if (stopping) return;
            (*pending)();
            pending = nullptr;
            done.notify_all();
        }
    }
    const bool audio;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void()>* pending = nullptr;
    bool stopping = false;
    // Declared last: members are built in declaration order, and the loop uses all those above as
    // soon as the thread starts.
    std::thread thread;
};

/** The page's side of a second channel: what it was told, per parameter. */
struct PageClient : Patchkit::EventHandler {
    // The latest value per parameter. A parameter without an entry was neither set by the page nor
    // reported to it, and the final check skips it.
    std::map<ParameterIndex, double> shown;
    // Left empty because the sequences call drainEvents() themselves at random points, which lets
    // events wait in the queue across several actions.
    void eventsAvailable() override {}
    void handleParameterEvent(const Patchkit::ParameterEvent& event) override { shown[event.index] = event.value; }
};

// Running renders a block after each action, HeldOut none until the final check. Toggling starts
// held out and flips at random. Released is held out too, with an occasional release and prepare
// between actions. NeverPrepared renders nothing at all, not even in the final check.
enum class Mode { Running, HeldOut, Toggling, NeverPrepared, Released };

const char* nameOf(Mode mode) {
    switch (mode) {
        case Mode::Running: return "blocks running";
        case Mode::HeldOut: return "blocks held out";
        case Mode::Toggling: return "blocks toggling";
        case Mode::NeverPrepared: return "never prepared";
        case Mode::Released: return "released and prepared again";
    }
    return "";
}

/** The rule's reference: each parameter's value after the last action that named it. */
using Model = std::vector<double>;

// One processor with the routes by which a value can reach it: host parameters, an audio and a
// worker thread, and the page's own channel. It outlives single sequences, and the values one
// leaves behind are the next one's starting point.
class Rig {
public:
    Rig() : processor(makeProcessor()), audio(true), worker(false) {
        dispatchPending();
        auto& core = processor->getCore();
        count = core.getNumParameters();
        // Keyed by patch index, not by the position in the host's list; parameters of another type
        // are left out.
        for (auto* parameter : processor->getParameters())
            if (auto* p = dynamic_cast<Patchkit::FloatParameter*>(parameter)) host[p->getPatchIndex()] = p;
        // The channel is given the address of pageClient, which is declared before page and so is
        // destroyed after it.
        page = core.getEngine().createParameterInterface(Patchkit::ParameterEventInterface::AsyncSingleProducer, &pageClient);
        for (ParameterIndex i = 0; i < count; ++i) {
            const std::string id = core.getParameterId(i);
            ids.push_back(id);
            Patchkit::ParameterInfo info;
            core.getParameterInfo(i, &info);
            infos.push_back(info);
        }
    }
    ~Rig() {
        // The channel is closed while the processor is still alive, and messages already posted
        // are then dispatched before the other members go.
        page.reset();
        dispatchPending();
    }

    void prepare() {
        processor->prepareToPlay(48000.0, blockFrames);
        prepared = true;
    }
    // Leaves prepared set, so a caller has to follow it with prepare() before the next block.
    void release() {
        processor->releaseResources();
    }
    // Renders silence on the audio thread and returns once the block is done. With 0 frames the
    // processor gets an empty buffer, which is the flush a host uses to pass values without audio.
    void block(int frames = blockFrames) {
        audio.run([&] {
            juce::AudioBuffer<float> buffer(2, frames);
            buffer.clear();
            juce::MidiBuffer midi;
            processor->processBlock(buffer, midi);
        });
    }

    double constrain(ParameterIndex i, double v) const { return processor->getCore().constrainParameterValue(i, v); }
    /** What a value becomes on its way through a host parameter's single-precision proportion. */
    double throughHost(ParameterIndex i, double v) const {
        auto& core = processor->getCore();
        const auto n = static_cast<float>(std::clamp(core.convertToNormalizedParameterValue(i, v), 0.0, 1.0));
        return constrain(i, core.convertFromNormalizedParameterValue(i, n));
    }
    // Scales with the range: 0 to 100 allows 0.001, while a range of 1 or less allows 0.00001.
    double tolerance(ParameterIndex i) const { return 1e-5 * std::max(1.0, infos[i].maximum - infos[i].minimum); }

    std::vector<double> saved() {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        // Parsed twice, because the "patchkit" entry of the outer document is itself a string of
        // JSON. An id missing from it reads as 0 here, so it shows up as a disagreement wherever
        // the model holds something else.
        const juce::var document = juce::JSON::parse(juce::String::fromUTF8(static_cast<const char*>(block.getData())));
        const juce::var preset = juce::JSON::parse(document["patchkit"].toString());
        std::vector<double> values(count);
        for (ParameterIndex i = 0; i < count; ++i) values[i] = static_cast<double>(preset[ids[i].c_str()]["value"]);
        return values;
    }
    std::string savedDocument() {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return {static_cast<const char*>(block.getData()), block.getSize()};
    }
    Model current() {
        Model model(count);
        for (ParameterIndex i = 0; i < count; ++i) model[i] = processor->getCore().getParameterValue(i);
        return model;
    }

    std::unique_ptr<PlumoraAudioProcessor> processor;
    TaskThread audio;
    TaskThread worker;
    PageClient pageClient;
    std::unique_ptr<Patchkit::ParameterEventInterface> page;
    std::map<ParameterIndex, Patchkit::FloatParameter*> host;
    std::vector<std::string> ids;
    std::vector<Patchkit::ParameterInfo> infos;
    ParameterIndex count = 0;
    bool prepared = false;
};

/** Runs random sequences on one rig and checks each against the model. */
class Sequences {
public:
    // The seed fixes the random draws, not the values the rig starts from.
    Sequences(Rig& rig, std::uint32_t seed) : rig(rig), random(seed) {
        for (const auto& [index, parameter] : rig.host) published.push_back(index);
        const auto& presets = Patchkit::patcherPresets();
        for (std::size_t k = 0; k < presets.size(); ++k) {
            // programs and names are filled in step, so one index serves both.
            programs.push_back(presets[k]["preset"]);
            names.push_back(presets[k]["name"].get<std::string>());
        }
    }

    /** One sequence; false (with the sequence in log) at the first disagreement. */
    bool run(Mode mode, int actions) {
        log.str({});
        log << "mode: " << nameOf(mode) << "\n";
        // The model starts from what the processor holds now and from here on changes only by the
        // rule, never by reading the processor back.
        model = rig.current();
        bool running = mode == Mode::Running;
        for (int a = 0; a < actions; ++a) {
            if (mode == Mode::Toggling && chance(0.3)) running = !running;
            if (mode == Mode::Released && chance(0.1)) {
                log << "release, prepare\n";
                rig.release();
                rig.prepare();
            }
            if (!act()) return false;
            if (running && rig.prepared) rig.block();
            // The page drains when its message thread gets round to it.
            if (chance(0.3)) rig.page->drainEvents();
        }
        return settleAndCheck();
    }

    std::string sequence() const { return log.str(); }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        // The list must not be empty, or size() - 1 would wrap round to the largest index.
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    }
    double valueFor(ParameterIndex i) {
        const auto& info = rig.infos[i];
        const double v = std::uniform_real_distribution<double>(info.minimum, info.maximum)(random);
        // Stepped parameters get whole numbers, the others quarters, which are exact in binary and
        // short in the log: 33.37 * 4 = 133.48 rounds to 133 and gives 33.25.
        return info.steps > 1 ? std::round(v) : std::round(v * 4.0) / 4.0;
    }

    // Performs one random action and applies the same change to the model. False means a
    // disagreement or a refused restore. Of the eleven kinds, setting on the message thread and
    // saving have two each, the rest one.
    bool act() {
        const int kind = std::uniform_int_distribution<int>(0, 10)(random);
        const ParameterIndex i = pick(published);
        const double v = valueFor(i);
        switch (kind) {
            case 0:
            case 1: {
                log << "host sets " << rig.ids[i] << " " << v << " on the message thread\n";
                // The message thread goes through the notifying call, which also tells the
                // parameter's listeners; the worker and audio cases below call setValue()
                // directly.
                rig.host[i]->setValueNotifyingHost(static_cast<float>(rig.processor->getCore().convertToNormalizedParameterValue(i, v)));
                model[i] = rig.throughHost(i, v);
                return true;
            }
            case 2: {
                log << "host sets " << rig.ids[i] << " " << v << " on a worker\n";
                rig.worker.run([&] { rig.host[i]->setValue(static_cast<float>(rig.processor->getCore().convertToNormalizedParameterValue(i, v))); });
                model[i] = rig.throughHost(i, v);
                return true;
            }
            case 3: {
                // Without a prepared processor there is no audio thread to act on, so the action
                // counts as done and leaves neither a log line nor a change in the model.
                if (!rig.prepared) return true;
                const bool flush = chance(0.5);
                log << "host sets " << rig.ids[i] << " " << v << " on the audio thread" << (flush ? " in a 0-frame flush" : "") << "\n";
                rig.audio.run([&] { rig.host[i]->setValue(static_cast<float>(rig.processor->getCore().convertToNormalizedParameterValue(i, v))); });
                model[i] = rig.throughHost(i, v);
                // The expected value is the same with or without the flush; only the moment at
                // which the processor may pick it up differs.
                if (flush) rig.block(0);
                return true;
            }
            case 4: {
                log << "page sets " << rig.ids[i] << " " << v << "\n";
                pageSets(i, v);
                return true;
            }
            case 5: {
                const std::size_t program = std::uniform_int_distribution<std::size_t>(0, programs.size() - 1)(random);
                log << "factory program " << program << " (" << names[program] << ")\n";
                rig.processor->setCurrentProgram(static_cast<int>(program));
                for (ParameterIndex p = 0; p < rig.count; ++p) {
                    const auto& entry = programs[program];
                    // Parameters the program does not name keep their value in the model. The
                    // tests for both keys are also needed because entry is const, and looking up a
                    // missing key in a const json object is undefined.
                    if (entry.contains(rig.ids[p]) && entry[rig.ids[p]].contains("value"))
                        model[p] = rig.constrain(p, entry[rig.ids[p]]["value"].get<double>());
                }
                return true;
            }
            case 6: {
                auto tree = std::make_unique<Patchkit::PatcherState>();
                log << "partial tree:";
                for (const ParameterIndex p : published) {
                    // Each parameter is named with a chance of 0.4, so the tree may also be empty,
                    // and even then it has to be accepted.
                    if (!chance(0.4)) continue;
                    const double value = valueFor(p);
                    tree->getSubState(rig.ids[p].c_str()).add("value", value);
                    model[p] = rig.constrain(p, value);
                    log << " " << rig.ids[p] << "=" << value;
                }
                log << "\n";
                return rig.processor->getCore().setPresetSync(std::move(tree)) || failWith("the tree was refused");
            }
            case 7: {
                log << "host state restored (saved just now, then " << rig.ids[i] << " " << v << ")\n";
                const std::string state = rig.savedDocument();
                // The restore has to undo the page's set in between. If the model holds 50 and the
                // page sets 20, the model goes to 20 and then back to 50, while the page goes on
                // showing 20 until its channel reports the restored value.
                const Model before = model;
                pageSets(i, v);
                juce::String error;
                if (!rig.processor->restoreState(state.data(), static_cast<int>(state.size()), &error))
                    return failWith(("restore refused: " + error).toStdString());
                model = before;
                return true;
            }
            case 8:
            case 9: {
                log << "save\n";
                return agrees("the save", rig.saved());
            }
            default: {
                log << "host reads\n";
                for (const auto& [index, parameter] : rig.host) {
                    const double shown =
                        rig.processor->getCore().convertFromNormalizedParameterValue(index, parameter->getValue());
                    // A hundred times wider than tolerance(): a range of 0 to 100 allows 0.1 here.
                    if (std::abs(shown - model[index]) > 1e-3 * std::max(1.0, rig.infos[index].maximum - rig.infos[index].minimum))
                        return failWith("the host shows " + rig.ids[index] + " " + std::to_string(shown) + ", the model " +
                                        std::to_string(model[index]));
                }
                return true;
            }
        }
    }

    /** The page shows what it set itself; the channel tells it only what others did. */
    void pageSets(ParameterIndex i, double v) {
        rig.page->setParameterValue(i, v, 0.0);
        model[i] = rig.constrain(i, v);
        rig.pageClient.shown[i] = model[i];
    }

    // Compares every parameter of the patch, not just the published ones, so a change that spills
    // over to a parameter no action named is caught as well.
    bool agrees(const std::string& what, const std::vector<double>& values) {
        for (ParameterIndex p = 0; p < rig.count; ++p)
            if (std::abs(values[p] - model[p]) > rig.tolerance(p))
                return failWith(what + " holds " + rig.ids[p] + " " + std::to_string(values[p]) + ", the model " +
                                std::to_string(model[p]));
        return true;
    }

    bool settleAndCheck() {
        // Saved before any further block, so values still waiting for the audio thread must
        // already be in the document.
        if (!agrees("the save", rig.saved())) return false;
        if (rig.prepared) {
            rig.block();
            std::vector<double> played(rig.count);
            // Reads the patch itself, not the core's answer, to see what the block really used.
            // The audio thread is idle between calls of block(), so nothing renders during the
            // read.
            for (ParameterIndex p = 0; p < rig.count; ++p)
                played[p] = rig.processor->getCore().getEngine().getPatcher()->getParameterValue(p);
            if (!agrees("what plays after the next block", played)) return false;
            // The patch's answers reach the clients at the channels' push interval, and what a
            // client left waiting in a full queue after its next drain.
            rig.page->drainEvents();
            // Thirteen blocks of 64 frames are 832 frames, about 17 ms at 48 kHz.
            for (int b = 0; b < 13; ++b) rig.block();
        }
        // Messages are dispatched before the last drain, so that whatever they pass on to the
        // page's channel is collected too.
        dispatchPending();
        rig.page->drainEvents();
        for (const ParameterIndex p : published) {
            const auto shown = rig.pageClient.shown.find(p);
            if (shown != rig.pageClient.shown.end() && std::abs(shown->second - model[p]) > rig.tolerance(p))
                return failWith("the page shows " + rig.ids[p] + " " + std::to_string(shown->second) + ", the model " +
                                std::to_string(model[p]));
        }
        // A second save shows that rendering and the delivery of events have not altered any
        // value.
        return agrees("the save after the block", rig.saved());
    }

    // Returns false so that a check can log its reason and end the sequence in one statement.
    bool failWith(const std::string& why) {
        log << "  -> " << why << "\n";
        return false;
    }

    Rig& rig;
    std::mt19937 random;
    std::vector<ParameterIndex> published;
    std::vector<nlohmann::json> programs;
    std::vector<std::string> names;
    Model model;
    std::ostringstream log;
};

TEST(ValueRoadModel, RandomActionsFromSeveralThreadsMatchTheModelWhateverTheBlocksDo) {
    Rig rig;
    rig.prepare();
    // All the sequences share one rig, so a seed run alone repeats its draws but may start from
    // other values than it does here.
    for (std::uint32_t seed = 1; seed <= 600; ++seed) {
        Sequences sequences(rig, seed);
        // Multiples of 3 run blocks, a remainder of 1 holds them out and 2 toggles. Multiples of 7
        // override that: seed 21 would be Running by the first rule but becomes Released.
        const Mode mode = static_cast<Mode>(seed % 3 == 0 ? 0 : seed % 3 == 1 ? 1 : 2);
        const Mode chosen = seed % 7 == 0 ? Mode::Released : mode;
        ASSERT_TRUE(sequences.run(chosen, 24)) << "seed " << seed << "\n" << sequences.sequence();
    }
}

TEST(ValueRoadModel, RandomActionsOnAPluginNeverPreparedMatchTheModel) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        // A fresh rig for each seed, because the one before has been prepared by the end of its
        // turn.
        Rig rig;
        Sequences sequences(rig, 1000 + seed);
        ASSERT_TRUE(sequences.run(Mode::NeverPrepared, 20)) << "seed " << 1000 + seed << "\n" << sequences.sequence();
        // Prepared at last, the first block plays what the model holds.
        rig.prepare();
        // Continues on the same rig, so its model begins with the values set before prepare(), and
        // the blocks that now run have to play them.
        Sequences after(rig, 2000 + seed);
        ASSERT_TRUE(after.run(Mode::Running, 6)) << "seed " << 2000 + seed << "\n" << after.sequence();
    }
}

} // namespace
