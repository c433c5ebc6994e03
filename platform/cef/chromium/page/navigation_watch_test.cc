// NavigationWatch over event sequences as Chromium 156 sends them (recorded over the pipe).
#include "platform/cef/chromium/page/navigation_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cef::chromium {
namespace {

using nlohmann::json;

// The loader id ties this event to a Request built with the same loader. The default type is one
// that the watch reports, unlike the two same-document types.
json Started(const std::string& frame, const std::string& url, const std::string& loader,
             const std::string& type = "differentDocument") {
  return {{"method", "Page.frameStartedNavigating"},
          {"params",
           {{"frameId", frame}, {"url", url}, {"loaderId", loader}, {"navigationType", type}}}};
}

// Uses the loader id as request id too, which is how the watch recognises a navigation's document
// request. A test that wants another kind of request changes the type or the request id
// afterwards.
json Request(const std::string& frame, const std::string& url, const std::string& loader,
             bool gesture = false, bool redirect = false, const std::string& referrer = "") {
  json request = {{"url", url}, {"method", "GET"}, {"headers", json::object()}};
  if (!referrer.empty()) request["headers"]["Referer"] = referrer;
  json params = {{"requestId", loader}, {"loaderId", loader}, {"frameId", frame},
                 {"type", "Document"},  {"request", request}, {"hasUserGesture", gesture}};
  // The watch looks only at whether this field is present; it does not read the status.
  if (redirect) params["redirectResponse"] = {{"status", 302}};
  return {{"method", "Network.requestWillBeSent"}, {"params", params}};
}

json Navigated(const std::string& frame, const std::string& url, const std::string& loader) {
  return {{"method", "Page.frameNavigated"},
          {"params", {{"frame", {{"id", frame}, {"url", url}, {"loaderId", loader}}}}}};
}

// Builds loading and attach events that match no branch of OnEvent, so they must leave the steps
// unchanged.
json Simple(const std::string& method, const std::string& frame) {
  return {{"method", method}, {"params", {{"frameId", frame}}}};
}

// The steps reported for `events`, one line each: "<frame> <url> [gesture] [redirect] [ref=..]".
std::vector<std::string> Steps(const std::vector<json>& events) {
  // A new watch for each list, so no pending start carries over from one case to the next.
  NavigationWatch watch;
  std::vector<std::string> lines;
  for (const json& event : events) {
    watch.OnEvent(event["method"], event["params"], [&](const NavigationWatch::Step& step) {
      // The request method is not part of the line, so these tests do not check it.
      lines.push_back(step.frame_id + " " + step.url + (step.user_gesture ? " gesture" : "") +
                      (step.is_redirect ? " redirect" : "") +
                      (step.referrer.empty() ? "" : " ref=" + step.referrer));
    });
  }
  return lines;
}

// Whole lists are compared, so a surplus step or a wrong order fails as well as a missing one.
TEST(NavigationWatch, ReportsEachNavigationOnceWithItsRedirects) {
  struct Case {
    const char* name;
    std::vector<json> events;
    std::vector<std::string> steps;
  };
  // In the about:blank case the start of L2 flushes L1, which reports about:blank; the request
  // then reports the data: URL. The late commit of L1 removes the entry of L2, already reported,
  // and the last commit finds none. In the back-forward case the start names L2 and the commit L0,
  // which still matches because commits are looked up by frame, not by loader.
  const Case cases[] = {
      {"a click: the facts come with the request",
       {Started("M", "http://h/b", "L1"), Simple("Page.frameStartedLoading", "M"),
        Request("M", "http://h/b", "L1", true, false, "http://h/a"),
        Navigated("M", "http://h/b", "L1")},
       {"M http://h/b gesture ref=http://h/a"}},
      {"two server redirects",
       {Started("M", "http://h/r2", "L1"), Request("M", "http://h/r2", "L1"),
        Request("M", "http://h/r1", "L1", false, true),
        Request("M", "http://h/b", "L1", false, true), Navigated("M", "http://h/b", "L1")},
       {"M http://h/r2", "M http://h/r1 redirect", "M http://h/b redirect"}},
      {"back from the back-forward cache: no request, reported at the commit",
       {Started("M", "http://h/a", "L2", "historyDifferentDocument"),
        Simple("Page.frameStoppedLoading", "M"), Navigated("M", "http://h/a", "L0")},
       {"M http://h/a"}},
      {"about:blank replaced by a data: URL before it committed",
       {Started("M", "about:blank", "L1"), Started("M", "data:text/html,hi", "L2"),
        Request("M", "data:text/html,hi", "L2"), Navigated("M", "about:blank", "L1"),
        Navigated("M", "data:text/html,hi", "L2")},
       {"M about:blank", "M data:text/html,hi"}},
      {"same-document navigations are not reported",
       {Started("M", "http://h/a#x", "L1", "sameDocument"),
        Started("M", "http://h/a", "L1", "historySameDocument")},
       {}},
      {"a sub-frame reports with its own frame",
       {Simple("Page.frameAttached", "S"), Started("S", "http://h/c", "L3"),
        Request("S", "http://h/c", "L3"), Navigated("S", "http://h/c", "L3")},
       {"S http://h/c"}},
      {"a request whose start was not seen begins a navigation",
       {Request("M", "http://h/p", "L4", true)},
       {"M http://h/p gesture"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Steps(test.events), test.steps) << test.name;
  }
}

// Both stray requests arrive between the start and the real request. Were either taken for the
// navigation, its URL would appear as a step and the real request would be dropped as a repeat.
TEST(NavigationWatch, RequestsThatAreNoNavigationAreIgnored) {
  json subresource = Request("M", "http://h/x.js", "L1");
  subresource["params"]["type"] = "Script";
  json other_request = Request("M", "http://h/fetch", "L1");
  other_request["params"]["requestId"] = "R9";  // a document fetched by script, not the loader's
  EXPECT_EQ(Steps({Started("M", "http://h/a", "L1"), subresource, other_request,
                   Request("M", "http://h/a", "L1")}),
            (std::vector<std::string>{"M http://h/a"}));
}

}  // namespace
}  // namespace cef::chromium
