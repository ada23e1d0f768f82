// A small LV2 host over lilv for the bundle tests. It offers what a JUCE 7 LV2 plug-in needs
// (urid:map and unmap, options with the block lengths and the sample rate, boundedBlockLength),
// which Debian's lv2apply does not, and runs one instance of the plug-in in a bundle folder:
//
//   plumora-lv2-host BUNDLE describe
//       "class <uri>", "author <name> <mailbox> <homepage>", one line per property the plug-in
//       declares writable: "parameter <uri> <label>", "readable <uri>" per readable one, "port
//       <index> <symbol> [<designation>]" per port, and per control input port "control <index>
//       <symbol> <name> <min> <max> <default> <unit> <properties> [<value>=<label> ...]"
//       (properties: "integer", "enumeration", "toggled", comma-separated; fields separated by
//       tabs, "-" for what is not there)
//   plumora-lv2-host BUNDLE render RATE BLOCK IN OUT [--restore FILE] [--save FILE]
//                                                    [--max-block MAX] [--blocks B1,B2,...]
//                                                    [--port SYMBOL=VALUE]... [--restore-later FILE]
//                                                    [--block-lengths FORM[,max=N|,no-max]]
//                                                    [--sweep SYMBOL=FROM:TO:FRAMES]...
//                                                    [--try-restore FILE] [--refuse-save]
//                                                    [--count-allocations] [--retrieve-once]
//       renders IN (raw interleaved stereo float32) in blocks of BLOCK frames into OUT, after
//       restoring the state in FILE; prints "latency <n>" from the latency port, "set <run> <uri>
//       <v>" for every patch:Set the plug-in sent on its notification port after run number
//       <run> (from 0), and "control <symbol> <v>" with every control input port's value at the
//       end. The options are offered bufs:maxBlockLength MAX and bufs:nominalBlockLength BLOCK,
//       laid out as --block-lengths says (see blockLengthLayout);
//       --blocks runs blocks of B1, B2, ... in turn; --port sets a control input port (enabled=0
//       is the host's bypass); --sweep moves a control input port in a line over the first
//       FRAMES frames, setting it before every run, as a host's automation does; --restore-later
//       restores FILE after the first run. As hosts do,
//       --save writes the plug-in's state string to FILE and the control input ports' values to
//       FILE.ports ("<symbol> <value>" lines), and a restore sets the ports from FILE.ports when
//       it is there, after the plug-in has restored its state. --try-restore offers the state in
//       FILE (no port values) after --restore and prints "restore <status>", the plug-in's
//       LV2_State_Status, going on whatever it was. --refuse-save asks the plug-in to save its
//       state into a store that refuses it (LV2_STATE_ERR_NO_SPACE) at the end and prints
//       "save <status>", the plug-in's answer. --count-allocations prints "run-allocations
//       <allocations> <frees>", what this thread allocated and freed inside every run call (the
//       plug-in's allocations land in this program's counting allocator), and "run-calls <locks>
//       <system calls>" likewise ("run-calls uncounted" in a sanitizer build). --retrieve-once
//       hands out each key of a restored state once, as MusE does.
//   plumora-lv2-host BUNDLE instances RATE BLOCK COUNT
//       keeps one instance while it creates COUNT more in turn, each running one block of
//       silence and freed before the next, so the framework's message thread runs while
//       instances are created; prints "instances <COUNT>" and "early-messages <n>": the messages
//       the framework's message thread took while the plug-in was being built, up to its last
//       use of the host's features in instantiate (see MessageThreadWatch)
//   plumora-lv2-host BUNDLE state-stress RATE BLOCK SAVES RESTORES STATE_A STATE_B FINAL
//       state saves and restores while another thread renders (tests/hosts/StateStress.h); the
//       state files are those --save writes
//
// The state string is what the plug-in stores under its one state key. Everything goes to
// stdout; errors go to stderr with exit code 1.

#include "tests/hosts/HostCommandLine.h"
#include "tests/hosts/StateStress.h"
#include "tests/hosts/lv2/LilvSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SystemCallCounter.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>

