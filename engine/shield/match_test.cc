/*
 * Feeds small rule sets written as record text to the engine and checks its answers. Build reads
 * the records into an engine, N writes one network record, and Blocked asks about one URL, so a
 * pattern or condition case is a short table row. The tests begin with the pattern language and go
 * on to table order, rule conditions, filing by domain or token, and very long URLs. The last ones
 * cover the page-level calls GenericOff and Own, and call Walk directly. Tests share no engine, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/shield/engine.h"

namespace shield {
namespace {

// The records follow the header line directly, so an empty string gives an engine with no rules. A
// failed read is recorded but does not stop the test, because the ASSERT macros cannot be used in
// a function that returns a value.
Engine Build(const std::string& records) {
  Engine engine;
  EXPECT_TRUE(engine.Read("DIZOVEREZ1\n" + records));
  return engine;
}

// One network rule in a block table: kind, types, flags, domains, pattern.
std::string N(const std::string& pattern, int flags = 0, int types = 0,
              const std::string& domains = "", const std::string& kind = "") {
  // With the defaults, N("/ads/") yields the fields N, empty, 0, 0, empty, /ads/. An empty kind
  // files the rule in the block table; "allow" and "important" pick the other two.
  return "N\t" + kind + "\t" + std::to_string(types) + "\t" + std::to_string(flags) + "\t" +
         domains + "\t" + pattern + "\n";
}

// The defaults describe a script loaded by page.com outside the main frame, so a rule without
// conditions is decided by its pattern alone.
bool Blocked(const Engine& engine, std::string_view url, std::string_view page_host = "page.com",
             uint16_t types = kScript, uint8_t main_frame = 0) {
  Request request{url, page_host, types, main_frame};
  return engine.Blocks(request, nullptr);
}

struct PatternCase {
  std::string pattern;
  int flags;
  std::string url;
  bool blocked;
};

void ExpectPatterns(const std::vector<PatternCase>& cases) {
  for (const PatternCase& c : cases) {
    // One engine per case: with several rules loaded, a block could come from a neighbour's
    // pattern and hide a failure.
    Engine engine = Build(N(c.pattern, c.flags));
    EXPECT_EQ(Blocked(engine, c.url), c.blocked)
        << "pattern " << c.pattern << " flags " << c.flags << " url " << c.url;
  }
}

// The patterns with 0x01 are split into two literals because a hex escape takes in all hex digits
// that follow it, and both letters of "ad" are hex digits. In the failing "a*b*c" case the only
// 'a' is the URL's last byte, so the first star finds no 'b' after it.
TEST(ShieldPatternTest, Wildcards) {
  ExpectPatterns({
      {"/ads/", 0, "https://x.com/ads/a.js", true},
      {"/ads/", 0, "https://x.com/adsx/a.js", false},
      {"/ADS/", 0, "https://x.com/aDs/a.js", true},  // lowered on both sides
      {"/ad*/banner", 0, "https://x.com/ad/x/y/banner.png", true},
      {"/ad*/banner", 0, "https://x.com/banner/ad/", false},
      {"a*b*c", 0, "https://x.com/aaabbbccc", true},
      {"a*b*c", 0, "https://x.com/cba", false},
      {"*", 0, "https://x.com/", true},
      {"", 0, "https://x.com/", true},
      {"/ad^", 0, "https://x.com/ad?x", true},
      {"/ad^", 0, "https://x.com/ad", false},  // '^' needs a byte
      {"/ad^", 0, "https://x.com/ad.js", false},
      {"/ad^", 0, "https://x.com/ad%20", false},
      {"/ad^", 0, "https://x.com/ad\xc3\xa9", true},  // bytes above 0x7f separate
      {"x.com\x01"
       "ad",
       0, "https://x.com/ad", true},
      {"x.com\x01"
       "ad",
       0, "https://x.com:ad", true},
      {"x.com\x01"
       "ad",
       0, "https://x.com.ad", false},
  });
}

