#pragma once
// The VST3 test host's commands that use the SDK's interfaces alone (Vst3RawHost.cpp).

#include <string>

namespace plumora::testhost {

/** Runs command if it is one of these (its exit code), else -1. */
int runRawCommand(const std::string& bundle, const std::string& command, int argc, char** argv);

} // namespace plumora::testhost
