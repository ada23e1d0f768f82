// Page arguments are outside input: what reads as a number, what is refused.
#include "editor/NativeArguments.h"

#include <gtest/gtest.h>

#include <limits>

namespace Orvale {
namespace {

// Wraps the text in an array because JUCE's parser expects an object or array at the top level;
// element 0 is then the bare value.
juce::var parsed(const char* json) {
    return juce::JSON::parse(juce::String("[") + json + "]")[0];
}

TEST(NativeArguments, NumbersAsThePageMaySendThem) {
    struct Case {
        const char* json;
        std::optional<double> number;
    };
    // Blank text and null count as zero, but trailing letters and hex are refused. "1e999" is well
    // formed yet overflows a double, so it is refused too.
    const Case cases[] = {
        {"12", 12.0},         {"-2.5", -2.5},     {"1e3", 1000.0},     {"\"12\"", 12.0},
        {"\" -3.5e2 \"", -350.0}, {"\"+4\"", 4.0}, {"\"\"", 0.0},        {"null", 0.0},
        {"true", 1.0},        {"false", 0.0},     {"\"12abc\"", std::nullopt}, {"\"0x1A\"", std::nullopt},
        {"\"nan\"", std::nullopt}, {"\"inf\"", std::nullopt}, {"\"1e999\"", std::nullopt},
        {"[1]", std::nullopt}, {"{\"a\": 1}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Comparing optionals keeps a refusal distinct from 0.0: an empty optional equals only
        // another empty one.
        EXPECT_EQ(NativeArguments::toNumber(parsed(c.json)), c.number);
    }
    EXPECT_EQ(NativeArguments::toNumber(juce::var()), 0.0);
    // JSON has no literal for NaN or infinity, so these are passed in directly.
    EXPECT_FALSE(NativeArguments::toNumber(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(NativeArguments::toNumber(-std::numeric_limits<double>::infinity()));
}

TEST(NativeArguments, IntegersTruncateTowardZeroAndStayInRange) {
    EXPECT_EQ(NativeArguments::toInt(2.9), 2);
    EXPECT_EQ(NativeArguments::toInt(-2.9), -2);
    // Out-of-range values clamp to the nearest int limit instead of being refused.
    EXPECT_EQ(NativeArguments::toInt(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(NativeArguments::toInt(-1e300), std::numeric_limits<int>::min());
    // 2^40 has all-zero low 32 bits, so a plain narrowing would give 0 here, not the maximum.
    EXPECT_EQ(NativeArguments::toInt(juce::var(juce::int64{1} << 40)), std::numeric_limits<int>::max());
    EXPECT_FALSE(NativeArguments::toInt("wide"));
}

TEST(NativeArguments, MissingArgumentsReadEmptyAndTextIsWrittenOut) {
    const juce::Array<juce::var> arguments{juce::var("Decay"), juce::var(3)};
    EXPECT_EQ(NativeArguments::get(arguments, 0).toString(), "Decay");
    // With two arguments, index 2 is just past the end.
    EXPECT_TRUE(NativeArguments::get(arguments, 2).isVoid());
    EXPECT_TRUE(NativeArguments::get(arguments, -1).isVoid());
    EXPECT_EQ(NativeArguments::toText(juce::var()), "");
    EXPECT_EQ(NativeArguments::toText(true), "true");
    // Arrays come out as JSON text, while plain strings gain no quotes.
    EXPECT_EQ(NativeArguments::toText(parsed("[1, 2]")), "[1, 2]");
    EXPECT_EQ(NativeArguments::toText("ui_w"), "ui_w");
}

} // namespace
} // namespace Orvale
