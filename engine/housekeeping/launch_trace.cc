#include "engine/housekeeping/launch_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/housekeeping/user_folder.h"
#include "store/json_text.h"
#include "store/main_bundle.h"

namespace nc {
namespace {

namespace JSONText = NuvStore::JSONText;

// The executable the main bundle names (Contents/MacOS/<CFBundleExecutable>), or the
// running program itself when it is not inside a bundle.
std::string BundleExecutable(const NuvStore::MainBundle& bundle) {
  if (auto name = bundle.infoString("CFBundleExecutable"); name && !name->empty()) {
    return (bundle.path() / "Contents" / "MacOS" / *name).string();
  }
  return bundle.executablePath() ? bundle.executablePath()->string() : "";
}

std::string KernelExecutable(pid_t pid) {
  char path[4096] = {};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 ? std::string(path, length) : "";
}

}  // namespace

LaunchFacts CurrentLaunchFacts() {
  const NuvStore::MainBundle& bundle = NuvStore::MainBundle::get();
  LaunchFacts facts;
  facts.bundle = bundle.path().string();
  facts.cloneRoot = CloneRootFor(bundle.identifier().value_or(""));
  facts.executable = BundleExecutable(bundle);
  facts.pid = getpid();
  facts.ppid = getppid();
  facts.kernelExecutable = KernelExecutable(facts.pid);
  facts.time = std::chrono::duration<double>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  return facts;
}

std::string LaunchRecordLine(const LaunchFacts& facts, std::string_view event,
                             const std::optional<std::string>& target) {
  // A sorted map gives the keys in the order the journal's readers expect.
  std::map<std::string, std::string> members = {
      {"bundle", JSONText::quoted(facts.bundle)},
      {"cloneRoot", JSONText::quoted(facts.cloneRoot)},
      {"event", JSONText::quoted(event)},
      {"executable", JSONText::quoted(facts.executable)},
      {"kernelExecutable", JSONText::quoted(facts.kernelExecutable)},
      {"pid", std::to_string(facts.pid)},
      {"ppid", std::to_string(facts.ppid)},
      {"time", JSONText::number(facts.time)},
  };
  if (target) members["target"] = JSONText::quoted(*target);
  std::string text = "{";
  for (const auto& [key, value] : members) {
    if (text.size() > 1) text += ",";
    text += JSONText::quoted(key) + ":" + value;
  }
  return text + "}\n";
}

std::string LaunchJournalPath(const std::string& dataRoot) {
  std::string folder = dataRoot;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos) folder = ".";
  else folder.resize(slash);
  return (folder.empty() ? "" : folder) + "/launches.jsonl";
}

void TraceLaunch(const std::string& dataRoot, std::string_view event,
                 const std::optional<std::string>& target) {
  if (dataRoot.empty()) return;
  std::string line = LaunchRecordLine(CurrentLaunchFacts(), event, target);
  std::string journal = LaunchJournalPath(dataRoot);
  int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "NuvCore cannot open the launch journal %s: %s\n", journal.c_str(), strerror(errno));
    return;
  }
  // One append-mode write keeps the record a whole line among several writers.
  ssize_t written = write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    fprintf(stderr, "NuvCore cannot write the launch journal %s: %s\n", journal.c_str(),
            written < 0 ? strerror(errno) : "short write");
  }
  close(fd);
}

}  // namespace nc
