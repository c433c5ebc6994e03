// The extensions bridge end to end against the real Chromium: a test extension (written
// by the test: manifest version 3, a service worker, an action with a popup, storage and
// rule permissions) is loaded through a chrome://extensions/ control tab, listed in the
// catalog, and reached in its worker: messages, a worker that throws, a worker stopped
// mid-call, a virtual document that the worker reaches with chrome.tabs.sendMessage, and
// a control tab that closes mid-call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/owner_client.h"
#include "tests/page_session.h"

namespace nuvtest {
namespace {

// `base` with the members of `changes` put over it.
Json With(Json base, const Json& changes) {
  // The update replaces whole top-level members and does not merge nested ones, so a changed
  // "args" or "tab" fully takes the place of the old one. `base` is a copy, so the caller's
  // message stays as it was.
  base.update(changes);
  return base;
}

constexpr const char* kManifest = R"({
  "manifest_version": 3,
  "name": "bridge probe",
  "version": "1.0",
  "background": {"service_worker": "worker.js"},
  "action": {"default_popup": "popup.html", "default_title": "Probe"},
  "permissions": ["storage", "declarativeNetRequest", "tabs"],
  "host_permissions": ["https://*.doc.test/*"]
})";

// The worker answers bridge messages by their "kind".
constexpr const char* kBridgeWorker = R"(
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  if (message.kind === 'echo') {
    respond({echo: message.value, tab: sender.tab.id, frame: sender.frameId, origin: sender.origin});
  } else if (message.kind === 'add') {
    respond(message.a + message.b);
  } else if (message.kind === 'throw') {
    return Promise.reject(new Error('worker refused'));
  } else if (message.kind === 'ask') {
    chrome.tabs.sendMessage(sender.tab.id, {question: message.value}).then(
        (answer) => respond({asked: answer}), (error) => respond({failed: error.message}));
    return true;
  } else if (message.kind === 'hang') {
    return true;
  }
});
)";

