// One engine with an open private profile and an owner connection, shared by the tests of
// a suite, with the helpers that page tests need: tabs, navigation that waits for the
// document, evaluation in an owner world and events of one tab.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/owner_client.h"

namespace nuvtest {

inline Json ResultOf(const std::optional<Json>& reply) {
  return reply && reply->contains("result") ? (*reply)["result"] : Json();
}

class PageSession {
 public:
  // Starts the engine, with `switches` after the standard arguments, and opens profile "p"
  // (private unless `persistent`).
  explicit PageSession(bool persistent = false, const std::vector<std::string>& switches = {})
      : engine_(WithSwitches(StandardArguments(dir_), switches)) {
    connected_ = owner_.Connect(SocketPath(dir_)) && owner_.Call("hello", "hello") &&
                 Call("profile.open", {{"profile", "p"}, {"private", !persistent}});
  }
  ~PageSession() { Shutdown(); }

  // Asks the engine to shut down and waits for it: its exit status, or -1 when it did not
  // end within 30 s. Later calls give the same status.
  int Shutdown() {
    if (!shut_down_) {
      shut_down_ = true;
      owner_.Call("bye", "shutdown");
      exit_status_ = engine_.Wait(30);
    }
    return exit_status_;
  }

  static std::vector<std::string> WithSwitches(std::vector<std::string> arguments,
                                               const std::vector<std::string>& switches) {
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    return arguments;
  }

  bool connected() const { return connected_; }
  // The engine's folder: its data root is "root" in it.
  const TempDir& dir() const { return dir_; }
  Engine& engine() { return engine_; }
  OwnerClient& owner() { return owner_; }

  std::optional<Json> Call(const std::string& method, const Json& params, double seconds = 30) {
    return owner_.Call("c" + std::to_string(++counter_), method, params, seconds);
  }
  // A new tab of profile "p" without a page.
  std::string BlankTab() {
    return ResultOf(Call("tab.create", {{"profile", "p"}})).value("tab", "");
  }
  // Loads `url` and waits until the tab's document is that URL's and complete.
  bool Navigate(const std::string& tab, const std::string& url) {
    return ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", url}})).empty() &&
           WaitValue(tab, "() => location.href + ' ' + document.readyState", url + " complete");
  }
  // Evaluates `function` in an owner world of the main frame.
  Json Evaluate(const std::string& tab, const std::string& function) {
    return ResultOf(
        Call("script.evaluate", {{"tab", tab}, {"world", "probe"}, {"function", function}}));
  }
  // Evaluates `function` until it returns `want`.
  bool WaitValue(const std::string& tab, const std::string& function, const Json& want,
                 double seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::optional<Json> last;
    while (std::chrono::steady_clock::now() < end) {
      last = Call("script.evaluate", {{"tab", tab}, {"world", "probe"}, {"function", function}});
      if (ResultOf(last) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // What the page said last tells why it never got there.
    std::fprintf(stderr, "%s: %s\n", function.c_str(), last ? last->dump().c_str() : "no reply");
    return false;
  }
  // The next event `name` of `tab` that `accept` takes, skipping others.
  std::optional<Json> WaitFor(const std::string& name, const std::string& tab,
                              const std::function<bool(const Json&)>& accept = nullptr,
                              double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::optional<Json> event = owner_.WaitEvent(name, std::min(seconds, 1.0));
      if (!event) continue;
      const Json& params = (*event)["params"];
      if (params.value("tab", "") == tab && (!accept || accept(params))) return params;
    }
    return std::nullopt;
  }

 private:
  TempDir dir_;
  Engine engine_;
  OwnerClient owner_;
  bool connected_ = false;
  int counter_ = 0;
  bool shut_down_ = false;
  int exit_status_ = -1;
};

}  // namespace nuvtest
