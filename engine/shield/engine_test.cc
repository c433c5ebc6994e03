#include "engine/shield/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace shield {
namespace {

using std::string_literals::operator""s;

const std::string kMagic = "DIZOVEREZ1\n";

Engine BuildEngine(const std::string& records) {
  Engine engine;
  EXPECT_TRUE(engine.Read(kMagic + records));
  return engine;
}

uint32_t BucketOf(std::string_view token) { return TokenHash(token) & Engine::kBucketMask; }

// The rule ids filed in the bucket of the token.
std::vector<uint32_t> InBucket(const Engine::Table& table, std::string_view token) {
  uint32_t b = BucketOf(token);
  return {table.bucket_rules.begin() + table.bucket_offsets[b],
          table.bucket_rules.begin() + table.bucket_offsets[b + 1]};
}

TEST(ShieldReadTest, MagicLine) {
  struct Case {
    std::string bytes;
    bool accepted;
  } cases[] = {
      {kMagic, true},
      {"DIZOVEREZ1", false},
      {"DIZOVEREZ1\r\n", false},
      {"DIZOVEREZ2\nG\t.ad\n", false},
      {"", false},
      {"\x00\xff\x13garbage bytes of some binary file"s, false},
      {"dizoverez1\n", false},
  };
  for (const Case& c : cases) {
    Engine engine;
    EXPECT_EQ(engine.Read(c.bytes), c.accepted) << c.bytes;
  }

  Engine empty = BuildEngine("");
  EXPECT_EQ(empty.RuleCount(), 0u);
  EXPECT_EQ(empty.GenericBytes(), 0u);
  EXPECT_EQ(empty.OwnSiteCount(), 0u);
  EXPECT_EQ(empty.domain_lists().size(), 1u);
}

TEST(ShieldReadTest, RefusedFileLeavesEngineAsItWas) {
  Engine engine = BuildEngine("N\t\t0\t0\t\t/ads/\n");
  EXPECT_FALSE(engine.Read("DIZOVEREZ1\r\nN\t\t0\t0\t\t/x/\n"));
  EXPECT_EQ(engine.RuleCount(), 1u);
  EXPECT_EQ(engine.pool(), "/ads/");
}

TEST(ShieldReadTest, RecordFraming) {
  // The last record needs no line feed; a carriage return stays in the last field.
  Engine engine = BuildEngine("H\tx.com\t.a\r\nG\t.b");
  EXPECT_EQ(engine.host_css().at("x.com"), ".a\r{display:none!important}\n");
  EXPECT_EQ(engine.simple_selectors(), ".b");
  EXPECT_EQ(Engine::kHideSuffix.size(), 25u);

  // Records that do not fit are skipped; the rest of the file is still read.
  engine = BuildEngine(
      "\n"                             // empty line
      "GG\t.x\n"                       // two-letter first field
      "Q\t.x\n"                        // unknown letter
      "N\tblock\t0\t0\t/five/\n"       // five fields
      "N\tblock\t0\t0\t\t/seven/\t\n"  // seven fields
      "G\t.a\t\n"                      // stray tab
      "H\tx.com\n"                     // host without selector
      "U\t0\t/u/\n"                    // three fields
      "N\tblock\t0\t0\t\t/kept/\n");
  EXPECT_EQ(engine.RuleCount(), 1u);
  EXPECT_EQ(engine.pool(), "/kept/");
  EXPECT_TRUE(engine.generic_hide_exceptions().empty());

  // A file cut short in its last record keeps every record before it.
  engine = BuildEngine("N\t\t0\t0\t\t/whole/\nN\tblock\t0\t");
  EXPECT_EQ(engine.RuleCount(), 1u);
  EXPECT_EQ(engine.pool(), "/whole/");
  EXPECT_EQ(engine.GenericBytes(), 0u);
  EXPECT_EQ(engine.OwnSiteCount(), 0u);
}

TEST(ShieldReadTest, SplitKeepsEmptyFields) {
  Engine::Fields fields = Engine::Split("N\t\t0\t\t");
  EXPECT_EQ(fields.count, 5u);
  EXPECT_EQ(fields[0], "N");
  EXPECT_EQ(fields[1], "");
  EXPECT_EQ(fields[4], "");
  EXPECT_EQ(Engine::Split("").count, 1u);
  EXPECT_EQ(Engine::Split("a\tb\tc\td\te\tf\tg\th\ti").count, 9u);
}

TEST(ShieldReadTest, NetworkRuleKinds) {
  Engine engine = BuildEngine(
      "N\tallow\t0\t0\t\t/a/\n"
      "N\tblock\t0\t0\t\t/b/\n"
      "N\tBLOCK\t0\t0\t\t/c/\n"
      "N\t\t0\t0\t\t/d/\n"
      "N\timportant\t0\t0\t\t/e/\n"
      "N\tImportant\t0\t0\t\t/f/\n");
  EXPECT_EQ(engine.allow().rules.size(), 1u);
  EXPECT_EQ(engine.block().rules.size(), 4u);
  EXPECT_EQ(engine.important().rules.size(), 1u);
  EXPECT_EQ(engine.PatternOf(engine.important().rules[0]), "/e/");
  EXPECT_EQ(engine.RuleCount(), 6u);
}

TEST(ShieldReadTest, NumberFields) {
  struct Case {
    std::string types, flags;
    uint16_t want_types;
    uint8_t want_flags;
  } cases[] = {
      {"", "", 0, 0},
      {"513", "12", 513, 12},
      {"65537", "256", 1, 0},
      {"70000", "300", 70000 % 65536, 300 % 256},
      // Non-digits are not refused: each byte still goes through value * 10 + (byte - '0').
      {"1a", "x", static_cast<uint16_t>(10 + ('a' - '0')), static_cast<uint8_t>('x' - '0')},
      {" 1", "-", static_cast<uint16_t>((' ' - '0') * 10 + 1), static_cast<uint8_t>('-' - '0')},
  };
  for (const Case& c : cases) {
    Engine engine = BuildEngine("N\t\t" + c.types + "\t" + c.flags + "\t\tx\n");
    ASSERT_EQ(engine.block().rules.size(), 1u);
    EXPECT_EQ(engine.block().rules[0].types, c.want_types) << c.types;
    EXPECT_EQ(engine.block().rules[0].flags, c.want_flags) << c.flags;
  }
}

TEST(ShieldReadTest, PatternsAreLoweredUnlessMatchCase) {
  Engine engine = BuildEngine(
      "N\t\t0\t0\t\t/AdS/\n"
      "N\t\t0\t8\t\t/AdS/\n"
      "U\t0\t\t/GenericOFF\n"
      "U\t8\t\t/GenericOFF\n");
  EXPECT_EQ(engine.PatternOf(engine.block().rules[0]), "/ads/");
  EXPECT_EQ(engine.PatternOf(engine.block().rules[1]), "/AdS/");
  EXPECT_EQ(engine.PatternOf(engine.generic_hide_exceptions()[0]), "/genericoff");
  EXPECT_EQ(engine.PatternOf(engine.generic_hide_exceptions()[1]), "/GenericOFF");
  EXPECT_EQ(engine.generic_hide_exceptions()[1].types, 0);
  EXPECT_EQ(engine.generic_hide_exceptions()[1].flags, 8);
}

TEST(ShieldReadTest, DomainLists) {
  Engine engine = BuildEngine(
      "N\t\t0\t0\t~a.com,b.com\t/x/\n"
      "N\t\t0\t0\ta.com,,b.com,\t/x/\n"
      "N\t\t0\t0\t,,\t/x/\n"
      "N\t\t0\t0\t\t/x/\n"
      "S\t~a.com,b.com\t.ad\n"
      "S\t\t.ad\n"
      "U\t0\t~c.org\t/x/\n");
  const auto& rules = engine.block().rules;
  const auto& lists = engine.domain_lists();
  using List = std::vector<std::string>;

  EXPECT_EQ(rules[0].negated, 1);
  EXPECT_EQ(lists[rules[0].domains], (List{"a.com", "b.com"}));
  // The same domains again make a list of their own.
  EXPECT_EQ(rules[1].negated, 0);
  EXPECT_NE(rules[1].domains, rules[0].domains);
  EXPECT_EQ(lists[rules[1].domains], (List{"a.com", "b.com"}));
  // Only commas: an empty list, but with an index of its own.
  EXPECT_NE(rules[2].domains, 0u);
  EXPECT_TRUE(lists[rules[2].domains].empty());
  EXPECT_EQ(rules[3].domains, 0u);
  EXPECT_TRUE(lists[0].empty());

  // Site-exempt lists know no negation: the '~' stays part of the domain.
  ASSERT_EQ(engine.site_exempt().size(), 2u);
  EXPECT_EQ(lists[engine.site_exempt()[0].first], (List{"~a.com", "b.com"}));
  EXPECT_EQ(engine.site_exempt()[0].second, ".ad{display:none!important}\n");
  EXPECT_EQ(engine.site_exempt()[1].first, 0u);

  EXPECT_EQ(engine.generic_hide_exceptions()[0].negated, 1);
  EXPECT_EQ(lists[engine.generic_hide_exceptions()[0].domains], (List{"c.org"}));
}

TEST(ShieldReadTest, HidingRecords) {
  Engine engine = BuildEngine(
      "G\t.ad-box\n"
      "G\t#Top_Banner\n"
      "G\t.1ad\n"
      "G\tdiv.ad\n"
      "G\t.ad > img\n"
      "G\t.\n"
      "G\t\n"
      "G\t.a\n"
      "H\texample.com\t.one\n"
      "H\tshop.example.com\t#two\n"
      "H\texample.com\tdiv.three\n");
  EXPECT_EQ(engine.simple_selectors(), ".ad-box #Top_Banner .a");
  EXPECT_EQ(engine.generic_css(),
            ".1ad{display:none!important}\n"
            "div.ad{display:none!important}\n"
            ".ad > img{display:none!important}\n"
            ".{display:none!important}\n"
            "{display:none!important}\n");
  EXPECT_EQ(engine.host_css().at("example.com"),
            ".one{display:none!important}\ndiv.three{display:none!important}\n");
  EXPECT_EQ(engine.OwnSiteCount(), 2u);
  EXPECT_EQ(engine.GenericBytes(), engine.generic_css().size() + engine.simple_selectors().size());
}

TEST(ShieldIndexTest, UsableTokens) {
  struct Case {
    std::string pattern;
    uint8_t flags;
    std::vector<std::string> tokens;
  } cases[] = {
      {"/banner/*", 0, {"banner"}},
      {"banner*", 0, {}},
      {"ab", 0, {}},
      {"ab", 0x02, {}},      // starts bounded, but ends the pattern unanchored
      {"ab", 0x06, {"ab"}},  // start and end anchor
      {"example.com\x02", 0x01, {"example", "com"}},
      {"*ads/x", 0, {}},  // "ads" follows a star, "x" is one byte
      {"a/Tracker/b", 0x08, {"tracker"}},
      {"foo^bar", 0, {}},  // both runs touch the ends
      {"\x01pixel\x02", 0, {"pixel"}},
      {"/ad\x02/banner/", 0, {"ad"}},  // the match ends before "banner"
      {"\x03/banner/", 0, {}},
      {"x/\xc3\xa9t\xc3\xa9/y", 0, {}},  // bytes above 0x7f end runs
  };
  for (const Case& c : cases) {
    Engine engine = BuildEngine("N\t\t0\t" + std::to_string(c.flags) + "\t\t" + c.pattern + "\n");
    std::vector<uint32_t> got;
    engine.Tokens(engine.block().rules[0], [&](uint32_t hash) { got.push_back(hash); });
    std::vector<uint32_t> want;
    for (const std::string& token : c.tokens) want.push_back(TokenHash(token));
    EXPECT_EQ(got, want) << c.pattern;
  }
}

TEST(ShieldIndexTest, EachRuleIsFiledOnce) {
  Engine engine = BuildEngine(
      "N\t\t0\t0\t\tab\n"             // 0: tokenless
      "N\t\t0\t0\tx.com,y.com\tab\n"  // 1: under its domains
      "N\t\t0\t0\t~x.com\tab\n"       // 2: negated list: tokenless
      "N\t\t0\t0\t\t/banner/*\n"      // 3: bucket banner
      "N\t\t0\t0\t,\tcd\n");          // 4: empty plain list: filed nowhere, never matches
  const Engine::Table& block = engine.block();
  EXPECT_EQ(block.tokenless, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(block.by_domain.at("x.com"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(block.by_domain.at("y.com"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(block.by_domain.size(), 2u);
  EXPECT_EQ(InBucket(block, "banner"), (std::vector<uint32_t>{3}));
  EXPECT_EQ(block.bucket_rules.size(), 1u);
  EXPECT_EQ(engine.TokenlessCount(), 2u);
}

TEST(ShieldIndexTest, RarestTokenAcrossTables) {
  // "ads" occurs in three rules across the tables, "alpha" and "beta" once each: the
  // first rule goes under "alpha" (the earlier of two rarest), the last under "ads"
  // only because it has no other token.
  Engine engine = BuildEngine(
      "N\t\t0\t0\t\t/ads/alpha/beta/\n"
      "N\tallow\t0\t0\t\t/ads/gamma/gamma/\n"
      "N\timportant\t0\t0\t\t/ads/\n"
      "N\t\t0\t0\t\t/ads/x\n");
  EXPECT_EQ(InBucket(engine.block(), "alpha"), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(InBucket(engine.block(), "beta").empty());
  // "gamma" counts twice in its own pattern, so "ads" (three) still loses to it.
  EXPECT_EQ(InBucket(engine.allow(), "gamma"), (std::vector<uint32_t>{0}));
  EXPECT_EQ(InBucket(engine.important(), "ads"), (std::vector<uint32_t>{0}));
  EXPECT_EQ(InBucket(engine.block(), "ads"), (std::vector<uint32_t>{1}));
}

TEST(ShieldIndexTest, BucketsListRulesInFileOrder) {
  std::string records;
  for (int i = 0; i < 5; ++i) records += "N\t\t0\t0\t\t/track/\n";
  Engine engine = BuildEngine(records);
  EXPECT_EQ(InBucket(engine.block(), "track"), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  const auto& offsets = engine.block().bucket_offsets;
  EXPECT_EQ(offsets.size(), Engine::kBuckets + 1);
  EXPECT_EQ(offsets.front(), 0u);
  EXPECT_EQ(offsets.back(), 5u);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
}

class ShieldLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/shield-load-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::remove((dir_ + "/rules").c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& bytes) {
    std::string path = dir_ + "/rules";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(ShieldLoadTest, LoadsFromDisk) {
  Engine engine;
  ASSERT_TRUE(engine.Load(Write(kMagic + "N\t\t0\t0\t\t/ads/\nG\t.x\n")));
  EXPECT_EQ(engine.RuleCount(), 1u);
  EXPECT_EQ(engine.simple_selectors(), ".x");
}

TEST_F(ShieldLoadTest, RefusesWhatIsNoRuleFile) {
  Engine engine;
  EXPECT_FALSE(engine.Load(dir_ + "/missing"));
  EXPECT_FALSE(engine.Load(dir_));  // a folder
  // A FIFO without a writer is refused at once instead of holding the loading thread.
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(engine.Load(fifo));
  std::remove(fifo.c_str());
  EXPECT_FALSE(
      engine.Load(Write("\x7f"
                        "ELF\x02\x01\x01\0\0\0\0garbage"s)));
  EXPECT_FALSE(engine.Load(Write("DIZOVEREZ")));  // truncated inside the magic line

  // Larger than any rule file may be: refused before anything is read.
  std::string path = Write(kMagic);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(Engine::kMaxFileBytes) + 1), 0);
  EXPECT_FALSE(engine.Load(path));
  EXPECT_EQ(engine.RuleCount(), 0u);
}

}  // namespace
}  // namespace shield
