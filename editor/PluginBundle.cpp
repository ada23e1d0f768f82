#include "editor/PluginBundle.h"

#include <mutex>

#include "editor/PlumoraAudioEditor.h"
#include "editor/services/Backend.h"

namespace Orvale {

void installPluginBundle() {
    static std::once_flag once;
    std::call_once(once, [] {
        installBackendServices();
        PlumoraAudioEditor::install();
    });
}

} // namespace Orvale