namespace {

using namespace plumora::testhost;

std::string nodeText(const LilvNode* node) {
    if (node == nullptr) return "-";
    if (lilv_node_is_float(node) || lilv_node_is_int(node)) {
        std::ostringstream s;
        s << lilv_node_as_float(node);
        return s.str();
    }
    return lilv_node_as_string(node);
}

/** The port classes an instance's ports are told apart by. */
struct PortClasses {
    explicit PortClasses(LilvWorld* w)
        : audio(lilv_new_uri(w, LV2_CORE__AudioPort)), control(lilv_new_uri(w, LV2_CORE__ControlPort)),
          atom(lilv_new_uri(w, LV2_ATOM__AtomPort)), input(lilv_new_uri(w, LV2_CORE__InputPort)) {}
    Node audio, control, atom, input;
};

int describe(LoadedBundle& bundle) {
    LilvWorld* w = bundle.world;
    Node writable(lilv_new_uri(w, LV2_PATCH__writable));
    Node label(lilv_new_uri(w, LILV_NS_RDFS "label"));

    Node readable(lilv_new_uri(w, LV2_PATCH__readable));
    Node unit(lilv_new_uri(w, LV2_UNITS__unit));
    Node designation(lilv_new_uri(w, LV2_CORE__designation));

    std::printf("uri %s\n", lilv_node_as_uri(lilv_plugin_get_uri(bundle.plugin)));
    std::printf("class %s\n", lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(bundle.plugin))));
    LilvNode* authorName = lilv_plugin_get_author_name(bundle.plugin);
    LilvNode* authorMail = lilv_plugin_get_author_email(bundle.plugin);
    LilvNode* authorPage = lilv_plugin_get_author_homepage(bundle.plugin);
    std::printf("author %s\t%s\t%s\n", nodeText(authorName).c_str(), nodeText(authorMail).c_str(),
                nodeText(authorPage).c_str());
    lilv_node_free(authorName);
    lilv_node_free(authorMail);
    lilv_node_free(authorPage);

    LilvNodes* readables = lilv_world_find_nodes(w, lilv_plugin_get_uri(bundle.plugin), readable.node, nullptr);
    LILV_FOREACH(nodes, i, readables) std::printf("readable %s\n", lilv_node_as_uri(lilv_nodes_get(readables, i)));
    lilv_nodes_free(readables);

    LilvNodes* parameters = lilv_world_find_nodes(w, lilv_plugin_get_uri(bundle.plugin), writable.node, nullptr);
    LILV_FOREACH(nodes, i, parameters) {
        const LilvNode* p = lilv_nodes_get(parameters, i);
        LilvNode* found = lilv_world_get(w, p, label.node, nullptr);
        std::printf("parameter %s\t%s\n", lilv_node_as_uri(p), nodeText(found).c_str());
        lilv_node_free(found);
    }
    lilv_nodes_free(parameters);

    const PortClasses classes(w);
    Node integer(lilv_new_uri(w, LV2_CORE__integer));
    Node enumeration(lilv_new_uri(w, LV2_CORE__enumeration));
    Node toggled(lilv_new_uri(w, LV2_CORE__toggled));
    const std::pair<const char*, const Node*> properties[] = {
        {"integer", &integer}, {"enumeration", &enumeration}, {"toggled", &toggled}};
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(bundle.plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(bundle.plugin, i);
        LilvNode* designated = lilv_port_get(bundle.plugin, port, designation.node);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(bundle.plugin, port));
        std::printf("port %u\t%s\t%s\n", i, symbol.c_str(), nodeText(designated).c_str());
        lilv_node_free(designated);
        if (!lilv_port_is_a(bundle.plugin, port, classes.control.node) ||
            !lilv_port_is_a(bundle.plugin, port, classes.input.node))
            continue;
        LilvNode *deflt = nullptr, *low = nullptr, *high = nullptr;
        lilv_port_get_range(bundle.plugin, port, &deflt, &low, &high);
        LilvNode* name = lilv_port_get_name(bundle.plugin, port);
        LilvNode* unitOf = lilv_port_get(bundle.plugin, port, unit.node);
        std::string has;
        for (const auto& [text, property] : properties)
            if (lilv_port_has_property(bundle.plugin, port, property->node)) has += (has.empty() ? "" : ",") + std::string(text);
        std::printf("control %u\t%s\t%s\t%s\t%s\t%s\t%s\t%s", i, symbol.c_str(), nodeText(name).c_str(),
                    nodeText(low).c_str(), nodeText(high).c_str(), nodeText(deflt).c_str(), nodeText(unitOf).c_str(),
                    has.empty() ? "-" : has.c_str());
        LilvScalePoints* points = lilv_port_get_scale_points(bundle.plugin, port);
        LILV_FOREACH(scale_points, j, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, j);
            std::printf("\t%s=%s", nodeText(lilv_scale_point_get_value(point)).c_str(),
                        nodeText(lilv_scale_point_get_label(point)).c_str());
        }
        lilv_scale_points_free(points);
        std::printf("\n");
        for (LilvNode* node : {deflt, low, high, name, unitOf}) lilv_node_free(node);
    }
    return 0;
}


