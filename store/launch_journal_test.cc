/*
 * Compares record lines built from fixed facts with their exact text, then checks the file on
 * disk: its mode, the silence of unit-test runners, and several processes appending at once. Tests
 * that write use a temporary home. The last one starts separate programs, because record() does
 * nothing inside a unit-test runner.
 */
#include "store/launch_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "store/store.h"
#include "store/test_support.h"

namespace NuvStore {
namespace {

LaunchJournal::Facts sampleFacts() {
  LaunchJournal::Facts facts;
  facts.argv0 = "/opt/Nuv.app/Contents/MacOS/NuvUpdater";
  facts.bundle = "/opt/Nuv.app";
  facts.executable = "/opt/Nuv.app/Contents/MacOS/NuvUpdater";
  facts.pid = 4242;
  facts.ppid = 1;
  facts.testing = false;
  // The fraction .25 is exact in binary, so the expected text needs no rounding.
  facts.time = 1734400000.25;
  return facts;
}

TEST(LaunchJournalTest, RecordWithoutTargetOrChild) {
  EXPECT_EQ(LaunchJournal::line(sampleFacts(), "updater.entry", std::nullopt, std::nullopt),
            R"({"argv0":"\/opt\/Nuv.app\/Contents\/MacOS\/NuvUpdater","bundle":"\/opt\/Nuv.app",)"
            R"("event":"updater.entry","executable":"\/opt\/Nuv.app\/Contents\/MacOS\/NuvUpdater",)"
            R"("pid":4242,"ppid":1,"testing":false,"time":1734400000.25})"
            "\n");
}

// The optional keys must land in sorted position, "child" after "bundle" and "target" after
// "ppid", not at the end. A whole number of seconds prints without a fraction.
TEST(LaunchJournalTest, RecordWithTargetAndChildKeepsKeysSorted) {
  auto facts = sampleFacts();
  facts.argv0 = "";
  facts.testing = true;
  facts.time = 1734400000;
  EXPECT_EQ(LaunchJournal::line(facts, "spawn.started",
                                std::filesystem::path("/opt/Nuv.app/Contents/MacOS/nuv"), 77),
            R"({"argv0":"","bundle":"\/opt\/Nuv.app","child":77,"event":"spawn.started",)"
            R"("executable":"\/opt\/Nuv.app\/Contents\/MacOS\/NuvUpdater","pid":4242,"ppid":1,)"
            R"("target":"\/opt\/Nuv.app\/Contents\/MacOS\/nuv","testing":true,"time":1734400000})"
            "\n");
}

TEST(LaunchJournalTest, StringsAreEscapedAsJSON) {
  auto facts = sampleFacts();
  facts.argv0 = std::string("q\"b\\n\nt\tc\x01 é \xFF");
  std::string line = LaunchJournal::line(facts, "e", std::nullopt, std::nullopt);
  EXPECT_NE(line.find(R"("argv0":"q\"b\\n\nt\tc\u0001 é �")"), std::string::npos) << line;
  // The first line feed is the last character, so one inside a value cannot split the record.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LaunchJournalTest, AppendCreatesAPrivateFileAndKeepsAnExistingOne) {
  Testing::TemporaryHome home;
  std::filesystem::path file = home.data() / "Nuv (test)" / "launches.jsonl";
  LaunchJournal::append(file, "one\n");
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Widens the mode by hand to show that a later append leaves an existing file's permissions
  // alone.
  chmod(file.c_str(), 0640);
  LaunchJournal::append(file, "two\n");
  EXPECT_EQ(Testing::readFile(file), "one\ntwo\n");
  stat(file.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(LaunchJournalTest, UnitTestRunnersWriteNothing) {
  Testing::TemporaryHome home;
  ASSERT_TRUE(Store::unitTests());
  LaunchJournal::record("updater.entry");
  EXPECT_FALSE(std::filesystem::exists(home.data()));
}

TEST(LaunchJournalTest, ConcurrentProcessesWriteWholeLines) {
  Testing::TemporaryHome home;
  // A long target makes each record several kilobytes.
  std::string target = "/" + std::string(3000, 'x');
  std::vector<pid_t> children;
  for (const char* event : {"first.writer", "second.writer", "third.writer"}) {
    pid_t child = fork();
    if (child == 0) {
      // Set after the fork, so the test runner's own environment stays unchanged.
      setenv("NUV_PROBE", "journal", 1);
      execl(Testing::probeProgram().c_str(), "nuv_store_probe", "journal", "200", event,
            target.c_str(), nullptr);
      // Reached only if execl() fails. _exit() skips the exit handlers and buffers copied from the
      // parent; the missing records then fail the count.
      _exit(127);
    }
    children.push_back(child);
  }
  // All writers must have ended before the file is read, or the counts could fall short.
  for (pid_t child : children) waitpid(child, nullptr, 0);

  std::istringstream lines(Testing::readFile(home.data() / "Nuv (journal)" / "launches.jsonl"));
  std::string line;
  std::map<std::string, int> counts;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(line.starts_with(R"({"argv0":"nuv_store_probe")")) << line.substr(0, 80);
    ASSERT_TRUE(line.ends_with("}"));
    size_t at = line.find(R"("event":")");
    // The marker "event":" is 9 characters long, so the name starts at `at` + 9 and runs up to the
    // next quote, giving for example first.writer. A torn or mixed line would fail the checks
    // above or add a wrong name.
    counts[line.substr(at + 9, line.find('"', at + 9) - at - 9)]++;
    EXPECT_NE(line.find(R"("testing":true)"), std::string::npos);
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{
                        {"first.writer", 200}, {"second.writer", 200}, {"third.writer", 200}}));
}

}  // namespace
}  // namespace NuvStore
