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
        EXPECT_EQ(email::cap_nesting_depth(html, 2), std::nullopt) << html;
    }
    // Hundreds of paragraphs, list items and table cells without end tags nest nothing.
    EXPECT_EQ(email::cap_nesting_depth(repeat("<p>x<li>y<td>z", 1000), 2), std::nullopt);
    EXPECT_EQ(email::cap_nesting_depth(repeat("<svg>", 1) + repeat("<rect/>", 1000), 2),
              std::nullopt);
}

TEST(NestingDepth, FlattensWhatLiesBelowTheCap) {
    EXPECT_EQ(email::cap_nesting_depth("<div><b><i>x</i></b></div>", 2), "<div><b>x</b></div>");
    EXPECT_EQ(email::cap_nesting_depth("<div><div><div>a</div>b</div>c</div>", 1),
              "<div>abc</div>");
    // End tags that match nothing cannot be used to climb back up while nesting deeper.
    EXPECT_EQ(email::cap_nesting_depth("<div></x><div></x><div></x><div>a", 2),
              "<div></x><div></x>a");
    // A self-closing tag opens an HTML element all the same.
    EXPECT_EQ(email::cap_nesting_depth("<span/><span/><span/>", 2), "<span/><span/>");
    // Foreign content ends where HTML breaks out of it.
    EXPECT_EQ(email::cap_nesting_depth("<svg><div><x/><x/><x/>", 3), "<svg><div><x/>");
}

TEST(NestingDepth, CapsTwoHundredThousandNestedDivs) {
    const std::string html = repeat("<div>", 200'000) + "x" + repeat("</div>", 200'000);
    const auto capped = email::cap_nesting_depth(html);
    ASSERT_TRUE(capped);
    EXPECT_EQ(*capped, repeat("<div>", 256) + "x" + repeat("</div>", 256));
}

}  // namespace