// One engine, one owner connection and one control tab serve the whole suite, so a test can see
// what an earlier one left behind. To stay apart, the tests register virtual documents under
// different names ("v-invoke", "v-throw" and so on). A test that closes or replaces the control
// tab has to leave a usable one in `control_`, since Call parameters, Register and Message read
// it.
class Extensions : public testing::Test {
 protected:
  // The steps depend on each other: the files must exist before the extension is loaded, the
  // profile must be open before a tab is made in it, and the control tab must have finished
  // loading before it is used to load the extension. An ASSERT that fails here leaves the function
  // at once, so the later fields keep their empty values.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    extension_ = dir_->path() + "/probe";
    std::filesystem::create_directories(extension_);
    Write(extension_ + "/manifest.json", kManifest);
    Write(extension_ + "/worker.js", kBridgeWorker);
    Write(extension_ + "/popup.html", "<html><body>popup</body></html>");
    Write(dir_->path() + "/outside.txt", "outside");
    // The link lies inside the extension's folder while its target lies beside that folder. The
    // refusal test asks for link.txt to show that a file is judged by where it really is and not
    // by the path that names it.
    std::filesystem::create_symlink(dir_->path() + "/outside.txt", extension_ + "/link.txt");
    std::vector<std::string> arguments = StandardArguments(*dir_);
    arguments.push_back("--nuv-test-bridge=diagnostic");
    engine_ = new Engine(arguments);
    owner_ = new OwnerClient();
    ASSERT_TRUE(owner_->Connect(SocketPath(*dir_))) << engine_->stderr_text();
    ASSERT_TRUE(owner_->Call("hello", "hello"));
    ASSERT_TRUE(owner_->Call("p", "profile.open", {{"profile", "p1"}}));
    control_ = OpenControlTab();
    ASSERT_FALSE(control_.empty()) << engine_->stderr_text();
    std::optional<Json> loaded = Call("extension.load", {{"tab", control_}, {"path", extension_}});
    ASSERT_EQ(ResultOf(loaded), true) << (loaded ? loaded->dump() : "no reply");
    Json catalog = ResultOf(Call("ext.bridge.catalog", {{"tab", control_}}));
    // The id is not known beforehand, so the entry is recognized by the name in its manifest. If
    // no entry matches, `id_` stays empty and the size check below fails with the catalog printed.
    // Chromium's extension ids are 32 letters long.
    for (const Json& entry : catalog.value("extensions", Json::array())) {
      if (entry["manifest"].value("name", "") == "bridge probe") id_ = entry.value("id", "");
    }
    ASSERT_EQ(id_.size(), 32u) << catalog.dump();
  }
  // The client goes before the engine it is connected to, and the directory goes last because the
  // engine was started with arguments made from it. After a setup that stopped early some pointers
  // are still null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete owner_;
    delete engine_;
    delete dir_;
  }

  static void Write(const std::string& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next step reads it.
    std::ofstream(path) << text;
  }

  // Ids run "x1", "x2" and onward through the suite, so a late reply cannot be taken for the
  // answer to another Call. Tests that use Send directly pick ids of another form, such as "hang"
  // or "twin-1", and collect the answer with WaitReply.
  static std::optional<Json> Call(const std::string& method, const Json& params,
                                  double seconds = 30) {
    return owner_->Call("x" + std::to_string(++counter_), method, params, seconds);
  }

  // A new chrome://extensions/ tab of p1, once its page has loaded.
  static std::string OpenControlTab() {
    std::string tab =
        ResultOf(Call("tab.create", {{"profile", "p1"}, {"url", "chrome://extensions/"}}))
            .value("tab", "");
    // An empty string stands for both failures, a tab that was not created and a page that did not
    // finish in time. Callers check for it before they use the tab.
    if (tab.empty() || !WaitFor("page.finished", tab)) return "";
    return tab;
  }

  // Returns the "params" of the first event with this name that belongs to `tab` and that
  // `accept`, if given, agrees to. Events that do not fit are passed over and not kept for a later
  // caller. The deadline is looked at only between two waits, so the last wait may run somewhat
  // past it.
  static std::optional<Json> WaitFor(const std::string& name, const std::string& tab,
                                     const std::function<bool(const Json&)>& accept = nullptr,
                                     double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::optional<Json> event = owner_->WaitEvent(name, 2);
      if (!event) continue;
      const Json& params = (*event)["params"];
      if (params.value("tab", "") == tab && (!accept || accept(params))) return params;
    }
    return std::nullopt;
  }

  // Registers virtual document `virtualId` at a granted URL through the control tab.
  static int Register(const std::string& virtualId, const std::string& document) {
    // The result is the number that the worker will see as sender.tab.id. A reply without "tabId"
    // gives 0, which the tests that use the number tell apart by comparing it.
    return ResultOf(Call("ext.bridge.register", {{"tab", control_},
                                                 {"virtual", virtualId},
                                                 {"document", document},
                                                 {"url", "https://a.doc.test:8443/page?q=1"}}))
        .value("tabId", 0);
  }

  static Json Message(const std::string& virtualId, const std::string& document,
                      const Json& message) {
    // "args" is the argument list of runtime.sendMessage, so the message is wrapped in an array of
    // one. With a null message the list is [null], which is enough for calls that are refused
    // before the worker would have to read it.
    return {{"tab", control_},
            {"extension", id_},
            {"op", "runtime.sendMessage"},
            {"virtual", virtualId},
            {"document", document},
            {"frame", 0},
            {"args", Json::array({message})}};
  }

  static inline TempDir* dir_ = nullptr;
  static inline Engine* engine_ = nullptr;
  static inline OwnerClient* owner_ = nullptr;
  static inline std::string extension_;
  static inline std::string control_;
  static inline std::string id_;
  static inline int counter_ = 0;
};

TEST_F(Extensions, CatalogListsTheLoadedExtensionWithItsGrants) {
  Json catalog = ResultOf(Call("ext.bridge.catalog", {{"tab", control_}}));
  bool found = false;
  // The catalog may hold other extensions too, so the loop skips entries with another id. `found`
  // keeps the test from passing when no entry was checked at all.
  for (const Json& entry : catalog["extensions"]) {
    if (entry.value("id", "") != id_) continue;
    found = true;
    EXPECT_EQ(entry["manifest"]["action"]["default_popup"], "popup.html");
    EXPECT_EQ(entry["grants"], Json::array({"https://*.doc.test/*"}));
    EXPECT_EQ(entry["messages"], Json::object());
  }
  EXPECT_TRUE(found) << catalog.dump();
  // The answer maps each requested name to the file's text. The inner braces around "popup.html"
  // make a one-element array; a bare string is refused, as the refusal test shows.
  Json files = ResultOf(
      Call("ext.bridge.files", {{"tab", control_}, {"extension", id_}, {"files", {"popup.html"}}}));
  EXPECT_EQ(files, (Json{{"popup.html", "<html><body>popup</body></html>"}}));
}

