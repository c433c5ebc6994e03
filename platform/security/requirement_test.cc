/*
 * Tests the requirement grammar and its evaluation without real certificates. DeveloperIdFacts
 * builds by hand the facts that a validated signature would give, and the tests alter copies of
 * them to make single clauses fail.
 */
#include "platform/security/requirement.h"

#include <gtest/gtest.h>

namespace security {
namespace {

// Covers every clause kind except notarized, and addresses certificates both by number and as
// leaf.
constexpr char kDeveloperId[] =
    "anchor apple generic and identifier \"org.nuv.app\" and certificate "
    "1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] "
    "and certificate leaf[subject.OU] = \"TEAM1\"";

SignatureFacts DeveloperIdFacts() {
  SignatureFacts facts;
  facts.identifier = "org.nuv.app";
  facts.anchored = true;
  CertificateFacts leaf, intermediate, root;
  leaf.extensions = {"1.2.840.113635.100.6.1.13", "2.5.29.15"};
  leaf.subject = {{"CN", "Developer ID Application"}, {"OU", "TEAM1"}};
  intermediate.extensions = {"1.2.840.113635.100.6.2.6"};
  facts.chain = {leaf, intermediate, root};
  return facts;
}

// The rejected texts include a word after a complete clause without "and", a dangling "and", an
// unclosed quote, an empty OID part and a subject clause without a value.
TEST(RequirementTest, CompilesOnlyTheGrammar) {
  struct Case {
    const char* text;
    bool compiles;
  } cases[] = {
      {kDeveloperId, true},
      {"identifier org.nuv.app", true},
      {"identifier = \"a b\"", true},
      {"certificate root[subject.CN] = \"x\"", true},
      {"identifier \"org.nuv.app\" and notarized", true},
      {"notarized org.nuv.app", false},
      {"", false},
      {"anchor apple", false},
      {"identifier", false},
      {"identifier \"unterminated", false},
      {"anchor apple generic and", false},
      {"anchor apple generic or identifier x", false},
      {"certificate leaf[field.1..2]", false},
      {"certificate leaf[subject.OU]", false},
      {"certificate middle[field.1.2]", false},
      {"certificate 1 field.1.2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Requirement::Compile(c.text).has_value(), c.compiles) << c.text;
  }
}

// Each altered copy departs from the passing facts in one respect, so each shows that a particular
// clause is enforced.
TEST(RequirementTest, DeveloperIdNeedsEveryClause) {
  auto requirement = Requirement::Compile(kDeveloperId);
  ASSERT_TRUE(requirement);
  EXPECT_TRUE(requirement->IsSatisfiedBy(DeveloperIdFacts()));

  SignatureFacts unanchored = DeveloperIdFacts();
  unanchored.anchored = false;
  SignatureFacts other_app = DeveloperIdFacts();
  other_app.identifier = "org.nuv.other";
  SignatureFacts other_team = DeveloperIdFacts();
  other_team.chain[0].subject = {{"OU", "TEAM2"}};
  SignatureFacts development = DeveloperIdFacts();
  development.chain[0].extensions.clear();
  SignatureFacts unmarked_authority = DeveloperIdFacts();
  unmarked_authority.chain[1].extensions.clear();
  SignatureFacts short_chain = DeveloperIdFacts();
  // Only the leaf remains, so slot 1 lies outside the chain and its clause must fail.
  short_chain.chain.resize(1);
  for (const SignatureFacts& facts :
       {unanchored, other_app, other_team, development, unmarked_authority, short_chain}) {
    EXPECT_FALSE(requirement->IsSatisfiedBy(facts));
  }
}

TEST(RequirementTest, RootSlotIsTheLastCertificate) {
  auto requirement = Requirement::Compile("certificate root[subject.CN] = \"Root\"");
  ASSERT_TRUE(requirement);
  SignatureFacts facts = DeveloperIdFacts();
  // The root has no subject in the shared facts. Changing only the last certificate shows that
  // root does not mean the leaf or slot 1.
  facts.chain.back().subject = {{"CN", "Root"}};
  EXPECT_TRUE(requirement->IsSatisfiedBy(facts));
  facts.chain.back().subject = {{"CN", "Other"}};
  EXPECT_FALSE(requirement->IsSatisfiedBy(facts));
}

}  // namespace
}  // namespace security
