/*
 * Exercises Transport over a real Unix socket, with the test playing the owner at the far end. The
 * fixture makes a private folder, points the transport's hooks at messages_ and closes_, and hands
 * out an Owner once the engine has accepted it. Dispatch and test code run on the same thread, so
 * the engine gets on with its work while RunUntil turns the main queue, and a write larger than
 * the socket buffer needs a second thread. The cases cover the socket file, who may connect, input
 * limits, event credit, stuck replies and closing from either side.
 */
#include "engine/transport/transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/transport/owner_json.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

using nlohmann::json;

// Turns the loop before it asks done(), so the effect of a pass is seen right after that pass. The
// last call to done() catches a condition met during the final sleep. False means that the time
// ran out, so callers must check the result.
bool RunUntil(const std::function<bool()>& done, double seconds = 5) {
  double until = dispatch::SystemUptime() + seconds;
  while (dispatch::SystemUptime() < until) {
    dispatch::MainQueue::RunOnce();
    if (done()) return true;
    usleep(500);
  }
  return done();
}

// Runs the loop for a while, for checks that something does not happen.
void RunFor(double seconds) {
  RunUntil([] { return false; }, seconds);
}

// The owner's end of the socket: blocking writes, non-blocking reads that keep the
// engine's loop turning.
class Owner {
 public:
  // connect() succeeds as soon as the kernel has queued the client, before the engine accepts it.
  // connected() therefore does not tell whether the engine kept this owner; a refusal shows up
  // later as a closed socket.
  explicit Owner(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Owner() {
    // The writer uses fd_, so it must finish before the descriptor is closed. Destroying a thread
    // that was not joined would also end the process.
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
  }

  bool connected() const { return connected_; }

  // send() may take only part of the bytes, hence the loop. A failure ends the write quietly
  // because several tests expect the engine to hang up in the middle of it; MSG_NOSIGNAL turns the
  // fatal SIGPIPE into that failure.
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t written = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (written <= 0) return;
      done += static_cast<size_t>(written);
    }
  }
  void WriteLine(const json& message) { Write(message.dump() + "\n"); }
  // Writes from a thread of its own, for more than the socket buffer holds.
  void WriteInBackground(std::string bytes) {
    // The thread owns its copy of the bytes, so the caller's string may go away. Use this once per
    // Owner: assigning over a thread that is still joinable ends the process.
    writer_ = std::thread([this, bytes = std::move(bytes)] { Write(bytes); });
  }

  // Reads what has arrived; false once the engine closed the connection.
  bool Drain() {
    char chunk[65536];
    for (;;) {
      ssize_t count = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (count > 0) {
        received_.append(chunk, static_cast<size_t>(count));
        continue;
      }
      // Only a read of zero bytes marks the connection closed, and closed_ then stays set. A
      // negative count, such as when nothing has arrived yet, leaves the state as it was.
      if (count == 0) closed_ = true;
      return !closed_;
    }
  }

  // Returns nothing when no whole line came in time. Bytes after the first newline stay in
  // received_ for the next call, so several lines that arrive in one read are handed out one by
  // one, in order.
  std::optional<json> NextLine(double seconds = 5) {
    RunUntil(
        [&] {
          Drain();
          return received_.find('\n') != std::string::npos;
        },
        seconds);
    size_t newline = received_.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    std::string line = received_.substr(0, newline);
    received_.erase(0, newline + 1);
    return ParseOwnerLine(line);
  }

  bool WaitForClose(double seconds = 5) {
    return RunUntil([&] { return !Drain(); }, seconds);
  }

  size_t pendingBytes() const { return received_.size(); }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  std::thread writer_;
};

