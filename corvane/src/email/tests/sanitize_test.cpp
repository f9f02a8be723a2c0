/*
 * Checks email::sanitize_html and the functions beside it, largely through tables whose rows give
 * an input and the exact output, URL verdict or remote-content flag. For the hostile markup in
 * attack_cases the output is also parsed again by script_capable_markup, which walks gumbo's tree
 * and lists what breaks its rules, so those rows test how the result is read as well as how it is
 * spelt. Further tests feed extreme nesting, attribute counts, formatting elements and pictures,
 * and check that output or time stays bounded. The last ones cover cid: references turned into
 * data: URLs and the finished message from sanitize_email_html. The tests share no mutable state,
 * so their order does not matter.
 */
#include "email/sanitize_email_html.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a browser could run or load on its own if it turned up in sanitised HTML: every element
// must be an allowed HTML element, no attribute may be an event handler, and no URL may carry
// a scheme outside the allowed list. Returns the problems found in the re-parsed output.
std::vector<std::string> script_capable_markup(const std::string& html) {
    // Names are lower case because gumbo_normalized_tagname returns them so. html, head, body and
    // tfoot are absent on purpose of the check: their tags must not appear in the output, though
    // their content may. If the sanitiser is changed to keep a further element, it has to be added
    // here as well, or a row that yields it is reported as a problem.
    static const std::vector<std::string> allowed = {
        "a",          "abbr",    "acronym", "area",   "article", "aside", "b",     "bdi",        "bdo",    "big",
        "blockquote", "br",      "caption", "center", "cite",    "code",  "col",   "colgroup",   "data",   "dd",
        "del",        "details", "dfn",     "div",    "dl",      "dt",    "em",    "figcaption", "figure", "font",
        "footer",     "h1",      "h2",      "h3",     "h4",      "h5",    "h6",    "header",     "hgroup", "hr",
        "i",          "img",     "ins",     "kbd",    "li",      "map",   "mark",  "nav",        "ol",     "p",
        "pre",        "q",       "rp",      "rt",     "rtc",     "ruby",  "s",     "samp",       "small",  "span",
        "strike",     "strong",  "style",   "sub",    "summary", "sup",   "table", "tbody",      "td",     "th",
        "thead",      "time",    "tr",      "tt",     "u",       "ul",    "var",   "wbr"};
    std::vector<std::string> problems;
    // A copy of the defaults, since the same options, with their allocator functions, are needed
    // again to free the tree.
    GumboOptions options = kGumboDefaultOptions;
    // Parses the text as the content of a div. A whole-document parse would add html, head and
    // body elements of its own, and head and body would then be reported although the output does
    // not contain them.
    options.fragment_context = GUMBO_TAG_DIV;
    // With zero, gumbo records no parse errors; only the tree is read here.
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    // An explicit stack takes the place of recursion, so the depth of the tree does not use up the
    // call stack. The nodes belong to output and are valid until gumbo_destroy_output. Children
    // are pushed in order and popped from the back, so problems come out last sibling first; the
    // callers compare with an empty list, where order has no effect.
    std::vector<const GumboNode*> stack{output->root};
    bool root = true;
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        // Text, white space and CDATA nodes cannot run, so they pass. Templates go on to the code
        // below because gumbo stores them as elements too: they are reported there, and their
        // children are still walked.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
            if (node->type == GUMBO_NODE_COMMENT) problems.push_back("comment");
            continue;
        }
        const GumboElement& element = node->v.element;
        // The root is the html element gumbo makes for a fragment, not something from the input,
        // so its name is not checked.
        if (!root) {
            // gumbo gives an empty name for a tag it does not know, so a custom element fails the
            // lookup and is listed as "element " with nothing after it.
            std::string name = gumbo_normalized_tagname(element.tag);
            // The name alone is not enough: a style or a element inside svg has the same tag as
            // its HTML namesake but is parsed by other rules, so the namespace must be HTML as
            // well.
            if (element.tag_namespace != GUMBO_NAMESPACE_HTML || node->type != GUMBO_NODE_ELEMENT ||
                std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                problems.push_back("element " + name);
            }
        }
        root = false;
        for (unsigned index = 0; index < element.attributes.length; ++index) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[index]);
            const std::string name = attribute->name;
            // rfind with position 0 tests for a prefix, so a name that begins with "on" is
            // reported whether or not a browser knows such an event. The tokenizer has already put
            // attribute names in lower case, which makes these plain comparisons enough.
            if (name.rfind("on", 0) == 0 || name == "formaction" || name == "action" || name == "srcdoc" ||
                name == "xlink:href" || name == "http-equiv") {
                problems.push_back("attribute " + name);
            }
            // gumbo has decoded the character references by now, so is_url_allowed sees what a
            // browser would: "java&#9;script:" arrives with a real tab in it.
            if ((name == "href" || name == "src") && !email::is_url_allowed(attribute->value)) {
                problems.push_back("url " + std::string(attribute->value));
            }
            // A second test that does not rely on is_url_allowed, which is itself under test here.
            // It drops bytes up to 0x20 and ignores case before looking at the scheme. For
            // example, a value of space, 0x01, 0x14, space and "JaVaScRiPt:alert(1)" is squeezed
            // to "javascript:alert(1)" and reported.
            if (name == "href" || name == "src") {
                std::string squeezed;
                for (const char* at = attribute->value; *at; ++at) {
                    if (static_cast<unsigned char>(*at) > 0x20) squeezed += static_cast<char>(std::tolower(*at));
                }
                if (squeezed.rfind("javascript:", 0) == 0 || squeezed.rfind("vbscript:", 0) == 0) {
                    problems.push_back("script url " + std::string(attribute->value));
                }
            }
        }
        for (unsigned index = 0; index < element.children.length; ++index) {
            stack.push_back(static_cast<const GumboNode*>(element.children.data[index]));
        }
    }
    // Frees the nodes and attribute values, so it has to come after the walk. The problems stay
    // valid because they are strings of their own.
    gumbo_destroy_output(&options, output);
    return problems;
}