// For "/adx/ad" the first start is the "/ad" of "/adx", where the walk fails on 'x'; the search
// resumes one byte later and finds the final "/ad". Under the end anchor the end byte still
// decides, because Walk returns from it before it looks at the anchor.
TEST(ShieldPatternTest, EndBytes) {
  // 0x02: at the end, or before a separator; 0x03: at the end, or before one last
  // separator.
  ExpectPatterns({
      {"/ad\x02", 0, "https://x.com/ad", true},
      {"/ad\x02", 0, "https://x.com/ad/more", true},
      {"/ad\x02", 0, "https://x.com/ad?x=1", true},
      {"/ad\x02", 0, "https://x.com/ad:8", true},
      {"/ad\x02", 0, "https://x.com/adx", false},
      {"/ad\x02", 0, "https://x.com/ad1", false},
      {"/ad\x02", 0, "https://x.com/ad.", false},
      {"/ad\x02", 0, "https://x.com/ad%", false},
      {"/ad\x02", 0, "https://x.com/ad-", false},
      {"/ad\x02", 0, "https://x.com/ad_", false},
      {"/ad\x02", 0, "https://x.com/adx/ad", true},  // a later occurrence
      {"/ad\x03", 0, "https://x.com/ad", true},
      {"/ad\x03", 0, "https://x.com/ad/", true},
      {"/ad\x03", 0, "https://x.com/ad/x", false},
      {"/ad\x03", 0, "https://x.com/ad/x/ad", true},
      // The end bytes end the match whatever follows them in the pattern.
      {"/ad\x02zzz", 0, "https://x.com/ad/", true},
      // An end byte ends the match even under the end anchor.
      {"/ad\x02", kEndAnchor, "https://x.com/ad/more", true},
  });
}

// The pattern ".js" with the end anchor must try more than one start: in "a.js/b.js" the first
// occurrence stops short of the end and the second reaches it. For "com/path" the starts in
// a.b.com are "a", "b" and "com"; the host limits only where a match starts, not where it ends. A
// URL without "://" has an empty host span, which fails any host anchor.
TEST(ShieldPatternTest, Anchors) {
  ExpectPatterns({
      {"https://x.com/", kStartAnchor, "https://x.com/a", true},
      {"x.com/", kStartAnchor, "https://x.com/a", false},
      {".js", kEndAnchor, "https://x.com/a.js", true},
      {".js", kEndAnchor, "https://x.com/a.js?v=1", false},
      {".js", kEndAnchor, "https://x.com/a.js/b.js", true},
      {"/a*", kEndAnchor, "https://x.com/a/more", true},  // a final star takes the rest
      {"https://x.com/a", kStartAnchor | kEndAnchor, "https://x.com/a", true},
      {"https://x.com/a", kStartAnchor | kEndAnchor, "https://x.com/ab", false},
      // Host anchor: at the host's start or after one of its dots.
      {"example.com\x02", kHostAnchor, "https://example.com/x", true},
      {"example.com\x02", kHostAnchor, "https://shop.example.com/x", true},
      {"example.com\x02", kHostAnchor, "https://notexample.com/x", false},
      {"example.com\x02", kHostAnchor, "https://x.com/example.com/", false},
      {"example.com\x02", kHostAnchor, "https://user@example.com:8080/", true},
      {"example.com\x02", kHostAnchor, "https://example.com.evil.net/", false},
      {"ads.", kHostAnchor, "https://cdn.ads.net/", true},
      {"com/path", kHostAnchor, "https://a.b.com/path", true},  // continues past the host
      {"example.com", kHostAnchor, "example.com/no-scheme", false},
      // An IPv6 literal's host span is only "[", so host anchors never meet it.
      {"[::1]", kHostAnchor, "http://[::1]/", true},  // the walk goes on past "["
      {"::1", kHostAnchor, "http://[::1]/", false},
      {"*.com/", kHostAnchor, "https://a.b.com/", true},
  });
}