json Request(const std::string& id, const std::string& method, json params = json::object()) {
  return {{"v", 1}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json Event(const std::string& name, json params) {
  return {{"v", 1}, {"event", name}, {"params", std::move(params)}};
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nuvtXXXXXX";
    folder_ = mkdtemp(pattern);
    // Start refuses a folder that is open to its group, so each test begins with one that only its
    // user can enter.
    chmod(folder_.c_str(), 0700);
    path_ = folder_ + "/owner.sock";
    transport_ = std::make_unique<Transport>();
    transport_->onMessage = [this](const json& message) { messages_.push_back(message); };
    transport_->onClose = [this] { ++closes_; };
  }
  void TearDown() override {
    // The transport goes first, so it no longer works with the socket file when the folder is
    // deleted.
    transport_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Starts the transport and connects one owner that the engine has accepted.
  std::unique_ptr<Owner> StartAndConnect() {
    EXPECT_TRUE(transport_->Start(path_));
    return Connect();
  }
  std::unique_ptr<Owner> Connect() {
    auto owner = std::make_unique<Owner>(path_);
    EXPECT_TRUE(owner->connected());
    // Waits for the engine's side to accept. After an earlier owner has left, wait for closes_ to
    // rise before calling Connect; otherwise connected() may still be true for the old one and
    // this returns too early.
    EXPECT_TRUE(RunUntil([&] { return transport_->connected(); }));
    return owner;
  }

  std::string folder_;
  std::string path_;
  std::unique_ptr<Transport> transport_;
  std::vector<json> messages_;
  int closes_ = 0;
};

TEST_F(TransportTest, StartChecksThePathAndItsFolder) {
  std::string open_folder = folder_ + "/open";
  mkdir(open_folder.c_str(), 0700);
  // mkdir's mode is cut down by the umask, so chmod sets the group bit for certain.
  chmod(open_folder.c_str(), 0710);
  std::string linked_folder = folder_ + "/linked";
  std::string real_folder = folder_ + "/real";
  mkdir(real_folder.c_str(), 0700);
  ASSERT_EQ(symlink(real_folder.c_str(), linked_folder.c_str()), 0);
  std::string leftover = folder_ + "/leftover.sock";
  close(open(leftover.c_str(), O_CREAT | O_WRONLY, 0600));
  // Pads the file name so that the whole path has `total` bytes. The folder name has 15, so
  // named(103) adds a slash and 87 letters: 15 + 1 + 87 = 103.
  auto named = [&](size_t total) {
    return folder_ + "/" + std::string(total - folder_.size() - 1, 's');
  };

  struct Case {
    const char* name;
    std::string path;
    bool starts;
  } cases[] = {
      {"private folder", path_, true},
      {"path of 103 bytes", named(103), true},
      {"path of 104 bytes", named(104), false},
      {"folder open to its group", open_folder + "/owner.sock", false},
      {"folder behind a symbolic link", linked_folder + "/owner.sock", false},
      {"missing folder", folder_ + "/missing/owner.sock", false},
      {"leftover file at the path", leftover, false},
      {"relative path", "owner.sock", false},
      {"empty path", "", false},
  };
  for (const Case& test : cases) {
    // Each case gets a transport of its own, so a failed start cannot affect the next case. The
    // fixture's transport_ is not started in this test.
    Transport transport;
    EXPECT_EQ(transport.Start(test.path), test.starts) << test.name;
    if (!test.starts) continue;
    struct stat info;
    ASSERT_EQ(lstat(test.path.c_str(), &info), 0) << test.name;
    EXPECT_TRUE(S_ISSOCK(info.st_mode)) << test.name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << test.name;
    transport.Close();
    EXPECT_NE(access(test.path.c_str(), F_OK), 0) << test.name << ": socket file left behind";
  }
  // The refused start must also leave the existing file alone, since it may belong to something
  // else.
  EXPECT_EQ(access(leftover.c_str(), F_OK), 0) << "a leftover file is never removed";
}

TEST_F(TransportTest, ASecondClientIsClosedAndTheFirstCarriesOn) {
  int accepted = 0;
  transport_->onAccepted = [&](int) { ++accepted; };
  auto first = StartAndConnect();
  // The kernel lets the second client connect, and the engine then closes it. The exchange that
  // follows proves that the first owner still works both ways, and the counters show that the
  // refused client triggered neither onAccepted nor onClose.
  Owner second(path_);
  EXPECT_TRUE(second.WaitForClose());

  first->WriteLine(Request("1", "hello"));
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 1; }));
  transport_->Send({{"v", 1}, {"id", "1"}, {"result", json::object()}});
  auto reply = first->NextLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], "1");
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(closes_, 0);
}

