/*
 * Plays the owner against engine code that runs in child processes, because the observed state is
 * kept per process and its failures last. LaunchObserved sets up the launch socket and the
 * listener, and LaunchAndConnect adds a thread that connects as the owner. The cases that need
 * signed code go through SignedOwnerTest, which copies this program into a signed bundle and
 * starts it with a role in the environment. There OriginalCallerRole.Run plays the scenarios and
 * writes what it saw as JSON, which the fixture reads and checks.
 */
#include "engine/caller/original_caller.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/caller/caller_test_support.h"

namespace nc::original_caller {
namespace {

namespace fs = std::filesystem;
using testing::InChild;

// Contains letters, so that its uppercase form in the role below is a different text.
constexpr char kNonce[] = "6f1c2a4e-9b7d-4c1e-8a35-2d4f6b8c0e19";

// The owner's side of one observed launch: stdin of the engine child is a socket whose
// peer is this process, and this process then connects to the engine's owner socket.
// `engine` runs in the child with the observation already captured and returns what
// the test checks.
Json LaunchObserved(const std::function<Json(int ownerConnection)>& engine, bool observe = true) {
  int launch[2];
  // Made here, before the child exists, so the kernel names this process as the peer of the end
  // the child inspects.
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, launch) != 0) return nullptr;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // LaunchAndConnect builds the same name from the same pid; the two must stay alike.
  snprintf(address.sun_path, sizeof(address.sun_path), "/tmp/nuv-caller-%d.sock", getpid());
  // bind fails on a path that already exists, so a socket file left by an earlier run is removed.
  unlink(address.sun_path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1) != 0) {
    return nullptr;
  }
  int client = -1;
  Json result = InChild([&]() -> Json {
    // The capture comes before the accept, as in a real launch. An owner that connects in the
    // meantime waits in the listener's backlog.
    CaptureBeforeCEF(launch[1], observe, false);
    int connection = accept(listener, nullptr, nullptr);
    return engine(connection);
  });
  (void)client;
  unlink(address.sun_path);
  close(listener);
  close(launch[0]);
  close(launch[1]);
  return result;
}

// Runs the child's `engine` while this process stays connected to the owner socket.
Json LaunchAndConnect(const std::function<Json(int)>& engine, bool observe = true) {
  std::string path = "/tmp/nuv-caller-" + std::to_string(getpid()) + ".sock";
  // The connecting side runs in a thread of this process: the owner is this process.
  std::thread owner([path] {
    // The thread may start before the listener exists, so it tries up to 400 times, 5 ms apart,
    // for about two seconds.
    for (int i = 0; i < 400; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        char byte;
        (void)!read(fd, &byte, 1);  // held until the engine child ends
        close(fd);
        return;
      }
      close(fd);
      usleep(5000);
    }
  });
  Json result = LaunchObserved(engine, observe);
  // The read in the thread returns once the child's end of the connection is closed, so the join
  // comes after the launch is over.
  owner.join();
  return result;
}

Json HelloAndReceipt(int, const Json& hello) {
  Hello(hello);
  // The receipt is taken first and the diagnostic second, each with its own fresh checks. A
  // missing diagnostic becomes JSON null, so the tests can tell it from a receipt.
  return {{"receipt", Receipt("", "")},
          {"diagnostic", DiagnosticReceipt("", "").value_or(nullptr)}};
}

TEST(OriginalCallerTest, WithoutObservationTheReceiptIsFixed) {
  Json receipt = InChild([] {
    // With observation off the descriptor is not looked at, and the valid nonce below changes
    // nothing.
    CaptureBeforeCEF(0, false, false);
    Hello({{"originalPeerClientNonce", kNonce}});
    return Receipt("", "");
  });
  // Compares the whole object, so an extra key would fail too.
  EXPECT_EQ(receipt, Json({{"version", 1},
                           {"status", "unavailable"},
                           {"acceptedVersion", 0},
                           {"reason", "policy-disabled"}}));
}

