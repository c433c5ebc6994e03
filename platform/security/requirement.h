// Code requirements: the conditions that a signed bundle must meet, compiled from text
// such as
//   anchor apple generic and identifier "org.example.app"
//     and certificate 1[field.1.2.3] and certificate leaf[subject.OU] = "TEAM"
// Clauses are joined by "and". "anchor apple generic" asks for a chain that ends at a
// configured trust anchor; "identifier" compares the identifier the bundle was signed
// for; "certificate N[field.OID]" asks that certificate N of the chain (0 or leaf is the
// signer, root the anchor) carries the extension OID; "certificate N[subject.ATTR] = V"
// compares one subject attribute (CN, O, OU, C, ...); "notarized" asks for a valid
// ticket of the notary (see static_code.h).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace security {

// What a validated signature tells about one certificate of its chain.
struct CertificateFacts {
  std::set<std::string> extensions;                 // dotted OIDs
  std::multimap<std::string, std::string> subject;  // short name ("OU") -> value
};

// What a validated signature tells about the code.
struct SignatureFacts {
  std::string identifier;
  bool anchored = false;                // the chain ends at a configured trust anchor
  bool notarized = false;               // a valid notary ticket covers the seal
  std::vector<CertificateFacts> chain;  // leaf first, anchor last
};

class Requirement {
 public:
  // None when the text does not follow the grammar above.
  static std::optional<Requirement> Compile(std::string_view text);

  bool IsSatisfiedBy(const SignatureFacts& facts) const;

 private:
  struct Clause {
    enum class Kind { kAnchor, kIdentifier, kField, kSubject, kNotarized };
    Kind kind;
    int slot = 0;       // certificate index; -1 is the root
    std::string name;   // OID or subject attribute
    std::string value;  // identifier or expected attribute value
  };
  std::vector<Clause> clauses_;
};

}  // namespace security