TEST_F(TransportTest, RefusesAPeerOfAnotherUser) {
  struct Case {
    const char* name;
    std::function<bool(int, uid_t*)> peer;
  } cases[] = {
      {"another user",
       [](int, uid_t* uid) {
         *uid = getuid() + 1;
         return true;
       }},
      {"credentials unavailable", [](int, uid_t*) { return false; }},
  };
  ASSERT_TRUE(transport_->Start(path_));
  for (const Case& test : cases) {
    // The hook stands in for the lookup of the peer's user, because a test cannot easily connect
    // as someone else. A failed lookup must refuse the client just as a foreign user id does.
    transport_->peerUserId = test.peer;
    Owner owner(path_);
    EXPECT_TRUE(owner.WaitForClose()) << test.name;
    EXPECT_FALSE(transport_->connected()) << test.name;
  }
  // Without the hook the real lookup is used, and an owner running as the same user gets in. This
  // also shows that the refusals left the listening socket usable.
  transport_->peerUserId = nullptr;
  Connect();
}

TEST_F(TransportTest, DispatchesSixtyFourLinesAPassAndTheRestInAFollowUpPass) {
  auto owner = StartAndConnect();
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += Request(std::to_string(i), "tab.state").dump() + "\n";
  owner->Write(burst);
  // One direct Poll makes exactly one pass with all 100 lines already in the socket: 64 are
  // dispatched and 36 are left. Nothing more is written, so the rest must arrive without new input
  // to wake the engine.
  transport_->Poll();
  EXPECT_EQ(messages_.size(), 64u);
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(messages_[i]["id"], std::to_string(i));
}

// Builds a valid message of exactly `size` bytes, newline not included. The head takes 38 bytes
// and the tail 2, so the padding is size - 40, which is the number the limit test checks. A size
// below 40 would wrap around.
std::string LineOfSize(size_t size) {
  std::string head = R"({"v":1,"id":"big","method":"x","pad":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST_F(TransportTest, ALineOfExactlyTheLimitIsReadAndOneByteMoreEndsTheConnection) {
  auto owner = StartAndConnect();
  // Written from a second thread because this thread has to turn the loop that empties the socket.
  // A blocking write here could fill the buffer and wait forever.
  owner->WriteInBackground(LineOfSize(Transport::kMaxLine) + "\n");
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 1; }, 20));
  EXPECT_EQ(messages_[0]["pad"].get_ref<const std::string&>().size(), Transport::kMaxLine - 40);
  EXPECT_EQ(closes_, 0);
  owner.reset();
  // The old connection must be gone before Connect, which would otherwise take it for the new one.
  ASSERT_TRUE(RunUntil([&] { return closes_ == 1; }));

  owner = Connect();
  owner->WriteInBackground(LineOfSize(Transport::kMaxLine + 1) + "\n");
  EXPECT_TRUE(owner->WaitForClose(20));
  // The count stays at one from the first half, so the line that was a byte too long never reached
  // the dispatcher.
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(closes_, 2);
}

