// Web notifications end to end: a page's notification and a service worker's reach the
// owner as "notification.show" events through the engine's Chromium, its private bus and
// the alerts helper; the owner's answers reach the page's handlers; notices from any
// process but the engine's own alerts helper are refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/owner_client.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// A 2x2 red PNG.
const std::string kIcon(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\x00\x44\x0c\x10\x0a\x00\x1f\xee\x03\xfd\x8b\x5f\x14\xd4\x00\x00\x00\x00\x49"
    "\x45\x4e\x44\xae\x42\x60\x82",
    73);

// The document title is the page's way of reporting back: each handler writes its own word there
// and WaitTitle polls for it. The starting title "ready" tells SetUp that the document is loaded.
constexpr char kPage[] = R"(<title>ready</title><script>
function notify() {
  const n = new Notification('Hello', {body: 'World <&>', icon: '/icon.png'});
  n.onshow = () => { document.title = 'shown'; };
  n.onclick = () => { document.title = 'clicked'; };
  n.onclose = () => { document.title = 'closed'; };
  n.onerror = () => { document.title = 'error'; };
}
navigator.serviceWorker.onmessage = e => { document.title = e.data; };
function notifyFromWorker() {
  navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready).then(r =>
    r.showNotification('From worker', {body: 'Body', actions: [{action: 'a1', title: 'One'},
                                                               {action: 'a2', title: 'Two'}]}))
    .then(() => { document.title = 'worker shown'; }, e => { document.title = 'error ' + e; });
}
</script>)";

// The page loads before it registers this worker, so the worker does not control it. Without
// includeUncontrolled, matchAll would leave such a page out and the click message would reach
// nobody.
constexpr char kWorker[] = R"(
self.addEventListener('notificationclick', e => {
  e.waitUntil(self.clients.matchAll({includeUncontrolled: true}).then(cs =>
    cs.forEach(c => c.postMessage('worker click ' + e.action))));
});)";

// Every test gets its own engine, directory and server, so no notice or permission carries over
// from one test to the next.
class Notices : public testing::Test {
 protected:
  // The order matters: the tab names the profile, so the profile is opened first, and the commands
  // sent through Cdp need the tab's id.
  void SetUp() override {
    engine_ = std::make_unique<Engine>(StandardArguments(dir_));
    ASSERT_TRUE(owner_.Connect(SocketPath(dir_))) << engine_->stderr_text();
    ASSERT_TRUE(owner_.Call("hello", "hello"));
    ASSERT_TRUE(Call("profile.open", {{"profile", "p"}, {"private", false}}));
    std::optional<Json> created =
        Call("tab.create", {{"profile", "p"}, {"url", server_.Url("/page")}});
    ASSERT_TRUE(created && created->contains("result")) << (created ? created->dump() : "");
    tab_ = (*created)["result"]["tab"];
    ASSERT_TRUE(WaitTitle("ready"));
    // Chromium asks the user before a site may notify; the test grants it outright.
    std::optional<Json> granted =
        Cdp("Browser.setPermission", {{"permission", {{"name", "notifications"}}},
                                      {"setting", "granted"},
                                      {"origin", server_.Url("")}});
    ASSERT_TRUE(granted && granted->contains("result")) << (granted ? granted->dump() : "");
  }
  // A clean exit is part of every test: an engine that crashed or hung while handling a notice
  // fails here even if the test body passed.
  void TearDown() override {
    owner_.Call("bye", "shutdown");
    EXPECT_EQ(engine_->Wait(30), 0) << engine_->stderr_text();
  }

