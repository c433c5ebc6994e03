// Shedding end to end: an owner that returns no credit while a page floods it with
// events. The flooding tab loses its waiting events, the owner hears "page.eventsShed"
// and the page's renderer is ended, while a quiet tab keeps its events; and the same
// tab flooding again is shed again, exactly as the first time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Frames whose URLs are 512 KB each: each frame's navigation is an event of that size.
// Four lines of frames, each adding its next frame once the last one loaded, go on until
// the renderer ends (or 256 frames, 128 MB, four times the engine's 32 MB budget for
// waiting events), so the flood outgrows the budget however slowly Chromium takes such
// URLs on a busy machine, without asking it for all of them at once.
constexpr const char* kFloodPage =
    "<title>flood</title><script>"
    "setTimeout(() => {"
    "  const long = location.origin + '/frame?' + 'a'.repeat(512 * 1024);"
    "  let next = 0;"
    "  const add = () => {"
    "    if (next == 256) return;"
    "    const frame = document.createElement('iframe');"
    "    frame.onload = add;"
    "    frame.src = long + next++;"
    "    document.body.appendChild(frame);"
    "  };"
    "  for (let line = 0; line < 4; ++line) add();"
    "}, 300);"
    "</script>";

class EventShed : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(StandardArguments(dir_));
    ASSERT_TRUE(owner_.Connect(SocketPath(dir_))) << engine_->stderr_text();
    // The smallest event window the engine takes: 16 events in flight, no credit given.
    std::optional<Json> hello = owner_.Call("hello", "hello", SmallWindow());
    ASSERT_TRUE(hello && hello->contains("result"));
    ASSERT_EQ((*hello)["result"]["eventFlow"], 1);
    ASSERT_TRUE(Call("profile.open", {{"profile", "p"}, {"private", true}}));
  }
  void TearDown() override {
    owner_.Call("bye", "shutdown");
    EXPECT_EQ(engine_->Wait(30), 0) << engine_->stderr_text();
  }

  static Json SmallWindow() { return {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}}; }
  static Json WideWindow() { return {{"eventWindow", {{"bytes", 67108864}, {"count", 65536}}}}; }

  std::optional<Json> Call(const std::string& method, const Json& params) {
    return owner_.Call("r" + std::to_string(++counter_), method, params);
  }
  // A later "hello" is refused as a request, but its window is taken all the same, with
  // nothing outstanding: the way this owner gives the engine all the credit at once.
  void SetWindow(const Json& window) { Call("hello", window); }

  Json Metrics() {
    std::optional<Json> reply = Call("transport.metrics", Json::object());
    return reply && reply->contains("result") ? (*reply)["result"] : Json::object();
  }
  // Waits until the transport's counter `name` reaches `value`. A busy machine only slows
  // the flood down, so the wait gives up only when the engine's waiting events stopped
  // growing for `stalled` seconds, never after a fixed time.
  bool MetricReaches(const std::string& name, uint64_t value, double stalled = 60) {
    uint64_t waitingBefore = 0;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(stalled);
    while (std::chrono::steady_clock::now() < giveUp) {
      Json metrics = Metrics();
      if (metrics.value(name, uint64_t{0}) >= value) return true;
      uint64_t waiting = metrics.value("peakWaitingBytes", uint64_t{0}) +
                         metrics.value("waitingBytes", uint64_t{0});
      if (waiting != waitingBefore) {
        waitingBefore = waiting;
        giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(stalled);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "%s stayed below %llu: %s\n", name.c_str(),
                 static_cast<unsigned long long>(value), Metrics().dump().c_str());
    return false;
  }
  std::string NewTab(const std::string& url) {
    std::optional<Json> created = Call("tab.create", {{"profile", "p"}, {"url", url}});
    if (!created || !created->contains("result")) return "";
    return (*created)["result"].value("tab", "");
  }
  // The renderer the tab reports, once known.
  int RendererOf(const std::string& tab) {
    for (int i = 0; i < 300; ++i) {
      std::optional<Json> state = Call("tab.state", {{"tab", tab}});
      if (!state || !state->contains("result")) return 0;
      int pid = (*state)["result"].value("rendererPID", 0);
      if (pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // The events that arrive until `tab`'s "page.crash", that one included.
  std::vector<Json> EventsUntilCrash(const std::string& tab) {
    std::vector<Json> events;
    while (std::optional<Json> message = owner_.Next(30)) {
      if (!message->contains("event")) continue;
      events.push_back(*message);
      if ((*message)["event"] == "page.crash" && (*message)["params"].value("tab", "") == tab)
        break;
    }
    return events;
  }
  static size_t Count(const std::vector<Json>& events, const std::string& name,
                      const std::string& tab) {
    size_t count = 0;
    for (const Json& event : events) {
      if (event["event"] == name && event["params"].value("tab", "") == tab) ++count;
    }
    return count;
  }

  // A page that changes its title 40 times, more events than the window lets through.
  LoopbackServer server_{{{"/titles",
                           "<script>let n = 0; const timer = setInterval(() => {"
                           "document.title = 'title ' + ++n;"
                           "if (n == 40) clearInterval(timer); }, 10)</script>"},
                          {"/quiet", "<title>quiet</title>"},
                          {"/flood", kFloodPage}}};
  TempDir dir_;
  std::unique_ptr<Engine> engine_;
  OwnerClient owner_;
  int counter_ = 0;
};

TEST_F(EventShed, AFloodingTabIsShedEachTimeAndAQuietTabKeepsItsEvents) {
  std::string flood = NewTab(server_.Url("/titles"));
  ASSERT_FALSE(flood.empty());
  ASSERT_GT(RendererOf(flood), 0);
  // The window is full: the quiet tab's events all wait.
  ASSERT_TRUE(MetricReaches("waitingEvents", 1));
  std::string quiet = NewTab(server_.Url("/quiet"));
  ASSERT_FALSE(quiet.empty());

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 1) {
      // A renderer the engine knows, so that the shed can end it: after the crash the
      // tab has none until a page loads again.
      ASSERT_TRUE(Call("tab.navigate", {{"tab", flood}, {"url", server_.Url("/titles")}}));
      ASSERT_GT(RendererOf(flood), 0);
    }
    Json before = Metrics();
    ASSERT_TRUE(Call("tab.navigate", {{"tab", flood}, {"url", server_.Url("/flood")}}));
    ASSERT_TRUE(MetricReaches("shed", before.value("shed", uint64_t{0}) + 1))
        << engine_->stderr_text();
    SetWindow(WideWindow());
    std::vector<Json> events = EventsUntilCrash(flood);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back()["event"], "page.crash") << engine_->stderr_text();
    EXPECT_EQ(events.back()["params"]["code"], 9);  // SIGKILL
    ASSERT_GE(Count(events, "page.eventsShed", flood), 1u) << engine_->stderr_text();
    for (const Json& event : events) {
      if (event["event"] != "page.eventsShed") continue;
      const Json& params = event["params"];
      EXPECT_EQ(params["tab"], flood);
      EXPECT_GT(params.value("bytes", 0), 0);
      EXPECT_EQ(params["budget"], 33554432);
      EXPECT_EQ(params["visible"], true);
    }
    if (round == 1) {
      // Everything of the quiet tab came through, up to its loaded page.
      EXPECT_EQ(Count(events, "page.finished", quiet), 1u);
    }
    // Back to a stalled owner for the next round.
    SetWindow(SmallWindow());
  }
}

}  // namespace
}  // namespace nuvtest
