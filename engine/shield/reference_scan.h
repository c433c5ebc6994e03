// A plain reference for tests and fuzzing: decides a request by scanning every rule of
// every table in order with a naive recursive pattern matcher, no index and no bounds.
// Exponential in the number of stars, so only for short patterns and URLs.
#pragma once

#include <string>
#include <string_view>

#include "engine/shield/engine.h"

namespace shield::reference {

// Decides whether the pattern from p on matches the text from t on, consuming one byte of each per
// call. An exhausted pattern matches at once, unless end_anchored also demands that the text is
// used up.
inline bool Matches(std::string_view pattern, size_t p, std::string_view text, size_t t,
                    bool end_anchored) {
  const size_t n = text.size();
  if (p == pattern.size()) return !end_anchored || t == n;
  char c = pattern[p];
  auto separator = [&](size_t at) { return IsSeparator(static_cast<unsigned char>(text[at])); };
  switch (c) {
    case '*':
      // The star tries each split, from taking nothing (k == t) to taking the whole rest (k == n);
      // this branching is what makes the scan exponential.
      for (size_t k = t; k <= n; ++k) {
        if (Matches(pattern, p + 1, text, k, end_anchored)) return true;
      }
      return false;
    case '\x02':
      // Ends the match here, at the end of the text or before a separator, without looking at
      // later pattern bytes or end_anchored.
      return t == n || separator(t);
    case '\x03':
      // Allows at most one trailing separator: with t at the slash, "a/" matches but "a/b" does
      // not.
      return t == n || (t + 1 == n && separator(t));
    default:
      break;
  }
  // Everything below needs a byte to consume, so '^' does not match the end of the text.
  if (t == n) return false;
  bool fits = c == '^'      ? separator(t)
              : c == '\x01' ? (text[t] == '/' || text[t] == ':')
                            : c == text[t];
  return fits && Matches(pattern, p + 1, text, t + 1, end_anchored);
}

inline bool PatternMatches(const Engine& engine, const Engine::Rule& rule,
                           const Engine::Look& look) {
  // Lowering changes bytes one for one, so the host offsets taken from the lowered URL are valid
  // in either text.
  std::string_view text = (rule.flags & kMatchCase) ? look.request->url : look.lowered;
  std::string_view pattern = engine.PatternOf(rule);
  bool end = rule.flags & kEndAnchor;
  if (rule.flags & kHostAnchor) {
    if (look.host.host_start == look.host.host_end) return false;
    if (Matches(pattern, 0, text, look.host.host_start, end)) return true;
    // For the host "a.b.com" the tries start at "a", "b" and "com"; dots after host_end are not
    // considered.
    for (size_t i = look.host.host_start; i < look.host.host_end; ++i) {
      if (text[i] == '.' && Matches(pattern, 0, text, i + 1, end)) return true;
    }
    return false;
  }
  if (rule.flags & kStartAnchor) return Matches(pattern, 0, text, 0, end);
  // The empty tail at text.size() is tried too, which an empty pattern with an end anchor needs.
  for (size_t start = 0; start <= text.size(); ++start) {
    if (Matches(pattern, 0, text, start, end)) return true;
  }
  return false;
}

inline bool AnyRule(const Engine& engine, const Engine::Table& table, const Engine::Look& look) {
  for (const Engine::Rule& rule : table.rules) {
    if (engine.Conditions(rule, look) && PatternMatches(engine, rule, look)) return true;
  }
  return false;
}

struct Decision {
  bool blocked = false;
  bool excepted = false;
  bool operator==(const Decision&) const = default;
};

// Important rules win outright, so allow rules cannot undo them. Allow rules are consulted only
// after a block rule matched, hence excepted means that the request would otherwise have been
// blocked.
inline Decision Decide(const Engine& engine, const Request& request) {
  if (request.url.empty() || request.url.size() > Engine::kMaxUrl) return {};
  std::string lowered(request.url);
  for (char& c : lowered) c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
  Engine::Look look;
  look.request = &request;
  look.lowered = lowered;
  look.host = Engine::Address(lowered);
  if (AnyRule(engine, engine.important(), look)) return {true, false};
  if (!AnyRule(engine, engine.block(), look)) return {false, false};
  if (AnyRule(engine, engine.allow(), look)) return {false, true};
  return {true, false};
}

}  // namespace shield::reference
