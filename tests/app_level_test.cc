// App-level requests end to end against the real Chromium: the battery-saver mode is
// Chromium's own preference, the owner's location is what a page's navigator.geolocation
// reads, and tab groups take open tabs of one profile in order.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The page's own getCurrentPosition call and what it got.
constexpr const char* kLocate =
    "new Promise((resolve) => navigator.geolocation.getCurrentPosition("
    "  (p) => resolve(p.coords.latitude + ',' + p.coords.longitude + ',' + p.coords.accuracy),"
    "  (e) => resolve('error ' + e.code), {timeout: 5000, maximumAge: 0}))";

// The page's own WebAuthn calls, each keeping its outcome in the DOM.
constexpr const char* kWebAuthnPage =
    "<title>webauthn</title><body><script>"
    "const note = (text) => { document.body.dataset.result = text; };"
    "const bytes = (text) => new TextEncoder().encode(text);"
    "window.controller = new AbortController();"
    "window.register = () => navigator.credentials.create({signal: controller.signal, publicKey: {"
    "  rp: {name: 'Example'}, user: {id: bytes('u1'), name: 'ann', displayName: 'Ann'},"
    "  challenge: bytes('challenge-one'), pubKeyCredParams: [{type: 'public-key', alg: -7}],"
    "  authenticatorSelection: {residentKey: 'required', userVerification: 'required'}}})"
    "  .then((c) => note('created ' + c.type + ' ' + (c.rawId.byteLength > 0)),"
    "        (e) => note(e.name + ': ' + e.message));"
    "window.signIn = () => navigator.credentials.get({publicKey: {challenge: bytes('two'),"
    "  userVerification: 'required'}})"
    "  .then((c) => note('signed ' + c.type), (e) => note(e.name + ': ' + e.message));"
    "</script></body>";

class AppLevel : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.connected()) << session_.engine().stderr_text(); }
  // Runs the page's own call in its main world, as a page script would.
  std::string Locate(const std::string& tab) {
    Json result = ResultOf(session_.Call(
        "page.cdpForTesting",
        {{"tab", tab},
         {"command", "Runtime.evaluate"},
         {"params", {{"expression", kLocate}, {"awaitPromise", true}, {"returnByValue", true}}}}));
    if (!result.is_object()) return "no answer: " + result.dump();
    return result.value("/result/value"_json_pointer, result.dump());
  }
  // What the page reads once it reads `want`, or its last reading after 5 s: a request's
  // reply may come before Chromium applied the permission it set.
  std::string LocateUntil(const std::string& tab, const std::string& want) {
    std::string read;
    for (int i = 0; i < 50 && (read = Locate(tab)) != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return read;
  }

  // Runs `expression` in the page's own world, as the page's script would.
  void RunInPage(const std::string& tab, const std::string& expression) {
    ASSERT_EQ(
        ErrorOf(session_.Call("page.cdpForTesting", {{"tab", tab},
                                                     {"command", "Runtime.evaluate"},
                                                     {"params", {{"expression", expression}}}})),
        "");
  }
  Json PageResult(const std::string& tab) {
    return session_.Evaluate(tab, "() => document.body.dataset.result || ''");
  }

  LoopbackServer server_{std::map<std::string, std::string>{{"/locate", "<title>locate</title>"},
                                                            {"/webauthn", kWebAuthnPage}}};
  PageSession session_{/*persistent=*/true};
};

TEST_F(AppLevel, EnergySaverWritesChromiumsPreferenceAndRefusesOtherStates) {
  for (const Json& bad : {Json(2.5), Json(-1), Json(4), Json("2"), Json()}) {
    Json params = Json::object();
    if (!bad.is_null()) params["state"] = bad;
    EXPECT_EQ(ErrorOf(session_.Call("power.energySaver", params)), "state must be 0, 1, 2 or 3")
        << bad;
  }
  std::optional<Json> first = session_.Call("power.energySaver", {{"state", 2.0}});
  ASSERT_EQ(ErrorOf(first), "");
  EXPECT_EQ(ResultOf(first)["state"], 2);
  // The value before is Chromium's own: read back by the next change.
  std::optional<Json> second = session_.Call("power.energySaver", {{"state", 0}});
  EXPECT_EQ(ResultOf(second), (Json{{"state", 0}, {"was", 2}}));
}