// These rules are compared with the URL as given, while the host offsets come from the lowered
// copy. That works because lowering replaces byte for byte, so positions agree in both texts.
TEST(ShieldPatternTest, MatchCase) {
  ExpectPatterns({
      {"/Ads/", kMatchCase, "https://x.com/Ads/", true},
      {"/Ads/", kMatchCase, "https://x.com/ads/", false},
      {"/ads/", kMatchCase, "https://x.com/ADS/", false},
      {"X.com", kMatchCase | kHostAnchor, "https://X.com/", true},
      {"x.com", kMatchCase | kHostAnchor, "https://X.com/", false},
  });
}

TEST(ShieldBlocksTest, UrlLengthLimits) {
  // The "*" rule matches whatever text it is given, so a false answer below can only come from the
  // length check and not from a pattern that missed.
  Engine engine = Build(N("/ads/") + N("*"));
  EXPECT_FALSE(Blocked(engine, ""));
  std::string url = "https://x.com/ads/";
  // Pads to exactly kMaxUrl bytes, the longest URL still examined; the single byte added
  // afterwards crosses the limit.
  url.resize(Engine::kMaxUrl, 'a');
  EXPECT_TRUE(Blocked(engine, url));
  url += 'a';
  EXPECT_FALSE(Blocked(engine, url));
  // Between the stack buffer and the limit the URL is lowered on the heap.
  std::string long_url = "https://x.com/" + std::string(3000, 'q') + "/ADS/";
  // The URL has 14 + 3000 + 5 = 3019 bytes with its upper-case part at the very end, so the whole
  // text must have been lowered for the rule to match.
  EXPECT_TRUE(Blocked(Build(N("/ads/")), long_url));
}

TEST(ShieldBlocksTest, ImportantBlockAllowOrder) {
  const std::string url = "https://ads.com/banner.js";
  struct Case {
    std::string records;
    bool blocked;
    bool excepted;
  } cases[] = {
      {"", false, false},
      {N("banner"), true, false},
      {N("/banner.") + N("banner", 0, 0, "", "allow"), false, true},
      {N("/banner.") + N("banner", 0, 0, "", "allow") +
           N("ads.com", kHostAnchor, 0, "", "important"),
       true, false},
      // An allow rule alone neither blocks nor excepts.
      {N("banner", 0, 0, "", "allow"), false, false},
      {N("ads.com", kHostAnchor, 0, "", "important"), true, false},
  };
  for (const Case& c : cases) {
    Engine engine = Build(c.records);
    // Must start as false: the engine only ever sets the flag to true and leaves it alone
    // otherwise.
    bool excepted = false;
    Request request{url, "page.com", kScript, 0};
    EXPECT_EQ(engine.Blocks(request, &excepted), c.blocked) << c.records;
    // When an important rule matches, the decision ends before the allow table is searched, so
    // excepted stays false even though an allow rule would match too.
    EXPECT_EQ(excepted, c.excepted) << c.records;
    // The flag is optional, and leaving it out must not change the decision.
    EXPECT_EQ(engine.Blocks(request, nullptr), c.blocked);
  }
}

// A mask of 0 accepts any kind; otherwise one shared bit is enough. A popup request carries both
// kDocument and kPopup, so a rule for either one applies, while a plain document does not meet a
// popup rule.
TEST(ShieldConditionsTest, TypeBits) {
  struct Case {
    int mask;
    uint16_t types;
    bool blocked;
  } cases[] = {
      {0, kImage, true},
      {0, kDocument, true},
      {kImage, kImage, true},
      {kImage, kScript, false},
      {kImage | kScript, kScript, true},
      {kWebSocket, kScript, false},
      {kWebSocket, 0x1bf, false},  // every kind the engine produces but that bit
      {kPopup, kDocument, false},
      {kPopup, kDocument | kPopup, true},
      {kDocument, kDocument | kPopup, true},
      {kOther, kOther, true},
      {kPing | kXhr | kMedia | kFont | kStylesheet, kFont, true},
  };
  for (const Case& c : cases) {
    Engine engine = Build(N("/x/", 0, c.mask));
    EXPECT_EQ(Blocked(engine, "https://a.com/x/", "page.com", c.types), c.blocked)
        << c.mask << " " << c.types;
  }
}