TEST_F(TransportTest, BadInputEndsTheConnectionWithoutReachingTheDispatcher) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not JSON", "hello there\n"},
      {"an array", "[1,2,3]\n"},
      {"a string", "\"hello\"\n"},
      {"an empty line", "\n"},
      {"invalid UTF-8", "{\"id\":\"\xFF\"}\n"},
      {"nested too deep", "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}\n"},
      {"credit with a negative count", R"({"flow":{"bytes":1,"count":-1}})"
                                       "\n"},
      {"credit that is not an object", R"({"flow":true})"
                                       "\n"},
      {"more than a line without a newline", std::string(Transport::kMaxLine + 1, 'x')},
  };
  ASSERT_TRUE(transport_->Start(path_));
  int expected_closes = 0;
  for (const Case& test : cases) {
    auto owner = Connect();
    // The last case has no newline at all, so the engine has to give up on the size alone instead
    // of waiting for the end of the line. Each case costs exactly one connection, which is why the
    // expected count rises by one per round.
    owner->WriteInBackground(test.bytes);
    EXPECT_TRUE(owner->WaitForClose(20)) << test.name;
    EXPECT_EQ(closes_, ++expected_closes) << test.name;
    EXPECT_TRUE(messages_.empty()) << test.name;
    // The listening socket stays: the next owner can connect.
    EXPECT_TRUE(transport_->listening()) << test.name;
  }
}

TEST_F(TransportTest, ACreditFrameIsNeverDispatched) {
  auto owner = StartAndConnect();
  // An object under "flow" makes the whole line a credit frame, even with a complete hello beside
  // it. The hello is not dispatched and its eventWindow is not applied, so eventFlow() stays false
  // below.
  owner->WriteLine({{"flow", {{"bytes", 0}, {"count", 0}}},
                    {"v", 1},
                    {"id", "1"},
                    {"method", "hello"},
                    {"params", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}}}});
  // A null "flow" is no credit frame; the message goes to the dispatcher.
  owner->WriteLine({{"flow", nullptr}, {"v", 1}, {"id", "2"}, {"method", "tab.state"}});
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0]["id"], "2");
  EXPECT_FALSE(transport_->eventFlow());
  EXPECT_EQ(closes_, 0);
}

TEST_F(TransportTest, TheHelloWindowIsAppliedBeforeTheHelloIsDispatched) {
  bool flow_at_dispatch = false;
  transport_->onMessage = [&](const json& message) {
    messages_.push_back(message);
    // Records the state inside the hook. Checking after the loop has turned could not tell whether
    // the window was set before or after the dispatch.
    flow_at_dispatch = transport_->eventFlow();
  };
  auto owner = StartAndConnect();
  owner->WriteLine(Request("1", "hello", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}}));
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 1; }));
  EXPECT_TRUE(flow_at_dispatch);
}

TEST_F(TransportTest, EventsWaitForCreditWhileRepliesGoOutAtOnce) {
  auto owner = StartAndConnect();
  owner->WriteLine(Request("1", "hello", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}}));
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 1; }));
  // The count is the limit that bites here: an event takes about 58 bytes on the wire, so sixteen
  // stay under 1 KB of the 65536 allowed. Event 17 has to wait, while the reply sent after it goes
  // out ahead of it.
  for (int i = 0; i < 17; ++i) transport_->Send(Event("page.console", {{"tab", "1"}, {"n", i}}));
  transport_->Send({{"v", 1}, {"id", "1"}, {"result", {{"eventFlow", 1}}}});

  size_t credited_bytes = 0;
  for (int i = 0; i < 16; ++i) {
    auto line = owner->NextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["params"]["n"], i);
    // Adds up the wire size of each event: its compact JSON plus the newline. The credit below
    // returns these bytes, and creditErrors must still be 0 afterwards.
    credited_bytes += line->dump().size() + 1;
  }
  auto reply = owner->NextLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], "1");
  EXPECT_FALSE(owner->NextLine(0.2)) << "the seventeenth event must wait for credit";

  owner->WriteLine({{"flow", {{"bytes", credited_bytes}, {"count", 1}}}});
  auto released = owner->NextLine();
  ASSERT_TRUE(released);
  EXPECT_EQ((*released)["params"]["n"], 16);
  json metrics = transport_->Metrics();
  EXPECT_EQ(metrics["sent"], 17);
  // Sixteen events were outstanding, the credit took one off and the released event added one: 16
  // - 1 + 1 = 16. "sent" is 17 because the reply is not counted among the events.
  EXPECT_EQ(metrics["outstandingCount"], 16);
  EXPECT_EQ(metrics["creditErrors"], 0);
}

