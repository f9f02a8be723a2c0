#include "email/nesting_depth.h"

#include <gtest/gtest.h>

namespace {

std::string repeat(std::string_view text, int count) {
    std::string out;
    for (int index = 0; index < count; ++index) out += text;
    return out;
}

TEST(NestingDepth, LeavesShallowOrSelfClosingMarkupAlone) {
    const std::string_view unchanged[] = {
        "<div><p>a<p>b</div>",
        "<ul><li>one<li>two</ul>",
        "<!-- <div><div><div> --><div>x</div>",
        "<div title=\"<div><div>\"><br><img src=x></div>",
        "<style><div><div><div></style><script><div><div></script>",
        "<svg><path/><path/><path/><path/></svg><div></div>",
    };
    for (const std::string_view html : unchanged) {
        EXPECT_EQ(email::cap_markup(html, 2), std::nullopt) << html;
    }
    // Hundreds of paragraphs, list items and table cells without end tags nest nothing.
    EXPECT_EQ(email::cap_markup(repeat("<p>x<li>y<td>z", 1000), 2), std::nullopt);
    EXPECT_EQ(email::cap_markup(repeat("<svg>", 1) + repeat("<rect/>", 1000), 2), std::nullopt);
}

TEST(NestingDepth, FlattensWhatLiesBelowTheCap) {
    EXPECT_EQ(email::cap_markup("<div><b><i>x</i></b></div>", 2), "<div><b>x</b></div>");
    EXPECT_EQ(email::cap_markup("<div><div><div>a</div>b</div>c</div>", 1), "<div>abc</div>");
    // End tags that match nothing cannot be used to climb back up while nesting deeper.
    EXPECT_EQ(email::cap_markup("<div></x><div></x><div></x><div>a", 2), "<div></x><div></x>a");
    // A self-closing tag opens an HTML element all the same.
    EXPECT_EQ(email::cap_markup("<span/><span/><span/>", 2), "<span/><span/>");
    // Foreign content ends where HTML breaks out of it.
    EXPECT_EQ(email::cap_markup("<svg><div><x/><x/><x/>", 3), "<svg><div><x/>");
}

TEST(NestingDepth, BoundsFormattingElementsThatTheParserOpensAgain) {
    // Formatting elements cut off by a block are opened again wherever content follows:
    // past 16 waiting at once, further ones go (with their end tags).
    std::string many;
    for (int index = 0; index < 20; ++index) many += "<b id=" + std::to_string(index) + ">";
    const auto capped = email::cap_markup("<div>" + many + "</div>" + repeat("<p>x", 3) + "</b>");
    ASSERT_TRUE(capped);
    EXPECT_NE(capped->find("<b id=15>"), std::string::npos);
    EXPECT_EQ(capped->find("<b id=16>"), std::string::npos);
    EXPECT_EQ(capped->find("</b>"), std::string::npos);  // it closed a dropped one

    // Alike elements count once (the parser keeps three), and cells forget their own.
    EXPECT_EQ(email::cap_markup(repeat("<font face=Arial>x", 100)), std::nullopt);
    std::string cells = "<table>";
    for (int index = 0; index < 100; ++index) {
        cells +=
            "<tr><td><font color=#" + std::to_string(index) + ">c<td><i class=n" + std::to_string(index) + ">d</td>";
    }
    EXPECT_EQ(email::cap_markup(cells + "</table>"), std::nullopt);
}

TEST(NestingDepth, CapsTwoHundredThousandNestedDivs) {
    const std::string html = repeat("<div>", 200'000) + "x" + repeat("</div>", 200'000);
    const auto capped = email::cap_markup(html);
    ASSERT_TRUE(capped);
    EXPECT_EQ(*capped, repeat("<div>", 256) + "x" + repeat("</div>", 256));

    // SVG's <title> is no raw-text element: what follows it is parsed, so it is counted.
    const auto in_svg_title = email::cap_markup("<svg><title>" + repeat("<div>", 200'000));
    ASSERT_TRUE(in_svg_title);
    EXPECT_EQ(*in_svg_title, "<svg><title>" + repeat("<div>", 254));
    // The HTML <title> is one; so is <title> inside a MathML text element.
    EXPECT_EQ(email::cap_markup("<title>" + repeat("<div>", 10) + "</title>", 2), std::nullopt);
    EXPECT_EQ(email::cap_markup("<math><mi><title>" + repeat("<div>", 10), 3), std::nullopt);
}

TEST(NestingDepth, ReadsRawTextWhereTheParserDoes) {
    // Each prefix leaves the tokenizer reading markup while a wrong guess would skip it as
    // raw text (or the reverse, letting end tags inside raw text climb back up): the divs
    // after it must still be capped.
    const std::string_view prefixes[] = {
        "<svg><desc></desc><title>",  // back in SVG after an integration point
        "<svg><foreignObject></foreignObject><style>",
        "<svg><font>",                    // no breakout without color, face or size
        "<math><annotation-xml><style>",  // holds no HTML without its encoding
        "<math><annotation-xml encoding=text/html></annotation-xml><title>",
    };
    for (const std::string_view prefix : prefixes) {
        const auto capped = email::cap_markup(std::string(prefix) + repeat("<div>", 1000));
        ASSERT_TRUE(capped) << prefix;
        EXPECT_LE(capped->size(), prefix.size() + 256 * 5) << prefix;
    }
    // A self-closing slash does not stop <style> from being raw text: the end tags inside it
    // close nothing.
    const auto styled = email::cap_markup(repeat("<div><style/></div></style>", 1000));
    ASSERT_TRUE(styled);
    EXPECT_EQ(*styled, repeat("<div><style/></div></style>", 256) + repeat("<style/></div></style>", 744));
}

}  // namespace

namespace {

std::string numbered_attributes(int count) {
    std::string out;
    for (int index = 0; index < count; ++index) out += " a" + std::to_string(index) + "=\"v\"";
    return out;
}

TEST(AttributeCap, KeepsTheFirstAttributesOfEachTag) {
    // Up to the cap nothing changes, also where the tags nest past no depth.
    EXPECT_EQ(email::cap_markup("<p a b>x</p><br c d/>", 256, 2), std::nullopt);

    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"<p a b c d>x</p>", "<p a b>x</p>"},
        {"<p a=1 b='2' c=\"3\" d>x", "<p a=1 b='2'>x"},
        // What ends the tag stays: a self-closing slash gets a blank before it, so that it
        // cannot become part of an unquoted value; a slash between attributes is no ending.
        {"<svg><path a=1 b=2 c=3 />", "<svg><path a=1 b=2 />"},
        {"<br a=\"1\" b=\"2\"/c=\"3\">", "<br a=\"1\" b=\"2\">"},
        {"<br a b c=3/>", "<br a b>"},
        // A tag the text ends inside stays unfinished, so the parser still drops it.
        {"<p a b c d", "<p a b"},
        // End tags are read with their attributes too.
        {"</p a b c>", "</p a b>"},
        // Text that the parser reads as text holds no tags to cap.
        {"<style x y z><p a b c></style>", "<style x y><p a b c></style>"},
        {"<!-- <p a b c> --><textarea><p a b c></textarea>", nullptr},
        {"<svg><style><p a b c></style>", "<svg><style><p a b></style>"},
    };
    for (const Case& test : cases) {
        const auto capped = email::cap_markup(test.input, 256, 2);
        if (test.expected) {
            EXPECT_EQ(capped, std::optional<std::string>(test.expected)) << test.input;
        } else {
            EXPECT_EQ(capped, std::nullopt) << test.input;
        }
    }
}

TEST(AttributeCap, OnlyTheKeptAttributesDecideHowTheRestIsRead) {
    // Past the cap, "color" no longer takes the <font> out of SVG: the <title> after it is
    // SVG's (markup follows, and is counted), not HTML's raw text.
    const auto capped = email::cap_markup("<svg><font a b color=red><title>" + repeat("<div>", 10), 4, 2);
    EXPECT_EQ(capped, std::optional<std::string>("<svg><font a b><title><div>"));
    const auto encoded =
        email::cap_markup("<math><annotation-xml a b encoding=text/html><style>" + repeat("<div>", 10), 4, 2);
    EXPECT_EQ(encoded, std::optional<std::string>("<math><annotation-xml a b><style><div>"));
}

TEST(AttributeCap, AHundredThousandAttributesKeepTheCap) {
    const std::string flood = "<p" + numbered_attributes(100'000) + ">x</p>";
    const auto capped = email::cap_markup(flood);
    ASSERT_TRUE(capped);
    EXPECT_EQ(*capped, "<p" + numbered_attributes(256) + ">x</p>");
    EXPECT_EQ(email::cap_markup("<p" + numbered_attributes(256) + ">x</p>"), std::nullopt);
}

}  // namespace