/** The control input ports by symbol, pointing into the connected ports' values. */
std::map<std::string, float*> controlInputs(const LoadedBundle& bundle, ConnectedPorts& ports) {
    const PortClasses classes(bundle.world);
    std::map<std::string, float*> inputs;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(bundle.plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(bundle.plugin, i);
        if (lilv_port_is_a(bundle.plugin, port, classes.control.node) &&
            lilv_port_is_a(bundle.plugin, port, classes.input.node))
            inputs[lilv_node_as_string(lilv_port_get_symbol(bundle.plugin, port))] = &ports.controls[i];
    }
    return inputs;
}

/** The block-length options as --block-lengths lays them out: "int" (4 bytes, the default),
    "wide-int" (atom:Int of 8 bytes), "long"; followed by ",max=N" to offer N as the maximum
    instead of the one the host runs with, or ",no-max" to offer none. */
BlockLengthLayout blockLengthLayout(const RenderOptions& options) {
    BlockLengthLayout layout;
    const std::string& text = options.blockLengths;
    const std::string form = text.substr(0, text.find(','));
    if (form == "wide-int") layout.form = BlockLengthLayout::Form::WideInt;
    else if (form == "long") layout.form = BlockLengthLayout::Form::Long;
    else if (!form.empty() && form != "int") throw std::runtime_error("unknown block-length form " + form);
    const std::string rest = text.find(',') == std::string::npos ? "" : text.substr(text.find(',') + 1);
    if (rest == "no-max") layout.withoutMaximum = true;
    else if (rest.rfind("max=", 0) == 0) layout.offeredMaximum = std::stoll(rest.substr(4));
    else if (!rest.empty()) throw std::runtime_error("unknown block-length option " + rest);
    return layout;
}

