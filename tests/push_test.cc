// Web push end to end against the real Chromium: a page served on 127.0.0.1 registers a
// service worker, the owner's "push.deliver" reaches it through the profile's door tab
// and the page reads the message back; messages that cannot be delivered are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Runs web push through a real engine: a loopback page registers a service worker, "push.deliver"
// hands that worker a text, and the page's window.received shows what came through. SetUpTestSuite
// creates the server first, because origin_ is built from its port, and then the one session that
// both tests share. Call sends each request, and Evaluate and Deliver are thin layers over it that
// look into a tab and send a message. The first test follows one message the whole way. The second
// checks refusals, which carry an error text only when origin and scope disagree.
constexpr const char* kPushPage = R"(<html><body><script>
window.received = [];
navigator.serviceWorker.addEventListener('message', (e) => window.received.push(e.data));
window.ready = navigator.serviceWorker.register('/sw.js', {scope: '/'})
    .then(() => navigator.serviceWorker.ready).then(() => 'ready', (e) => 'failed: ' + e);
</script></body></html>)";

// skipWaiting and clients.claim let the worker take over the page that registered it without a
// reload. includeUncontrolled also finds that page if the claim has not happened yet. waitUntil
// keeps the worker alive until the message has been posted.
constexpr const char* kPushWorker = R"(
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('push', (e) => e.waitUntil(
    self.clients.matchAll({includeUncontrolled: true, type: 'window'}).then(
        (all) => all.forEach((c) => c.postMessage(e.data ? e.data.text() : null)))));
)";

// One engine for the suite.
class Push : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        std::map<std::string, std::string>{{"/push.html", kPushPage}, {"/sw.js", kPushWorker}});
    // No trailing slash: an origin is scheme, host and port, and the tests append "/" to make the
    // worker's scope from it.
    origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    // Push subscriptions live in a persistent profile.
    StartSession(/*persistent=*/true);
  }
  void SetUp() override { ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text(); }

  // A missing reply becomes a null Json, for which contains("result") is false, so callers can
  // test the reply without unwrapping an optional.
  Json Call(const std::string& method, Json params, double seconds = 60) {
    std::optional<Json> reply = session_->Call(method, params, seconds);
    return reply ? *reply : Json();
  }

  // awaitPromise makes a promise such as window.ready yield its settled value, and returnByValue
  // brings arrays back as plain JSON.
  Json Evaluate(const std::string& tab, const std::string& expression) {
    Json reply =
        Call("page.cdpForTesting",
             {{"tab", tab},
              {"command", "Runtime.evaluate"},
              {"params",
               {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}}});
    // The outer "result" belongs to the engine's reply, the inner one to Runtime.evaluate. An
    // undefined value has no "value" field and comes back as null; a reply without a result is
    // returned whole, so its error shows up in the failed assertion.
    return reply.contains("result") ? reply["result"]["result"].value("value", Json()) : reply;
  }

  Json Deliver(const std::string& profile, const std::string& origin, const std::string& scope,
               const std::string& data) {
    return Call("push.deliver",
                {{"profile", profile}, {"origin", origin}, {"scope", scope}, {"data", data}});
  }

  static inline std::string origin_;
};

TEST_F(Push, AMessageReachesTheRegisteredWorkerAndThePageReadsItBack) {
  Json created = Call("tab.create", {{"profile", "p"}, {"url", origin_ + "/push.html"}});
  ASSERT_TRUE(created.contains("result")) << created.dump();
  std::string tab = created["result"]["tab"];
  Json ready;
  // Null means the page's script has not set window.ready yet, so the loop tries again, sleeping
  // at most 100 times 100 ms. Any other value is final: a "failed: ..." text ends the loop and is
  // printed by the assertion.
  for (int i = 0; i < 100 && ready != "ready"; ++i) {
    ready = Evaluate(tab, "window.ready");
    if (ready.is_null())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    else
      break;
  }
  ASSERT_EQ(ready, "ready");

  std::string data = "h\xC3\xA9llo \\u0000 \x01 {\"json\": true}";
  Json delivered = Deliver("p", origin_, origin_ + "/", data);
  EXPECT_EQ(delivered.value("result", Json()), (Json{{"delivered", true}, {"error", ""}}))
      << delivered.dump();
  Json received;
  // The worker's postMessage arrives on its own time, so the page is polled. The whole array is
  // compared, so an altered text does not match.
  for (int i = 0; i < 100 && received != Json::array({data}); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = Evaluate(tab, "window.received");
  }
  EXPECT_EQ(received, Json::array({data}));
}

TEST_F(Push, UndeliverableMessagesAreRefused) {
  // No worker for the scope: refused after the scope wait.
  auto start = std::chrono::steady_clock::now();
  // The scope is on the right origin, so the origin check passes and only the lookup of a worker
  // fails. A worker registered for "/" does not stand in for "/nothing/".
  Json none = Deliver("p", origin_, origin_ + "/nothing/", "x");
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(none.value("result", Json()), (Json{{"delivered", false}})) << none.dump();
  // Only a lower bound is checked: the refusal must not come at once, since a worker may still be
  // registering.
  EXPECT_GT(waited, 2.9);

  // Unknown and private profiles, and origins that are not the scope's.
  ASSERT_TRUE(Call("profile.open", {{"profile", "quiet"}, {"private", true}}).contains("result"));
  EXPECT_EQ(Deliver("nobody", origin_, origin_ + "/", "x")["result"], (Json{{"delivered", false}}));
  EXPECT_EQ(Deliver("quiet", origin_, origin_ + "/", "x")["result"], (Json{{"delivered", false}}));
  // The scope stays valid while the origin varies: another host, nothing at all, a trailing slash,
  // and the right host without its port, which means port 80.
  for (const std::string& origin : {std::string("http://example.org"), std::string(""),
                                    origin_ + "/", std::string("http://127.0.0.1")}) {
    Json refused = Deliver("p", origin, origin_ + "/", "x");
    EXPECT_EQ(refused["result"],
              (Json{{"delivered", false}, {"error", "Origin does not match scope"}}))
        << origin;
  }
}

}  // namespace
}  // namespace nuvtest
