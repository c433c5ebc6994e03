/*
 * Builds one JSON record about the running process and appends it to a journal next to the data
 * root. TraceLaunch drives the rest: it gathers fresh facts, turns them and the event into a line,
 * derives the journal's path and hands both to the append, whose reported step picks the log
 * message. Nothing is kept between calls, and callers get no result to check.
 */
#include "engine/housekeeping/launch_trace.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/housekeeping/user_folder.h"
#include "platform/base/log.h"
#include "platform/base/process_records.h"
#include "store/journal_line.h"
#include "store/json_text.h"
#include "store/main_bundle.h"

namespace nc {
namespace {

namespace JSONText = NuvStore::JSONText;

// The executable the main bundle names (Contents/MacOS/<CFBundleExecutable>), or the
// running program itself when it is not inside a bundle.
std::string BundleExecutable(const NuvStore::MainBundle& bundle) {
  // An empty name counts as missing, since joining it would give a path that ends in "MacOS/" and
  // names no program.
  if (auto name = bundle.infoString("CFBundleExecutable"); name && !name->empty()) {
    return (bundle.path() / "Contents" / "MacOS" / *name).string();
  }
  return bundle.executablePath() ? bundle.executablePath()->string() : "";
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
  facts.kernelExecutable = base::ProcessExecutable(facts.pid);
  facts.time =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return facts;
}

std::string LaunchRecordLine(const LaunchFacts& facts, std::string_view event,
                             const std::optional<std::string>& target) {
  NuvStore::JournalLine::Members members = {
      {"bundle", JSONText::quoted(facts.bundle)},
      {"cloneRoot", JSONText::quoted(facts.cloneRoot)},
      {"event", JSONText::quoted(event)},
      {"executable", JSONText::quoted(facts.executable)},
      {"kernelExecutable", JSONText::quoted(facts.kernelExecutable)},
      {"pid", std::to_string(facts.pid)},
      {"ppid", std::to_string(facts.ppid)},
      {"time", JSONText::number(facts.time)},
  };
  // Added last but written in key order, between "ppid" and "time". Without a target the key is
  // left out, not written as null.
  if (target) members["target"] = JSONText::quoted(*target);
  return NuvStore::JournalLine::text(members);
}

std::string LaunchJournalPath(const std::string& dataRoot) {
  std::string folder = dataRoot;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/home/u/.nuv/Engine" is cut to "/home/u/.nuv". For "/Engine" the slash is at 0, so the folder
  // becomes empty and the result is "/launches.jsonl".
  size_t slash = folder.rfind('/');
  // A bare name such as "Engine" lies in the working directory, so the journal does too.
  if (slash == std::string::npos) return "./launches.jsonl";
  folder.resize(slash);
  return folder + "/launches.jsonl";
}

void TraceLaunch(const std::string& dataRoot, std::string_view event,
                 const std::optional<std::string>& target) {
  if (dataRoot.empty()) return;
  std::string line = LaunchRecordLine(CurrentLaunchFacts(), event, target);
  std::string journal = LaunchJournalPath(dataRoot);
  using Step = NuvStore::JournalLine::Appended::Step;
  NuvStore::JournalLine::Appended appended = NuvStore::JournalLine::append(journal, line);
  if (appended.failed == Step::open) {
    base::Log(base::Level::kError, "NuvCore cannot open the launch journal %s: %s", journal.c_str(),
              strerror(appended.error));
  } else if (appended.failed == Step::write) {
    // An error of 0 means the write stopped early without an error number.
    base::Log(base::Level::kError, "NuvCore cannot write the launch journal %s: %s",
              journal.c_str(), appended.error ? strerror(appended.error) : "short write");
  }
}

}  // namespace nc