TEST_F(TransportTest, OversizedMessagesBecomeAnErrorReplyOrAreDropped) {
  auto owner = StartAndConnect();
  // The text alone already has the size of the largest message, so the JSON around it pushes both
  // messages over. The event is dropped without a trace; the reply has a caller waiting for its
  // id, so an error takes its place.
  std::string big(Transport::kLargestMessage, 'x');
  transport_->Send(Event("page.console", {{"tab", "1"}, {"text", big}}));
  transport_->Send({{"v", 1}, {"id", "7"}, {"result", {{"text", big}}}});
  auto reply = owner->NextLine();
  ASSERT_TRUE(reply);
  // The extra parentheses keep the macro from splitting the JSON literal at its commas.
  EXPECT_EQ(*reply,
            (json{{"v", 1},
                  {"id", "7"},
                  {"error",
                   {{"code", "operation_failed"}, {"message", "Reply too long for the wire"}}}}));

  // Values nested past what the writer walks are refused the same way, never written.
  // (Moved in, not copied: a copy would walk the value by recursion too.)
  auto deep = [] { return json::parse(std::string(100000, '[') + std::string(100000, ']')); };
  json event = Event("script.message", {{"tab", "1"}});
  event["params"]["value"] = deep();
  transport_->Send(event);
  json deep_reply = {{"v", 1}, {"id", "8"}};
  deep_reply["result"]["value"] = deep();
  transport_->Send(deep_reply);
  reply = owner->NextLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], "8");
  EXPECT_EQ((*reply)["error"]["message"], "Reply too long for the wire");
  // Nothing follows the error for id 8, and it was the next line after the one for id 7, so the
  // deep event was not written.
  EXPECT_EQ(owner->pendingBytes(), 0u);
  EXPECT_EQ(closes_, 0);
}

TEST_F(TransportTest, ReadingPausesWhileRepliesPileUpForAnOwnerThatDoesNotRead) {
  const std::string reply_text(1048576, 'r');
  transport_->onMessage = [&](const json& message) {
    messages_.push_back(message);
    // Each request produces a reply of 1 MiB that the owner does not read yet. Ten of them exceed
    // what the socket takes, so the output piles up inside the transport.
    transport_->Send({{"v", 1}, {"id", message["id"]}, {"result", reply_text}});
  };
  auto owner = StartAndConnect();
  for (int i = 0; i < 10; ++i) owner->WriteLine(Request(std::to_string(i), "tab.state"));
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 10; }));
  EXPECT_GE(transport_->Metrics()["outputBytes"], Transport::kReplyBudget);

  owner->WriteLine(Request("late", "tab.state"));
  // Proving that nothing is read takes a fixed wait; the late request sits in the socket
  // meanwhile.
  RunFor(0.3);
  EXPECT_EQ(messages_.size(), 10u) << "a request was read while the replies were stuck";

  // NextLine empties the socket, which lets the stuck output drain. Once it has, the engine must
  // take up reading by itself, as the late request shows.
  for (int i = 0; i < 10; ++i) {
    auto reply = owner->NextLine(10);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], std::to_string(i));
  }
  ASSERT_TRUE(RunUntil([&] { return messages_.size() == 11; }));
  EXPECT_EQ(messages_[10]["id"], "late");
  EXPECT_GE(transport_->Metrics()["peakOutputBytes"], Transport::kReplyBudget);
}

