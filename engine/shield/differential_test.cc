// The index must decide exactly as a plain scan over every rule does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/shield/engine.h"
#include "engine/shield/reference_scan.h"

namespace shield {
namespace {

// Makes random rule files and requests from small vocabularies that overlap, so that rules often
// match URLs. All draws come from one seeded generator, so adding, removing or reordering a draw
// changes every later case of that seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    // Both bounds are inclusive, hence the - 1; an empty list must not be passed, as its size() -
    // 1 would wrap around.
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random_)];
  }
  // Gives 0 to n - 1, so n must be at least 1; Below(5) gives 0 to 4.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Pattern() {
    static const std::vector<std::string> pieces = {
        "ad", "ads", "Ad", "banner", "x", "com", "cdn", "a", "1", "/",    ".",    "?",
        "=",  "-",   "_",  "%",      ":", "*",   "*",   "^", "^", "\x01", "\x02", "\x03"};
    std::string pattern;
    int length = Below(5);
    int stars = 0;
    for (int i = 0; i < length; ++i) {
      std::string piece = Pick(pieces);
      // A fourth star is dropped, not replaced, so four star draws give "***". A pattern can also
      // be empty, when the length drawn is 0.
      if (piece == "*" && ++stars > 3) continue;
      pattern += piece;
    }
    return pattern;
  }

  std::string Record() {
    static const std::vector<std::string> kinds = {"", "block", "allow", "important"};
    static const std::vector<std::string> domains = {
        "", "", "", "a.com", "~a.com", "b.a.com,c.org", "~c.org,a.com", ",", "com", "x.co.uk"};
    static const std::vector<int> masks = {
        0, 0, 0, kScript, kImage | kScript, kDocument, kDocument | kPopup, kWebSocket, kOther};
    static const std::vector<int> flags = {0, 0,    1,    2,    4,    5,    6,    8,
                                           9, 0x10, 0x20, 0x30, 0x40, 0x80, 0x11, 0x24};
    // About one record in ten is a U record, which has no kind and no type mask field.
    char letter = Below(10) == 0 ? 'U' : 'N';
    std::string domain_list = Pick(domains);
    // A quarter of the records combine two picks, which reaches values the list lacks: 0x10 and 4
    // give 0x14.
    int rule_flags = Pick(flags) | (Below(4) == 0 ? Pick(flags) : 0);
    if (letter == 'U') {
      return "U\t" + std::to_string(rule_flags) + "\t" + domain_list + "\t" + Pattern() + "\n";
    }
    return "N\t" + Pick(kinds) + "\t" + std::to_string(Pick(masks)) + "\t" +
           std::to_string(rule_flags) + "\t" + domain_list + "\t" + Pattern() + "\n";
  }

  std::string Url() {
    static const std::vector<std::string> schemes = {"https://", "https://", "http://", "ws://",
                                                     ""};
    static const std::vector<std::string> hosts = {"a.com",       "b.a.com", "cdn.c.org",
                                                   "ads.x.co.uk", "A.COM",   "[::1]",
                                                   "1.2.3.4",     "ad.com",  "banner.a.com"};
    // The last piece is two bytes above 0x7f, which IsSeparator counts as separators.
    static const std::vector<std::string> pieces = {
        "ad", "ads", "AD", "banner", "x", "com", "cdn", "a", "1",       "/",
        ".",  "?",   "=",  "-",      "_", "%",   ":",   "&", "\xc3\xa9"};
    std::string url = Pick(schemes);
    if (Below(8) == 0) url += "u:p@";
    url += Pick(hosts);
    if (Below(8) == 0) url += ":8080";
    int length = Below(8);
    for (int i = 0; i < length; ++i) url += Pick(pieces);
    return url;
  }

  Request Question(const std::string& url) {
    static const std::vector<std::string> pages = {"a.com",   "b.a.com", "c.org",
                                                   "x.co.uk", "",        "d.net"};
    static const std::vector<uint16_t> types = {kScript, kImage, kDocument, kDocument | kPopup,
                                                kOther,  kXhr};
    // The type and the main-frame flag are drawn independently, so unusual pairs such as a
    // main-frame image come up too.
    return Request{url, Pick(pages), Pick(types), static_cast<uint8_t>(Below(2))};
  }

 private:
  std::mt19937 random_;
};

