// Drives a host's GUI through its accessibility tree (AT-SPI), as a screen reader user would: by
// the roles and names of its controls, never by where they are drawn, so the host's layout, theme
// and the other plug-ins installed beside ours do not matter.
//
//   plumora-a11y-driver APPLICATION COMMAND ARGUMENTS...
//
// Commands (each but "read" waits up to 20 s for its control, then acts once):
//   press ROLE NAME     the control's first action (a button's click, a menu's opening, a menu
//                       item's activation); ROLE "*" takes any role. A menu item of a menu that
//                       is not open counts too (the menu bar's items can be activated unopened).
//   fill LABEL TEXT     replaces the text of the field that follows the label (the generic
//                       dialogs lay a label before each of their fields).
//   read LABEL          prints that field's text, if the label is on screen now.
//   centre-before LABEL prints "x y", the screen centre of the control just before the label
//                       whose text starts with LABEL (a host's own drawn button has no name).
//   hidden LABEL        waits until no label whose text starts with LABEL is on screen.
//   plumora-a11y-driver - registry   waits until the bus's registry answers (an application
//                       started before it is never listed).
// The exit status is 0 when done, 1 when the control never came, 2 for a wrong command line.
//
// One command per run, on purpose: a host that runs a modal dialog or a popup menu out of an
// action stops answering the client that asked for that action until the client leaves, while
// a new client is answered at once.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

struct Matcher {
    std::function<bool(AtspiAccessible*)> test;
};

std::string text(gchar* owned) {
    std::string result = owned != nullptr ? owned : "";
    g_free(owned);
    return result;
}

std::string roleOf(AtspiAccessible* object) { return text(atspi_accessible_get_role_name(object, nullptr)); }
std::string nameOf(AtspiAccessible* object) { return text(atspi_accessible_get_name(object, nullptr)); }

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool result = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr) g_object_unref(states);
    return result;
}

/** The first object under `root` (itself included) that passes, with a reference the caller
    drops; nullptr when none does. */
AtspiAccessible* findFirst(AtspiAccessible* root, const Matcher& matcher) {
    if (matcher.test(root)) return static_cast<AtspiAccessible*>(g_object_ref(root));
    const gint count = atspi_accessible_get_child_count(root, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (child == nullptr) continue;
        AtspiAccessible* found = findFirst(child, matcher);
        g_object_unref(child);
        if (found != nullptr) return found;
    }
    return nullptr;
}

AtspiAccessible* application(const std::string& name) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && found == nullptr; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (child == nullptr) continue;
        if (nameOf(child) == name)
            found = child;
        else
            g_object_unref(child);
    }
    g_object_unref(desktop);
    return found;
}