TEST_F(Extensions, InvokesTheWorkerWithTheSenderOfTheVirtualFrame) {
  int tabId = Register("v-invoke", "d1");
  // A failed registration would give 0, so this bound also catches that before the number is
  // compared with the worker's answer.
  ASSERT_GE(tabId, 1000001) << engine_->stderr_text();
  // Awkward payloads travel as JSON data, never as code.
  std::string tricky = "quote\" '</script><script>alert(1)</script> \u2028 end";
  // Starting from an empty array and wrapping it 60 times gives 61 levels. The worker sends the
  // value back, so the nesting has to survive the way in and the way out.
  Json nested = Json::array();
  for (int depth = 0; depth < 60; ++depth) nested = Json::array({nested});
  std::optional<Json> reply =
      Call("ext.bridge.invoke", Message("v-invoke", "d1", {{"kind", "echo"}, {"value", tricky}}));
  // The echo carries what the worker saw in `sender`: the number Register returned, frame 0, and
  // the origin of the registered URL, which keeps the scheme, host and port 8443 but drops
  // "/page?q=1".
  EXPECT_EQ(
      ResultOf(reply),
      (Json{{"echo", tricky}, {"tab", tabId}, {"frame", 0}, {"origin", "https://a.doc.test:8443"}}))
      << reply->dump() << engine_->stderr_text();
  reply =
      Call("ext.bridge.invoke", Message("v-invoke", "d1", {{"kind", "echo"}, {"value", nested}}));
  EXPECT_EQ(ResultOf(reply)["echo"], nested);
  // Two calls at once share one worker and both get their own answer.
  owner_->Send({{"v", 1},
                {"id", "twin-1"},
                {"method", "ext.bridge.invoke"},
                {"params", Message("v-invoke", "d1", {{"kind", "add"}, {"a", 1}, {"b", 2}})}});
  // Send does not wait, so this second call goes out before the first answer is collected. The
  // sums differ, 1 + 2 = 3 and 3 + 4 = 7, so swapped answers would show.
  owner_->Send({{"v", 1},
                {"id", "twin-2"},
                {"method", "ext.bridge.invoke"},
                {"params", Message("v-invoke", "d1", {{"kind", "add"}, {"a", 3}, {"b", 4}})}});
  EXPECT_EQ(ResultOf(owner_->WaitReply("twin-1")), 3);
  EXPECT_EQ(ResultOf(owner_->WaitReply("twin-2")), 7);
}

TEST_F(Extensions, AWorkerThatThrowsOrRefusesGivesItsError) {
  Register("v-throw", "d1");
  std::string error =
      ErrorOf(Call("ext.bridge.invoke", Message("v-throw", "d1", {{"kind", "throw"}})));
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix and not merely that the text occurs somewhere.
  EXPECT_EQ(error.rfind("Extension JavaScript: ", 0), 0u) << error;
  EXPECT_NE(error.find("worker refused"), std::string::npos) << error;
  // No branch of the worker's listener handles "unknown", so it neither answers nor returns true
  // to promise a later answer. The caller must then get an error instead of waiting.
  error = ErrorOf(Call("ext.bridge.invoke", Message("v-throw", "d1", {{"kind", "unknown"}})));
  EXPECT_NE(error.find("Receiving end does not exist"), std::string::npos) << error;
  // The virtual document is registered and the extension is right, so the operation name is the
  // one thing left to refuse.
  Json unsupported = Message("v-throw", "d1", nullptr);
  unsupported["op"] = "tabs.remove";
  error = ErrorOf(Call("ext.bridge.invoke", unsupported));
  EXPECT_NE(error.find("Unsupported WebKit extension operation"), std::string::npos) << error;
}

