// A GTK 2 host of our own for the editor tests, built the way the GTK 2 hosts people run (Ardour,
// Qtractor's LV2 side) show an X11 plug-in UI: a GtkWindow holding a GtkSocket whose X window is
// the UI's ui:parent, the plug-in instantiated with lilv in the same process, its UI given
// instance-access and driven through the idle interface from the GTK 2 main loop, and audio run
// on a thread of the host's own.
//
//   plumora-gtk2-host BUNDLE
//
// It starts the plug-in with its window empty and prints, line by line on stdout:
//   "ready"          once the plug-in runs and the window is up;
//   "tick <n>"       from a timer of the host's main loop, ten times a second while it runs;
//   "editor shown"   once the plug-in's UI is in the window (SIGUSR1 opens it);
//   "editor closed"  once the UI is gone again (SIGUSR1 again closes it; the host runs on, and
//                    the next SIGUSR1 opens a new one);
//   "write <port> <value>"  for each control value the UI writes to a port, which the host then
//                    gives that port, as its own control would (other writes: "write <port>
//                    protocol <p> size <n>", not applied);
//   "held <n>"       once the ports hold the first n values set on standard input;
//   "applied <n>"    once the plug-in has run with them;
//   "stopped", "playing"  once the transport has stopped (the plug-in is no longer run, as
//                    Qtractor runs no plug-in while stopped) or plays again;
//   "restored", "restore failed"  after a "restore" line.
// Standard input takes lines:
//   "set <port> <value>": the host's own control changing the port, as a user turning it in the
//       host would ("set ... refused" for a port that is no control input); with the UI open the
//       host tells it of the new value (port_event), as hosts do;
//   "stop", "play": the transport;
//   "defer": from then on values set while stopped stay in the host's controls and reach the
//       ports only before the next run, as hosts that copy their controls into the port buffers
//       before each run do (Ardour); the UI learns of them only from the port events;
//   "restore <file>": restores the plug-in's state from a file as plumora-lv2-host --save writes
//       it (its ports file is not read), on the host's main thread; the host stops first;
//   "preset <file>": loads a preset as jalv loads one while the plug-in plays: the audio thread
//       pauses between two blocks (nothing the UI wrote meanwhile reaches the ports), the state
//       in the file is restored, the ports take the values of FILE.ports, the audio goes on, and
//       the UI hears of the ports' new values at its next update (port events from a timer of
//       the main loop, as jalv's); prints "loaded <n>";
//   "check": once the plug-in has run 4 blocks and the UI idled 4 times since the last preset
//       (its port events delivered), prints "port <index> <value>" for every control input port
//       the host holds, "state <value>" with the state the plug-in saves now, and "checked <n>".
// SIGUSR2 starts a metronome into the plug-in's inputs (silence before). Closing the window
// (WM_DELETE_WINDOW) closes the UI, stops the audio and ends the host with exit code 0.

#include "tests/hosts/lv2/LilvSupport.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using namespace plumora::testhost;

constexpr double rate = 48000.0;
constexpr int block = 512;

/** The plug-in's instance with every port connected, and a thread running it block by block at
    about the pace of a sound card. Control values the host changes reach the ports between
    blocks, never while the plug-in reads them. */