TEST_F(AppLevel, APageReadsTheOwnersPositionAndErrors) {
  std::string tab = session_.BlankTab();
  ASSERT_TRUE(session_.Navigate(tab, server_.Url("/locate")));

  ASSERT_EQ(ErrorOf(session_.Call("geolocation.permission", {{"status", 2.7}})), "");
  ASSERT_EQ(
      ErrorOf(session_.Call(
          "geolocation.position",
          {{"latitude", 52.5}, {"longitude", 13.25}, {"accuracy", 20}, {"altitude", "high"}})),
      "");
  EXPECT_EQ(Locate(tab), "52.5,13.25,20");

  // A tab opened later gets the same position.
  std::string later = session_.BlankTab();
  ASSERT_TRUE(session_.Navigate(later, server_.Url("/locate")));
  EXPECT_EQ(Locate(later), "52.5,13.25,20");

  // Code 2 is "position unavailable"; code 1 denies the page; anything else counts as 2.
  struct ErrorCase {
    Json code;
    std::string page;
  } errors[] = {{2, "error 2"}, {3, "error 2"}, {1, "error 1"}, {"1", "error 2"}};
  for (const ErrorCase& error : errors) {
    ASSERT_EQ(ErrorOf(session_.Call("geolocation.error",
                                    {{"code", error.code}, {"message", std::string(600, 'x')}})),
              "");
    EXPECT_EQ(LocateUntil(tab, error.page), error.page) << error.code;
  }
  // A new position lifts the error; permission 1 denies every origin.
  ASSERT_EQ(ErrorOf(session_.Call("geolocation.position",
                                  {{"latitude", -1}, {"longitude", 2}, {"accuracy", 3}})),
            "");
  EXPECT_EQ(LocateUntil(tab, "-1,2,3"), "-1,2,3");
  ASSERT_EQ(ErrorOf(session_.Call("geolocation.permission", {{"status", 1}})), "");
  EXPECT_EQ(LocateUntil(tab, "error 1"), "error 1");
}

// The owner hears whether any page waits for positions: a watch until it is cleared or
// its document goes, a one-time position until its callback ran; the first use while
// the owner has not decided on the permission also asks for it.
TEST_F(AppLevel, TheOwnerHearsWhilePagesWaitForPositions) {
  std::string tab = session_.BlankTab();
  ASSERT_TRUE(session_.Navigate(tab, server_.Url("/locate")));
  auto watch = [&](bool watching, bool high) {
    std::optional<Json> event = session_.WaitFor("geolocation.watch", "", nullptr, 10);
    ASSERT_TRUE(event) << "no geolocation.watch";
    EXPECT_EQ(*event, (Json{{"watching", watching}, {"highAccuracy", high}}));
  };

  RunInPage(tab,
            "window.first = navigator.geolocation.watchPosition(() => {}, () => {}, "
            "{enableHighAccuracy: true})");
  watch(true, true);
  EXPECT_TRUE(session_.WaitFor("geolocation.ask", "", nullptr, 10));
  // A second, plain watch changes nothing the owner sees; clearing the first does.
  RunInPage(tab, "window.second = navigator.geolocation.watchPosition(() => {})");
  RunInPage(tab, "navigator.geolocation.clearWatch(first)");
  watch(true, false);
  // The document that holds the watch goes.
  ASSERT_TRUE(session_.Navigate(tab, server_.Url("/locate?again")));
  watch(false, false);

  // With the permission decided, a one-time position is a use until it arrived.
  ASSERT_EQ(ErrorOf(session_.Call("geolocation.permission", {{"status", 2}})), "");
  ASSERT_EQ(ErrorOf(session_.Call("geolocation.position",
                                  {{"latitude", 1}, {"longitude", 2}, {"accuracy", 3}})),
            "");
  // Chromium applies the permission a moment after the reply; asked before, the page
  // would wait for an owner's answer that this test never gives.
  ASSERT_TRUE(session_.WaitValue(
      tab, "() => navigator.permissions.query({name: 'geolocation'}).then((s) => s.state)",
      "granted"));
  EXPECT_EQ(Locate(tab), "1,2,3");
  watch(true, false);
  watch(false, false);
}

