// shield::Engine: one rule file of the content blocker, read and indexed once, then only
// read, by the IO thread for every request and by the main thread for element hiding.
//
// The rule file starts with the line "DIZOVEREZ1" and holds tab-separated records:
//   G selector                                 hide on every site
//   H host selector                            hide on that host and its subdomains
//   S domains selector                         hide everywhere except those domains
//   N kind types flags domains pattern         network rule (block, allow, important)
//   U flags domains pattern                    generic hiding off where it matches
// Network rules are filed in three tables, each with a token index: a rule sits in the
// bucket of its rarest usable token, so a request only looks at the buckets of the
// alphanumeric runs of its own URL. Matching lives in match.cc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/shield/bytes.h"
#include "engine/shield/request.h"

namespace shield {

// Hash and equality that let string-keyed maps be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

class Engine {
 public:
  // One network rule or generic-hide exception; its pattern lies in the string pool.
  struct Rule {
    uint32_t pattern_offset = 0;
    uint32_t pattern_length = 0;
    uint32_t domains = 0;  // index into the domain list table; 0 for no list
    uint16_t types = 0;    // TypeBit mask; 0 for every kind
    uint8_t flags = 0;     // RuleFlag bits
    uint8_t negated = 0;   // 1 when the domain list names where the rule does not apply
  };

  // The rules of one kind with their token index. A rule's id is its position.
  struct Table {
    std::vector<Rule> rules;
    std::vector<uint32_t> bucket_offsets;  // kBuckets + 1 running sums; none without rules
    std::vector<uint32_t> bucket_rules;    // rule ids grouped by bucket, ascending
    // The full hash of each bucket entry's token, beside bucket_rules: a URL token only
    // tries the rules of its own token, not those whose tokens share its bucket.
    std::vector<uint32_t> bucket_hashes;
    // One bit per token hash slot, set for every hash that files a rule: most URL tokens
    // file none, and this small bitmap answers that without touching the buckets.
    std::vector<uint64_t> token_filter;
    uint32_t filter_shift = 32;
    bool MayHold(uint32_t hash) const {
      uint32_t bit = (hash * 0x9E3779B1u) >> filter_shift;
      return (token_filter[bit >> 6] >> (bit & 63)) & 1;
    }
    std::vector<uint32_t> tokenless;             // rules without token or domain to file under
    StringMap<std::vector<uint32_t>> by_domain;  // tokenless rules with a plain domain list
  };

  // The host of a lowered URL as byte indexes; both 0 when there is no "://".
  struct Address {
    Address() = default;
    explicit Address(std::string_view lowered_url);
    size_t host_start = 0;
    size_t host_end = 0;
  };

  // The working view of one question: the request, its lowered URL, the host span in
  // it and the distinct token hashes of the URL.
  struct Look {
    const Request* request = nullptr;
    std::string_view lowered;
    Address host;
    const uint32_t* tokens = nullptr;
    size_t token_count = 0;
    // Whether the request's host and the page's host share a site: kUnknown until the
    // first rule with a party option asks, then kept for the rest of the question. The
    // public suffix lookups behind it cost more than most rules' whole check, and a
    // request meets many such rules. A look belongs to one question on one thread.
    enum class Party : uint8_t { kUnknown, kSame, kCross };
    mutable Party party = Party::kUnknown;
  };

  static constexpr uint32_t kBucketBits = 18;
  static constexpr uint32_t kBuckets = 1u << kBucketBits;
  static constexpr uint32_t kBucketMask = kBuckets - 1;
  // Longest URL that Blocks examines.
  static constexpr size_t kMaxUrl = 8192;
  // URLs up to this length are lowered on the stack.
  static constexpr size_t kStackUrl = 1024;
  // Largest rule file that Load accepts; pattern offsets are 32-bit.
  static constexpr size_t kMaxFileBytes = size_t{512} << 20;

  // The CSS that the reader writes after every hiding selector.
  static constexpr std::string_view kHideSuffix = "{display:none!important}\n";

  Engine();

  // Reads the rule file at path and builds the index; false (with a line on standard
  // error) when the file cannot be read, is too large or is not a rule file. On
  // failure the engine is left as it was.
  bool Load(const std::string& path);
  // Parses a whole rule file; false for a bad magic line. Records that do not fit are
  // skipped. Either the whole file is taken in, or the engine is left as it was.
  bool Read(std::string_view bytes);

  // Whether the request is blocked. Sets *excepted when a block rule matched and an
  // allow rule spared the request.
  bool Blocks(const Request& request, bool* excepted) const;
  // Whether a generic-hide exception turns generic element hiding off for the page.
  bool GenericOff(std::string_view page_url, std::string_view page_host) const;
  // The hiding CSS that applies to the host: its own and its parents', most specific
  // first, then every site-exempt rule that does not exempt it.
  std::string Own(std::string_view host) const;

