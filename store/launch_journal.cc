/*
 * Gathers facts about the running process and appends them, with an event name, as one JSON line
 * to the journal. record() chains the steps: currentFacts() takes the snapshot, line() turns it
 * into text from its arguments alone, and append() makes the folder and writes. No step hands back
 * a status, so a caller cannot tell a lost record from a written one.
 */
#include "store/launch_journal.h"

#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/process_records.h"
#include "store/journal_line.h"
#include "store/json_text.h"
#include "store/main_bundle.h"
#include "store/store.h"

namespace NuvStore {
namespace {

// An empty argument list gives an empty string; front() on an empty vector would be undefined
// behavior.
std::string firstArgument() {
  std::vector<std::string> arguments = base::ProcessArguments(getpid());
  return arguments.empty() ? "" : arguments.front();
}

}  // namespace

LaunchJournal::Facts LaunchJournal::currentFacts() {
  const MainBundle& bundle = MainBundle::get();
  Facts facts;
  facts.argv0 = firstArgument();
  facts.bundle = bundle.path().string();
  facts.executable = bundle.executablePath() ? bundle.executablePath()->string() : "";
  facts.pid = getpid();
  facts.ppid = getppid();
  facts.testing = Store::testing();
  facts.time =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return facts;
}

std::string LaunchJournal::line(const Facts& facts, std::string_view event,
                                const std::optional<std::filesystem::path>& target,
                                std::optional<pid_t> child) {
  // The values are finished JSON text: strings must go through quoted(), while numbers and
  // booleans are inserted bare.
  JournalLine::Members members = {
      {"argv0", JSONText::quoted(facts.argv0)},
      {"bundle", JSONText::quoted(facts.bundle)},
      {"event", JSONText::quoted(event)},
      {"executable", JSONText::quoted(facts.executable)},
      {"pid", std::to_string(facts.pid)},
      {"ppid", std::to_string(facts.ppid)},
      {"testing", facts.testing ? "true" : "false"},
      {"time", JSONText::number(facts.time)},
  };
  // An absent target or child leaves its key out of the record instead of writing null.
  if (target) members["target"] = JSONText::quoted(target->string());
  if (child) members["child"] = std::to_string(*child);
  return JournalLine::text(members);
}

void LaunchJournal::append(const std::filesystem::path& file, std::string_view line) {
  base::MakeFolders(file.parent_path(), 0777, 0777);  // default attributes; a failure shows below
  JournalLine::append(file, line);  // a failure is silent: the journal never fails its caller
}

void LaunchJournal::record(std::string_view event,
                           const std::optional<std::filesystem::path>& target,
                           std::optional<pid_t> child) {
  // Comes first, so a unit-test runner neither gathers facts nor creates the data folder.
  if (Store::unitTests()) return;
  append(Store::file("launches.jsonl"), line(currentFacts(), event, target, child));
}

}  // namespace NuvStore