TEST_F(Extensions, TheWorkerReachesAVirtualDocumentThroughTheOwner) {
  int tabId = Register("v-ask", "d1");
  // Call would block here, because the worker answers only after this test has replied to the
  // question it asks. Hence the invoke is sent without waiting and its answer is read at the end.
  owner_->Send({{"v", 1},
                {"id", "ask"},
                {"method", "ext.bridge.invoke"},
                {"params", Message("v-ask", "d1", {{"kind", "ask"}, {"value", "ping"}})}});
  // The worker's question comes back as an event of the control tab, while the virtual tab it is
  // meant for is named inside "call".
  std::optional<Json> call = WaitFor("ext.bridge.call", control_);
  ASSERT_TRUE(call) << engine_->stderr_text();
  EXPECT_EQ((*call)["extension"], id_);
  EXPECT_EQ((*call)["call"]["op"], "tabs.sendMessage");
  EXPECT_EQ((*call)["call"]["tab"], tabId);
  EXPECT_EQ((*call)["call"]["args"]["message"], (Json{{"question", "ping"}}));
  // A reply for another session is refused; the right one settles the worker's call.
  EXPECT_EQ(ErrorOf(Call("ext.bridge.reply", {{"tab", control_},
                                              {"extension", id_},
                                              {"session", "stale"},
                                              {"call", (*call)["call"]["id"]},
                                              {"value", "x"}})),
            "Worker session expired");
  // The session and the call id are both taken from the event. This reply uses the same call id as
  // the refused one, so it also shows that the refusal left the call waiting.
  std::optional<Json> replied = Call("ext.bridge.reply", {{"tab", control_},
                                                          {"extension", id_},
                                                          {"session", (*call)["session"]},
                                                          {"call", (*call)["call"]["id"]},
                                                          {"value", "pong"}});
  EXPECT_TRUE(replied && !replied->contains("error")) << replied->dump();
  // The worker's promise resolves with "pong", and its handler wraps that as {asked: ...} in the
  // answer to the first invoke.
  EXPECT_EQ(ResultOf(owner_->WaitReply("ask")), (Json{{"asked", "pong"}}));
}

TEST_F(Extensions, AWorkerStoppedMidCallFailsTheCallAndWakesForTheNext) {
  Register("v-stop", "d1");
  // The worker is attached and prepared before the call that will hang.
  ASSERT_EQ(ResultOf(Call("ext.bridge.invoke",
                          Message("v-stop", "d1", {{"kind", "add"}, {"a", 1}, {"b", 1}}))),
            2);
  // For "hang" the listener returns true and never calls respond, so the call stays open until
  // something else ends it.
  owner_->Send({{"v", 1},
                {"id", "hang"},
                {"method", "ext.bridge.invoke"},
                {"params", Message("v-stop", "d1", {{"kind", "hang"}})}});
  // Nothing announces that the message has reached the worker, so the pause gives it time to get
  // there. Without it the worker could be stopped before the call was under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::optional<Json> slept =
      Call("ext.bridge.testingSleep", {{"tab", control_}, {"extension", id_}});
  // Stopping a worker can be noticed in more than one way, and which notice comes first is not
  // fixed, so three texts are accepted.
  std::string hung = ErrorOf(owner_->WaitReply("hang"));
  EXPECT_TRUE(hung == "Extension worker stopped" || hung == "Extension worker detached" ||
              hung == "Extension worker inspector detached")
      << hung << engine_->stderr_text();
  EXPECT_EQ(ResultOf(slept), (Json{{"stopped", true}})) << slept->dump();
  // The document is not registered again, so this shows that its registration outlived the worker
  // as well as that the worker started anew.
  EXPECT_EQ(ResultOf(Call("ext.bridge.invoke",
                          Message("v-stop", "d1", {{"kind", "add"}, {"a", 2}, {"b", 2}}))),
            4);
}

