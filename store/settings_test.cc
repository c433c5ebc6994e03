/*
 * Checks Settings against real files under a temporary home, from value types and permissions to
 * corrupt, linked and unreadable files. Many tests write through one object and read through a
 * newly opened one, whose empty cache forces the values to come from disk. The last two tests run
 * concurrent writers, first as threads and then as processes, and count the keys that survive.
 */
#include "store/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "store/property_list.h"
#include "store/test_support.h"

namespace NuvStore {
namespace {

using Testing::readFile;
using Testing::writeFile;

// The framework builds a new fixture for each test, so every test starts with its own `home`.
// `open` returns a separate object on each call, with its own cache and mutex.
class SettingsTest : public ::testing::Test {
 protected:
  Testing::TemporaryHome home;
  std::shared_ptr<Settings> open(const std::string& domain = "app.nuv.Nuv.test") {
    return Settings::open(domain);
  }
};

TEST_F(SettingsTest, KeepsEveryValueTypeAcrossObjects) {
  // The 123456 microseconds past the whole second show that fractions survive storage.
  auto date = Date(std::chrono::microseconds(1734400000123456));
  Value::Dictionary nested = {{"inner", Value(Value::Array{Value("a"), Value(2)})}};
  {
    auto settings = open();
    ASSERT_TRUE(settings->set("flag", true));
    ASSERT_TRUE(settings->set("count", int64_t{-5}));
    ASSERT_TRUE(settings->set("dice", 0.25));
    ASSERT_TRUE(settings->set("text", "slash/and ünïcode"));
    ASSERT_TRUE(settings->set("blob", Bytes{0, 1, 255}));
    ASSERT_TRUE(settings->set("when", date));
    ASSERT_TRUE(settings->set("list", Value::Array{Value("x"), Value("y")}));
    ASSERT_TRUE(settings->set("nested", nested));
  }
  // The object that wrote is gone by now, so its cache cannot answer.
  auto settings = open();
  EXPECT_EQ(settings->boolean("flag"), true);
  EXPECT_EQ(settings->integer("count"), -5);
  EXPECT_EQ(settings->number("dice"), 0.25);
  EXPECT_EQ(settings->number("count"), -5.0);
  EXPECT_EQ(settings->string("text"), "slash/and ünïcode");
  EXPECT_EQ(settings->data("blob"), (Bytes{0, 1, 255}));
  EXPECT_EQ(settings->date("when"), date);
  EXPECT_EQ(settings->strings("list"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(settings->object("nested"), Value(nested));
  // A value of another type reads as missing.
  EXPECT_EQ(settings->date("text"), std::nullopt);
  EXPECT_EQ(settings->string("count"), std::nullopt);
  EXPECT_EQ(settings->strings("nested"), std::nullopt);
  EXPECT_EQ(settings->boolean("missing"), std::nullopt);

  EXPECT_TRUE(settings->remove("flag"));
  EXPECT_EQ(open()->object("flag"), std::nullopt);
  // Eight keys were stored and "flag" was removed, which leaves seven.
  EXPECT_EQ(open()->dictionary().size(), 7u);
}

TEST_F(SettingsTest, FileAndFolderArePrivate) {
  auto settings = open();
  ASSERT_TRUE(settings->set("a", 1));
  EXPECT_EQ(settings->file(), home.config() / "nuv" / "app.nuv.Nuv.test.plist");
  struct stat info;
  ASSERT_EQ(stat(settings->file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(settings->file().parent_path().c_str(), &info), 0);
  // The mask drops the file-type bits that `st_mode` also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, DomainNamesCannotLeaveTheFolder) {
  for (const char* bad : {"", "../x", "a/b", ".hidden", "a b", "a\nb"}) {
    EXPECT_EQ(Settings::open(bad), nullptr) << bad;
  }
  EXPECT_NE(Settings::open("app.nuv.Nuv.test.beta-7"), nullptr);
}

TEST_F(SettingsTest, SeesChangesOfOtherWriters) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first->set("a", 1));
  EXPECT_EQ(second->integer("a"), 1);
  ASSERT_TRUE(second->set("b", 2));
  // The cache of `first` does not know "b" yet. The write reloads the file under the lock before
  // changing "a", otherwise "b" would be lost.
  ASSERT_TRUE(first->set("a", 3));
  EXPECT_EQ(second->integer("a"), 3);
  EXPECT_EQ(first->integer("b"), 2);
}

TEST_F(SettingsTest, CorruptFileIsMovedAsideAndDomainStartsEmpty) {
  auto settings = open();
  writeFile(settings->file(), "not a property list");
  // This read already moves the file aside; the `set` below finds none and starts a new one, so
  // exactly one copy is expected.
  EXPECT_EQ(settings->object("a"), std::nullopt);
  EXPECT_TRUE(settings->set("a", 1));
  EXPECT_EQ(open()->integer("a"), 1);
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(settings->file().parent_path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("app.nuv.Nuv.test.unreadable-") && name.ends_with(".plist")) {
      ++aside;
      EXPECT_EQ(readFile(entry.path()), "not a property list");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(SettingsTest, AReaderLeavesTheFilesAsTheyAre) {
  auto writer = open();
  ASSERT_TRUE(writer->set("a", 1));
  auto reader = Settings::openForReading("app.nuv.Nuv.test");
  EXPECT_EQ(reader->integer("a"), 1);
  EXPECT_FALSE(reader->set("a", 2));
  EXPECT_FALSE(reader->remove("a"));
  EXPECT_EQ(writer->integer("a"), 1);

  // A corrupt file reads as empty and stays in place, with nothing beside it.
  writeFile(writer->file(), "not a property list");
  // The writer's own lock file is removed so that the count below would reveal one made by the
  // reader.
  std::filesystem::remove(writer->file().string() + ".lock");
  EXPECT_EQ(reader->object("a"), std::nullopt);
  // Corrupt is not refused, so synchronizing succeeds although nothing could be loaded.
  EXPECT_TRUE(reader->synchronize());
  EXPECT_EQ(readFile(writer->file()), "not a property list");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(writer->file().parent_path())) {
    EXPECT_EQ(entry.path(), writer->file());
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, BinaryFileWithANulInAStringIsCorruptNotFatal) {
  // The property-list library aborts the process when asked for such a string.
  for (std::string_view damaged : {"\x51k", "\x51v"}) {
    std::string bytes = PropertyList::encode({{"k", Value("v")}});
    size_t at = bytes.find(damaged);
    ASSERT_NE(at, std::string::npos);
    // `at` is the byte before the character, so this overwrites the one-character key or value
    // itself and leaves the file's length unchanged.
    bytes[at + 1] = '\0';
    auto settings = open();
    writeFile(settings->file(), bytes);
    EXPECT_TRUE(settings->dictionary().empty());
    // Gone because `dictionary` moved it aside, which also clears the way for the second round.
    EXPECT_FALSE(std::filesystem::exists(settings->file()));
  }
}

TEST_F(SettingsTest, StringsAreStoredAsValidUTF8) {
  auto settings = open();
  // Neither text is valid UTF-8: 0xFF cannot occur in it, and 0xC3 needs a continuation byte where
  // "(" follows. Each bad byte is expected back as U+FFFD, the bytes EF BF BD.
  ASSERT_TRUE(settings->set("bad\xFF", std::string("x\xC3(")));
  // Compares the writer's cache with a fresh parse; they would differ if `write` cached the
  // strings as they were passed in.
  EXPECT_EQ(settings->dictionary(), open()->dictionary());
  auto reread = open()->dictionary();
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread.begin()->first, "bad\xEF\xBF\xBD");
  EXPECT_EQ(reread.begin()->second, Value("x\xEF\xBF\xBD("));
}

TEST_F(SettingsTest, RefusesALinkOrNonFileInPlaceOfTheFile) {
  std::filesystem::path outside = home.root() / "outside.plist";
  {
    // Builds a valid settings file outside the folder, so the refusals below come from the link
    // and not from bad contents.
    auto elsewhere = Settings::open("elsewhere", home.root() / "other");
    ASSERT_TRUE(elsewhere->set("secret", "kept"));
    std::filesystem::rename(elsewhere->file(), outside);
  }
  auto settings = open();
  std::filesystem::create_directories(settings->file().parent_path());
  std::string before = readFile(outside);

  std::filesystem::create_symlink(outside, settings->file());
  EXPECT_EQ(settings->string("secret"), std::nullopt);
  EXPECT_FALSE(settings->set("a", 1));
  EXPECT_FALSE(settings->synchronize());
  EXPECT_TRUE(std::filesystem::is_symlink(settings->file()));
  EXPECT_EQ(readFile(outside), before);

  std::filesystem::remove(settings->file());
  // A directory passes the link check but is not a regular file.
  std::filesystem::create_directory(settings->file());
  EXPECT_FALSE(settings->set("a", 1));
  EXPECT_TRUE(std::filesystem::is_directory(settings->file()));
}

TEST_F(SettingsTest, RefusesALinkInPlaceOfTheFolder) {
  std::filesystem::path outside = home.root() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(home.config());
  std::filesystem::create_directory_symlink(outside, home.config() / "nuv");
  EXPECT_FALSE(open()->set("a", 1));
  // Empty means that not even a lock file was created through the link.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(SettingsTest, UnreadableFileIsRefusedNotOverwritten) {
  if (Testing::bypassesFilePermissions()) GTEST_SKIP() << "this process reads every file";
  auto settings = open();
  ASSERT_TRUE(settings->set("a", 1));
  chmod(settings->file().c_str(), 0);
  // A new object is needed: `settings` has this version cached, and chmod changes neither size nor
  // modification time, so it would still answer 1.
  auto other = open();
  EXPECT_EQ(other->integer("a"), std::nullopt);
  EXPECT_FALSE(other->set("b", 2));
  chmod(settings->file().c_str(), 0600);
  EXPECT_EQ(open()->integer("a"), 1);
}

TEST_F(SettingsTest, ThreadsWritingOneDomainLoseNothing) {
  auto shared = open();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Half the threads share one object, the others have their own.
      auto own = open();
      Settings& settings = t % 2 ? *shared : *own;
      // Threads 1 and 3 contend for the shared object's mutex, 0 and 2 for the file lock through
      // their own objects. Keys run from "t0.0" to "t3.49", so 4 * 50 = 200 must remain.
      for (int i = 0; i < 50; ++i)
        settings.set("t" + std::to_string(t) + "." + std::to_string(i), i);
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(open()->dictionary().size(), 200u);
}

TEST_F(SettingsTest, TwoProcessesWritingAtOnceLoseNothing) {
  auto probe = Testing::probeProgram();
  int count = 150;
  std::vector<pid_t> children;
  for (const char* prefix : {"first.", "second."}) {
    pid_t child = fork();
    if (child == 0) {
      execl(probe.c_str(), "nuv_store_probe", "write-settings", "app.nuv.Nuv.test", prefix,
            std::to_string(count).c_str(), nullptr);
      // Reached only if execl fails. `_exit` keeps the child from running the parent's exit
      // handlers, and 127 fails the status check below.
      _exit(127);
    }
    children.push_back(child);
  }
  // Both children must have ended before the file is read, or the count could come up short.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto settings = open();
  // Each child is asked for 150 keys under its own prefix, 300 together, with 149 as the last
  // index.
  EXPECT_EQ(settings->dictionary().size(), 2u * count);
  EXPECT_EQ(settings->integer("first.149"), 149);
  EXPECT_EQ(settings->integer("second.0"), 0);
}

}  // namespace
}  // namespace NuvStore