int render(LoadedBundle& bundle, const RenderOptions& options) {
    UridTable urids;
    const LV2_URID atomFloat = urids.idOf(LV2_ATOM__Float);
    const LV2_URID atomSequence = urids.idOf(LV2_ATOM__Sequence);
    const LV2_URID atomChunk = urids.idOf(LV2_ATOM__Chunk);
    const LV2_URID patchSet = urids.idOf(LV2_PATCH__Set);
    const LV2_URID patchProperty = urids.idOf(LV2_PATCH__property);
    const LV2_URID patchValue = urids.idOf(LV2_PATCH__value);
    const LV2_URID atomString = urids.idOf(LV2_ATOM__String);

    const HostFeatures hostFeatures(urids, options.rate, options.maxBlock, options.block, blockLengthLayout(options));
    const LV2_Feature* const* features = hostFeatures.get();

    LilvInstance* instance = lilv_plugin_instantiate(bundle.plugin, options.rate, features);
    if (instance == nullptr) throw std::runtime_error("the plug-in did not instantiate");

    const std::size_t frames = readFloats(options.input).size() / 2;
    std::vector<float> in = readFloats(options.input);
    std::vector<float> out(frames * 2, 0.0f);
    constexpr std::size_t atomCapacity = 1 << 16;
    alignas(LV2_Atom) static uint8_t inputAtoms[atomCapacity];
    alignas(LV2_Atom) static uint8_t outputAtoms[atomCapacity];
    ConnectedPorts ports(bundle, instance, options.maxBlock, inputAtoms, outputAtoms);
    auto& [audioIn, audioOut, controls, latencyPort, outputAtomPort] = ports;
    if (!options.sets.empty()) throw std::runtime_error("the parameters are control ports: set them with --port");
    const std::map<std::string, float*> inputs = controlInputs(bundle, ports);
    const auto setPort = [&](const std::string& symbol, const std::string& text) {
        const auto found = inputs.find(symbol);
        if (found == inputs.end()) throw std::runtime_error("no control input port " + symbol);
        *found->second = std::stof(text);
    };
    for (const auto& [symbol, text] : options.ports) setPort(symbol, text);

    const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    const auto restore = [&](const std::string& path) {
        if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
        restoreStateFile(*state, instance, urids, readText(path), features, options.retrieveOnce);
        std::ifstream saved(path + ".ports");
        std::string symbol, text;
        while (saved >> symbol >> text) setPort(symbol, text);
    };
    if (!options.restoreFrom.empty()) restore(options.restoreFrom);
    if (!options.tryRestore.empty()) {
        if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
        std::printf("restore %d\n",
                    static_cast<int>(offerStateFile(*state, instance, urids, readText(options.tryRestore), features)));
    }

    lilv_instance_activate(instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.map);
    std::size_t run = 0;
    plumora::test::AllocationCounts inRun;
    plumora::test::CallCounts callsInRun;
    for (std::size_t start = 0; start < frames; ++run) {
        const auto block = static_cast<std::size_t>(options.blockAt(run));
        const auto n = static_cast<uint32_t>(std::min(block, frames - start));
        for (const PortSweep& sweep : options.sweeps)
            setPort(sweep.symbol, std::to_string(sweep.at(static_cast<long>(start))));
        for (uint32_t k = 0; k < n; ++k) {
            audioIn[0][k] = in[(start + k) * 2];
            audioIn[1][k] = in[(start + k) * 2 + 1];
        }
        lv2_atom_forge_set_buffer(&forge, inputAtoms, atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        lv2_atom_forge_pop(&forge, &sequence);
        auto* notifications = reinterpret_cast<LV2_Atom_Sequence*>(outputAtoms);
        notifications->atom.type = atomChunk;
        notifications->atom.size = atomCapacity - sizeof(LV2_Atom);

        plumora::test::CallCounts calls;
        const auto counts = plumora::test::countAllocations(
            [&] { calls = plumora::test::countCalls([&] { lilv_instance_run(instance, n); }); });
        inRun.allocations += counts.allocations;
        inRun.frees += counts.frees;
        callsInRun.locks += calls.locks;
        callsInRun.systemCalls += calls.systemCalls;

        for (uint32_t k = 0; k < n; ++k) {
            out[(start + k) * 2] = audioOut[0][k];
            out[(start + k) * 2 + 1] = audioOut[1][k];
        }
        if (outputAtomPort >= 0 && notifications->atom.type == atomSequence) {
            LV2_ATOM_SEQUENCE_FOREACH(notifications, event) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                if (!lv2_atom_forge_is_object_type(&forge, object->atom.type) || object->body.otype != patchSet)
                    continue;
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
                if (property == nullptr || value == nullptr || value->type != atomFloat) continue;
                const char* uri = urids.uriOf(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
                if (uri == nullptr) continue;
                const float v = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
                std::printf("set %zu %s %.9g\n", run, uri, static_cast<double>(v));
            }
        }
        if (run == 0 && !options.restoreLater.empty()) restore(options.restoreLater);
        start += n;
    }
    lilv_instance_deactivate(instance);

    if (!options.output.empty()) writeBytes(options.output, out.data(), out.size() * sizeof(float));
    if (options.countAllocations) {
        std::printf("run-allocations %llu %llu\n", static_cast<unsigned long long>(inRun.allocations),
                    static_cast<unsigned long long>(inRun.frees));
        printCalls("run-calls", callsInRun);
    }
    if (latencyPort >= 0) std::printf("latency %d\n", static_cast<int>(controls[static_cast<std::size_t>(latencyPort)]));
    for (const auto& [symbol, value] : inputs) std::printf("control %s %.9g\n", symbol.c_str(), static_cast<double>(*value));

    if (options.refuseSave) {
        if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
        const LV2_State_Store_Function full = [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) {
            return LV2_STATE_ERR_NO_SPACE;
        };
        std::printf("save %d\n", static_cast<int>(state->save(lilv_instance_get_handle(instance), full, nullptr,
                                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features)));
    }
    if (!options.saveTo.empty()) {
        if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
        StateStore store;
        if (state->save(lilv_instance_get_handle(instance), storeProperty, &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                        features) != LV2_STATE_SUCCESS ||
            !store.stored)
            throw std::runtime_error("the plug-in saved no state");
        if (store.type != atomString) throw std::runtime_error("the state is not a string");
        const std::string saved = std::string(urids.uriOf(store.key)) + "\n" + urids.uriOf(store.type) + "\n" + store.value;
        writeBytes(options.saveTo, saved.data(), saved.size());
        std::ofstream portValues(options.saveTo + ".ports");
        for (const auto& [symbol, value] : inputs) portValues << symbol << ' ' << *value << '\n';
        if (!portValues) throw std::runtime_error("cannot write " + options.saveTo + ".ports");
    }
    lilv_instance_free(instance);
    return 0;
}

/** An instance with every port connected, activated, for the state-stress command. Saves run
    beside run() as the state extension allows; restores do too, which it asks hosts not to do
    but which hosts that restore during playback do. */
class Lv2StressInstance final : public StressInstance {
public:
    /** whileInstantiating, when given, runs each time the plug-in maps a URI in instantiate. */
    Lv2StressInstance(LoadedBundle& bundle, double rate, int block, std::function<void()> whileInstantiating = {})
        : features(urids, rate, block) {
        urids.beforeEachMap = std::move(whileInstantiating);
        instance = lilv_plugin_instantiate(bundle.plugin, rate, features.get());
        urids.beforeEachMap = nullptr;
        if (instance == nullptr) throw std::runtime_error("the plug-in did not instantiate");
        state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
        ports = std::make_unique<ConnectedPorts>(bundle, instance, block, reinterpret_cast<uint8_t*>(atomsIn.data()),
                                                 reinterpret_cast<uint8_t*>(atomsOut.data()));
        inputs = controlInputs(bundle, *ports);
        pending = std::vector<std::atomic<float>>(ports->controls.size());
        for (auto& value : pending) value.store(std::numeric_limits<float>::quiet_NaN());
        lilv_instance_activate(instance);
    }
    ~Lv2StressInstance() override {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    void render(const float* const* in, float* const* out, int frames) override {
        const auto n = static_cast<std::size_t>(frames);
        std::copy_n(in[0], n, ports->audioIn[0].data());
        std::copy_n(in[1], n, ports->audioIn[1].data());
        // No events in; room for the plug-in's notifications out.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const float value = pending[i].exchange(std::numeric_limits<float>::quiet_NaN());
            if (!std::isnan(value)) ports->controls[i] = value;
        }
        auto* input = reinterpret_cast<LV2_Atom_Sequence*>(atomsIn.data());
        input->atom = {sizeof(LV2_Atom_Sequence_Body), sequenceType};
        input->body = {0, 0};
        auto* output = reinterpret_cast<LV2_Atom*>(atomsOut.data());
        output->type = chunkType;
        output->size = static_cast<uint32_t>(atomsOut.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
        lilv_instance_run(instance, static_cast<uint32_t>(frames));
        std::copy_n(ports->audioOut[0].data(), n, out[0]);
        std::copy_n(ports->audioOut[1].data(), n, out[1]);
    }
    /** The state as --save writes it: key URI, type URI, value. */
    std::string save() override {
        StateStore store;
        if (state->save(lilv_instance_get_handle(instance), storeProperty, &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                        features.get()) != LV2_STATE_SUCCESS ||
            !store.stored)
            throw std::runtime_error("the plug-in saved no state");
        return std::string(urids.uriOf(store.key)) + "\n" + urids.uriOf(store.type) + "\n" + store.value;
    }
    void restore(const std::string& saved) override {
        restoreStateFile(*state, instance, urids, saved, features.get());
    }
    /** As hosts restore a session: the control ports' values saved beside the state are set too
        (handed to the rendering thread, which sets them before its next run), and before the state,
        so no run between the two takes the old port values for the restored state's. */
    void restoreFile(const std::string& saved, const std::string& path) override {
        std::ifstream portValues(path + ".ports");
        std::string symbol, text;
        while (portValues >> symbol >> text) {
            const auto found = inputs.find(symbol);
            if (found == inputs.end()) throw std::runtime_error("no control input port " + symbol);
            pending[static_cast<std::size_t>(found->second - ports->controls.data())].store(std::stof(text));
        }
        restore(saved);
    }

private:
    UridTable urids;
    HostFeatures features;
    const LV2_URID sequenceType = urids.idOf(LV2_ATOM__Sequence);
    const LV2_URID chunkType = urids.idOf(LV2_ATOM__Chunk);
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::vector<std::uint64_t> atomsIn = std::vector<std::uint64_t>(1 << 13);
    std::vector<std::uint64_t> atomsOut = std::vector<std::uint64_t>(1 << 13);
    std::unique_ptr<ConnectedPorts> ports;
    std::map<std::string, float*> inputs;
    std::vector<std::atomic<float>> pending; // port values from the main thread, NaN for none
};

} // namespace

/** The framework's message thread, seen from /proc: the first thread the plug-in's first instance
    starts (before it builds the processor). It looks for messages, takes every one it finds (each a read of its
    message socket) and sleeps a millisecond when it found none. A message it takes while
    instantiate has not finished building the plug-in reaches a wrapper still being written. So
    each time the plug-in maps a URI in instantiate the host first lets the message thread look
    again (whatever was posted to it is taken by then) and notes its reads: any read past the
    count from before instantiate, up to the plug-in's last map there, is a message taken while
    the plug-in was still being built. */
class MessageThreadWatch {
public:
    /** The threads of the process, by id. */
    static std::set<long> threads() {
        std::set<long> ids;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            ids.insert(std::stol(task.path().filename().string()));
        return ids;
    }

    /** Once the first instance is made; `before` are the threads from before it. */
    explicit MessageThreadWatch(const std::set<long>& before) {
        for (const long id : threads())
            if (before.count(id) == 0) {
                folder = std::filesystem::path("/proc/self/task") / std::to_string(id);
                return;
            }
        throw std::runtime_error("the plug-in started no message thread");
    }

    /** Returns once the thread has looked for messages since the call and taken what it found:
        seen asleep, then asleep again in another sleep (its count of waits changed), which
        followed a look that found nothing. */
    void waitForALook() const {
        std::optional<std::uint64_t> firstSleep;
        for (int looked = 0;; ++looked) {
            if (looked == 1000000) throw std::runtime_error("the framework's message thread never went back to sleep");
            if (const auto sleep = sleepingIn()) {
                if (!firstSleep) firstSleep = sleep;
                else if (*sleep != *firstSleep) return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    /** Its read calls so far. */
    std::uint64_t reads() const { return field("io", "syscr:"); }

private:
    /** When it sleeps between looks: the number of times it has waited so far, which tells one
        sleep from the next (read before and after its call, so both belong to the same sleep). */
    std::optional<std::uint64_t> sleepingIn() const {
        const std::uint64_t before = field("status", "voluntary_ctxt_switches:");
        long number = -1;
        std::istringstream(readText((folder / "syscall").string())) >> number;
        const std::uint64_t after = field("status", "voluntary_ctxt_switches:");
        if (before != after || (number != SYS_clock_nanosleep && number != SYS_nanosleep)) return std::nullopt;
        return before;
    }

    std::uint64_t field(const char* file, const std::string& name) const {
        std::istringstream lines(readText((folder / file).string()));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size()));
        throw std::runtime_error("no " + name + " in " + (folder / file).string());
    }

    std::filesystem::path folder;
};

int createInstances(LoadedBundle& bundle, int argc, char** argv) {
    if (argc != 6) throw std::runtime_error("usage: plumora-lv2-host BUNDLE instances RATE BLOCK COUNT");
    const double rate = std::stod(argv[3]);
    const int block = std::stoi(argv[4]);
    const int count = std::stoi(argv[5]);
    std::vector<float> silence(static_cast<std::size_t>(block), 0.0f), left(silence), right(silence);
    const float* in[] = {silence.data(), silence.data()};
    float* out[] = {left.data(), right.data()};
    // Kept without running a block: nothing of its own is posted to the message thread meanwhile.
    const std::set<long> threadsBefore = MessageThreadWatch::threads();
    Lv2StressInstance kept(bundle, rate, block);
    const MessageThreadWatch messageThread(threadsBefore);
    std::uint64_t early = 0;
    for (int k = 0; k < count; ++k) {
        messageThread.waitForALook();
        const std::uint64_t before = messageThread.reads();
        std::uint64_t atLastMap = before;
        const auto watch = [&] {
            messageThread.waitForALook();
            atLastMap = messageThread.reads();
        };
        Lv2StressInstance created(bundle, rate, block, watch);
        early += atLastMap - before;
        created.render(in, out, block);
    }
    std::printf("instances %d\n", count);
    std::printf("early-messages %llu\n", static_cast<unsigned long long>(early));
    return 0;
}

int main(int argc, char** argv) {
    try {
        if (argc < 3) throw std::runtime_error("usage: plumora-lv2-host BUNDLE describe|render ...");
        const std::string command = argv[2];
        LoadedBundle bundle(argv[1], command == "describe");
        if (command == "describe") return describe(bundle);
        if (command == "instances") return createInstances(bundle, argc, argv);
        if (command == "state-stress") {
            const StressOptions options = parseStressOptions(argc, argv);
            return runStateStress(
                [&] { return std::make_unique<Lv2StressInstance>(bundle, options.rate, options.block); }, options);
        }
        if (command != "render") throw std::runtime_error("unknown command " + command);
        const RenderOptions options = parseRenderOptions(argc, argv);
        return render(bundle, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plumora-lv2-host: %s\n", e.what());
        return 1;
    }
}
