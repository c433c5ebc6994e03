/*
 * Checks the process identity reads against live processes: the test program itself, copies of
 * /bin/sleep started from signed and unsigned bundles, and descriptors opened here. The fixture
 * keeps one test signer, and it records the children it starts so that teardown can end them. The
 * bundle tests take a token with TokenOf while the child runs and then hand it to Read, which must
 * find the same instance. The refusal tests alter the process, its file or the token between those
 * two steps.
 */
#include "engine/caller/identity.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/caller/caller_test_support.h"
#include "platform/security/sha256_file.h"

namespace nc::original_caller {
namespace {

namespace fs = std::filesystem;

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/nuv-caller-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "ca");
    authority_ = std::make_unique<security::TestAuthority>(root_ / "ca");
    signer_ = authority_->IssueDeveloperId("TEAM1");
  }
  // The children are killed and reaped before the folder that holds their executables is removed.
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // Starts `executable` as "sleep": the copies in these tests are of /bin/sleep.
  pid_t Start(const fs::path& executable) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(executable.c_str(), executable.c_str(), "30", nullptr);
      // If exec fails, _exit ends the child at once, without running this test program's exit
      // handlers a second time.
      _exit(127);
    }
    // Recorded before the wait, so that teardown ends the child even when it never reaches the new
    // program.
    children_.push_back(pid);
    // Wait until the child runs the new program.
    for (int i = 0; i < 200 && Path(pid) != executable.string(); ++i) usleep(5000);
    // The wait gives up after 200 polls of 5 ms, about one second, and the pid is returned either
    // way.
    return pid;
  }

  std::optional<Identity> ReadNow(pid_t pid) {
    std::optional<AuditToken> token = TokenOf(pid);
    return token ? Read(pid, *token) : std::nullopt;
  }

  fs::path root_;
  std::unique_ptr<security::TestAuthority> authority_;
  security::SigningIdentity signer_;
  std::vector<pid_t> children_;
};

TEST_F(IdentityTest, ProcessReadsDescribeThisProcess) {
  std::optional<ProcessRecord> record = ReadRecord(getpid());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, getpid());
  EXPECT_EQ(record->parent, static_cast<uint32_t>(getppid()));
  EXPECT_EQ(record->uid, geteuid());
  EXPECT_FALSE(record->zombie);
  EXPECT_LE(record->startMicroseconds, 999999u);
  // A count since boot would be far smaller, so this passes only for seconds since the epoch.
  EXPECT_GT(record->startSeconds, 1600000000u);

  // The kernel's cmdline file has each argument followed by a zero byte, the layout Arguments
  // digests, so hashing the raw file gives the expected value.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string area((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Arguments(getpid()), security::Sha256Hex(area));

  std::optional<std::string> boot = Boot();
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->size(), 36u);
  EXPECT_EQ(Boot(), boot);
}

TEST_F(IdentityTest, SignedBundleIsReadWithItsCodeIdentity) {
  fs::path executable =
      testing::MakeBundle(root_, "Sleeper", "/bin/sleep", "app.nuv.test.sleeper", &signer_);
  pid_t pid = Start(executable);
  std::optional<Identity> identity = ReadNow(pid);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->executable, executable.string());
  EXPECT_EQ(identity->parent, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(identity->codeIdentifier, "app.nuv.test.sleeper");
  EXPECT_EQ(identity->codeUnique.size(), 64u);

  Json fields = Fields(std::make_shared<Identity>(*identity));
  // Pins the size of the dictionary, so an entry added or dropped has to be changed here too.
  EXPECT_EQ(fields.size(), 11u);
  EXPECT_TRUE(fields["startSec"].is_string());
  EXPECT_TRUE(fields["startUsec"].is_number_unsigned());
  EXPECT_EQ(fields["auditSHA256"].get<std::string>().size(), 64u);
  EXPECT_EQ(Fields(nullptr), Json::object());
}

// Each way the code or the process can stop being what was read gives no identity.
TEST_F(IdentityTest, NoIdentityForCodeThatIsNotWhatWasSigned) {
  struct Case {
    const char* name;
    bool sign;
    // Runs after the token is taken and before Read.
    std::function<void(const fs::path& executable, pid_t pid)> change;
  };
  const std::vector<Case> cases = {
      {"unsigned", false, [](const fs::path&, pid_t) {}},
      {"deleted while running", true,
       [](const fs::path& executable, pid_t) { fs::remove(executable); }},
      {"replaced while running", true,
       [](const fs::path& executable, pid_t) {
         // The new file has the same bytes and path but is another inode; the process still runs
         // the old one, which the rename unlinks.
         fs::copy_file(executable, executable.string() + ".new");
         fs::rename(executable.string() + ".new", executable);
       }},
      {"exited (a zombie)", true,
       [](const fs::path&, pid_t pid) {
         kill(pid, SIGKILL);
         siginfo_t info;
         // WNOWAIT waits for the exit but leaves the child unreaped, so its process record is
         // still there as a zombie.
         waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
       }},
      {"gone", true,
       [](const fs::path&, pid_t pid) {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case (0, 1, 2 and so on) keeps bundles of the same name apart.
    fs::path folder = root_ / std::to_string(n++);
    fs::path executable = testing::MakeBundle(folder, "Sleeper", "/bin/sleep",
                                              "app.nuv.test.sleeper", c.sign ? &signer_ : nullptr);
    pid_t pid = Start(executable);
    std::optional<AuditToken> token = TokenOf(pid);
    // Holds for the unsigned case as well: a token needs no signature, only Read does.
    ASSERT_TRUE(token);
    c.change(executable, pid);
    EXPECT_FALSE(Read(pid, *token));
  }
}

// The process is alive, signed and unchanged, so the altered token is the one reason for Read to
// refuse.
TEST_F(IdentityTest, TokenOfAnotherInstanceDoesNotMatch) {
  fs::path executable =
      testing::MakeBundle(root_, "Sleeper", "/bin/sleep", "app.nuv.test.sleeper", &signer_);
  pid_t pid = Start(executable);
  std::optional<AuditToken> token = TokenOf(pid);
  ASSERT_TRUE(token);
  (*token)[7] += 1;  // another start time: another instance under the same pid
  EXPECT_FALSE(Read(pid, *token));
}

TEST_F(IdentityTest, PeerOfLocalStreamSocketOnly) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends were made by this process, so it is its own peer.
  EXPECT_EQ(PeerPID(pair[0]), getpid());
  EXPECT_TRUE(PeerToken(pair[0]));
  close(pair[0]);
  close(pair[1]);

  // The same family with another socket type, and below a descriptor that is no socket at all.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  EXPECT_FALSE(PeerPID(pair[0]));
  close(pair[0]);
  close(pair[1]);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(PeerPID(ends[0]));
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace nc::original_caller
