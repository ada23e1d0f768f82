// The buffer summary of a framework buffer reaches the diagnostic log as its two rows.

#include "plugin/host/LogAudioBuffer.h"
#include "tests/editor/services/TempDataFolder.h"

#include <gtest/gtest.h>

#include <string>

TEST(LogAudioBuffer, AFrameworkBufferIsSummarisedInTwoRows) {
    plumora::test::TempDataFolder folder(/*logging=*/true);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    buffer.setSample(0, 3, 4.0f);    // +12 dB in the first eighth: the full bar
    buffer.setSample(0, 70, 0.01f);  // -40 dB in the second: bar 3
    Orvale::Log(buffer, 0);
    juce::AudioBuffer<float> single(1, 1);
    single.clear();
    Orvale::Log(single, 0);

    const std::string log = folder.log();
    EXPECT_NE(log.find("2 channels of 512 samples"), std::string::npos);
    EXPECT_NE(log.find("Ch. 1 &#9608;&#9603;&#12288;&#12288;&#12288;&#12288;&#12288;&#12288;"), std::string::npos);
    EXPECT_NE(log.find("1 channel of 1 sample<"), std::string::npos);
}
