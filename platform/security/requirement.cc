/*
 * Turns requirement text into a list of clauses and judges a signature's facts against that list.
 * Compile splits the text with Tokenize and reads one clause at a time from the tokens; a token
 * out of place rejects the whole text, so a clause is never silently dropped. IsSatisfiedBy walks
 * the clauses in order and returns false at the first one that fails. It does no cryptography
 * itself and relies on the SignatureFacts that the caller filled in.
 */
#include "platform/security/requirement.h"

#include <cctype>

namespace security {
namespace {

// Splits the text into words, quoted strings and the punctuation "[", "]" and "=".
// Quoted strings keep a leading quote so that "and" and the word and can be told apart.
std::optional<std::vector<std::string>> Tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '[' || c == ']' || c == '=') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      std::string value = "\"";
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i++];
        // A backslash takes the next character as it is, so \" puts a quote into the value and \n
        // gives a plain n.
        if (d == '\\' && i < text.size()) {
          value += text[i++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          value += d;
        }
      }
      if (!closed) return std::nullopt;
      tokens.push_back(std::move(value));
    } else {
      size_t start = i;
      // A word also ends at punctuation, so leaf[subject.OU] gives the four tokens leaf, [,
      // subject.OU and ].
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
             text[i] != '[' && text[i] != ']' && text[i] != '=' && text[i] != '"') {
        ++i;
      }
      tokens.emplace_back(text.substr(start, i - start));
    }
  }
  return tokens;
}

bool IsQuoted(const std::string& token) { return !token.empty() && token[0] == '"'; }

std::optional<int> ParseSlot(const std::string& token) {
  if (token == "leaf") return 0;
  // The chain's length is unknown while compiling, so the root is stored as -1 and resolved in
  // IsSatisfiedBy.
  if (token == "root" || token == "anchor") return -1;
  // Two digits at most keep stoi within range, so it cannot throw; slots run from 0 to 99.
  if (token.empty() || token.size() > 2) return std::nullopt;
  for (char c : token) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::stoi(token);
}

bool IsDottedOid(std::string_view oid) {
  // Refusing a leading dot also keeps oid[i - 1] below from reading before the start. In "1..2"
  // the dot at index 2 follows another dot and fails.
  if (oid.empty() || oid.front() == '.' || oid.back() == '.') return false;
  for (size_t i = 0; i < oid.size(); ++i) {
    if (oid[i] == '.' ? oid[i - 1] == '.' : !std::isdigit(static_cast<unsigned char>(oid[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Requirement> Requirement::Compile(std::string_view text) {
  auto tokens = Tokenize(text);
  if (!tokens || tokens->empty()) return std::nullopt;
  const std::vector<std::string>& t = *tokens;
  Requirement requirement;
  size_t i = 0;
  // Lookahead past the end yields an empty string. Tokenize never produces an empty token, since
  // even "" keeps its leading quote, so empty here means the end of the text.
  auto at = [&](size_t k) -> const std::string& {
    static const std::string kEnd;
    return k < t.size() ? t[k] : kEnd;
  };
  while (true) {
    Clause clause;
    if (at(i) == "anchor" && at(i + 1) == "apple" && at(i + 2) == "generic") {
      clause.kind = Clause::Kind::kAnchor;
      i += 3;
    } else if (at(i) == "notarized") {
      clause.kind = Clause::Kind::kNotarized;
      ++i;
    } else if (at(i) == "identifier") {
      ++i;
      if (at(i) == "=") ++i;
      // Only the bare word and is refused here; a quoted "and" begins with a quote and passes as a
      // value.
      if (at(i).empty() || at(i) == "and" || at(i) == "[" || at(i) == "]") return std::nullopt;
      clause.kind = Clause::Kind::kIdentifier;
      clause.value = IsQuoted(at(i)) ? at(i).substr(1) : at(i);
      ++i;
    } else if (at(i) == "certificate") {
      auto slot = ParseSlot(at(i + 1));
      // For certificate 1[field.1.2.3] the tokens from i on are certificate, 1, [, field.1.2.3 and
      // ], so the key is at i + 3.
      if (!slot || at(i + 2) != "[" || at(i + 4) != "]") return std::nullopt;
      clause.slot = *slot;
      const std::string& key = at(i + 3);
      i += 5;
      if (key.rfind("field.", 0) == 0 && IsDottedOid(key.substr(6))) {
        clause.kind = Clause::Kind::kField;
        clause.name = key.substr(6);
      } else if (key.rfind("subject.", 0) == 0 && key.size() > 8) {
        clause.kind = Clause::Kind::kSubject;
        clause.name = key.substr(8);
        if (at(i) != "=" || at(i + 1).empty() || at(i + 1) == "and") return std::nullopt;
        clause.value = IsQuoted(at(i + 1)) ? at(i + 1).substr(1) : at(i + 1);
        i += 2;
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    requirement.clauses_.push_back(std::move(clause));
    // Each branch checked the tokens it consumed, so i is at most t.size() and t[i] below is
    // valid. A trailing "and" starts another round, which finds no clause and fails.
    if (i == t.size()) break;
    if (t[i] != "and") return std::nullopt;
    ++i;
  }
  return requirement;
}

bool Requirement::IsSatisfiedBy(const SignatureFacts& facts) const {
  for (const Clause& clause : clauses_) {
    const CertificateFacts* certificate = nullptr;
    if (clause.kind == Clause::Kind::kField || clause.kind == Clause::Kind::kSubject) {
      if (facts.chain.empty()) return false;
      // With three certificates, slot -1 becomes index 2. A slot beyond the chain fails the clause
      // instead of reading past the vector.
      size_t index = clause.slot < 0 ? facts.chain.size() - 1 : static_cast<size_t>(clause.slot);
      if (index >= facts.chain.size()) return false;
      certificate = &facts.chain[index];
    }
    switch (clause.kind) {
      case Clause::Kind::kAnchor:
        if (!facts.anchored) return false;
        break;
      case Clause::Kind::kNotarized:
        if (!facts.notarized) return false;
        break;
      case Clause::Kind::kIdentifier:
        if (facts.identifier != clause.value) return false;
        break;
      case Clause::Kind::kField:
        if (!certificate->extensions.count(clause.name)) return false;
        break;
      case Clause::Kind::kSubject: {
        // A subject may hold an attribute several times; one equal value is enough.
        auto [first, last] = certificate->subject.equal_range(clause.name);
        bool found = false;
        for (auto it = first; it != last; ++it) found = found || it->second == clause.value;
        if (!found) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace security