  std::optional<Json> Call(const std::string& method, const Json& params) {
    // The counter gives each request a fresh id (r1, r2 and so on), which also stays clear of the
    // fixed ids "hello" and "bye".
    return owner_.Call("r" + std::to_string(++counter_), method, params);
  }
  std::optional<Json> Cdp(const std::string& command, const Json& params) {
    return Call("page.cdpForTesting", {{"tab", tab_}, {"command", command}, {"params", params}});
  }
  // Starts a script without awaiting promises, so notifyFromWorker may still be registering its
  // worker when this returns; callers wait for an event or a title instead. An exception thrown in
  // the page still comes back as a result, so success here means only that the command was
  // answered.
  void Run(const std::string& expression) {
    std::optional<Json> ran =
        Cdp("Runtime.evaluate", {{"expression", expression}, {"userGesture", true}});
    ASSERT_TRUE(ran && ran->contains("result")) << (ran ? ran->dump() : "");
  }
  // Polls up to 200 times with 50 ms between tries, so it gives up after 10 seconds plus the time
  // of the calls. On failure it records the last title seen, which often names the handler that
  // ran instead.
  bool WaitTitle(const std::string& title) {
    std::string seen;
    for (int i = 0; i < 200; ++i) {
      std::optional<Json> result = Cdp("Runtime.evaluate", {{"expression", "document.title"}});
      // The outer "result" is the engine's reply and the inner one is the evaluated object holding
      // "value". A failed poll keeps the previous title and is tried again.
      if (result && result->contains("result"))
        seen = (*result)["result"]["result"].value("value", "");
      if (seen == title) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "title stayed " << seen << ", not " << title;
    return false;
  }
  // Echoes the notice's identifying fields unchanged. The index is sent for every action, though
  // only "button" depends on it. An error reply has no "result" and yields null, so the caller's
  // comparison fails.
  Json Answer(const Json& notice, const std::string& action, int index = 0) {
    std::optional<Json> reply = Call("notification.answer", {{"key", notice["key"]},
                                                             {"id", notice["id"]},
                                                             {"origin", notice["origin"]},
                                                             {"profile", notice["profile"]},
                                                             {"directory", notice["directory"]},
                                                             {"action", action},
                                                             {"index", index}});
    return reply ? (*reply)["result"] : Json();
  }

  // Declared first and so destroyed last: the engine goes away before the server and the directory
  // it uses.
  LoopbackServer server_{{{"/page", kPage}, {"/sw.js", kWorker}, {"/icon.png", kIcon}}};
  TempDir dir_;
  std::unique_ptr<Engine> engine_;
  OwnerClient owner_;
  std::string tab_;
  int counter_ = 0;
};

TEST_F(Notices, PageNotificationReachesTheOwnerAndItsAnswersReachThePage) {
  Run("notify()");
  std::optional<Json> shown = owner_.WaitEvent("notification.show", 20);
  ASSERT_TRUE(shown) << engine_->stderr_text();
  // This refers into the event held by shown, which must outlive it.
  const Json& notice = (*shown)["params"];
  EXPECT_EQ(notice["title"], "Hello");
  EXPECT_EQ(notice["body"], "World <&>");
  EXPECT_EQ(notice["origin"], server_.Url("/"));
  EXPECT_EQ(notice["profile"], "Default");
  EXPECT_FALSE(notice["key"].get<std::string>().empty());
  EXPECT_EQ(notice["buttons"], Json::array());
  ASSERT_TRUE(notice.contains("image"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // image must open with the PNG signature in Base64, however the rest is encoded.
  EXPECT_EQ(notice["image"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u) << "a PNG";
  EXPECT_FALSE((*shown).contains("tab")) << "notices name no tab";

  EXPECT_EQ(Answer(notice, "click"), Json({{"answered", true}}));
  EXPECT_TRUE(WaitTitle("clicked"));

  // The first notification has been answered, so closing is tried on a new one.
  Run("notify()");
  std::optional<Json> again = owner_.WaitEvent("notification.show", 20);
  ASSERT_TRUE(again);
  EXPECT_EQ(Answer((*again)["params"], "close"), Json({{"answered", true}}));
  EXPECT_TRUE(WaitTitle("closed"));
}

TEST_F(Notices, ServiceWorkerNotificationButtonsReachTheWorker) {
  Run("notifyFromWorker()");
  std::optional<Json> shown = owner_.WaitEvent("notification.show", 20);
  ASSERT_TRUE(shown) << engine_->stderr_text();
  const Json& notice = (*shown)["params"];
  EXPECT_EQ(notice["title"], "From worker");
  EXPECT_EQ(notice["body"], "Body");
  // The owner gets only the titles, in the page's order; the action names stay behind, which is
  // why an answer picks a button by index.
  EXPECT_EQ(notice["buttons"], Json({"One", "Two"}));
  EXPECT_FALSE(notice.contains("image"));

  // Indexes count from zero: 1 picks "Two", whose action is a2, and the worker posts that name to
  // the page.
  EXPECT_EQ(Answer(notice, "button", 1), Json({{"answered", true}}));
  EXPECT_TRUE(WaitTitle("worker click a2"));
}

// An answer naming a button no notification could have is refused, not made into a
// list of that many buttons; the engine goes on and the notice can still be answered.
TEST_F(Notices, AnswersPastAnyButtonAreRefusedAndTheNoticeStaysAnswerable) {
  Run("notifyFromWorker()");
  std::optional<Json> shown = owner_.WaitEvent("notification.show", 20);
  ASSERT_TRUE(shown) << engine_->stderr_text();
  const Json& notice = (*shown)["params"];
  // These cover a negative index, the largest 32-bit int, values too big for 32 bits, the largest
  // unsigned 64-bit value and a floating-point number beyond any integer type.
  for (const Json& index : {Json(2147483647), Json(1000000000), Json(-1), Json(1000000000000),
                            Json(18446744073709551615u), Json(1e300)}) {
    // Built by hand because Answer takes an int, which could not carry the larger values.
    std::optional<Json> reply = Call("notification.answer", {{"key", notice["key"]},
                                                             {"id", notice["id"]},
                                                             {"origin", notice["origin"]},
                                                             {"profile", notice["profile"]},
                                                             {"directory", notice["directory"]},
                                                             {"action", "button"},
                                                             {"index", index}});
    ASSERT_TRUE(reply) << index << ": " << engine_->stderr_text();
    EXPECT_EQ((*reply)["result"], Json({{"answered", false}})) << index;
  }
  EXPECT_EQ(Answer(notice, "button", 0), Json({{"answered", true}}));
  EXPECT_TRUE(WaitTitle("worker click a1"));
}

// A process that is not the engine's alerts helper reaches the notice service's socket
// and sends a well-formed notice: nothing reaches the owner, and the engine goes on.
TEST_F(Notices, NoticesFromAnyOtherProcessAreRefused) {
  std::string name = "app.nuv.NuvCore.NuvNotices." + std::to_string(engine_->pid());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name is in Linux's abstract namespace: the first byte of sun_path stays zero and the name
  // follows it.
  memcpy(address.sun_path + 1, name.data(), name.size());
  // Abstract names are delimited by length, not by a terminator. Passing the size of the whole
  // structure would make the trailing zeros part of the name and address a different socket.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << "the service listens";
  std::string payload = Json({{"op", "show"}, {"key", "forged"}, {"title", "Forged"}}).dump();
  std::string frame = "nuvn";
  // The length follows the four-byte tag, lowest byte first: this payload's 45 bytes give 2d 00 00
  // 00.
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(payload.size() >> (8 * i));
  frame += payload;
  (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  close(fd);

  // Absence can be shown only by waiting, so this test always spends the full timeout when it
  // passes.
  EXPECT_FALSE(owner_.WaitEvent("notification.show", 3));
  std::optional<Json> answered =
      Call("notification.answer", {{"key", "forged"}, {"action", "click"}});
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["result"], Json({{"answered", true}}))
      << "the engine goes on (the answer goes to its own helper, which knows no such key)";
}

}  // namespace
}  // namespace nuvtest