// Both flags demand a document request before the frame is looked at. Set together they need
// main_frame to be 1 and 0 at once, so such a rule matches nothing.
TEST(ShieldConditionsTest, FrameFlags) {
  struct Case {
    int flags;
    uint16_t types;
    uint8_t main_frame;
    bool blocked;
  } cases[] = {
      {kMainFrameOnly, kDocument, 1, true},
      {kMainFrameOnly, kDocument, 0, false},
      {kMainFrameOnly, kScript, 1, false},
      {kSubFrameOnly, kDocument, 0, true},
      {kSubFrameOnly, kDocument, 1, false},
      {kSubFrameOnly, kImage, 0, false},
      {kMainFrameOnly | kSubFrameOnly, kDocument, 1, false},
      {kMainFrameOnly | kSubFrameOnly, kDocument, 0, false},
  };
  for (const Case& c : cases) {
    Engine engine = Build(N("/x/", c.flags));
    EXPECT_EQ(Blocked(engine, "https://a.com/x/", "page.com", c.types, c.main_frame), c.blocked)
        << c.flags << " " << c.types << " " << int(c.main_frame);
  }
}

// Sites are compared, not hosts: co.uk and github.io are public suffixes, so the names directly
// below them are separate sites. An IP address has no parent domain, so 0.0.1 is not the site of
// 10.0.0.1.
TEST(ShieldConditionsTest, PartyFlags) {
  struct Case {
    std::string url, page_host;
    bool same_site;
  } cases[] = {
      {"https://cdn.shop.com/x/", "www.shop.com", true},
      {"https://cdn.shop.com/x/", "shop.com", true},
      {"https://tracker.net/x/", "shop.com", false},
      {"https://a.example.co.uk/x/", "b.example.co.uk", true},
      {"https://other.co.uk/x/", "example.co.uk", false},
      {"https://alice.github.io/x/", "bob.github.io", false},
      {"https://SHOP.com/x/", "shop.com", true},  // compared on the lowered URL
      {"https://10.0.0.1/x/", "10.0.0.1", true},
      {"https://10.0.0.1/x/", "0.0.1", false},
      {"no-scheme/x/", "", true},  // both empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Blocked(Build(N("/x/", kSameSite)), c.url, c.page_host), c.same_site) << c.url;
    EXPECT_EQ(Blocked(Build(N("/x/", kCrossSite)), c.url, c.page_host), !c.same_site) << c.url;
    // A request is either same-site or cross-site, so a rule that asks for both fails whatever the
    // hosts are.
    EXPECT_FALSE(Blocked(Build(N("/x/", kSameSite | kCrossSite)), c.url, c.page_host));
  }
}

