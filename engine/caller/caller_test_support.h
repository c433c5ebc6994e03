// Test helpers: signed bundles made around a copy of a program, and running a piece of a
// test in a forked child (the caller observation keeps process-wide state).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/base/values.h"
#include "platform/security/signer.h"
#include "platform/security/test_authority.h"

namespace nc::original_caller::testing {

namespace fs = std::filesystem;

// Copies `program` into NAME.app/Contents/MacOS/NAME under `folder`; signs the bundle
// for `identifier` when `signer` is given. Returns the executable's path.
inline fs::path MakeBundle(const fs::path& folder, const std::string& name, const fs::path& program,
                           const std::string& identifier, const security::SigningIdentity* signer) {
  fs::path bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
      << identifier << "</string><key>CFBundleExecutable</key><string>" << name
      << "</string></dict></plist>";
  fs::path executable = bundle / "Contents/MacOS" / name;
  fs::copy_file(program, executable, fs::copy_options::overwrite_existing);
  fs::permissions(executable, fs::perms(0755));
  if (signer) {
    std::string error;
    if (!security::SignBundle(bundle, identifier, *signer, &error)) throw std::runtime_error(error);
  }
  return executable;
}

// Runs `work` in a forked child and returns what it returned (null when it failed).
inline Json InChild(const std::function<Json()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return nullptr;
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    std::string text = work().dump();
    (void)!write(pipeEnds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
    text.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text.empty() ? Json(nullptr) : Json::parse(text, nullptr, false);
}

}  // namespace nc::original_caller::testing
