#include "store/launch_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include "store/json_text.h"
#include "store/main_bundle.h"
#include "store/store.h"

namespace NuvStore {
namespace {

std::string firstArgument() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(file, first, '\0');
  return first;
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
  facts.time = std::chrono::duration<double>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  return facts;
}

std::string LaunchJournal::line(const Facts& facts, std::string_view event,
                                const std::optional<std::filesystem::path>& target,
                                std::optional<pid_t> child) {
  // Keys in ascending order, as the journal's readers expect.
  std::map<std::string, std::string> members = {
      {"argv0", JSONText::quoted(facts.argv0)},
      {"bundle", JSONText::quoted(facts.bundle)},
      {"event", JSONText::quoted(event)},
      {"executable", JSONText::quoted(facts.executable)},
      {"pid", std::to_string(facts.pid)},
      {"ppid", std::to_string(facts.ppid)},
      {"testing", facts.testing ? "true" : "false"},
      {"time", JSONText::number(facts.time)},
  };
  if (target) members["target"] = JSONText::quoted(target->string());
  if (child) members["child"] = std::to_string(*child);
  std::string text = "{";
  for (const auto& [key, value] : members) {
    if (text.size() > 1) text += ",";
    text += JSONText::quoted(key) + ":" + value;
  }
  return text + "}\n";
}

void LaunchJournal::append(const std::filesystem::path& file, std::string_view line) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write keeps the record a whole line among concurrent writers.
  ssize_t ignoredCount = write(fd, line.data(), line.size());
  (void)ignoredCount;
  close(fd);
}

void LaunchJournal::record(std::string_view event, const std::optional<std::filesystem::path>& target,
                           std::optional<pid_t> child) {
  if (Store::unitTests()) return;
  append(Store::file("launches.jsonl"), line(currentFacts(), event, target, child));
}

}  // namespace NuvStore