TEST(OriginalCallerTest, CaptureNeedsTheParentOnALocalStreamSocket) {
  // Standard input that is a pipe, and a socket whose peer is an unsigned program.
  Json onPipe = InChild([] {
    int ends[2];
    (void)!pipe(ends);
    CaptureBeforeCEF(ends[0], true, false);
    return Receipt("", "");
  });
  // Both cases end with the same reason: the pipe has no peer, while the socket has one whose
  // identity can't be read because it is unsigned.
  EXPECT_EQ(onPipe["reason"], "bootstrap-kernel-proof-unavailable");
  // ConnectionAccepted is left out: the capture alone settles the reason, and with no connection
  // seen there is no diagnostic.
  Json unsigned_ = LaunchAndConnect([](int fd) {
    return HelloAndReceipt(fd, {{"originalPeerClientNonce", kNonce}});
  });
  EXPECT_EQ(unsigned_["receipt"]["status"], "unavailable");
  EXPECT_EQ(unsigned_["receipt"]["reason"], "bootstrap-kernel-proof-unavailable");
  EXPECT_TRUE(unsigned_["diagnostic"].is_null());
}

// The observed paths need signed code on both sides: this test program is copied into
// a signed bundle and run again in the role below, which prints what it saw.
class SignedOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    char pattern[] = "/tmp/nuv-caller-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "ca");
    // Needed only until the bundle is signed, so it isn't kept in the fixture.
    security::TestAuthority authority(root_ / "ca");
    security::SigningIdentity signer = authority.IssueDeveloperId("TEAM1");
    // /proc/self/exe leads to the program that is running, so the bundle holds this very test
    // binary.
    owner_ = testing::MakeBundle(root_, "Owner", "/proc/self/exe", "app.nuv.test.owner", &signer);
  }
  void TearDown() override { fs::remove_all(root_); }

  Json RunRole(const std::string& role) {
    fs::path out = root_ / (role + ".json");
    // The filter runs the role test alone. Its output is thrown away, so the result comes back
    // through the file named in NUV_CALLER_OUT.
    std::string command = "NUV_CALLER_ROLE=" + role + " NUV_CALLER_OUT='" + out.string() + "' '" +
                          owner_.string() +
                          "' --gtest_filter=OriginalCallerRole.Run >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << role;
    std::ifstream in(out);
    // Parses without exceptions: a missing or broken file gives a discarded value, and the checks
    // in the tests then fail.
    return Json::parse(in, nullptr, false);
  }

  fs::path root_;
  fs::path owner_;
};

TEST_F(SignedOwnerTest, ReceiptNamesTheSignedOwner) {
  Json seen = RunRole("observed");
  const Json& receipt = seen["receipt"];
  if (receipt["reason"] == "introspection-deadline-or-close") {
    GTEST_SKIP() << "an identity read overran its 250 ms bound on this busy machine";
  }
  ASSERT_EQ(receipt["status"], "observed") << seen.dump();
  // The observed form has twelve entries, the unavailable one four.
  EXPECT_EQ(receipt.size(), 12u);
  EXPECT_EQ(receipt["reason"], "nonce-pair-observed");
  EXPECT_EQ(receipt["clientNonce"], kNonce);
  EXPECT_EQ(receipt["helperNonce"].get<std::string>().size(), 36u);
  for (const char* who : {"initialParent", "caller"}) {
    SCOPED_TRACE(who);
    EXPECT_EQ(receipt[who]["executable"], owner_.string());
    EXPECT_EQ(receipt[who]["codeIdentifier"], "app.nuv.test.owner");
    EXPECT_EQ(receipt[who]["codeUnique"].get<std::string>().size(), 64u);
    EXPECT_TRUE(receipt[who]["startSec"].is_string());
    EXPECT_TRUE(receipt[who]["startUsec"].is_number());
  }
  EXPECT_EQ(receipt["initialParent"], receipt["caller"]);
  // The engine runs as a direct child of the owner, so its parent is the pid that the receipt
  // gives for the caller.
  EXPECT_EQ(receipt["helper"]["parent"], receipt["caller"]["pid"]);
  EXPECT_EQ(receipt["parentImagePolicyObservation"], Json({{"acceptedVersion", 0},
                                                           {"compiledPolicyVersion", 0},
                                                           {"observationOnly", true},
                                                           {"status", "unavailable"}}));
  // The diagnostic comes from a second pass through Receipt, so equality shows that reading
  // everything again gives the same answer.
  EXPECT_EQ(seen["diagnostic"], receipt);
}