// One leading '~' negates the whole list: "~a.com,b.com" rules out b.com as well. An empty page
// host is in no list, so it fails a plain list and passes a negated one.
TEST(ShieldConditionsTest, DomainLists) {
  struct Case {
    std::string domains, page_host;
    bool blocked;
  } cases[] = {
      {"a.com", "a.com", true},         {"a.com", "www.a.com", true},
      {"a.com", "aa.com", false},       {"a.com", "a.com.evil.net", false},
      {"a.com,b.org", "x.b.org", true}, {"a.com", "", false},
      {"~a.com", "a.com", false},       {"~a.com", "sub.a.com", false},
      {"~a.com", "b.com", true},        {"~a.com", "", true},
      {"~a.com,b.com", "b.com", false}, {"~a.com,b.com", "c.com", true},
      {"A.com", "a.com", false},  // stored as written, hosts come lowered
      {",,", "a.com", false},     // an empty plain list matches nothing
      {"~,,", "a.com", true},
  };
  for (const Case& c : cases) {
    // Once with a token (filed in a bucket), once without (filed by domain or tokenless).
    EXPECT_EQ(Blocked(Build(N("/x/", 0, 0, c.domains)), "https://t.net/x/", c.page_host), c.blocked)
        << c.domains << " on " << c.page_host;
    EXPECT_EQ(Blocked(Build(N("x", 0, 0, c.domains)), "https://t.net/x/", c.page_host), c.blocked)
        << c.domains << " on " << c.page_host << " (no token)";
  }
}

TEST(ShieldBlocksTest, RulesFiledByDomainAreFoundFromParents) {
  // For a.b.example.com the lookup tries a.b.example.com, b.example.com, example.com and com, and
  // finds the first rule at the third key. With the trailing dot the keys are "example.com." and
  // "com.", and neither equals "com".
  Engine engine = Build(N("x", 0, 0, "example.com") + N("q", 0, 0, "com"));
  EXPECT_TRUE(Blocked(engine, "https://t.net/x", "a.b.example.com"));
  EXPECT_FALSE(Blocked(engine, "https://t.net/x", "example.org"));
  EXPECT_TRUE(Blocked(engine, "https://t.net/q", "example.com"));
  // A host ending in a dot stops the walk before an empty label.
  EXPECT_FALSE(Blocked(engine, "https://t.net/q", "example.com."));
}

TEST(ShieldBlocksTest, RepeatedTokensAndManyBuckets) {
  // The rule's token recurs far into a URL full of other tokens.
  Engine engine = Build(N("/needle/x"));
  std::string url = "https://a.com/";
  // Adds 200 distinct tokens and 200 copies of "needle", far above the 32 up to which duplicates
  // are removed by a linear search, so the sorting path is taken.
  for (int i = 0; i < 200; ++i) url += "t" + std::to_string(i) + "/needle/";
  // Each "/needle/" is followed by 't' or by the end of the URL, so the token is found but the
  // full pattern is not.
  EXPECT_FALSE(Blocked(engine, url));
  // The slash that ends the URL also serves as the first byte of "/needle/x".
  EXPECT_TRUE(Blocked(engine, url + "needle/x"));
}

// A page can craft URLs up to the length limit whose bytes repeat endlessly; the start
// search must still find the right answer (its cost is measured by the benchmark).
TEST(ShieldBlocksTest, CraftedRepetitiveUrls) {
  struct Case {
    std::string pattern;
    int flags;
    char fill;
    bool blocked;
  } cases[] = {
      {"a*b", 0, 'a', false},
      {"a*a*a*a*b", 0, 'a', false},
      {"a*a*a*a*", 0, 'a', true},
      {"^*^*z", 0, '.', false},
      {"a.*b", kHostAnchor, 'a', false},
      {"a.*a.a", kHostAnchor, 'a', true},
      {"a*b", kEndAnchor, 'a', false},
      {"a*a", kEndAnchor, 'a', true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0, 'a', false},
  };
  for (const Case& c : cases) {
    Engine engine = Build(N(c.pattern, c.flags));
    // Without a slash after the scheme, everything that follows is host, so a host anchor gets a
    // start after each of thousands of dots. The loop stops while there is still room for one more
    // byte, which keeps the URL within kMaxUrl; a longer one would be turned away unexamined.
    std::string url = "https://";
    while (url.size() + 3 <= Engine::kMaxUrl) url += std::string(1, c.fill) + ".";
    // Ending on the fill byte lets "a*a" with the end anchor succeed: its star moves from one 'a'
    // to the next until the match reaches the end.
    url += c.fill;
    EXPECT_EQ(Blocked(engine, url), c.blocked) << c.pattern;
  }
}

