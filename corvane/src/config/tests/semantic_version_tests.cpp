#include "config/semantic_version.h"

#include <gtest/gtest.h>

#include <vector>

namespace config {
namespace {

TEST(SemanticVersion, ParsesCanonicalTextsAndRefusesOthers) {
    const std::vector<std::string> valid = {
        "0.1.36",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-0.3.7",
        "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--",
        "1.0.0+20130313144700",
        "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD",
        "1.0.0+001",
        "18446744073709551615.0.0",
    };
    for (const std::string& text : valid) {
        const auto version = SemanticVersion::parse(text);
        ASSERT_TRUE(version) << text;
        EXPECT_EQ(version->text(), text);
    }
    const std::vector<std::string> invalid = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "v1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-",
        "1.2.3-01",
        "1.2.3-alpha..1",
        "1.2.3+",
        "1.2.3+a..b",
        "1.2.3-al_pha",
        "1.2.-3",
        "a.b.c",
        "18446744073709551616.0.0",
        "1.2.3-alpha+b+c",
    };
    for (const std::string& text : invalid) {
        EXPECT_FALSE(SemanticVersion::parse(text)) << text;
    }
}

TEST(SemanticVersion, ExposesItsParts) {
    const auto version = SemanticVersion::parse("0.1.36-rc.2+build.7");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major(), 0u);
    EXPECT_EQ(version->minor(), 1u);
    EXPECT_EQ(version->patch(), 36u);
    EXPECT_EQ(version->pre_release(), (std::vector<std::string>{"rc", "2"}));
    EXPECT_EQ(version->build(), (std::vector<std::string>{"build", "7"}));
}

TEST(SemanticVersion, OrdersByPrecedence) {
    // Each version is strictly lower than the next one.
    const std::vector<std::string> ascending = {
        "0.1.9",        "0.1.10",        "0.1.36",      "0.2.0",         "0.10.0",           "1.0.0-0",
        "1.0.0-2",      "1.0.0-10",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "1.0.1-alpha",      "1.0.1",
        "2.0.0",        "10.0.0",
    };
    for (std::size_t lower = 0; lower < ascending.size(); ++lower) {
        for (std::size_t higher = lower + 1; higher < ascending.size(); ++higher) {
            const auto low = SemanticVersion::parse(ascending[lower]);
            const auto high = SemanticVersion::parse(ascending[higher]);
            ASSERT_TRUE(low && high);
            EXPECT_LT(*low, *high) << ascending[lower] << " < " << ascending[higher];
            EXPECT_GT(*high, *low) << ascending[higher] << " > " << ascending[lower];
        }
    }
}

TEST(SemanticVersion, IgnoresBuildMetadataInComparison) {
    EXPECT_EQ(*SemanticVersion::parse("1.2.3+a"), *SemanticVersion::parse("1.2.3+b"));
    EXPECT_EQ(*SemanticVersion::parse("1.2.3"), *SemanticVersion::parse("1.2.3+build.1"));
    EXPECT_FALSE(*SemanticVersion::parse("1.2.3+build.2") > *SemanticVersion::parse("1.2.3"));
    EXPECT_LT(*SemanticVersion::parse("1.2.3-rc.1+z"), *SemanticVersion::parse("1.2.3+a"));
}

}  // namespace
}  // namespace config
