#pragma once
// What the finished plug-in installs before a host creates its first instance: the page editor
// and the services. The host layer cannot reach them itself (it sits below the editor), so the
// bundle's entry, or a program standing in for one, calls this once.

namespace Orvale {

/** Every PlumoraAudioProcessor created afterwards gets the page editor and the backend with the
    build's settings. Message thread; later calls do nothing. */
void installPluginBundle();

} // namespace Orvale