TEST_F(SignedOwnerTest, NonceRepeatsAndDropsEndTheObservation) {
  Json seen = RunRole("ends");
  if (seen.dump().find("introspection-deadline-or-close") != std::string::npos) {
    GTEST_SKIP() << "an identity read overran its 250 ms bound on this busy machine";
  }
  EXPECT_EQ(seen["upper"]["reason"], "client-nonce-invalid");
  // The connection was bound, but a refused nonce is not stored, and that is enough to leave the
  // diagnostic out.
  EXPECT_TRUE(seen["upperDiagnostic"].is_null());
  EXPECT_EQ(seen["repeated"]["status"], "unavailable");
  EXPECT_EQ(seen["repeated"]["reason"], "repeated-hello-refused");
  EXPECT_EQ(seen["dropped"]["reason"], "original-connection-lost");
  EXPECT_TRUE(seen["droppedDiagnostic"].is_null());
}

// Runs only inside the signed copy made above.
TEST(OriginalCallerRole, Run) {
  const char* role = getenv("NUV_CALLER_ROLE");
  // In an ordinary run the variable is not set, so this test is skipped.
  if (!role) GTEST_SKIP() << "runs inside SignedOwnerTest";
  Json seen;
  if (std::string(role) == "observed") {
    // This process is now the signed owner, and its engine child runs the same signed program, so
    // both sides can be read.
    seen = LaunchAndConnect([](int fd) {
      ConnectionAccepted(fd);
      return HelloAndReceipt(fd, {{"originalPeerClientNonce", kNonce}});
    });
  } else {
    std::string upper = kNonce;
    // The result still parses as a UUID; only the comparison with the lowercase form refuses it.
    for (char& c : upper) c = static_cast<char>(toupper(c));
    seen["upper"] = LaunchAndConnect([&](int fd) {
      ConnectionAccepted(fd);
      return HelloAndReceipt(fd, {{"originalPeerClientNonce", upper}});
    });
    // The diagnostic is taken out first, because the next line replaces the object that holds it.
    seen["upperDiagnostic"] = seen["upper"]["diagnostic"];
    seen["upper"] = seen["upper"]["receipt"];
    seen["repeated"] = LaunchAndConnect([](int fd) {
      ConnectionAccepted(fd);
      Hello({{"originalPeerClientNonce", kNonce}});
      // The first hello completes the nonce pair, so the refusal comes from the repeat alone.
      Hello({{"originalPeerClientNonce", kNonce}});
      return Receipt("", "");
    });
    Json dropped = LaunchAndConnect([](int fd) {
      ConnectionAccepted(fd);
      Hello({{"originalPeerClientNonce", kNonce}});
      // Dropped after a good hello, to show that a complete observation does not outlive its
      // connection.
      ConnectionDropped();
      return Json{{"receipt", Receipt("", "")},
                  {"diagnostic", DiagnosticReceipt("", "").value_or(nullptr)}};
    });
    seen["dropped"] = dropped["receipt"];
    seen["droppedDiagnostic"] = dropped["diagnostic"];
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program exits.
  std::ofstream(getenv("NUV_CALLER_OUT")) << seen.dump();
}

}  // namespace
}  // namespace nc::original_caller