TEST(ShieldDifferentialTest, IndexDecidesAsPlainScan) {
  Generator generate(20261217);
  int blocked = 0, excepted = 0, decisions = 0;
  for (int round = 0; round < 150; ++round) {
    std::string file = "DIZOVEREZ1\n";
    int rules = 1 + generate.Below(80);
    for (int i = 0; i < rules; ++i) file += generate.Record();
    Engine engine;
    ASSERT_TRUE(engine.Read(file));

    for (int i = 0; i < 600; ++i) {
      std::string url = generate.Url();
      Request request = generate.Question(url);
      reference::Decision want = reference::Decide(engine, request);
      reference::Decision got;
      // Blocks returns one half of the decision and writes the other through the pointer; both are
      // compared.
      got.blocked = engine.Blocks(request, &got.excepted);
      if (!(got == want)) {
        // Narrow the failure down to the single rules that decide differently.
        for (size_t at = 11; at < file.size();) {
          // Each record ends in a newline, so the search always finds one and the loop moves on.
          size_t end = file.find('\n', at);
          std::string line = file.substr(at, end - at);
          at = end + 1;
          Engine one;
          ASSERT_TRUE(one.Read("DIZOVEREZ1\n" + line));
          reference::Decision one_want = reference::Decide(one, request);
          reference::Decision one_got;
          one_got.blocked = one.Blocks(request, &one_got.excepted);
          // Not fatal, so every rule gets its turn. If no rule is reported, the difference needs
          // several rules together, and the check below prints the whole file.
          EXPECT_EQ(one_got, one_want) << "rule " << line;
        }
      }
      ASSERT_EQ(got, want) << "url " << url << " page " << request.page_host << " types "
                           << request.types << "\nrules:\n"
                           << file;
      blocked += got.blocked;
      excepted += got.excepted;
      ++decisions;
    }
  }
  // The generated cases must exercise both outcomes and the allow path.
  EXPECT_GT(blocked, decisions / 20);
  // With 150 rounds of 600 requests there are 90000 decisions, so blocked must lie between 4500
  // and 85500, both excluded, and excepted must exceed 900.
  EXPECT_LT(blocked, decisions - decisions / 20);
  EXPECT_GT(excepted, decisions / 100);
}

TEST(ShieldDifferentialTest, GenericOffDecidesAsPlainScan) {
  Generator generate(7);
  for (int round = 0; round < 100; ++round) {
    std::string file = "DIZOVEREZ1\n";
    for (int i = 0; i < 20; ++i) file += generate.Record();
    Engine engine;
    ASSERT_TRUE(engine.Read(file));
    for (int i = 0; i < 200; ++i) {
      std::string url = generate.Url();
      Request page = generate.Question(url);
      // GenericOff takes only a URL and a page host, so the request for the plain scan is fixed to
      // a main-frame document whatever was drawn.
      page.types = kDocument;
      page.main_frame = 1;
      // The scan is handed the lowered URL and the host found in it, so both are prepared here by
      // hand.
      std::string lowered(url);
      for (char& c : lowered) c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
      Engine::Look look;
      look.request = &page;
      look.lowered = lowered;
      look.host = Engine::Address(lowered);
      bool want = false;
      // One matching exception is enough, so the scan stops at the first. Conditions is the
      // engine's own check, while the pattern is judged by the reference matcher.
      for (const Engine::Rule& rule : engine.generic_hide_exceptions()) {
        if (engine.Conditions(rule, look) && reference::PatternMatches(engine, rule, look)) {
          want = true;
          break;
        }
      }
      ASSERT_EQ(engine.GenericOff(url, page.page_host), want) << url << "\n" << file;
    }
  }
}

}  // namespace
}  // namespace shield
