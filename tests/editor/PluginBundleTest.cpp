// The finished plug-in: after the bundle's installation, an instance made by the factory function
// opens the page editor and has its service object.
#include "editor/PluginBundle.h"

#include "tests/editor/services/TempDataFolder.h"
#include "tests/plugin/host/HostFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginBundle, AnInstanceFromTheFactoryHasThePageEditorAndItsServices) {
    plumora::test::messageThread();
    plumora::test::TempDataFolder data;
    Orvale::installPluginBundle();
    Orvale::installPluginBundle();  // a second call changes nothing
    std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
    auto* processor = dynamic_cast<PlumoraAudioProcessor*>(created.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_NE(processor->getBackend(), nullptr);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        EXPECT_NE(editor, nullptr);
    }
}

} // namespace
