/*
 * Checks the exact HTML that one log row turns into, down to the spaces and the closing line
 * break. A row has two columns: the first shows the given source, else the default tag of the
 * message type, else the elapsed milliseconds; the second shows the message. The type picks the
 * style of the message and of a source or tag, while the milliseconds have a style of their own.
 * Expected text is put together by expectedRow and compared with what format collects from the
 * row.
 */
#include "runtime/LogMessageType.h"
#include "runtime/LogRow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Orvale::LogRow;
using Orvale::Msg::Type;

// Ends inside an open style attribute, so the style of the first column must follow directly.
const std::string rowStart = "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
                             "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
                             "padding-right: 1em; ";
const std::string elapsedStyle = "opacity: 0.33; text-align: right;";

// The first text goes in twice, as the tooltip and as the column itself. Both texts are inserted
// as they are, so callers pass them already escaped.
std::string expectedRow(const std::string& firstStyle, const std::string& first, const std::string& typeStyle,
                        const std::string& message) {
    return rowStart + firstStyle + "' title='" + first + "'>" + first + "</div><div style='" + typeStyle + "'>"
        + message + "</div></div>\r\n";
}

std::string format(const LogRow& row) {
    std::string out;
    row.appendTo(out);
    return out;
}

// Spelled out without expectedRow, so a slip in the shared pieces would show here.
TEST(LogRowFormat, ErrorRowWithoutSourceIsExact) {
    EXPECT_EQ(format(LogRow{"boom", Type::Error, "", 1234, false}),
              "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
              "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
              "padding-right: 1em; opacity: 0.33; text-align: right;' title='1234'>1234</div>"
              "<div style='color: rgb(255, 0, 0); font-weight: bold;'>boom</div></div>\r\n");
}

TEST(LogRowFormat, MessageTypeTable) {
    struct Case {
        int number;
        const char* style;
        const char* defaultSource;
    };
    // The numbers 5, 9 and -1 get the same style as types 1 and 3 and no default source, so an
    // unexpected number still gives a complete row.
    const Case cases[] = {
        {0, "color: rgb(0, 0, 0);", ""},
        {1, "opacity: 0.66;", ""},
        {2, "color: rgb(255, 0, 0); font-weight: bold;", ""},
        {3, "opacity: 0.66;", ""},
        {4, "color: rgb(0, 150, 100);", "UI"},
        {5, "opacity: 0.66;", ""},
        {6, "color: rgb(255, 50, 00);", "Sandrel"},
        {7, "color: rgb(230, 0, 0);", ""},
        {9, "opacity: 0.66;", ""},
        {-1, "opacity: 0.66;", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const auto type = static_cast<Type>(c.number);
        EXPECT_EQ(Orvale::Msg::styleOf(type), c.style);
        EXPECT_EQ(Orvale::Msg::defaultSourceOf(type), c.defaultSource);

        // Without a source: the default tag in the type's style, else the elapsed milliseconds.
        const std::string withoutSource = format(LogRow{"m", type, "", 42, false});
        if (std::string(c.defaultSource).empty())
            EXPECT_EQ(withoutSource, expectedRow(elapsedStyle, "42", c.style, "m"));
        else
            EXPECT_EQ(withoutSource, expectedRow(c.style, c.defaultSource, c.style, "m"));

        // A given source always wins over the default.
        EXPECT_EQ(format(LogRow{"m", type, "Track 1", 42, false}), expectedRow(c.style, "Track 1", c.style, "m"));
    }
}

// The table above works with plain numbers; these checks tie the names to them, so moving an
// enumerator is noticed.
TEST(LogRowFormat, EnumeratorNumbersAreFixed) {
    EXPECT_EQ(static_cast<int>(Type::Default), 0);
    EXPECT_EQ(static_cast<int>(Type::Verbose), 1);
    EXPECT_EQ(static_cast<int>(Type::Error), 2);
    EXPECT_EQ(static_cast<int>(Type::Stats), 3);
    EXPECT_EQ(static_cast<int>(Type::UI), 4);
    EXPECT_EQ(static_cast<int>(Type::Sandrel), 6);
    EXPECT_EQ(static_cast<int>(Type::Audio), 7);
}

TEST(LogRowFormat, ElapsedTimeMayBeNegative) {
    // A clock set back after load gives a negative elapsed time; it is shown, not wrapped.
    EXPECT_EQ(format(LogRow{"m", Type::Stats, "", -5, false}), expectedRow(elapsedStyle, "-5", "opacity: 0.66;", "m"));
}

// The title attribute is enclosed in single quotes, so the apostrophe has to be escaped as well as
// the double quote.
TEST(LogRowFormat, TextIsEscapedAsHtml) {
    EXPECT_EQ(format(LogRow{"<b>x</b>", Type::Default, "", 7, false}),
              expectedRow(elapsedStyle, "7", "color: rgb(0, 0, 0);", "&lt;b&gt;x&lt;/b&gt;"));
    // The source lands in an attribute and in the column: quotes must not end the attribute.
    EXPECT_EQ(format(LogRow{"a & b", Type::Stats, "it's \"<x>\"", 7, false}),
              expectedRow("opacity: 0.66;", "it&#39;s &quot;&lt;x&gt;&quot;", "opacity: 0.66;", "a &amp; b"));
    // UTF-8 passes through unchanged.
    EXPECT_EQ(format(LogRow{"Grüße ✓", Type::Stats, "", 7, false}),
              expectedRow(elapsedStyle, "7", "opacity: 0.66;", "Grüße ✓"));
}

// With messageIsMarkup set, the message skips the escaping; otherwise its ampersand would be
// escaped and the reader would see a character code in place of a bar.
TEST(LogRowFormat, LogOwnMarkupIsKept) {
    EXPECT_EQ(format(LogRow{"Ch. 1 &#9608;", Type::Stats, "", 7, true}),
              expectedRow(elapsedStyle, "7", "opacity: 0.66;", "Ch. 1 &#9608;"));
}

} // namespace