class RunningPlugin {
public:
    RunningPlugin(LoadedBundle& bundle, UridTable& urids)
        : features(urids, rate, block), atomChunk(urids.idOf(LV2_ATOM__Chunk)),
          atomSequence(urids.idOf(LV2_ATOM__Sequence)) {
        instance = lilv_plugin_instantiate(bundle.plugin, rate, features.get());
        if (instance == nullptr) throw std::runtime_error("the plug-in did not instantiate");
        ports = std::make_unique<ConnectedPorts>(bundle, instance, block, inputAtoms, outputAtoms);
        Node controlClass(lilv_new_uri(bundle.world, LV2_CORE__ControlPort));
        Node inputClass(lilv_new_uri(bundle.world, LV2_CORE__InputPort));
        requested = std::make_unique<std::atomic<float>[]>(ports->controls.size());
        controlInput.assign(ports->controls.size(), false);
        for (uint32_t i = 0; i < ports->controls.size(); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(bundle.plugin, i);
            controlInput[i] = lilv_port_is_a(bundle.plugin, port, controlClass.node) &&
                              lilv_port_is_a(bundle.plugin, port, inputClass.node);
            requested[i].store(none);
        }
        lilv_instance_activate(instance);
        thread = std::thread([this] { run(); });
    }
    ~RunningPlugin() {
        running = false;
        thread.join();
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    RunningPlugin(const RunningPlugin&) = delete;
    RunningPlugin& operator=(const RunningPlugin&) = delete;

    LV2_Handle handle() const { return lilv_instance_get_handle(instance); }
    const LV2_Feature* const* hostFeatures() const { return features.get(); }

    /** Main thread: the value a control input port takes before the next block, or the next
        period while stopped. */
    bool setControl(uint32_t port, float value) {
        if (port >= controlInput.size() || !controlInput[port]) return false;
        requested[port].store(value);
        return true;
    }

    /** Main thread, while paused: the port's value at once, as a host sets its own. */
    void setPortNow(uint32_t port, float value) {
        if (port < controlInput.size() && controlInput[port]) ports->controls[port] = value;
    }
    /** The control input ports and what they hold (read between blocks on the main thread as a
        host's own controls read them). */
    std::vector<std::pair<uint32_t, float>> controlValues() const {
        std::vector<std::pair<uint32_t, float>> values;
        for (uint32_t i = 0; i < controlInput.size(); ++i)
            if (controlInput[i]) values.emplace_back(i, ports->controls[i]);
        return values;
    }
    /** Holds the audio thread between two blocks, as jalv does around a preset load. */
    void pause() {
        paused = true;
        while (!pausedNow.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void resume() { paused = false; }

    const LV2_State_Interface* stateInterface() const {
        return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    }
    LilvInstance* lilvInstance() const { return instance; }

    std::atomic<bool> sound{false};
    /** The transport, as asked for and as the audio thread last did it. */
    std::atomic<bool> rolling{true}, rolled{true};
    std::atomic<bool> deferWhileStopped{false};
    /** Counts of the values set through standard input: handed over, held by the ports, and run
        with. */
    std::atomic<long> handedOver{0}, held{0}, runWith{0};
    std::atomic<long> blocks{0};

private:
    static constexpr float none = std::numeric_limits<float>::quiet_NaN();

    void run() {
        auto next = std::chrono::steady_clock::now();
        long frame = 0;
        while (running) {
            if (paused) {
                pausedNow.store(true);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                next = std::chrono::steady_clock::now();
                continue;
            }
            pausedNow.store(false);
            const long handed = handedOver.load();
            if (rolling || !deferWhileStopped) {
                for (std::size_t i = 0; i < ports->controls.size(); ++i) {
                    const float value = requested[i].exchange(none);
                    if (!std::isnan(value)) ports->controls[i] = value;
                }
                held.store(handed);
            }
            if (!rolling) {
                rolled.store(false);
                next += std::chrono::microseconds(static_cast<long>(1e6 * block / rate));
                std::this_thread::sleep_until(next);
                continue;
            }
            // The metronome jack_metro plays at -b 240 -f 660 -A 0.5 -D 30: a 30 ms tone of
            // 660 Hz at half scale, four times a second.
            for (int k = 0; k < block; ++k, ++frame) {
                const long inBeat = frame % static_cast<long>(rate / 4.0);
                const bool on = sound && inBeat < static_cast<long>(rate * 0.03);
                const float v = on ? static_cast<float>(0.5 * std::sin(2.0 * M_PI * 660.0 * static_cast<double>(inBeat) / rate)) : 0.0f;
                ports->audioIn[0][static_cast<std::size_t>(k)] = v;
                ports->audioIn[1][static_cast<std::size_t>(k)] = v;
            }
            auto* events = reinterpret_cast<LV2_Atom_Sequence*>(inputAtoms);
            events->atom.type = atomSequence;
            events->atom.size = sizeof(LV2_Atom_Sequence_Body);
            events->body.unit = 0;
            events->body.pad = 0;
            auto* notifications = reinterpret_cast<LV2_Atom_Sequence*>(outputAtoms);
            notifications->atom.type = atomChunk;
            notifications->atom.size = sizeof(outputAtoms) - sizeof(LV2_Atom);
            lilv_instance_run(instance, block);
            runWith.store(handed);
            ++blocks;
            rolled.store(true);
            next += std::chrono::microseconds(static_cast<long>(1e6 * block / rate));
            std::this_thread::sleep_until(next);
        }
    }

    HostFeatures features;
    const LV2_URID atomChunk, atomSequence;
    LilvInstance* instance = nullptr;
    std::unique_ptr<ConnectedPorts> ports;
    std::unique_ptr<std::atomic<float>[]> requested;
    std::vector<bool> controlInput;
    alignas(LV2_Atom) uint8_t inputAtoms[1 << 14]{};
    alignas(LV2_Atom) uint8_t outputAtoms[1 << 14]{};
    std::atomic<bool> running{true};
    std::atomic<bool> paused{false}, pausedNow{false};
    std::thread thread;
};

/** The plug-in's X11 UI from its bundle, loaded into this process. */
struct UiLibrary {
    explicit UiLibrary(LoadedBundle& bundle) {
        Node x11Class(lilv_new_uri(bundle.world, LV2_UI__X11UI));
        LilvUIs* uis = lilv_plugin_get_uis(bundle.plugin);
        LILV_FOREACH(uis, i, uis) {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (!lilv_ui_is_a(ui, x11Class.node)) continue;
            uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
            char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            char* folder = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
            binary = path;
            bundlePath = folder;
            lilv_free(path);
            lilv_free(folder);
        }
        lilv_uis_free(uis);
        if (uri.empty()) throw std::runtime_error("the plug-in has no X11 UI");
        library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(std::string("cannot load the UI: ") + dlerror());
        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        for (uint32_t i = 0; entry != nullptr && entry(i) != nullptr; ++i)
            if (uri == entry(i)->URI) descriptor = entry(i);
        if (descriptor == nullptr) throw std::runtime_error("the UI binary does not describe " + uri);
    }
    ~UiLibrary() { dlclose(library); }
    UiLibrary(const UiLibrary&) = delete;
    UiLibrary& operator=(const UiLibrary&) = delete;

    std::string uri, binary, bundlePath;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
};

/** The host's window and the UI in it. */
struct Host {
    LoadedBundle* bundle = nullptr;
    RunningPlugin* plugin = nullptr;
    UiLibrary* library = nullptr;
    UridTable* urids = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* socket = nullptr;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    guint idleSource = 0;
    guint updateSource = 0;
    long ticks = 0;
    long reportedApplied = 0;
    long reportedHeld = 0;
    bool reportedRolling = true;
    std::string input{};
    LV2UI_Resize resize{};
    long idles = 0;
    long presetsLoaded = 0, checks = 0;
    long blocksAtLoad = 0, idlesAtLoad = 0;
    bool checkAsked = false;
    std::vector<std::pair<uint32_t, float>> portEvents{}; // for the UI's next update

    /** The UI's update, as jalv's timer does it: the port events waiting, in their order. */
    void deliverPortEvents() {
        const auto events = std::move(portEvents);
        portEvents.clear();
        if (ui == nullptr || library->descriptor->port_event == nullptr) return;
        for (const auto& [port, value] : events) library->descriptor->port_event(ui, port, sizeof value, 0, &value);
    }

    void loadPreset(const std::string& path) {
        std::vector<std::pair<uint32_t, float>> values;
        std::istringstream lines(readText(path + ".ports"));
        std::string symbol;
        float value = 0.0f;
        while (lines >> symbol >> value) {
            Node name(lilv_new_string(bundle->world, symbol.c_str()));
            const LilvPort* port = lilv_plugin_get_port_by_symbol(bundle->plugin, name.node);
            if (port != nullptr) values.emplace_back(lilv_port_get_index(bundle->plugin, port), value);
        }
        const auto* state = plugin->stateInterface();
        plugin->pause();
        try {
            if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
            restoreStateFile(*state, plugin->lilvInstance(), *urids, readText(path), plugin->hostFeatures());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plumora-gtk2-host: %s\n", e.what());
        }
        for (const auto& [port, v] : values) {
            plugin->setPortNow(port, v);
            portEvents.emplace_back(port, v);
        }
        blocksAtLoad = plugin->blocks.load();
        idlesAtLoad = idles;
        plugin->resume();
        std::printf("loaded %ld\n", ++presetsLoaded);
    }

    /** The check asked for, once the plug-in and the UI have had their turns since the load. */
    void checkWhenSettled() {
        if (!checkAsked || !portEvents.empty() || plugin->blocks.load() < blocksAtLoad + 4 || idles < idlesAtLoad + 4) return;
        checkAsked = false;
        for (const auto& [port, value] : plugin->controlValues()) std::printf("port %u %.9g\n", port, static_cast<double>(value));
        StateStore store;
        const auto* state = plugin->stateInterface();
        if (state != nullptr)
            state->save(plugin->handle(), storeProperty, &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, plugin->hostFeatures());
        std::string value = store.value;
        if (!value.empty() && value.back() == '\0') value.pop_back();
        std::printf("state %s\nchecked %ld\n", value.c_str(), ++checks);
    }

    void openEditor() {
        resize.handle = this;
        resize.ui_resize = [](LV2UI_Feature_Handle h, int width, int height) {
            gtk_widget_set_size_request(static_cast<Host*>(h)->socket, width, height);
            return 0;
        };
        LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(gtk_socket_get_id(GTK_SOCKET(socket))))};
        LV2_Feature access{LV2_INSTANCE_ACCESS_URI, plugin->handle()};
        LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
        LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        std::vector<const LV2_Feature*> features{&parent, &access, &idleFeature, &resizeFeature};
        for (const LV2_Feature* const* f = plugin->hostFeatures(); *f != nullptr; ++f) features.push_back(*f);
        features.push_back(nullptr);
        LV2UI_Widget widget = nullptr;
        const auto write = [](LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                              const void* buffer) {
            if (protocol != 0 || size != sizeof(float)) {
                std::printf("write %u protocol %u size %u\n", port, protocol, size);
                return;
            }
            float value = 0.0f;
            std::memcpy(&value, buffer, sizeof value);
            std::printf("write %u %.9g\n", port, static_cast<double>(value));
            static_cast<Host*>(controller)->plugin->setControl(port, value);
        };
        ui = library->descriptor->instantiate(library->descriptor, lilv_node_as_uri(lilv_plugin_get_uri(bundle->plugin)),
                                              library->bundlePath.c_str(), write, this, &widget, features.data());
        if (ui == nullptr) throw std::runtime_error("the UI did not instantiate");
        if (library->descriptor->extension_data != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*>(library->descriptor->extension_data(LV2_UI__idleInterface));
        idleSource = g_timeout_add(30, [](gpointer h) -> gboolean {
            auto* host = static_cast<Host*>(h);
            if (host->idle != nullptr) host->idle->idle(host->ui);
            ++host->idles;
            host->checkWhenSettled();
            return G_SOURCE_CONTINUE;
        }, this);
        updateSource = g_timeout_add(40, [](gpointer h) -> gboolean {
            static_cast<Host*>(h)->deliverPortEvents();
            return G_SOURCE_CONTINUE;
        }, this);
        std::printf("editor shown\n");
    }

    void toggleEditor() {
        if (ui != nullptr) return closeEditor();
        try {
            openEditor();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plumora-gtk2-host: %s\n", e.what());
        }
    }

    /** One line of standard input. */
    void command(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "stop" || verb == "play") {
            plugin->rolling = verb == "play";
            return;
        }
        if (verb == "defer") {
            plugin->deferWhileStopped = true;
            return;
        }
        if (verb == "preset" || verb == "check") {
            std::string path;
            words >> path;
            if (verb == "preset") loadPreset(path);
            else checkAsked = true;
            return;
        }
        if (verb == "restore") {
            std::string path;
            words >> path;
            restore(path);
            return;
        }
        uint32_t port = 0;
        float value = 0.0f;
        if (!(words >> port >> value) || verb != "set" || !plugin->setControl(port, value)) {
            std::printf("%s refused\n", line.c_str());
            return;
        }
        ++plugin->handedOver;
        if (ui != nullptr && library->descriptor->port_event != nullptr)
            library->descriptor->port_event(ui, port, sizeof value, 0, &value);
    }

    void restore(const std::string& path) {
        plugin->rolling = false;
        while (plugin->rolled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        try {
            const auto* state = plugin->stateInterface();
            if (state == nullptr) throw std::runtime_error("the plug-in has no state interface");
            restoreStateFile(*state, plugin->lilvInstance(), *urids, readText(path), plugin->hostFeatures());
            std::printf("restored\n");
        } catch (const std::exception& e) {
            std::printf("restore failed\n");
            std::fprintf(stderr, "plumora-gtk2-host: %s\n", e.what());
        }
    }

    void closeEditor() {
        if (ui == nullptr) return;
        g_source_remove(idleSource);
        g_source_remove(updateSource);
        library->descriptor->cleanup(ui);
        ui = nullptr;
        idle = nullptr;
        std::printf("editor closed\n");
    }
};

int run(const char* bundleFolder) {
    LoadedBundle bundle(bundleFolder);
    UridTable urids;
    RunningPlugin plugin(bundle, urids);
    UiLibrary library(bundle);
    Host host{&bundle, &plugin, &library, &urids};

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(host.window), "plumora-gtk2-host");
    gtk_window_set_default_size(GTK_WINDOW(host.window), 320, 240);
    host.socket = gtk_socket_new();
    gtk_container_add(GTK_CONTAINER(host.window), host.socket);
    // The socket outlives each UI shown in it, so the next one opens in it again (GTK destroys a
    // socket whose plug went, unless told otherwise).
    g_signal_connect(host.socket, "plug-removed", G_CALLBACK(+[](GtkSocket*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(host.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                         gtk_main_quit();
                         return TRUE;
                     }), nullptr);
    gtk_widget_show_all(host.window);

    g_timeout_add(100, [](gpointer h) -> gboolean {
        auto* self = static_cast<Host*>(h);
        std::printf("tick %ld\n", ++self->ticks);
        if (const bool rolled = self->plugin->rolled.load(); rolled != self->reportedRolling) {
            self->reportedRolling = rolled;
            std::printf(rolled ? "playing\n" : "stopped\n");
        }
        if (const long held = self->plugin->held.load(); held != self->reportedHeld) {
            self->reportedHeld = held;
            std::printf("held %ld\n", held);
        }
        if (const long applied = self->plugin->runWith.load(); applied != self->reportedApplied) {
            self->reportedApplied = applied;
            std::printf("applied %ld\n", applied);
        }
        return G_SOURCE_CONTINUE;
    }, &host);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](gint fd, GIOCondition, gpointer h) -> gboolean {
        auto* self = static_cast<Host*>(h);
        char bytes[256];
        const ssize_t count = ::read(fd, bytes, sizeof bytes);
        if (count <= 0) return G_SOURCE_REMOVE;
        self->input.append(bytes, static_cast<std::size_t>(count));
        for (auto end = self->input.find('\n'); end != std::string::npos; end = self->input.find('\n')) {
            self->command(self->input.substr(0, end));
            self->input.erase(0, end + 1);
        }
        return G_SOURCE_CONTINUE;
    }, &host);
    g_unix_signal_add(SIGUSR1, [](gpointer h) -> gboolean {
        static_cast<Host*>(h)->toggleEditor();
        return G_SOURCE_CONTINUE;
    }, &host);
    g_unix_signal_add(SIGUSR2, [](gpointer p) -> gboolean {
        static_cast<RunningPlugin*>(p)->sound = true;
        return G_SOURCE_CONTINUE;
    }, &plugin);

    std::printf("ready\n");
    gtk_main();
    host.closeEditor();
    gtk_widget_destroy(host.window);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    gtk_init(&argc, &argv);
    try {
        if (argc != 2) throw std::runtime_error("usage: plumora-gtk2-host BUNDLE");
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plumora-gtk2-host: %s\n", e.what());
        return 1;
    }
}
