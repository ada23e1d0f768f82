#pragma once
// The processor's service object (log header, update check, usage event) as the host layer sees
// it. The services themselves live with the editor; the plug-in's entry installs a factory for
// them before any instance is created. Without one, a processor runs without services.

#include "plugin/host/Frontend.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

namespace Orvale {

class BackendServices {
public:
    virtual ~BackendServices() = default;
    /** Starts the version check; the reply comes back through Frontend::onUpdateCheck. */
    virtual void checkForUpdate() = 0;
    /** Adds the standard members to params and posts the usage event; returns at once. */
    virtual void sendStat(std::string measurementId, std::string apiSecret,
                          juce::ReferenceCountedObjectPtr<juce::DynamicObject>& params) = 0;
};

/** Makes the services of one processor; called on the message thread by its constructor. */
using BackendFactory = std::function<std::unique_ptr<BackendServices>(Frontend& frontend)>;

/** Installs the factory every later processor uses (null: no services). Message thread, before
    instances are created. */
void setBackendFactory(BackendFactory factory);
const BackendFactory& getBackendFactory();

} // namespace Orvale
