/*
 * Writes small app bundles and signs them with certificates from an authority made for the test.
 * The files come first and the signature after them, so a bundle changed later has to be signed
 * again. Each TestBundles issues a certificate when it is first needed and keeps it, so its
 * bundles of one team share an identity. A failed signature or ticket throws, which ends the test
 * at its cause.
 */
#include "installer/testing/test_bundles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/security/signer.h"
#include "store/store.h"

namespace NuvInstaller::Testing {

// The mode is set by chmod after writing, so the process's umask cannot narrow it and a file that
// already existed gets it too.
void WriteText(const fs::path& file, const std::string& text, int mode) {
  fs::create_directories(file.parent_path());
  {
    // The inner block closes the stream, so the whole text is in the file before the mode changes.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(file.c_str(), static_cast<mode_t>(mode));
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteInfoPlist(const fs::path& bundle, const std::map<std::string, std::string>& values) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : values)
    xml += "  <key>" + key + "</key><string>" + value + "</string>\n";
  xml += "</dict>\n</plist>\n";
  WriteText(bundle / "Contents/Info.plist", xml);
}

TemporaryFolder::TemporaryFolder() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, read
  // only after the call.
  char pattern[] = "/tmp/nuv-installer-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  // Tests may leave read-only folders behind.
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    // The rights are added before the iterator steps into the folder. Links are left out, since
    // changing one would change its target, perhaps outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

TestBundles::TestBundles(const fs::path& folder) {
  fs::create_directories(folder);
  // The variable set next holds for the whole process, so the TestBundles made last decides which
  // authority is used.
  authority_ = std::make_unique<security::TestAuthority>(folder);
  ::setenv("NUV_CODE_ANCHORS", authority_->anchor().c_str(), 1);
}

void TestBundles::writeApp(const fs::path& bundle, const std::string& build,
                           const std::optional<std::string>& identifier, const fs::path& program) {
  WriteInfoPlist(bundle, {{"CFBundleIdentifier",
                           identifier.value_or(std::string(NuvStore::Store::appIdentifier()))},
                          {"CFBundleVersion", build},
                          {"CFBundleShortVersionString", "1." + build},
                          {"CFBundleExecutable", "Nuv"}});
  if (program.empty()) {
    WriteText(bundle / "Contents/MacOS/Nuv", "#!/bin/sh\nexit 0\n", 0755);
  } else {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(program, bundle / "Contents/MacOS/Nuv", fs::copy_options::overwrite_existing);
  }
  WriteText(bundle / "Contents/Resources/build.txt", build);
  WriteText(bundle / "Contents/Resources/empty", "");
  fs::create_directories(bundle / "Contents/Resources/en.lproj");
  std::error_code ec;
  // The relative link stays inside the bundle wherever it is copied. The error is dropped because
  // the link already exists when a bundle is written over.
  fs::create_symlink("../MacOS/Nuv", bundle / "Contents/Resources/program", ec);
}

void TestBundles::sign(const fs::path& bundle, const std::optional<std::string>& team) {
  security::SigningIdentity identity;
  if (team) {
    // Looked up by team first, so a certificate is issued only for a team not seen before.
    auto it = identities_.find(*team);
    if (it == identities_.end())
      it = identities_.emplace(*team, authority_->IssueDeveloperId(*team)).first;
    identity = it->second;
  } else {
    // A certificate without team: an ad-hoc signature.
    if (!teamless_) teamless_ = authority_->IssueNotary();
    identity = *teamless_;
  }
  // Read from the bundle itself, so its Info.plist has to be written before signing.
  auto identifier = security::BundleIdentifierOf(bundle);
  std::string error;
  if (!identifier || !security::SignBundle(bundle, *identifier, identity, &error)) {
    throw std::runtime_error("cannot sign " + bundle.string() + ": " + error);
  }
}

void TestBundles::notarize(const fs::path& bundle) {
  if (!notary_) notary_ = authority_->IssueNotary();
  std::string error;
  if (!security::StapleTicket(bundle, *notary_, &error)) throw std::runtime_error(error);
}

void TestBundles::signedApp(const fs::path& bundle, const std::string& build,
                            const std::string& team) {
  writeApp(bundle, build);
  sign(bundle, team);
}

}  // namespace NuvInstaller::Testing