  // The steps of matching, public so that tests can check them one at a time.
  bool Find(const Table& table, const Look& look) const;
  bool Conditions(const Rule& rule, const Look& look) const;
  // Whether the rule's pattern matches the URL at a start its anchors allow. Starts are
  // searched so that one match costs time linear in the URL for a given pattern.
  bool Pattern(const Rule& rule, const Look& look) const;
  // A walk of the pattern over the text from start, with single-star backtracking.
  static bool Walk(std::string_view pattern, std::string_view text, size_t start,
                   bool end_anchored);

  // Status views.
  size_t RuleCount() const;
  size_t TokenlessCount() const;
  size_t OwnSiteCount() const { return host_css_.size(); }
  size_t GenericBytes() const { return generic_css_.size() + simple_selectors_.size(); }

  // Read-only views for matching and element hiding.
  const std::string& pool() const { return pool_; }
  const Table& block() const { return block_; }
  const Table& allow() const { return allow_; }
  const Table& important() const { return important_; }
  const std::vector<Rule>& generic_hide_exceptions() const { return generic_hide_exceptions_; }
  const std::vector<std::vector<std::string>>& domain_lists() const { return domain_lists_; }
  const StringMap<std::string>& host_css() const { return host_css_; }
  const std::vector<std::pair<uint32_t, std::string>>& site_exempt() const { return site_exempt_; }
  const std::string& generic_css() const { return generic_css_; }
  const std::string& simple_selectors() const { return simple_selectors_; }
  std::string_view PatternOf(const Rule& rule) const {
    return std::string_view(pool_).substr(rule.pattern_offset, rule.pattern_length);
  }

  // The TAB-separated fields of one record. Only the first seven are kept: no record
  // kind has more than six, and a longer record is ignored whatever it holds.
  struct Fields {
    std::array<std::string_view, 7> items;
    size_t count = 0;
    std::string_view operator[](size_t i) const { return items[i]; }
  };
  static Fields Split(std::string_view record);
  // Calls visit(hash) for every usable token of the rule's pattern, left to right.
  template <typename Visit>
  void Tokens(const Rule& rule, Visit&& visit) const;

 private:
  class TokenCounts;
  // The usable token hashes of every rule of the three tables in order; ends[i] is
  // where rule i's hashes end.
  struct RuleTokens {
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> ends;
  };

  void ReadRecords(std::string_view bytes);
  void Line(std::string_view record);
  Rule Make(std::string_view pattern, uint16_t types, uint8_t flags, std::string_view domains);
  void simple_or_rule(std::string_view selector);
  uint32_t Domains(std::string_view field);
  void Index();
  void IndexTable(Table& table, const TokenCounts& counts, const RuleTokens& tokens,
                  size_t first_rule);
  bool InDomainList(uint32_t list, std::string_view host) const;
  // Conditions in two halves: the request's kind, frame and page domain; and its party,
  // which may need the public suffix list.
  bool ScopeFits(const Rule& rule, const Look& look) const;
  bool PartyFits(const Rule& rule, const Look& look) const;
  // Conditions and Pattern together, the party last: few requests that meet a rule
  // with a party option also match its pattern, so most never look up a site.
  bool Passes(const Rule& rule, const Look& look) const;
  bool SameSite(const Look& look) const;
  bool Decide(const Look& look, bool* excepted) const;

  std::string pool_;
  Table block_;
  Table allow_;
  Table important_;
  std::vector<Rule> generic_hide_exceptions_;
  std::vector<std::vector<std::string>> domain_lists_;
  StringMap<std::string> host_css_;
  std::vector<std::pair<uint32_t, std::string>> site_exempt_;
  std::string generic_css_;
  std::string simple_selectors_;
};

template <typename Visit>
void Engine::Tokens(const Rule& rule, Visit&& visit) const {
  std::string_view pattern = PatternOf(rule);
  const bool start_bounded = rule.flags & (kHostAnchor | kStartAnchor);
  const bool end_bounded = rule.flags & kEndAnchor;
  // A match ends at the first end byte (0x02 or 0x03), so runs after it need not occur
  // in a matching URL and cannot be used.
  size_t limit = 0;
  while (limit < pattern.size() && pattern[limit] != '\x02' && pattern[limit] != '\x03') ++limit;
  size_t i = 0;
  while (i < limit) {
    if (!IsAsciiAlnum(static_cast<unsigned char>(pattern[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < limit && IsAsciiAlnum(static_cast<unsigned char>(pattern[i]))) ++i;
    if (i - start < 2) continue;
    bool left_ok = start == 0 ? start_bounded : pattern[start - 1] != '*';
    bool right_ok = i == pattern.size() ? end_bounded : pattern[i] != '*';
    if (left_ok && right_ok) visit(TokenHash(pattern.substr(start, i - start)));
  }
}

}  // namespace shield