TEST_F(AppLevel, GeolocationRequestsCheckTheirParams) {
  struct Case {
    std::string method;
    Json params;
    std::string error;
  } cases[] = {
      {"geolocation.permission", {{"status", 3}}, "status is 0, 1 or 2"},
      {"geolocation.permission", {{"status", -1}}, "status is 0, 1 or 2"},
      {"geolocation.permission", {{"status", "1"}}, "status is 0, 1 or 2"},
      {"geolocation.permission", Json::object(), "status is 0, 1 or 2"},
      {"geolocation.position",
       {{"latitude", 1}, {"longitude", 2}},
       "latitude, longitude and accuracy are numbers"},
      {"geolocation.position",
       {{"latitude", 1}, {"longitude", "2"}, {"accuracy", 1}},
       "latitude, longitude and accuracy are numbers"},
      {"geolocation.watch", Json::object(), "Unknown geolocation request"},
      {"geolocation.", Json::object(), "Unknown geolocation request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(session_.Call(c.method, c.params)), c.error) << c.method << " " << c.params;
  }
}

TEST_F(AppLevel, TabGroupsTakeOpenTabsOfTheAnchorsProfile) {
  std::string first = session_.BlankTab();
  std::string second = session_.BlankTab();
  ASSERT_EQ(ErrorOf(session_.Call("profile.open", {{"profile", "other"}, {"private", true}})), "");
  std::string foreign =
      ResultOf(session_.Call("tab.create", {{"profile", "other"}})).value("tab", "");
  ASSERT_FALSE(foreign.empty());

  struct Case {
    Json tabs;
    Json reply;
  } cases[] = {
      // The first open tab anchors the group; unknown keys and non-strings are skipped.
      {{"tab-999", second, 7, first}, {{"listed", 2}, {"refused", 0}}},
      {{"tab-999", second}, {{"listed", 1}, {"refused", 0}}},
      // A tab of another profile cannot share the anchor's window.
      {{first, foreign, second}, {{"listed", 2}, {"refused", 1}}},
      {{"tab-999"}, {{"listed", 0}, {"refused", 0}}},
      {"not a list", {{"listed", 0}, {"refused", 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultOf(session_.Call("tabs.group", {{"tabs", c.tabs}, {"active", second}})),
              c.reply)
        << c.tabs;
  }
}

TEST_F(AppLevel, APagesWebAuthnCallWaitsForTheOwnersAnswer) {
  // WebAuthn needs a domain name: localhost rather than the loopback address.
  std::string origin = "http://localhost:" + std::to_string(server_.port());
  std::string tab = session_.BlankTab();
  // A first navigation may start before the tab's DevTools session installed the wrapper.
  ASSERT_TRUE(session_.Navigate(tab, origin + "/locate"));
  ASSERT_TRUE(session_.Navigate(tab, origin + "/webauthn"));

  // An approval lets the page's call make a real credential.
  RunInPage(tab, "register()");
  std::optional<Json> asked = session_.WaitFor("webauthn.request", tab, nullptr, 15);
  ASSERT_TRUE(asked) << session_.engine().stderr_text();
  EXPECT_EQ((*asked)["type"], "create");
  EXPECT_EQ((*asked)["origin"], origin);
  EXPECT_EQ((*asked)["publicKey"]["rp"]["name"], "Example");
  EXPECT_EQ((*asked)["publicKey"]["challenge"], "Y2hhbGxlbmdlLW9uZQ");
  std::string request = asked->value("request", "");
  EXPECT_EQ(ErrorOf(session_.Call("webauthn.respond",
                                  {{"request", request}, {"response", std::string(1048577, 'x')}})),
            "The answer is too long");
  EXPECT_EQ(ErrorOf(session_.Call("webauthn.respond", {{"request", request}, {"response", "{}"}})),
            "");
  EXPECT_TRUE(
      session_.WaitValue(tab, "() => document.body.dataset.result", "created public-key true"));
  EXPECT_EQ(ErrorOf(session_.Call("webauthn.respond", {{"request", request}})),
            "Unknown or finished WebAuthn request");

  // A refusal rejects it with the owner's DOMException.
  RunInPage(tab, "signIn()");
  asked = session_.WaitFor("webauthn.request", tab, nullptr, 15);
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["type"], "get");
  EXPECT_EQ(ErrorOf(session_.Call("webauthn.respond", {{"request", (*asked)["request"]},
                                                       {"errorName", "NotAllowedError"},
                                                       {"errorMessage", "The user said no"}})),
            "");
  EXPECT_TRUE(session_.WaitValue(tab, "() => document.body.dataset.result",
                                 "NotAllowedError: The user said no"));

  // A call the page aborts is withdrawn.
  RunInPage(tab, "register()");
  asked = session_.WaitFor("webauthn.request", tab, nullptr, 15);
  ASSERT_TRUE(asked);
  RunInPage(tab, "controller.abort()");
  std::optional<Json> canceled = session_.WaitFor("webauthn.cancel", tab, nullptr, 15);
  ASSERT_TRUE(canceled);
  EXPECT_EQ((*canceled)["request"], (*asked)["request"]);
  EXPECT_EQ(ErrorOf(session_.Call("webauthn.respond", {{"request", (*asked)["request"]}})),
            "Unknown or finished WebAuthn request");
}

// A page reaches the WebAuthn binding itself with a value nested far deeper than any
// reader of the engine takes: the value is dropped with a log line, and the engine goes
// on serving the page's next real call.
TEST_F(AppLevel, ADeepValueThroughTheWebAuthnBindingIsDropped) {
  std::string origin = "http://localhost:" + std::to_string(server_.port());
  std::string tab = session_.BlankTab();
  ASSERT_TRUE(session_.Navigate(tab, origin + "/locate"));
  ASSERT_TRUE(session_.Navigate(tab, origin + "/webauthn"));
  for (int depth : {50000, 100000}) {
    RunInPage(tab,
              "window.__nuvWebAuthn('{\"call\":1,\"type\":\"create\",\"publicKey\":' +"
              " '['.repeat(" +
                  std::to_string(depth) + ") + ']'.repeat(" + std::to_string(depth) + ") + '}')");
  }
  RunInPage(tab, "register()");
  std::optional<Json> asked = session_.WaitFor("webauthn.request", tab, nullptr, 15);
  ASSERT_TRUE(asked) << session_.engine().stderr_text();
  EXPECT_EQ((*asked)["publicKey"]["rp"]["name"], "Example") << "the deep calls never reached it";
  EXPECT_NE(session_.engine().stderr_text().find(
                "page binding: JSON nested deeper than 512 levels dropped"),
            std::string::npos);
  EXPECT_EQ(ErrorOf(session_.Call("webauthn.respond", {{"request", (*asked)["request"]},
                                                       {"errorName", "NotAllowedError"},
                                                       {"errorMessage", "No"}})),
            "");
  EXPECT_TRUE(session_.WaitValue(tab, "() => document.body.dataset.result", "NotAllowedError: No"));
}

TEST_F(AppLevel, SwitchGroupRequestsAreAlwaysRefused) {
  EXPECT_EQ(ErrorOf(session_.Call("switch.group.sources", {{"any", 1}})),
            "Native original source observation is not accepted");
  EXPECT_EQ(ErrorOf(session_.Call("switch.group.native", Json::object())),
            "Native original group approvals are unavailable");
}

}  // namespace
}  // namespace nuvtest