TEST_F(TransportTest, APeerThatGoesAwayIsDroppedOnceAndReported) {
  // Atomic because onPeerClosed runs on the watch's thread while this one polls the counter.
  std::atomic<int> peer_closed{0};
  int dropped = 0;
  transport_->onPeerClosed = [&](const char* reason) {
    EXPECT_STREQ(reason, "client socket closed");
    ++peer_closed;
  };
  transport_->onDropped = [&] { ++dropped; };
  auto owner = StartAndConnect();
  owner.reset();
  // The watch reports from its own thread while the main thread is busy elsewhere.
  for (int waited = 0; waited < 5000 && peer_closed == 0; ++waited) usleep(1000);
  // The wait above only sleeps and never turns the loop, so this report cannot have come from the
  // main queue. The drop itself and onClose follow once the loop runs again.
  EXPECT_EQ(peer_closed, 1);
  ASSERT_TRUE(RunUntil([&] { return closes_ == 1; }));
  EXPECT_EQ(dropped, 1);
  EXPECT_FALSE(transport_->connected());

  // Still listening: another owner may connect (the engine is shutting down by then).
  auto next = Connect();
  transport_.reset();  // before the hooks' captured counters go away
}

TEST_F(TransportTest, CloseFromTheDispatcherStopsTheRestOfTheInput) {
  transport_->onMessage = [&](const json& message) {
    messages_.push_back(message);
    transport_->Close();
  };
  auto owner = StartAndConnect();
  // Both lines go out in one write, so the second is probably already read when the first one's
  // handler calls Close. It must still not be dispatched.
  owner->Write(Request("", "hello").dump() + "\n" + Request("2", "tab.state").dump() + "\n");
  ASSERT_TRUE(owner->WaitForClose());
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(transport_->listening());
  // Close takes away the socket file along with the listener and the client.
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(TransportTest, EventsWithoutFlowControlAreWrittenAtOnce) {
  auto owner = StartAndConnect();
  // Both events carry the same name and tab. No hello has opened a window, so they are written
  // separately and none is merged into another.
  transport_->Send(Event("page.state", {{"tab", "1"}, {"url", "a"}}));
  transport_->Send(Event("page.state", {{"tab", "1"}, {"url", "b"}}));
  auto first = owner->NextLine();
  auto second = owner->NextLine();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["params"]["url"], "a");
  EXPECT_EQ((*second)["params"]["url"], "b");
  EXPECT_EQ(transport_->Metrics()["coalesced"], 0);
}

TEST_F(TransportTest, AStalledOwnerLosesTheHeaviestTabsEventsAndThenTheConnection) {
  std::vector<std::pair<std::string, uint64_t>> shed;
  transport_->onShed = [&](const std::string& tab, uint64_t bytes) {
    shed.emplace_back(tab, bytes);
  };
  auto owner = StartAndConnect();
  owner->WriteLine(Request("1", "hello", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}}));
  ASSERT_TRUE(RunUntil([&] { return transport_->eventFlow(); }));

  // One event is 16 times the byte window, and the owner neither reads nor gives credit, so the
  // events have to wait in the queue.
  const std::string mib(1048576, 'x');
  for (int i = 0; i < 40; ++i)
    transport_->Send(Event("page.console", {{"tab", "heavy"}, {"text", mib}}));
  ASSERT_FALSE(shed.empty());
  // Shedding is enough at first: the tab's events go, the queue stays within its budget and the
  // owner remains connected.
  EXPECT_EQ(shed[0].first, "heavy");
  EXPECT_TRUE(transport_->connected());
  EXPECT_LE(transport_->Metrics()["waitingBytes"], EventQueue::kEventBudget);

  // Events of this kind end in the loss of the connection instead. The loop stops at that point,
  // and 40 is just an upper bound. The main queue is not turned here, so onClose has to be called
  // without waiting for a pass.
  for (int i = 0; i < 40 && transport_->connected(); ++i) {
    transport_->Send(Event("question.open", {{"tab", "asks"}, {"text", mib}}));
  }
  EXPECT_FALSE(transport_->connected());
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(owner->WaitForClose());
}

TEST_F(TransportTest, SendWithoutAClientIsDropped) {
  ASSERT_TRUE(transport_->Start(path_));
  // With no client the reply is not kept for a later owner, so no output builds up.
  transport_->Send({{"v", 1}, {"id", "1"}, {"result", nullptr}});
  EXPECT_EQ(transport_->Metrics()["outputBytes"], 0);
}

}  // namespace
}  // namespace nc
