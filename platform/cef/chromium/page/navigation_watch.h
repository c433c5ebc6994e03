// NavigationWatch: finds, in the events of a page's layer session, the start and the
// server redirects of every cross-document navigation of the page's frames, for
// CefRequestHandler::OnBeforeBrowse.
//
// Chromium reports a navigation as Page.frameStartedNavigating (every kind: links,
// scripts, LoadURL, history, reload), then, when it needs a request, one
// Network.requestWillBeSent for the document and one more per redirect (with
// "redirectResponse"). Only the request carries the user-gesture fact, so a start is
// reported at the navigation's first request; a navigation that makes none (about:
// URLs, a page back from the back-forward cache) is reported when it commits
// (Page.frameNavigated) or when the next navigation of its frame starts. Either way the
// report comes before the page's OnLoadStart and OnLoadError of that navigation.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace cef::chromium {

class NavigationWatch {
 public:
  // One navigation step of a frame.
  struct Step {
    std::string frame_id;
    std::string url;
    std::string method = "GET";
    std::string referrer;
    bool user_gesture = false;
    bool is_redirect = false;
  };
  using Report = std::function<void(const Step&)>;

  // Call with every layer-session event before acting on it.
  void OnEvent(const std::string& method, const nlohmann::json& params, const Report& report);

 private:
  // A navigation whose start was seen.
  struct Started {
    std::string loader_id;
    std::string url;
    bool reported = false;
  };

  void OnStartedNavigating(const nlohmann::json& params, const Report& report);
  void OnDocumentRequest(const nlohmann::json& params, const Report& report);
  // Reports a start that had no request, and forgets it.
  void Flush(const std::string& frame_id, const Report& report);

  std::map<std::string, Started> started_;  // by frame id
};

}  // namespace cef::chromium