/** Polls the application's tree until `act` reports done, for up to `seconds`. */
bool within(const std::string& app, const std::function<bool(AtspiAccessible*)>& act, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (AtspiAccessible* root = application(app)) {
            const bool done = act(root);
            g_object_unref(root);
            if (done) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

Matcher showingNamed(const std::string& role, const std::string& name) {
    return {[=](AtspiAccessible* o) {
        return (role == "*" || roleOf(o) == role) && nameOf(o) == name && hasState(o, ATSPI_STATE_SHOWING);
    }};
}

Matcher labelStarting(const std::string& prefix) {
    return {[=](AtspiAccessible* o) {
        return roleOf(o) == "label" && nameOf(o).rfind(prefix, 0) == 0 && hasState(o, ATSPI_STATE_SHOWING);
    }};
}

/** The sibling `offset` places from `object` in its parent, or nullptr. */
AtspiAccessible* sibling(AtspiAccessible* object, int offset) {
    AtspiAccessible* parent = atspi_accessible_get_parent(object, nullptr);
    if (parent == nullptr) return nullptr;
    const gint index = atspi_accessible_get_index_in_parent(object, nullptr) + offset;
    AtspiAccessible* result = index >= 0 ? atspi_accessible_get_child_at_index(parent, index, nullptr) : nullptr;
    g_object_unref(parent);
    return result;
}

bool press(AtspiAccessible* root, const std::string& role, const std::string& name) {
    AtspiAccessible* target = findFirst(root, showingNamed(role, name));
    if (target == nullptr && role == "menu item")
        target = findFirst(root, {[&](AtspiAccessible* o) {
                               return roleOf(o) == role && nameOf(o) == name && hasState(o, ATSPI_STATE_VISIBLE);
                           }});
    if (target == nullptr) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(target);
    const bool done = action != nullptr && atspi_action_do_action(action, 0, nullptr);
    if (action != nullptr) g_object_unref(action);
    g_object_unref(target);
    return done;
}

/** Runs `use` on the field after the label named `label`; false when there is none yet. */
bool withFieldAfter(AtspiAccessible* root, const std::string& label, const std::function<bool(AtspiAccessible*)>& use) {
    AtspiAccessible* found = findFirst(root, showingNamed("label", label));
    if (found == nullptr) return false;
    AtspiAccessible* field = sibling(found, 1);
    g_object_unref(found);
    if (field == nullptr) return false;
    const bool done = use(field);
    g_object_unref(field);
    return done;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "registry") {
        if (atspi_init() < 0) return 2;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            GError* error = nullptr;
            atspi_accessible_get_child_count(desktop, &error);
            g_object_unref(desktop);
            if (error == nullptr) return 0;
            g_error_free(error);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return 1;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s APPLICATION press ROLE NAME | fill LABEL TEXT | read LABEL | "
                             "centre-before LABEL | hidden LABEL\n",
                     argv[0]);
        return 2;
    }
    const std::string app = argv[1], command = argv[2], first = argv[3];
    const std::string second = argc > 4 ? argv[4] : "";
    if (atspi_init() < 0) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 2;
    }
    bool done = false;
    if (command == "press" && argc == 5) {
        done = within(app, [&](AtspiAccessible* root) { return press(root, first, second); });
    } else if (command == "fill" && argc == 5) {
        done = within(app, [&](AtspiAccessible* root) {
            return withFieldAfter(root, first, [&](AtspiAccessible* field) {
                AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field);
                const bool set = editable != nullptr && atspi_editable_text_set_text_contents(editable, second.c_str(), nullptr);
                if (editable != nullptr) g_object_unref(editable);
                return set;
            });
        });
    } else if (command == "read" && argc == 4) {
        done = within(app, [&](AtspiAccessible* root) {
            return withFieldAfter(root, first, [&](AtspiAccessible* field) {
                AtspiText* textual = atspi_accessible_get_text_iface(field);
                if (textual == nullptr) return false;
                std::printf("%s\n", text(atspi_text_get_text(textual, 0, -1, nullptr)).c_str());
                g_object_unref(textual);
                return true;
            });
        }, 0);
    } else if (command == "centre-before" && argc == 4) {
        done = within(app, [&](AtspiAccessible* root) {
            AtspiAccessible* label = findFirst(root, labelStarting(first));
            if (label == nullptr) return false;
            AtspiAccessible* before = sibling(label, -1);
            g_object_unref(label);
            if (before == nullptr) return false;
            AtspiComponent* component = atspi_accessible_get_component_iface(before);
            AtspiRect* box = component != nullptr ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
            const bool placed = box != nullptr && box->width > 0 && box->height > 0 && box->x >= 0 && box->y >= 0;
            if (placed) std::printf("%d %d\n", box->x + box->width / 2, box->y + box->height / 2);
            if (box != nullptr) g_free(box);
            if (component != nullptr) g_object_unref(component);
            g_object_unref(before);
            return placed;
        });
    } else if (command == "hidden" && argc == 4) {
        done = within(app, [&](AtspiAccessible* root) {
            AtspiAccessible* label = findFirst(root, labelStarting(first));
            if (label != nullptr) g_object_unref(label);
            return label == nullptr;
        });
    } else {
        std::fprintf(stderr, "%s: unknown command or wrong arguments: %s\n", argv[0], command.c_str());
        return 2;
    }
    std::fflush(stdout);
    return done ? 0 : 1;
}
