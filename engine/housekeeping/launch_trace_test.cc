/*
 * Checks the launch record and its journal at three levels: the exact bytes of records built from
 * fixed facts, the path derived from a data root, and real appends in a temporary folder. The
 * append test cannot know its process's values beforehand, so it rebuilds the expected lines from
 * CurrentLaunchFacts and borrows only the time from the record. The last test puts a folder in the
 * journal's place and captures standard error to count the messages.
 */
#include "engine/housekeeping/launch_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/housekeeping/test_folder.h"

namespace nc {
namespace {

using testing::ReadFile;
using testing::TestFolder;

LaunchFacts SampleFacts() {
  LaunchFacts facts;
  facts.bundle = "/opt/NuvCore.app";
  facts.cloneRoot = "/run/user/1000/X/app.nuv.NuvCore.code_sign_clone";
  facts.executable = "/opt/NuvCore.app/Contents/MacOS/NuvCore";
  facts.kernelExecutable = "/opt/NuvCore.app/Contents/MacOS/NuvCore";
  facts.pid = 4242;
  facts.ppid = 17;
  // The fraction .125 is exactly 1/8, which a double holds without rounding, so the expected text
  // can be matched byte for byte.
  facts.time = 1797475200.125;
  return facts;
}

TEST(LaunchTraceTest, RecordBytes) {
  EXPECT_EQ(
      LaunchRecordLine(SampleFacts(), "core.entry", std::nullopt),
      R"({"bundle":"\/opt\/NuvCore.app","cloneRoot":"\/run\/user\/1000\/X\/app.nuv.NuvCore.code_sign_clone",)"
      R"("event":"core.entry","executable":"\/opt\/NuvCore.app\/Contents\/MacOS\/NuvCore",)"
      R"("kernelExecutable":"\/opt\/NuvCore.app\/Contents\/MacOS\/NuvCore","pid":4242,"ppid":17,)"
      R"("time":1797475200.125})"
      "\n");

  // Empty facts must still appear as "" and not be dropped, while the target's space and
  // parentheses pass through unescaped.
  LaunchFacts unknown = SampleFacts();
  unknown.bundle = unknown.executable = unknown.kernelExecutable = "";
  unknown.cloneRoot = "/run/user/1000/X/.code_sign_clone";
  EXPECT_EQ(
      LaunchRecordLine(unknown, "core.child.renderer",
                       "/opt/NuvCore.app/Contents/Frameworks/NuvCore Helper (Renderer).app"),
      R"({"bundle":"","cloneRoot":"\/run\/user\/1000\/X\/.code_sign_clone","event":"core.child.renderer",)"
      R"("executable":"","kernelExecutable":"","pid":4242,"ppid":17,)"
      R"("target":"\/opt\/NuvCore.app\/Contents\/Frameworks\/NuvCore Helper (Renderer).app",)"
      R"("time":1797475200.125})"
      "\n");
}

TEST(LaunchTraceTest, JournalSitsBesideTheDataRoot) {
  EXPECT_EQ(LaunchJournalPath("/home/u/.nuv/Engine"), "/home/u/.nuv/launches.jsonl");
  EXPECT_EQ(LaunchJournalPath("/home/u/.nuv/Engine/"), "/home/u/.nuv/launches.jsonl");
  // The parent is the root folder here, so the result must keep its one leading slash.
  EXPECT_EQ(LaunchJournalPath("/Engine"), "/launches.jsonl");
}

// Appends two records to a fresh journal and checks each line against the record this
// process would write at that moment.
TEST(LaunchTraceTest, AppendsPrivateLines) {
  TestFolder folder;
  std::string dataRoot = folder / "Engine";
  mkdir(dataRoot.c_str(), 0700);
  TraceLaunch(dataRoot, "core.entry");
  TraceLaunch(dataRoot, "core.child.gpu", std::string("/opt/NuvCore.app/helper"));

  std::string journal = folder / "launches.jsonl";
  struct stat info;
  ASSERT_EQ(stat(journal.c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode, which would otherwise make a regular file's
  // value differ from 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dataRoot + "/launches.jsonl"));

  std::istringstream lines(ReadFile(journal));
  std::vector<std::string> records;
  // getline strips the line feed; it is put back because LaunchRecordLine ends with one.
  for (std::string line; std::getline(lines, line);) records.push_back(line + "\n");
  ASSERT_EQ(records.size(), 2u);
  std::optional<std::string> targets[] = {std::nullopt, "/opt/NuvCore.app/helper"};
  const char* events[] = {"core.entry", "core.child.gpu"};
  for (int i = 0; i < 2; ++i) {
    nlohmann::json record = nlohmann::json::parse(records[i]);
    LaunchFacts expected = CurrentLaunchFacts();
    // Time is the one fact expected to differ between the two moments. Formatting the parsed
    // double must give the recorded digits again.
    expected.time = record["time"].get<double>();
    EXPECT_EQ(records[i], LaunchRecordLine(expected, events[i], targets[i]));
    EXPECT_EQ(record["pid"], getpid());
    EXPECT_EQ(record["kernelExecutable"], std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(record.contains("target"), targets[i].has_value());
  }
}

TEST(LaunchTraceTest, UnwritableJournalCostsOneLogLine) {
  TestFolder folder;
  // A directory cannot be opened for writing even by root, so the failure does not depend on the
  // account running the test.
  std::filesystem::create_directories(folder / "launches.jsonl");  // a folder in its place
  ::testing::internal::CaptureStderr();
  TraceLaunch(folder / "Engine", "core.entry");
  TraceLaunch("", "core.entry");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("NuvCore cannot open the launch journal ", 0), 0u) << log;
  // One line covers both calls: the failed open logs once, and the empty data root returns before
  // anything is logged.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
}  // namespace nc