// One row of a table. A null expected means that the exact text is left open and just the
// properties of the output are checked, which AttackFamilies alone allows for; rows in the other
// tables need a string. Both fields are C strings, so an input cannot hold a NUL byte.
struct Case {
    const char* input;
    const char* expected;
};

// The classic attack families; each output is exact, and re-parsed it must hold nothing that
// can run or load by itself.
const Case attack_cases[] = {
    // script, also in capitals and inside other markup
    {"<script>alert(1)</script><p>x</p>", "<p>x</p>"},
    {"<SCRIPT SRC=//evil.example/x.js></SCRIPT>ok", "ok"},
    {"<div><script>alert(1)<!--</script>--></script>y</div>", "<div>--&gt;y</div>"},
    // event handlers
    {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
    {"<body onload=alert(1)><p onclick=\"x\" class=c>t</p>", "<p class=\"c\">t</p>"},
    {"<div/onmouseover='alert(1)'>z</div>", "<div>z</div>"},
    // javascript: and data: URLs, split by entities, controls and white space
    {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<a href=\"java&#9;script:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<a href=\"java&#x0A;scr&#13;ipt:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<a href=\" &#1;&#20; JaVaScRiPt:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<a href=\"&#106;avascript&colon;alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<a href=\"vbscript:msgbox(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<img src=\"jav&#x09;ascript:alert(1)\">", "<img>"},
    {"<iframe src=\"data:text/html,<script>alert(1)</script>\"></iframe>x", "x"},
    {"<object data=\"data:text/html;base64,PHNjcmlwdD4=\"></object><embed src=\"data:x\">y", "y"},
    // SVG and MathML are never taken for their HTML namesakes
    {"<svg><style>&lt;img src=x onerror=alert(1)&gt;</style></svg>", "&lt;img src=x onerror=alert(1)&gt;"},
    {"<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>", "x"},
    {"<svg><script>alert(1)</script><p>after</p>", "after"},
    {"<math><style><img src=x onerror=alert(1)></style></math>", ""},
    {"<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">", nullptr},
    {"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", nullptr},
    {"<math><mi><mglyph><svg><mtext><textarea><path id=\"</textarea><img onerror=alert(1) src=1>\">", nullptr},
    // <style> stays with its content, and cannot be left early
    {"<style>p{color:red}</style><p>x</p>", "<style>p{color:red}</style><p>x</p>"},
    {"<style>a{}</style x><script>alert(1)</script>", "<style>a{}</style>"},
    {"<style><!--</style><img src=x onerror=alert(1)>-->", "<style><!--</style><img src=\"x\">--&gt;"},
    // comments and CDATA
    {"<!-- <script>alert(1)</script> -->x", "x"},
    {"<!--><img src=x onerror=alert(1)>-->", "<img src=\"x\">--&gt;"},
    {"<svg><![CDATA[<img src=x onerror=alert(1)>]]></svg>", "&lt;img src=x onerror=alert(1)&gt;"},
    // A CDATA section at an integration point inside a table made gumbo fail an assertion.
    {"<table><math><mtext></><![CDATA[x]]>h", nullptr},
    {"<table><svg><desc><![CDATA[x]]>h", nullptr},
    {"<table><math><annotation-xml encoding=\"text&#47;html\"><![CDATA[x]]>h", nullptr},
    {"<![CDATA[<img src=x onerror=alert(1)>]]>", "]]&gt;"},
    // raw-text elements that go leave their text escaped
    {"<xmp><script>alert(1)</script></xmp>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"<iframe><img src=x onerror=alert(1)></iframe>", "&lt;img src=x onerror=alert(1)&gt;"},
    {"<noembed><img src=x onerror=alert(1)></noembed>", "&lt;img src=x onerror=alert(1)&gt;"},
    {"<noframes></noframes><img src=x onerror=alert(1)></noframes>", "<img src=\"x\">"},
    {"<textarea><script>alert(1)</script></textarea>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"<plaintext><script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
     "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
    {"<template><img src=x onerror=alert(1)></template>", "<img src=\"x\">"},
    // <base>, forms, meta refresh, links and frames
    {"<base href=\"javascript:alert(1)//\"><a href=\"x\">y</a>", "<a href=\"x\" rel=\"noopener noreferrer\">y</a>"},
    {"<form action=\"javascript:alert(1)\"><input type=submit formaction=\"javascript:1\">"
     "<button formaction=javascript:alert(1)>go</button></form>",
     "go"},
    {"<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">t", "t"},
    {"<link rel=stylesheet href=\"https://evil.example/x.css\">t", "t"},
    {"<frameset><frame src=\"javascript:alert(1)\"></frameset>t", "t"},
    {"<x-widget onclick=alert(1)>custom</x-widget>", "custom"},
};

// Exact text alone would not show how a parser reads the output, so each row is also parsed again.
// That matters for inputs such as a style inside svg or math, where the same characters can be
// text in one place and markup in another. The second round sanitises the output once more and
// applies the same property check; it does not require the two texts to be equal.
TEST(SanitizeHtml, AttackFamilies) {
    for (const Case& test : attack_cases) {
        const std::string output = email::sanitize_html(test.input);
        if (test.expected) {
            EXPECT_EQ(output, test.expected) << test.input;
        }
        // Comparing with an empty list, rather than testing its size, makes a failure print the
        // problems found. The streamed input tells which row it was.
        EXPECT_EQ(script_capable_markup(output), std::vector<std::string>{}) << test.input;
        // Cleaning what was cleaned finds nothing more to remove.
        EXPECT_EQ(script_capable_markup(email::sanitize_html(output)), std::vector<std::string>{}) << test.input;
    }
}

// Rows of harmless or merely broken input with their exact output, including what the parser
// itself changes. An hr closes an open p, so the later end tag makes the empty "<p></p>" after it.
// The parser drops one newline straight after a pre tag, so the output must write it back for both
// to remain. An unwanted tfoot goes but its row stays, and no tbody is added. A refused href goes
// while its link stays: port 99999 is past 65535, so that address is dropped and the next one is
// kept.
const Case keep_cases[] = {
    {"", ""},
    {"plain text", "plain text"},
    {"<html><head><title>T</title><style>b{}</style></head><body><b>x</b></body></html>",
     "T<style>b{}</style><b>x</b>"},
    {"<a href=\"/relative?a=1&amp;b=2\" target=_top rel=opener>r</a>",
     "<a href=\"/relative?a=1&amp;b=2\" rel=\"noopener noreferrer\">r</a>"},
    {"<a href=\"foo:bar\" hreflang=en>f</a>", "<a hreflang=\"en\" rel=\"noopener noreferrer\">f</a>"},
    {"<a href=\"MAILTO:a@example.org\">m</a>", "<a href=\"MAILTO:a@example.org\" rel=\"noopener noreferrer\">m</a>"},
    {"<img src=\"cid:logo@x\" alt=\"L\" srcset=\"a.png 2x\">", "<img src=\"cid:logo@x\" alt=\"L\">"},
    {"<img src=\"data:image/png;base64,AAAA\">", "<img src=\"data:image/png;base64,AAAA\">"},
    {"<table border=1 cellpadding=2><tfoot><tr><td colspan=2 onclick=x>a</td></tr></tfoot></table>",
     "<table border=\"1\" cellpadding=\"2\"><tr><td colspan=\"2\">a</td></tr></table>"},
    {"<td background=\"javascript:x\">t</td>", "t"},
    // An allowed scheme keeps the value only when the whole URL parses as a browser parses it.
    {"<a href=\"https://exa mple.com/\">s</a>", "<a rel=\"noopener noreferrer\">s</a>"},
    {"<a href=\"http://a:99999/\">p</a><a href=\"http://a:65535/\">q</a>",
     "<a rel=\"noopener noreferrer\">p</a><a href=\"http://a:65535/\" rel=\"noopener noreferrer\">q</a>"},
    {"<img src=\"http://[::1/x.png\"><img src=\"http://[::1]/x.png\">", "<img><img src=\"http://[::1]/x.png\">"},
    {"<a href=\"https://\">h</a><a href=\" HTTPS:\\\\host\\a b \">k</a>",
     "<a rel=\"noopener noreferrer\">h</a><a href=\" HTTPS:\\\\host\\a b \" rel=\"noopener noreferrer\">k</a>"},
    {"<a href=\"mailto://a b\">m</a><a href=\"mailto:a b@example.org\">n</a>",
     "<a rel=\"noopener noreferrer\">m</a><a href=\"mailto:a b@example.org\" rel=\"noopener noreferrer\">n</a>"},
    {"<div style=\"background:url(https://x.example/a.png)\" data-x=1 id=i>d</div>",
     "<div style=\"background:url(https://x.example/a.png)\" id=\"i\">d</div>"},
    {"<p title='say \"hi\" &amp; &lt;b&gt;'>q</p>", "<p title=\"say &quot;hi&quot; &amp; &lt;b&gt;\">q</p>"},
    {"a&nbsp;&amp;&lt;b&gt;", "a&nbsp;&amp;&lt;b&gt;"},
    {"<pre>\n\nline</pre>", "<pre>\n\nline</pre>"},
    {"<font face=Arial color=red size=2>f</font><center>c</center><big>b</big>",
     "<font face=\"Arial\" color=\"red\" size=\"2\">f</font><center>c</center><big>b</big>"},
    {"<p>a<br>b<hr><wbr></p>", "<p>a<br>b</p><hr><wbr><p></p>"},
    {"<ol start=3><li>x</ol>", "<ol start=\"3\"><li>x</li></ol>"},
    {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    // Bytes that are no UTF-8, and character references beyond Unicode, give U+FFFD.
    {"a\xE9"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"<p title=\"x&#55555555555555555555;y\">&#5555555555555555;</p>", "<p title=\"x\xEF\xBF\xBDy\">\xEF\xBF\xBD</p>"},
};

// Expected is used without a null check, unlike in AttackFamilies, so each row of keep_cases must
// state its output.
TEST(SanitizeHtml, KeepsWhatIsAllowed) {
    for (const Case& test : keep_cases) {
        EXPECT_EQ(email::sanitize_html(test.input), test.expected) << test.input;
    }
}

// The body is shown in a page of the program's own: an address without a scheme gets https
// wherever it can load or lead somewhere, and nothing else changes.
const Case scheme_relative_cases[] = {
    {"<img src=\"//pics.example/x.png\">", "<img src=\"https://pics.example/x.png\">"},
    {"<a href=\" \\\\pics.example/page\">l</a>",
     "<a href=\"https:\\\\pics.example/page\" rel=\"noopener noreferrer\">l</a>"},
    {"<img src=\"/\t/pics.example/x.png\">", "<img src=\"https:/\t/pics.example/x.png\">"},
    {"<table background=\"//pics.example/b.png\"><tr><td>t</td></tr></table>",
     "<table background=\"https://pics.example/b.png\"><tbody><tr><td>t</td></tr></tbody></table>"},
    {"<div style=\"background:URL( '//pics.example/a.png')\">d</div>",
     "<div style=\"background:URL( 'https://pics.example/a.png')\">d</div>"},
    {"<style>@import \"//pics.example/s.css\";@import url(//pics.example/t.css);"
     "p{background:url(\"//pics.example/p.png\")}</style>",
     "<style>@import \"https://pics.example/s.css\";@import url(https://pics.example/t.css);"
     "p{background:url(\"https://pics.example/p.png\")}</style>"},
    // Relative addresses and text stay as written.
    {"<img src=\"/x.png\"><a href=\"page\">p</a> //not.an/address",
     "<img src=\"/x.png\"><a href=\"page\" rel=\"noopener noreferrer\">p</a> //not.an/address"},
    {"<div style=\"background:url(/a.png)\" title=\"//t\">d</div>",
     "<div style=\"background:url(/a.png)\" title=\"//t\">d</div>"},
};

// The scheme is put in front of the two slashes and the rest is kept byte for byte:
// "/\t/pics.example/x.png" becomes "https:/\t/pics.example/x.png", as URL parsers skip the tab.
// Backslashes count as slashes, and a leading space before them is dropped. The change reaches
// src, href, background, style attributes and style sheets, but a title of "//t" or plain text is
// no address and stays.
TEST(SanitizeHtml, GivesAddressesWithoutASchemeHttps) {
    for (const Case& test : scheme_relative_cases) {
        EXPECT_EQ(email::sanitize_html(test.input), test.expected) << test.input;
    }
    // The picture would be fetched from another host, so the flag must be set even though the
    // input names no scheme.
    EXPECT_TRUE(email::sanitize_body("<img src=\"//pics.example/x.png\">", {}).remote_content);
}

// Two hundred thousand open divs would exhaust the stack of code that recurses once per level, so
// finishing at all is part of the test.
TEST(SanitizeHtml, SurvivesDeepNestingAndGivesBoundedDepth) {
    std::string html;
    for (int index = 0; index < 200'000; ++index) html += "<div>";
    html += "deep";
    const std::string output = email::sanitize_html(html);
    // The text sits below the removed divs and must move up to a kept level, not vanish with them.
    EXPECT_NE(output.find("deep"), std::string::npos);
    // A kept level costs 11 bytes, "<div>" and "</div>", so this bound leaves room for at most 908
    // levels around "deep", against an input of 1,000,004 bytes.
    EXPECT_LT(output.size(), 10'000u);  // the divs past the cap are gone
}

TEST(SanitizeHtml, AttributeFloodKeepsTheFirstAttributesAndReadsQuickly) {
    // Makes filler attributes with distinct names, " data-0=v data-1=v" and so on, because a
    // parser drops repeated names. The sanitiser does not keep data- attributes, so they take up
    // places in the tag without showing in the output.
    const auto others = [](int count) {
        std::string out;
        for (int index = 0; index < count; ++index) out += " data-" + std::to_string(index) + "=v";
        return out;
    };
    // A tag keeps 256 attributes: the 256th is still there, the 257th is not.
    EXPECT_EQ(email::sanitize_html("<p" + others(255) + " title=last>x</p>"), "<p title=\"last\">x</p>");
    EXPECT_EQ(email::sanitize_html("<p" + others(256) + " title=last>x</p>"), "<p>x</p>");

    // The parser compares each attribute with all earlier ones of its tag: 100,000 of them
    // took the better part of a minute.
    const std::string flood = "<p id=first" + others(99'998) + " title=late>x</p><b>after</b>";
    // A steady clock is not moved by changes to the system time, which could otherwise spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    const std::string output = email::sanitize_html(flood);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Here id and 255 fillers make exactly 256, so the flood must read the same as a tag filled
    // just to the limit.
    EXPECT_EQ(output, email::sanitize_html("<p id=first" + others(255) + ">x</p><b>after</b>"));
    EXPECT_EQ(output, "<p id=\"first\">x</p><b>after</b>");
    // A wide margin for slow machines that still lies well below the time a comparison of every
    // pair would take.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// HTML parsers reopen formatting elements left unclosed by an earlier block. With 200 of them and
// 2000 blocks that would give some 400,000 start tags from a small input.
TEST(SanitizeHtml, FormattingElementsOpenedAgainStayBounded) {
    std::string html = "<div>";
    // The different ids matter: a parser keeps no more than three identical formatting elements on
    // its list, so 200 plain b tags would not build up.
    for (int index = 0; index < 200; ++index) html += "<b id=" + std::to_string(index) + ">";
    // Closes the div but none of the b elements, which leaves them to be opened again in the
    // blocks that follow.
    html += "</div>";
    for (int index = 0; index < 2000; ++index) html += "<div>x</div>";
    const std::string output = email::sanitize_html(html);
    // Each of the 2000 blocks gets its formatting elements again, at most 16 of them.
    std::size_t opened = 0;
    // The space in "<b " finds start tags that carry an attribute, here the id, and passes over
    // end tags and longer names.
    for (std::size_t at = output.find("<b "); at != std::string::npos; at = output.find("<b ", at + 1)) {
        ++opened;
    }
    // 2001 counts the first div as well as the 2000 blocks, so the limit is 32,016 start tags.
    EXPECT_LE(opened, 16u * 2001u);
    // The lower bound keeps the cap from being met by dropping the formatting altogether: on
    // average a block must still get at least one.
    EXPECT_GE(opened, 2000u);
}

// Text before a colon is a scheme only if it starts with a letter and goes on with letters,
// digits, plus, minus or dot. So "1http:x" and "a b:c" are relative and pass, while "foo:bar" has
// a scheme that is not on the list. Tabs and line breaks are removed before this is decided, and
// leading controls and spaces are skipped.
TEST(UrlCheck, ReadsTheSchemeAsABrowserDoes) {
    struct UrlCase {
        // Some literals are split after a hex escape because a following "b" would be read as one
        // more hex digit: "\x01b" is a single byte, 0x1B.
        const char* url;
        // False means that sanitize_html drops the attribute; the element around it can stay, as
        // the links without href in the tables above show.
        bool allowed;
    };
    const UrlCase cases[] = {
        {"https://example.org/", true},
        {"HTTP://example.org", true},
        {"cid:a", true},
        {"data:image/gif;base64,R0", true},
        {"relative/path", true},
        {"#top", true},
        {"?q=1", true},
        {"//host/x", true},
        {"", true},
        {"javascript:x", false},
        {"\x01 javascript:x", false},
        {"java\tscript:x", false},
        {"java\nscript:x", false},
        {"jav\rascript:x", false},
        {"JAVASCRIPT:x", false},
        {"vbscript:x", false},
        {"file:///etc/passwd", false},
        {"foo:bar", false},
        {"1http:x", true},
        {"a b:c", true},
        // A long first segment is a relative reference unless a colon ends it.
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn/x", true},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn:x", false},
        // An allowed scheme: the URL must parse (WHATWG URL, no base). Special schemes
        // always have a host; only an authority can make a URL fail.
        {"https://", false},
        {"https:///", false},
        {"http:?x", false},
        {"http://user@/", false},
        {"http://a@b@/", false},
        {"http://:80/", false},
        {"http:example.org", true},
        {"http:\\\\a\\b", true},
        {"ht\ttp://a/", true},
        {"https://exa mple.com/", false},
        {"https://exa\tmple.com/", true},
        {"http://a\x01"
         "b/",
         false},
        {"http://a%20b/", false},
        {"http://a%41b/", true},
        {"http://a%zz/", false},
        {"http://a%2541/", false},
        {"http://a<b/", false},
        {"http://a^b/", false},
        {"http://a|b/", false},
        {"http://a[b/", false},
        {"http://a_b/", true},
        {"http://a{b/", true},
        {"http://a\"b/", true},
        {"http://a!$&'()*+,;=~`b/", true},
        {"http://-a-.com/", true},
        {"http://a..b/", true},
        {"http://a:/", true},
        {"http://a:65535/", true},
        {"http://a:65536/", false},
        {"http://a:99999/", false},
        {"http://a:b/", false},
        {"http://a:1:2/", false},
        {"http://a:00080/", true},
        {"http://a:000000000000080/", true},
        {"http://1.2.3.4/", true},
        {"http://1.2.3.4.5/", false},
        {"http://999.1.1.1/", false},
        {"http://0x7f.1/", true},
        {"http://2130706433/", true},
        {"http://4294967296/", false},
        {"http://08/", false},
        {"http://1.2.3.4./", true},
        {"http://1.2.3.0x/", true},
        {"http://a.0x1g/", true},
        {"http://1.2.3.09/", false},
        {"http://a.1/", false},
        {"http://[::1]/", true},
        {"http://[::1/", false},
        {"http://[::1]x/", false},
        {"http://[1:2]/", false},
        {"http://[v1.x]/", false},
        {"http://[::ffff:1.2.3.4]/", true},
        {"http://[::1.2.3]/", false},
        {"http://[1:2:3:4:5:6:7:8]/", true},
        {"http://[1:2:3:4:5:6:7:8:9]/", false},
        {"http://[1::2::3]/", false},
        {"http://[:1]/", false},
        {"http://[1:]/", false},
        {"http://[::01.2.3.4]/", false},
        {"http://ex\xC3\xA4mple.com/", true},
        {"http://\xF0\x9F\x98\x80.com/", true},
        {"http://xn--a/", false},
        {"http://xn--mnchen-3ya.de/", true},
        {"http://\xC2\xAD/", false},
        {"http://a\xE2\x80\x8D"
         "b/",
         false},
        {"http://a\xE3\x80\x82"
         "b/",
         true},
        {"http://%C3%A4/", true},
        {"http://%FF/", false},
        {"http://a/b c?d e#f g", true},
        {"http://a/%zz?[]{}|^`#<>\"", true},
        {"ftp://a b/", false},
        {"ftp://a/", true},
        // Other allowed schemes have a host only after "//", and it is opaque.
        {"mailto:a b", true},
        {"cid:x y", true},
        {"cid:", true},
        {"data:text/html,<b>", true},
        {"mailto:/a b", true},
        {"mailto:x#y z", true},
        {"mailto://", true},
        {"mailto://@", false},
        {"mailto://:1", false},
        {"mailto://a b", false},
        {"mailto://a^b", false},
        {"mailto://a{b", true},
        {"mailto://a\"b", true},
        {"mailto://a%zz", true},
        {"mailto://\xC3\xA4/", true},
        {"mailto://a:99999", false},
        {"mailto://a:x", false},
        {"mailto://[::1", false},
        {"ssh://user@host:22", true},
        {"ssh://user@host:2x2", false},
        {"irc://host:6667/#chan", true},
    };
    for (const UrlCase& test : cases) {
        EXPECT_EQ(email::is_url_allowed(test.url), test.allowed) << test.url;
    }
}

// What counts is whether showing the HTML would fetch something. Pictures, backgrounds, CSS url()
// and @import do, with http, https or no scheme; a link loads nothing until it is followed, and
// data: and cid: need no network.
TEST(RemoteContent, ScanTable) {
    struct ScanCase {
        const char* html;
        bool remote;
    };
    const ScanCase cases[] = {
        {"<img src=\"http://x/a.png\">", true},
        {"<img src=\"https://x/a.png\">", true},
        {"<img src=\"//x/a.png\">", true},
        {"<img src=\"HTTPS://x/a.png\">", true},
        {"<td background=\"https://x/bg.png\"></td>", true},
        {"<div style=\"background:url('https://x/a.png')\"></div>", true},
        {"<div style=\"background:url( https://x/a.png)\"></div>", true},
        {"<style>@import \"https://x/a.css\";</style>", true},
        {"<div style=\"background:url(\thttps://x/a.png)\"></div>", false},
        {"<img src=\"data:image/png;base64,AA\"><a href=\"https://x/\">l</a>", false},
        {"<img src=\"cid:x\">", false},
        {"", false},
    };
    for (const ScanCase& test : cases) {
        EXPECT_EQ(email::refers_to_remote_content(test.html), test.remote) << test.html;
    }
}

// The range constructor converts each char to an unsigned byte. Given a literal, the view ends at
// the first NUL.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Ids are matched exactly and in full: "cid:image10" must not be taken for image1 followed by a
// zero, and "cid:IMAGE1" stays because case counts.
TEST(InlinePictures, ReplacesReferencesByDataUrls) {
    const auto one = bytes_of("a");
    const auto two = bytes_of("ab");
    const auto ten = bytes_of("0123456789");
    // Angle brackets around an id are stripped, even doubled ones, so "<<odd id>>" answers to
    // "cid:odd id". An id that is empty after that matches nothing, and a bare "cid:" stays. A
    // part is used only if its type starts with "image/" in lower case, which leaves the
    // references to caps and pdf as they were.
    std::vector<email::InlinePart> parts = {
        {"<image1>", "image/png", one},      {"image10", "image/gif", two}, {"<<odd id>>", "image/jpeg", ten},
        {"caps", "IMAGE/PNG", one},          {"<>", "image/png", one},      {"pdf", "application/pdf", one},
        {"image1", "image/x-second", two},  // the first part with an id wins
        {"quote", "image/x\"><script>", {}},
    };
    // References stand in quoted and unquoted attributes, in plain text and in a style sheet,
    // since replacement is not limited to src.
    const std::string html =
        "<img src=\"cid:image1\"><img src='cid:image10'>cid:image1 cid:IMAGE1 "
        "<img src=\"cid:odd id\"><img src=\"cid:caps\"><img src=cid:pdf>cid:"
        "<style>p{background:url(cid:image1)}</style><img src=\"cid:quote\">";
    // One byte, "a", encodes to "YQ==" and two, "ab", to "YWI=", which covers both forms of base64
    // padding. The part named quote has a type with a quote and angle brackets in it; they must
    // come out escaped, so that the type cannot end the attribute. Its empty data gives nothing
    // after the comma.
    EXPECT_EQ(email::sanitize_html(html, parts),
              "<img src=\"data:image/png;base64,YQ==\"><img src=\"data:image/gif;base64,YWI=\">"
              "data:image/png;base64,YQ== cid:IMAGE1 "
              "<img src=\"data:image/jpeg;base64,MDEyMzQ1Njc4OQ==\"><img src=\"cid:caps\">"
              "<img src=\"cid:pdf\">cid:"
              "<style>p{background:url(data:image/png;base64,YQ==)}</style>"
              "<img src=\"data:image/x&quot;&gt;&lt;script&gt;;base64,\">");
}

// 5 * 1024 * 1024 is 5,242,880. The limit is inclusive and applies to the raw bytes, not to the
// longer base64 text: a picture of exactly that size is embedded, and one byte more leaves the
// reference in place.
TEST(InlinePictures, SizeLimitIsFiveMebibytes) {
    const std::vector<std::uint8_t> largest(5'242'880, 0);
    const std::vector<std::uint8_t> too_large(5'242'881, 0);
    const std::vector<email::InlinePart> parts = {{"big", "image/png", largest}, {"bigger", "image/png", too_large}};
    const std::string out = email::sanitize_html("<img src=cid:big><img src=cid:bigger>", parts);
    // Zero bytes encode to the letter A, so a test of the start is enough and avoids building the
    // expected text of about seven million characters.
    EXPECT_EQ(out.rfind("<img src=\"data:image/png;base64,AAAA", 0), 0u);
    EXPECT_NE(out.find("<img src=\"cid:bigger\">"), std::string::npos);
}

TEST(InlinePictures, TextStopsGrowingAtTheCap) {
    // Below the limit for one picture, so just the cap on the total can stop the replacement. One
    // copy is 6,666,668 base64 characters, and a thousand would come to more than 6 GB.
    const std::vector<std::uint8_t> picture(5'000'000, 7);
    const std::vector<email::InlinePart> parts = {{"p", "image/png", picture}};
    std::string html;
    for (int index = 0; index < 1000; ++index) html += "<img src=\"cid:p\">";
    const std::string out = email::sanitize_html(html, parts);
    // The input's own size is added because text past the cap is carried over unreplaced.
    EXPECT_LE(out.size(), email::max_working_text_bytes + html.size());
    EXPECT_NE(out.find("cid:p"), std::string::npos);  // references past the cap stay
    // At least one picture must have been embedded; otherwise the bound above would also hold if
    // nothing were replaced.
    EXPECT_NE(out.find("data:image/png"), std::string::npos);
}

// Follows a message through the last step: with HTML, with text alone, and with HTML that is
// present but empty.
TEST(SanitizeEmailHtml, FinishesTheMessage) {
    const auto picture = bytes_of("P");
    const std::vector<email::InlinePart> parts = {{"<logo>", "image/png", picture}};
    message::OpenedEmail with_html =
        email::sanitize_email_html({"S", "F", "T", "C", "2024-03-05T09:07:03Z"},
                                   "<img src=\"cid:logo\"><img src=\"https://t.example/p.gif\"><script>x</script>",
                                   "plain", parts, {{"a.txt", 1, "text/plain"}}, {bytes_of("x")});
    // The inline picture is embedded and the script is gone, but the remote picture stays in the
    // HTML; it is reported through remote_content, not removed.
    EXPECT_EQ(with_html.view.html, "<img src=\"data:image/png;base64,UA==\"><img src=\"https://t.example/p.gif\">");
    // The plain text passed in is dropped when there is HTML, so the view holds one form of the
    // body.
    EXPECT_EQ(with_html.view.text, std::nullopt);
    EXPECT_TRUE(with_html.view.remote_content);
    EXPECT_EQ(with_html.view.subject, "S");
    EXPECT_EQ(with_html.view.date, "2024-03-05T09:07:03Z");
    ASSERT_EQ(with_html.files.size(), 1u);
    EXPECT_EQ(with_html.view.attachments[0].name, "a.txt");

    // Without HTML the text is handed on unchanged, with "<b>" neither removed nor escaped. It is
    // therefore plain text and must not be inserted into a page as markup.
    message::OpenedEmail text_only = email::sanitize_email_html({}, std::nullopt, "plain <b>", parts, {}, {});
    EXPECT_EQ(text_only.view.html, std::nullopt);
    EXPECT_EQ(text_only.view.text, "plain <b>");
    EXPECT_FALSE(text_only.view.remote_content);

    // An empty string is still HTML that is present: the view gets "" and not nullopt, so callers
    // must test for presence and not for length.
    message::OpenedEmail empty_html = email::sanitize_email_html({}, "", std::nullopt, {}, {}, {});
    EXPECT_EQ(empty_html.view.html, "");
    EXPECT_FALSE(empty_html.view.remote_content);
}

}  // namespace