TEST_F(Extensions, TheBridgeRefusesWhatItMustWithTheSpecifiedTexts) {
  Register("v-checks", "d1");
  // An ordinary tab of the same profile. It differs from the control tab in the page it shows, so
  // refusals that use it are about the page and not about the profile.
  std::string plain = ResultOf(Call("tab.create", {{"profile", "p1"}})).value("tab", "");
  ASSERT_TRUE(WaitFor("page.finished", plain));
  Json longList = Json::array();
  // All 129 names are valid on their own, so the length of the list is what gets it refused.
  for (int i = 0; i < 129; ++i) longList.push_back("popup.html");
  Json otherDocument = Message("v-checks", "d2", {{"kind", "add"}});
  Json unregistered = Message("v-none", "d1", {{"kind", "add"}});
  Json unknownMethod = {{"tab", control_}, {"extension", id_}, {"op", "dnr.snapshot"}};
  struct Case {
    const char* method;
    Json params;
    const char* error;
  };
  // Each case spoils one part of a request that is otherwise in order, so the text it gets belongs
  // to that part. The id of 32 "a" letters, for example, has the right length but names no loaded
  // extension, and "d2" is a wrong document of a registered virtual frame.
  const Case cases[] = {
      {"ext.bridge.catalog",
       {{"tab", plain}},
       "Bridge requires this profile's privileged extension-management tab"},
      {"ext.bridge.invoke", With(Message("v-checks", "d1", nullptr), {{"tab", plain}}),
       "Bridge requires this profile's privileged extension-management tab"},
      {"ext.bridge.invoke",
       With(Message("v-checks", "d1", nullptr), {{"extension", std::string(32, 'a')}}),
       "Extension is not enabled in this profile"},
      {"ext.bridge.register",
       {{"tab", control_}, {"virtual", "v"}, {"document", "d"}, {"url", "ftp://a.doc.test/"}},
       "Invalid virtual frame"},
      {"ext.bridge.register",
       {{"tab", control_}, {"virtual", ""}, {"document", "d"}, {"url", "https://a.doc.test/"}},
       "Invalid virtual frame"},
      {"ext.bridge.register",
       {{"tab", control_}, {"virtual", "v"}, {"document", 5}, {"url", "https://a.doc.test/"}},
       "Invalid virtual frame"},
      {"ext.bridge.invoke", otherDocument, "Extension has no access to this virtual document"},
      {"ext.bridge.invoke", unregistered, "Extension has no access to this virtual document"},
      {"ext.bridge.files",
       {{"tab", control_}, {"extension", id_}, {"files", longList}},
       "Invalid extension file list"},
      {"ext.bridge.files",
       {{"tab", control_}, {"extension", id_}, {"files", "popup.html"}},
       "Invalid extension file list"},
      {"ext.bridge.files",
       {{"tab", control_}, {"extension", id_}, {"files", {1}}},
       "Invalid extension file"},
      {"ext.bridge.files",
       {{"tab", control_}, {"extension", id_}, {"files", {"../outside.txt"}}},
       "Extension file is missing or outside its root"},
      {"ext.bridge.files",
       {{"tab", control_}, {"extension", id_}, {"files", {"link.txt"}}},
       "Extension file is missing or outside its root"},
      {"ext.bridge.nothing", unknownMethod, "Unknown bridge method"},
      {"extension.load",
       {{"tab", control_}, {"path", "relative/path"}},
       "Extension path must be an existing absolute directory"},
      {"extension.load",
       {{"tab", plain}, {"path", extension_}},
       "Use a chrome://extensions/ management tab in the target profile"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(Call(c.method, c.params)), c.error) << c.method << " " << c.params.dump();
  }
  // A frame at a URL the extension was not granted.
  Call("ext.bridge.register", {{"tab", control_},
                               {"virtual", "v-ungranted"},
                               {"document", "d1"},
                               {"url", "https://baddoc.test/"}});
  // Registering the frame was not refused for its address; the grant is checked when the extension
  // is called for it. "baddoc.test" ends in the letters "doc.test" but is no subdomain of it.
  EXPECT_EQ(ErrorOf(Call("ext.bridge.invoke", Message("v-ungranted", "d1", nullptr))),
            "Extension has no access to this virtual document");
  Call("tab.close", {{"tab", plain}});
}

// Last: it closes the suite's control tab.
TEST_F(Extensions, ZAControlTabClosedMidCallAnswersAndALaterOneReachesTheWorker) {
  Register("v-close", "d1");
  ASSERT_EQ(ResultOf(Call("ext.bridge.invoke",
                          Message("v-close", "d1", {{"kind", "add"}, {"a", 5}, {"b", 5}}))),
            10);
  // The call must still be open when the tab closes, so it uses the message that the worker never
  // answers, after a first call has shown that the worker responds.
  owner_->Send({{"v", 1},
                {"id", "orphan"},
                {"method", "ext.bridge.invoke"},
                {"params", Message("v-close", "d1", {{"kind", "hang"}})}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Call("tab.close", {{"tab", control_}});
  // The open call gets an error of its own as soon as the tab is gone, so the caller need not run
  // into its timeout.
  EXPECT_EQ(ErrorOf(owner_->WaitReply("orphan")), "Extension control tab closed");
  // Register and Message read `control_` when they are called, so everything below goes through
  // the new tab. The virtual document is registered again there before the worker is called.
  control_ = OpenControlTab();
  ASSERT_FALSE(control_.empty());
  ASSERT_FALSE(ResultOf(Call("ext.bridge.catalog", {{"tab", control_}})).is_null());
  Register("v-close", "d1");
  EXPECT_EQ(ResultOf(Call("ext.bridge.invoke",
                          Message("v-close", "d1", {{"kind", "add"}, {"a", 6}, {"b", 6}}))),
            12);
}

}  // namespace
}  // namespace nuvtest
