// The message thread of the editor tests: the one the host-layer tests share. Nothing is put on
// a desktop: there is no display.
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

namespace {

class MessageThreadEnvironment : public ::testing::Environment {
public:
    void SetUp() override { plumora::test::messageThread(); }
    // The desktop and the other framework singletons the components made go while the framework's
    // leak counters still exist; the message thread itself ends with the program.
    void TearDown() override { juce::DeletedAtShutdown::deleteAll(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new MessageThreadEnvironment);

} // namespace
