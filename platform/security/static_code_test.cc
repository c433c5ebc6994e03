/*
 * Builds a small app bundle in a temporary folder, signs it with certificates made on the spot,
 * alters it and compares the verdict of StaticCode::Check with the expected one. The fixture holds
 * the bundle and the authority, and its Sign and Check helpers both work on the bundle as it lies
 * on disk at that moment. SetUp must therefore write files with known modes before anything is
 * signed. The manifest and link tests at the end need no bundle and call the parsing and path
 * functions directly.
 */
#include "platform/security/static_code.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/security/bundle_manifest.h"
#include "platform/security/signer.h"
#include "platform/security/test_authority.h"

namespace security {
namespace {

namespace fs = std::filesystem;

constexpr char kIdentifier[] = "org.nuv.app";

// Overwriting an existing file keeps its mode, so a change of text alone stays one of contents
// only. A new file gets 0666 less the umask, 0644 under 022. The temporary stream is closed at the
// end of its statement, before the chmod.
void Write(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// Certificate 1 is the one directly above the leaf, here the authority's intermediate. The clauses
// are joined by "and", so a single missing marker or another OU fails the whole requirement.
std::string DeveloperIdText(const std::string& team) {
  return std::string("anchor apple generic and identifier \"") + kIdentifier +
         "\" and certificate 1[field." + kDeveloperIdAuthorityMarker +
         "] and certificate leaf[field." + kDeveloperIdApplicationMarker +
         "] and certificate leaf[subject.OU] = \"" + team + "\"";
}

class StaticCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);  // the bundle's modes are part of its seal
    // mkdtemp replaces the six X's in place, which needs a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/nuv-security-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // The authority's folder lies beside the bundle, so its keys and certificates never become
    // items of the seal.
    fs::create_directories(root_ / "ca");
    authority_ = std::make_unique<TestAuthority>(root_ / "ca");
    bundle_ = root_ / "Nuv.app";
    Write(bundle_ / "Contents/Info.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
          "<string>org.nuv.app</string></dict></plist>");
    Write(bundle_ / "Contents/MacOS/Nuv", "#!/bin/sh\n", true);
    Write(bundle_ / "Contents/Resources/en.lproj/strings", "hello");
    Write(bundle_ / "Contents/Frameworks/Helper.app/Contents/MacOS/Helper", "helper", true);
    // The target counts from the link's own folder: two steps up from Contents/Resources/en.lproj
    // is Contents, so the link leads to Contents/MacOS/Nuv.
    fs::create_symlink("../../MacOS/Nuv", bundle_ / "Contents/Resources/en.lproj/link");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opens the bundle and compiles the requirement anew on each call. EXPECT is used because
  // GoogleTest's ASSERT macros need a function that returns void.
  Validity Check(const std::string& team = "TEAM1", std::string* detail = nullptr) {
    auto code = StaticCode::Open(bundle_);
    EXPECT_TRUE(code);
    auto requirement = Requirement::Compile(DeveloperIdText(team));
    EXPECT_TRUE(requirement);
    return code->Check(*requirement, {authority_->anchor()}, detail);
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  void Sign(const SigningIdentity& identity) {
    std::string error;
    ASSERT_TRUE(SignBundle(bundle_, kIdentifier, identity, &error)) << error;
  }

  fs::path root_, bundle_;
  std::unique_ptr<TestAuthority> authority_;
};

TEST_F(StaticCodeTest, DeveloperIdSignatureIsValidAndNamesItsTeam) {
  EXPECT_EQ(Check(), Validity::kUnsigned);
  EXPECT_FALSE(StaticCode::Open(bundle_)->TeamIdentifier());
  Sign(authority_->IssueDeveloperId("TEAM1"));
  std::string detail;
  EXPECT_EQ(Check("TEAM1", &detail), Validity::kValid) << detail;
  EXPECT_EQ(StaticCode::Open(bundle_)->TeamIdentifier(), "TEAM1");
  // The signature and chain are still good here; only the OU clause differs, which gives the
  // requirement's verdict rather than kUntrusted.
  EXPECT_EQ(Check("TEAM2"), Validity::kRequirementFailed);
  EXPECT_FALSE(StaticCode::Open(root_ / "missing.app"));
}

// The certificate has the right team and the same intermediate, so the missing application marker
// on the leaf is what decides.
TEST_F(StaticCodeTest, DevelopmentCertificateFailsTheRequirement) {
  Sign(authority_->IssueDevelopment("TEAM1"));
  EXPECT_EQ(Check(), Validity::kRequirementFailed);
}

// The other authority uses the same names and markers and differs in its keys, so the chain to the
// anchor has to tell them apart. It needs its own folder, or its root.pem would overwrite the
// anchor that Check trusts.
TEST_F(StaticCodeTest, ForeignAuthorityIsUntrusted) {
  fs::create_directories(root_ / "other");
  TestAuthority other(root_ / "other");
  Sign(other.IssueDeveloperId("TEAM1"));
  EXPECT_EQ(Check(), Validity::kUntrusted);
}

TEST_F(StaticCodeTest, AnyChangeAfterSigningBreaksTheSeal) {
  struct Case {
    const char* name;
    // Takes the bundle's path as an argument because SetUp gives bundle_ a new path for every
    // case, while this table is built once.
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"modified",
       [](const fs::path& b) { Write(b / "Contents/Resources/en.lproj/strings", "HELLO"); }},
      {"added", [](const fs::path& b) { Write(b / "Contents/Resources/extra", "x"); }},
      {"added in nested bundle",
       [](const fs::path& b) { Write(b / "Contents/Frameworks/Helper.app/Contents/x", "x"); }},
      {"removed", [](const fs::path& b) { fs::remove(b / "Contents/MacOS/Nuv"); }},
      {"execute bit dropped",
       [](const fs::path& b) { ::chmod((b / "Contents/MacOS/Nuv").c_str(), 0644); }},
      {"narrowed", [](const fs::path& b) { ::chmod((b / "Contents/MacOS/Nuv").c_str(), 0700); }},
      {"world-writable executable",
       [](const fs::path& b) { ::chmod((b / "Contents/MacOS/Nuv").c_str(), 0777); }},
      {"setuid helper",
       [](const fs::path& b) {
         ::chmod((b / "Contents/Frameworks/Helper.app/Contents/MacOS/Helper").c_str(), 04755);
       }},
      {"writable resource",
       [](const fs::path& b) {
         ::chmod((b / "Contents/Resources/en.lproj/strings").c_str(), 0666);
       }},
      {"world-writable folder",
       [](const fs::path& b) { ::chmod((b / "Contents/Resources").c_str(), 0777); }},
      {"sticky setgid folder",
       [](const fs::path& b) { ::chmod((b / "Contents/MacOS").c_str(), 03777); }},
      {"bundle folder", [](const fs::path& b) { ::chmod(b.c_str(), 0775); }},
      {"writable signature folder",
       [](const fs::path& b) { ::chmod((b / kSignatureFolder).c_str(), 0777); }},
      {"empty folder added",
       [](const fs::path& b) { fs::create_directories(b / "Contents/Plugins"); }},
      {"relinked",
       [](const fs::path& b) {
         fs::remove(b / "Contents/Resources/en.lproj/link");
         // The new target is Contents/Resources/strings, still inside the bundle, so the case
         // tests a changed target and not an escape.
         fs::create_symlink("../strings", b / "Contents/Resources/en.lproj/link");
       }},
      {"file became link",
       [](const fs::path& b) {
         // The old entry has to go first, since create_symlink fails on an existing path. The name
         // stays sealed, but its kind turns from file to link.
         fs::remove(b / "Contents/Resources/en.lproj/strings");
         fs::create_symlink("link", b / "Contents/Resources/en.lproj/strings");
       }},
      {"added beside the signature",
       [](const fs::path& b) { Write(b / "Contents/_CodeSignature/extra", "x"); }},
      {"seal edited",
       [](const fs::path& b) { std::ofstream(b / kManifestFile, std::ios::app) << " "; }},
  };
  for (const Case& c : cases) {
    Sign(authority_->IssueDeveloperId("TEAM1"));
    // Proves that the bundle was valid just before the change, so the later verdict comes from the
    // change alone.
    ASSERT_EQ(Check(), Validity::kValid);
    c.change(bundle_);
    Validity validity = Check();
    // Both verdicts count because the cases touch different things: an altered item contradicts
    // the seal, while the blank appended to the seal alters the signed text itself.
    EXPECT_TRUE(validity == Validity::kSealBroken || validity == Validity::kBadSignature) << c.name;
    // Start the next case from a fresh bundle and authority.
    TearDown();
    // SetUp overwrites root_, so TearDown has to run first or the old folder would be left behind.
    // The tree made after the last case is removed by GoogleTest's own TearDown call.
    SetUp();
  }
}

TEST_F(StaticCodeTest, NotarizedOnlyWithTheNotarysTicketOverTheCurrentSeal) {
  // Adds one clause to the requirement that Check uses, so a failure here while Check passes is
  // down to the ticket.
  auto notarized = [&] {
    auto requirement = Requirement::Compile(DeveloperIdText("TEAM1") + " and notarized");
    EXPECT_TRUE(requirement);
    return StaticCode::Open(bundle_)->Check(*requirement, {authority_->anchor()});
  };
  std::string error;
  Sign(authority_->IssueDeveloperId("TEAM1"));
  EXPECT_EQ(notarized(), Validity::kRequirementFailed);

  // A ticket signed by anyone but the notary does not count, nor does one that names
  // an earlier seal.
  ASSERT_TRUE(StapleTicket(bundle_, authority_->IssueDeveloperId("TEAM1"), &error)) << error;
  EXPECT_EQ(notarized(), Validity::kRequirementFailed);
  ASSERT_TRUE(StapleTicket(bundle_, authority_->IssueNotary(), &error)) << error;
  EXPECT_EQ(notarized(), Validity::kValid);
  EXPECT_EQ(Check(), Validity::kValid);  // the ticket is not part of the seal
  std::string old_ticket;
  {
    std::ifstream in(bundle_ / kTicketFile, std::ios::binary);
    old_ticket.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The extra file makes the new seal differ from the one that the saved ticket covers.
  Write(bundle_ / "Contents/Resources/more", "x");
  Sign(authority_->IssueDeveloperId("TEAM1"));
  EXPECT_FALSE(fs::exists(bundle_ / kTicketFile));
  // Signing removed the ticket, so the old one is put back by hand: a genuine notary signature,
  // but over the earlier seal.
  std::ofstream(bundle_ / kTicketFile, std::ios::binary) << old_ticket;
  EXPECT_EQ(notarized(), Validity::kRequirementFailed);
}

TEST_F(StaticCodeTest, UnsafeModesCannotBeSealed) {
  struct Case {
    const char* path;
    mode_t mode;
  } cases[] = {
      {"Contents/MacOS/Nuv", 04755},
      {"Contents/MacOS/Nuv", 02755},
      {"Contents/MacOS/Nuv", 0775},
      {"Contents/Resources/en.lproj/strings", 0646},
      {"Contents/Resources", 01755},
      {"Contents", 0777},
      {".", 0757},
  };
  // Each round sets one bad mode and afterwards puts back 0755 for a folder or 0644 for a file, so
  // no earlier case can cause the refusal. In 0775, for example, the group's write bit 0020 is the
  // unsafe one.
  for (const Case& c : cases) {
    ::chmod((bundle_ / c.path).c_str(), c.mode);
    std::string error;
    EXPECT_FALSE(SignBundle(bundle_, kIdentifier, authority_->IssueDeveloperId("TEAM1"), &error))
        << c.path;
    // Checks the reason too, so that a refusal on other grounds does not pass.
    EXPECT_NE(error.find("unsafe mode"), std::string::npos) << error;
    ::chmod((bundle_ / c.path).c_str(), fs::is_directory(bundle_ / c.path) ? 0755 : 0644);
  }
}

TEST(ManifestTest, ModesAndFoldersSurviveTheTextAndOldSealsAreRefused) {
  Manifest manifest;
  manifest.identifier = kIdentifier;
  manifest.items["."] = {SealedItem::Kind::kFolder, "", 0755, ""};
  // Mode 0750 would be lost if the text kept no more than an execute flag.
  manifest.items["Contents/MacOS/Nuv"] = {SealedItem::Kind::kFile, std::string(64, 'a'), 0750, ""};
  manifest.items["Contents/link"] = {SealedItem::Kind::kLink, "", 0, "MacOS/Nuv"};
  auto again = Manifest::Parse(manifest.Serialize());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items, manifest.items);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":1,"identifier":"a","files":{"x":{"sha256":"ab","exec":true}},"links":{}})",
       "format 1"},
      {R"({"identifier":"a","files":{},"folders":{},"links":{}})", "no format version"},
      {R"({"version":2,"identifier":"a","files":{"x":{"sha256":"ab","mode":8192}},"folders":{},"links":{}})",
       "bad file entry"},
      {R"({"version":2,"identifier":"a","files":{"x":{"sha256":"ab","exec":true}},"folders":{},"links":{}})",
       "bad file entry"},
      {R"({"version":2,"identifier":"a","files":{},"folders":{"x":-1},"links":{}})",
       "bad folder entry"},
      {R"({"version":2,"identifier":"a","files":{},"links":{}})", "lacks"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Manifest::Parse(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Signing succeeds with such a link in place, so it is the check that must refuse it, even though
// the link matches its seal.
TEST_F(StaticCodeTest, LinkOutOfTheBundleIsNeverValid) {
  fs::create_symlink("/etc/passwd", bundle_ / "Contents/Resources/abs");
  Sign(authority_->IssueDeveloperId("TEAM1"));
  std::string detail;
  EXPECT_EQ(Check("TEAM1", &detail), Validity::kSealBroken);
  EXPECT_NE(detail.find("leaves the bundle"), std::string::npos) << detail;
}

TEST(LinkStaysInsideTest, Cases) {
  // Targets are taken from the link's folder: from Contents/Resources, "../../../x" climbs three
  // levels out of two and leaves. "sub/../../x" is refused although plain counting gives
  // Contents/x; its ".." follows a named part, whereas the accepted targets have theirs in front.
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  } cases[] = {
      {"Contents/Resources/a", "b", true},
      {"Contents/Resources/a", "../MacOS/Nuv", true},
      {"Contents/Resources/a", "../../../x", false},
      {"Contents/a", "../Contents/a", true},
      {"a", "..", false},
      {"Contents/a", "/etc/passwd", false},
      {"Contents/a", "", false},
      {"Contents/Resources/a", "sub/../../x", false},
      {"Contents/Resources/a", "./b/./c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkStaysInside(c.link, c.target), c.inside) << c.target;
}

}  // namespace
}  // namespace security