// GenericOff treats the page as a main-frame document request whose page host is its own, so
// domain lists test the page itself.
TEST(ShieldGenericOffTest, Exceptions) {
  Engine engine = Build(
      "U\t1\t\tnews.com\x02\n"
      "U\t0\tshop.com\t/checkout\n"
      "U\t32\t\t/party\n");
  EXPECT_TRUE(engine.GenericOff("https://www.news.com/a", "www.news.com"));
  EXPECT_FALSE(engine.GenericOff("https://www.news.co/a", "www.news.co"));
  EXPECT_TRUE(engine.GenericOff("https://shop.com/checkout", "shop.com"));
  // The path matches, but the rule's domain list names only shop.com.
  EXPECT_FALSE(engine.GenericOff("https://other.com/checkout", "other.com"));
  // Cross-site only never turns hiding off: the page is compared with itself.
  EXPECT_FALSE(engine.GenericOff("https://a.com/party", "a.com"));
  // With no exception records the answer is false before the URL is examined.
  EXPECT_FALSE(Build("").GenericOff("https://www.news.com/", "www.news.com"));
  // No length limit here.
  EXPECT_TRUE(engine.GenericOff("https://shop.com/checkout?" + std::string(9000, 'x'), "shop.com"));
}

TEST(ShieldOwnTest, HostAndSiteExemptCss) {
  Engine engine = Build(
      "H\texample.com\t.parent\n"
      "H\tshop.example.com\t.child\n"
      "H\tcom\t.tld\n"
      "S\texample.com,other.org\t.exempt\n"
      "S\t\t.everywhere\n"
      "S\t,\t.emptylist\n");
  const std::string suffix(Engine::kHideSuffix);
  // The child's CSS comes first although its record comes second: output follows the host upwards,
  // then the site-exempt rules in record order. The ".exempt" rule is left out because its list
  // covers example.com and its subdomains.
  EXPECT_EQ(engine.Own("shop.example.com"), ".child" + suffix + ".parent" + suffix + ".tld" +
                                                suffix + ".everywhere" + suffix + ".emptylist" +
                                                suffix);
  EXPECT_EQ(engine.Own("news.net"),
            ".exempt" + suffix + ".everywhere" + suffix + ".emptylist" + suffix);
  EXPECT_EQ(engine.Own("www.other.org"), ".everywhere" + suffix + ".emptylist" + suffix);
  // An empty host visits no key and is in no list, so only the site-exempt rules remain, all of
  // them.
  EXPECT_EQ(engine.Own(""), ".exempt" + suffix + ".everywhere" + suffix + ".emptylist" + suffix);
}

// Walk tries only the start it is given, so "b*d" succeeds at 1 and fails at 0. A start equal to
// the text's length is valid and leaves an empty rest, which an empty pattern or an end byte
// accepts.
TEST(ShieldWalkTest, Steps) {
  EXPECT_TRUE(Engine::Walk("b*d", "abcd", 1, false));
  EXPECT_FALSE(Engine::Walk("b*d", "abcd", 0, false));
  EXPECT_TRUE(Engine::Walk("b*", "abcd", 1, true));
  EXPECT_FALSE(Engine::Walk("b", "abcd", 1, true));
  EXPECT_TRUE(Engine::Walk("", "abcd", 4, true));
  EXPECT_TRUE(Engine::Walk("\x02", "abcd", 4, true));
  // The star first stops at the 'd' at 3, but the match then ends at 4, not 6. Backtracking moves
  // it on to the 'd' at 5, which reaches the end.
  EXPECT_TRUE(Engine::Walk("*d", "abcdxd", 0, true));
  EXPECT_FALSE(Engine::Walk("*d", "abcdx", 0, true));
}

}  // namespace
}  // namespace shield
