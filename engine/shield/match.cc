// Deciding requests against an engine: the three tables in the order important, block,
// allow; the token walk over the URL; rule conditions; and the pattern language.
//
// Pattern bytes: '*' any run, '^' one separator byte, 0x01 one '/' or ':', 0x02 ends
// the match before a separator or at the end, 0x03 ends it at the end or before one
// last separator byte; every other byte stands for itself.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/shield/engine.h"
#include "engine/shield/site.h"

namespace shield {
namespace {

constexpr char kAnySlashOrColon = '\x01';
constexpr char kEndsBeforeSeparator = '\x02';
constexpr char kEndsAtLastSeparator = '\x03';

bool IsSpecial(char p) {
  // Every special byte is '*', '^' or below 0x04; one compare rules most bytes out.
  return (static_cast<unsigned char>(p) <= 0x03 && p != '\0') || p == '*' || p == '^';
}

// Whether a pattern byte that consumes one text byte accepts this one.
bool Fits(char p, char c) {
  if (p == '^') return IsSeparator(static_cast<unsigned char>(c));
  if (p == kAnySlashOrColon) return c == '/' || c == ':';
  return p == c;
}

// Whether a terminator (0x02 or 0x03) ends the match successfully at text position t.
bool EndsHere(char p, std::string_view text, size_t t) {
  if (t == text.size()) return true;
  if (!IsSeparator(static_cast<unsigned char>(text[t]))) return false;
  return p == kEndsBeforeSeparator || t + 1 == text.size();
}

// The leading bytes of the pattern that stand for themselves.
size_t LiteralPrefix(std::string_view pattern) {
  size_t length = 0;
  while (length < pattern.size() && !IsSpecial(pattern[length])) ++length;
  return length;
}

// Where the pattern's first '*' lies when it comes before any end byte; npos when the
// pattern has no such star. The bytes before it are the pattern's fixed-width head.
size_t StarBeforeEnd(std::string_view pattern, size_t from) {
  for (size_t i = from; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return i;
    if (p == kEndsBeforeSeparator || p == kEndsAtLastSeparator) break;
  }
  return std::string_view::npos;
}

// Whether the fixed-width head of the pattern fits the text at position at.
bool HeadFits(std::string_view pattern, size_t head, std::string_view text, size_t at) {
  if (text.size() - at < head) return false;
  for (size_t i = 0; i < head; ++i) {
    if (!Fits(pattern[i], text[at + i])) return false;
  }
  return true;
}

// Walks the pattern from each start position that next_start yields, in order, until
// one succeeds. A pattern with a '*' before any end byte needs one walk only: from the
// first start where its head fits. Were that walk to fail, every later start would fail
// too, since its star could only begin later. This keeps one match linear in the URL
// for a given rule, however many start positions the URL offers.
template <typename NextStart>
bool WalkFromStarts(std::string_view pattern, size_t literal, std::string_view text,
                    bool end_anchored, NextStart next_start) {
  size_t start;
  if (!next_start(&start)) return false;
  const size_t star = StarBeforeEnd(pattern, literal);
  do {
    if (star != std::string_view::npos) {
      if (HeadFits(pattern, star, text, start)) {
        return Engine::Walk(pattern, text, start, end_anchored);
      }
    } else if (Engine::Walk(pattern, text, start, end_anchored)) {
      return true;
    }
  } while (next_start(&start));
  return false;
}

bool IsDomainOrSubdomain(std::string_view host, std::string_view domain) {
  if (host.size() == domain.size()) return host == domain;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Calls visit(text) for the host and each parent after one of its dots, down to the last
// label; stops at a dot that ends the host.
template <typename Visit>
void ForHostAndParents(std::string_view host, Visit visit) {
  while (!host.empty()) {
    visit(host);
    size_t dot = host.find('.');
    if (dot == std::string_view::npos || dot + 1 == host.size()) return;
    host.remove_prefix(dot + 1);
  }
}

// The lowered URL and the distinct hashes of its tokens, on the stack for common URLs.
class LoweredUrl {
 public:
  explicit LoweredUrl(std::string_view url) {
    char* out = stack_text_;
    if (url.size() > Engine::kStackUrl) {
      heap_text_.resize(url.size());
      out = heap_text_.data();
    }
    // A token takes at least 2 bytes plus a byte between tokens.
    const size_t most_tokens = url.size() / 3 + 1;
    uint32_t* tokens = stack_tokens_;
    if (most_tokens > kStackTokens) {
      heap_tokens_.resize(most_tokens);
      tokens = heap_tokens_.data();
    }

    size_t run = 0;
    uint32_t hash = kFnvOffsetBasis;
    for (size_t i = 0; i < url.size(); ++i) {
      unsigned char c = LowerAscii(static_cast<unsigned char>(url[i]));
      out[i] = static_cast<char>(c);
      if (IsAsciiAlnum(c)) {
        hash = (hash ^ c) * kFnvPrime;
        ++run;
        continue;
      }
      if (run >= 2) tokens[count_++] = hash;
      run = 0;
      hash = kFnvOffsetBasis;
    }
    if (run >= 2) tokens[count_++] = hash;
    text_ = std::string_view(out, url.size());
    tokens_ = tokens;
    Deduplicate();
  }

  std::string_view text() const { return text_; }
  const uint32_t* tokens() const { return tokens_; }
  size_t token_count() const { return count_; }

 private:
  static constexpr size_t kStackTokens = Engine::kStackUrl / 3 + 1;

  // Each token is looked up once per table, however often it recurs. Remembering only
  // the first few would let a URL that cycles through many tokens search the same
  // buckets again and again, at a cost quadratic in its length.
  void Deduplicate() {
    if (count_ > 32) {
      std::sort(tokens_, tokens_ + count_);
      count_ = static_cast<size_t>(std::unique(tokens_, tokens_ + count_) - tokens_);
      return;
    }
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      if (std::find(tokens_, tokens_ + kept, tokens_[i]) == tokens_ + kept) {
        tokens_[kept++] = tokens_[i];
      }
    }
    count_ = kept;
  }

  char stack_text_[Engine::kStackUrl];
  uint32_t stack_tokens_[kStackTokens];
  std::string heap_text_;
  std::vector<uint32_t> heap_tokens_;
  std::string_view text_;
  uint32_t* tokens_ = nullptr;
  size_t count_ = 0;
};

}  // namespace

Engine::Address::Address(std::string_view lowered_url) {
  size_t scheme_end = lowered_url.find("://");
  if (scheme_end == std::string_view::npos) return;
  size_t authority_start = scheme_end + 3;
  size_t authority_end = lowered_url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = lowered_url.size();
  std::string_view authority = lowered_url.substr(authority_start, authority_end - authority_start);
  size_t at = authority.rfind('@');
  host_start = at == std::string_view::npos ? authority_start : authority_start + at + 1;
  // An IPv6 literal keeps its brackets, as ShieldHost gives it; its colons are not a port.
  // One without its closing bracket is no host at all, as for ShieldHost.
  size_t after_host = host_start;
  if (host_start < authority_end && lowered_url[host_start] == '[') {
    size_t close = lowered_url.find(']', host_start);
    if (close >= authority_end) {
      host_end = host_start;
      return;
    }
    after_host = close + 1;
  }
  size_t colon = lowered_url.find(':', after_host);
  host_end = colon < authority_end ? colon : authority_end;
}

bool Engine::Blocks(const Request& request, bool* excepted) const {
  if (request.url.empty() || request.url.size() > kMaxUrl) return false;
  LoweredUrl lowered(request.url);
  Look look;
  look.request = &request;
  look.lowered = lowered.text();
  look.host = Address(look.lowered);
  look.tokens = lowered.tokens();
  look.token_count = lowered.token_count();
  return Decide(look, excepted);
}

bool Engine::Decide(const Look& look, bool* excepted) const {
  if (Find(important_, look)) return true;
  if (!Find(block_, look)) return false;
  if (Find(allow_, look)) {
    if (excepted) *excepted = true;
    return false;
  }
  return true;
}

bool Engine::Find(const Table& table, const Look& look) const {
  if (table.rules.empty()) return false;
  auto passes = [&](uint32_t id) { return Passes(table.rules[id], look); };
  for (uint32_t id : table.tokenless) {
    if (passes(id)) return true;
  }
  std::string_view page_host = look.request->page_host;
  if (!table.by_domain.empty() && !page_host.empty()) {
    bool found = false;
    ForHostAndParents(page_host, [&](std::string_view key) {
      if (found) return;
      auto entry = table.by_domain.find(key);
      if (entry == table.by_domain.end()) return;
      for (uint32_t id : entry->second) {
        if (passes(id)) {
          found = true;
          return;
        }
      }
    });
    if (found) return true;
  }
  const uint32_t* offsets = table.bucket_offsets.data();
  for (size_t i = 0; i < look.token_count; ++i) {
    const uint32_t hash = look.tokens[i];
    if (!table.MayHold(hash)) continue;
    const uint32_t bucket = hash & kBucketMask;
    for (uint32_t at = offsets[bucket]; at < offsets[bucket + 1]; ++at) {
      if (table.bucket_hashes[at] == hash && passes(table.bucket_rules[at])) return true;
    }
  }
  return false;
}

bool Engine::Conditions(const Rule& rule, const Look& look) const {
  return ScopeFits(rule, look) && PartyFits(rule, look);
}

bool Engine::Passes(const Rule& rule, const Look& look) const {
  return ScopeFits(rule, look) && Pattern(rule, look) && PartyFits(rule, look);
}

bool Engine::ScopeFits(const Rule& rule, const Look& look) const {
  const Request& request = *look.request;
  if (rule.types != 0 && (rule.types & request.types) == 0) return false;
  if (rule.flags & (kMainFrameOnly | kSubFrameOnly)) {
    if ((request.types & kDocument) == 0) return false;
    if ((rule.flags & kMainFrameOnly) && request.main_frame != 1) return false;
    if ((rule.flags & kSubFrameOnly) && request.main_frame != 0) return false;
  }
  if (rule.domains != 0) {
    bool listed = InDomainList(rule.domains, request.page_host);
    if (listed == (rule.negated != 0)) return false;
  }
  return true;
}

bool Engine::PartyFits(const Rule& rule, const Look& look) const {
  if ((rule.flags & (kSameSite | kCrossSite)) == 0) return true;
  bool same = SameSite(look);
  if ((rule.flags & kSameSite) && !same) return false;
  if ((rule.flags & kCrossSite) && same) return false;
  return true;
}

bool Engine::SameSite(const Look& look) const {
  if (look.party == Look::Party::kUnknown) {
    std::string_view request_host =
        look.lowered.substr(look.host.host_start, look.host.host_end - look.host.host_start);
    std::string_view page_host = look.request->page_host;
    // A site depends on its host alone: equal hosts share one without a lookup.
    bool same = request_host == page_host || Site(request_host) == Site(page_host);
    look.party = same ? Look::Party::kSame : Look::Party::kCross;
  }
  return look.party == Look::Party::kSame;
}

bool Engine::InDomainList(uint32_t list, std::string_view host) const {
  for (const std::string& domain : domain_lists_[list]) {
    if (IsDomainOrSubdomain(host, domain)) return true;
  }
  return false;
}

bool Engine::Pattern(const Rule& rule, const Look& look) const {
  std::string_view text = (rule.flags & kMatchCase) ? look.request->url : look.lowered;
  std::string_view pattern = PatternOf(rule);
  const bool end_anchored = rule.flags & kEndAnchor;

  if (rule.flags & kHostAnchor) {
    const size_t host_start = look.host.host_start;
    const size_t host_end = look.host.host_end;
    if (host_start == host_end) return false;
    // The host start, then just after each dot inside the host.
    size_t next = host_start;
    bool first = true;
    return WalkFromStarts(pattern, 0, text, end_anchored, [&](size_t* start) {
      if (first) {
        first = false;
        *start = host_start;
        return true;
      }
      while (next < host_end && text[next] != '.') ++next;
      if (next >= host_end) return false;
      *start = ++next;
      return true;
    });
  }
  if (rule.flags & kStartAnchor) return Walk(pattern, text, 0, end_anchored);
  if (pattern.empty()) return true;

  const size_t literal = LiteralPrefix(pattern);
  if (literal == 0) {
    size_t next = 0;
    return WalkFromStarts(pattern, literal, text, end_anchored, [&](size_t* start) {
      if (next > text.size()) return false;
      *start = next++;
      return true;
    });
  }
  // Start only where the pattern's leading literal bytes occur in the text.
  const std::string_view leading = pattern.substr(0, literal);
  size_t from = 0;
  return WalkFromStarts(pattern, literal, text, end_anchored, [&](size_t* start) {
    size_t found = text.find(leading, from);
    if (found == std::string_view::npos) return false;
    *start = found;
    from = found + 1;
    return true;
  });
}

bool Engine::Walk(std::string_view pattern, std::string_view text, size_t start,
                  bool end_anchored) {
  constexpr size_t kNoStar = std::string_view::npos;
  const size_t n = text.size();
  size_t p = 0;
  size_t t = start;
  size_t star_p = kNoStar;  // pattern position just after the remembered star
  size_t star_t = 0;        // text position where the star's run ends so far

  while (true) {
    if (p == pattern.size()) {
      if (!end_anchored || t == n) return true;
    } else {
      char c = pattern[p];
      if (c == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (c == kEndsBeforeSeparator || c == kEndsAtLastSeparator) {
        if (EndsHere(c, text, t)) return true;
      } else if (t < n && Fits(c, text[t])) {
        ++p;
        ++t;
        continue;
      }
    }
    // Backtrack: the remembered star takes one more byte.
    if (star_p == kNoStar) return false;
    if (star_p == pattern.size()) return true;
    if (star_t >= n) return false;
    ++star_t;
    char after_star = pattern[star_p];
    if (!IsSpecial(after_star)) {
      // A literal must come next: skip straight to its next occurrence.
      const void* hit = std::memchr(text.data() + star_t, after_star, n - star_t);
      if (!hit) return false;
      star_t = static_cast<const char*>(hit) - text.data();
    }
    p = star_p;
    t = star_t;
  }
}

bool Engine::GenericOff(std::string_view page_url, std::string_view page_host) const {
  if (generic_hide_exceptions_.empty()) return false;
  Request request{page_url, page_host, kDocument, 1};
  LoweredUrl lowered(page_url);
  Look look;
  look.request = &request;
  look.lowered = lowered.text();
  look.host = Address(look.lowered);
  for (const Rule& rule : generic_hide_exceptions_) {
    if (Passes(rule, look)) return true;
  }
  return false;
}

std::string Engine::Own(std::string_view host) const {
  std::string css;
  ForHostAndParents(host, [&](std::string_view key) {
    auto entry = host_css_.find(key);
    if (entry != host_css_.end()) css += entry->second;
  });
  for (const auto& [list, rule_css] : site_exempt_) {
    if (list != 0 && InDomainList(list, host)) continue;
    css += rule_css;
  }
  return css;
}

}  // namespace shield
