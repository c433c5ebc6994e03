// A client and a DevTools observer that record every callback as one line of text, for
// tests of the layer (with the test double or the real backend).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_devtools_message_observer.h"

namespace cef::testing {

// One object plays every handler: each getter returns `this`, so callbacks from different
// interfaces land in a single log and their relative order can be checked. The public fields are
// switches to set before the action under test, or results to read after it.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler {
 public:
  // Each callback adds one line, starting with a fixed word such as "created" or "browse", which
  // is what Lines selects by.
  std::vector<std::string> log;
  bool refuse_popups = false;
  // OnBeforeBrowse cancels navigations to URLs that contain this text (when not empty).
  std::string cancel_browse;
  // These hold references, so a browser can still be examined after it has closed.
  std::vector<CefRefPtr<CefBrowser>> created;
  std::vector<CefRefPtr<CefBrowser>> closed;
  // Registered with each new browser in OnAfterCreated, as the engine registers its own.
  CefRefPtr<CefDevToolsMessageObserver> observe_when_created;
  // Kept because an observer stays registered only as long as its registration is held; clearing
  // this list ends the observation.
  std::vector<CefRefPtr<CefRegistration>> registrations;

  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // The lines that begin with `prefix`, in order.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : log) {
      // A line shorter than the prefix does not match, and an empty prefix matches every line.
      // Keep the trailing space in prefixes such as "start " to match the whole first word.
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    }
    return lines;
  }
  // The position of the first line equal to `line` at or after `from`, or -1.
  int IndexOf(const std::string& line, int from = 0) const {
    // `from` may equal the log size, in which case the search is empty and gives -1. To find the
    // next occurrence, pass the last result plus one.
    if (from < 0 || from > static_cast<int>(log.size())) return -1;
    auto it = std::find(log.begin() + from, log.end(), line);
    return it == log.end() ? -1 : static_cast<int>(it - log.begin());
  }

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int, const CefString& url,
                     const CefString&, cef_window_open_disposition_t disposition, bool gesture,
                     const CefPopupFeatures& features, CefWindowInfo&, CefRefPtr<CefClient>&,
                     CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&, bool*) override {
    log.push_back("popup " + std::to_string(browser->GetIdentifier()) + " " + url + " " +
                  std::to_string(disposition) + (gesture ? " gesture" : "") +
                  (features.widthSet ? " width=" + std::to_string(features.width) : ""));
    // Returning true blocks the popup. The line is already in the log by then, so refused popups
    // are recorded too.
    return refuse_popups;
  }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    created.push_back(browser);
    log.push_back("created " + std::to_string(browser->GetIdentifier()));
    // The observer is attached inside the creation callback, so it is in place before the test
    // gets hold of the browser.
    if (observe_when_created) {
      registrations.push_back(browser->GetHost()->AddDevToolsMessageObserver(observe_when_created));
    }
  }
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    log.push_back("doClose " + std::to_string(browser->GetIdentifier()));
    // Returning false lets the close go ahead, so a "beforeClose" line can follow this one.
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    closed.push_back(browser);
    log.push_back("beforeClose " + std::to_string(browser->GetIdentifier()));
  }
  // "browse <url> main|sub [gesture] [redirect] [referrer=<url>]"
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool gesture, bool redirect) override {
    std::string url = request->GetURL();
    std::string referrer = request->GetReferrerURL();
    log.push_back("browse " + url + (frame->IsMain() ? " main" : " sub") +
                  (gesture ? " gesture" : "") + (redirect ? " redirect" : "") +
                  (referrer.empty() ? "" : " referrer=" + referrer));
    // True cancels the navigation. The check for an empty text is needed because find("") matches
    // at position 0 in any URL, which would cancel every navigation.
    return !cancel_browse.empty() && url.find(cancel_browse) != std::string::npos;
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool loading, bool, bool) override {
    // One callback yields two kinds of line, "loading 1" when work begins and "idle 1" when it
    // ends. The back and forward flags are not recorded.
    log.push_back((loading ? "loading " : "idle ") + std::to_string(browser->GetIdentifier()));
  }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                   cef_transition_type_t) override {
    log.push_back("start " + frame->GetURL());
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
    log.push_back("end " + frame->GetURL() + " " + std::to_string(status));
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t code,
                   const CefString& text, const CefString& url) override {
    // Here the URL comes from the callback's argument and not from the frame, so the line names
    // the address that failed.
    log.push_back("error " + std::to_string(code) + " " + text + " " + url);
  }
  void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) override {
    log.push_back("address " + url);
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    log.push_back("title " + title);
  }

 private:
  NUV_CEF_REFCOUNTING(RecordingClient);
};

// Records DevTools traffic in its raw form and, unless consumed, in its split form. For one
// message the "raw" line comes first, then "result" or "event", so tests can check both the
// content and the order.
class RecordingObserver : public CefDevToolsMessageObserver {
 public:
  std::vector<std::string> log;
  // When true, OnDevToolsMessage claims the message and the result or event callback does not
  // follow.
  bool consume = false;

  bool OnDevToolsMessage(CefRefPtr<CefBrowser>, const void* message, size_t size) override {
    // The text arrives as a pointer and a size, so the length is passed explicitly and no
    // terminating NUL is relied on. The string is a copy that outlives the callback.
    log.push_back("raw " + std::string(static_cast<const char*>(message), size));
    return consume;
  }
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int id, bool success, const void* result,
                              size_t size) override {
    // On failure the payload is the error object, as in `result 2 failed
    // {"code":-32000,"message":"nope"}`.
    log.push_back("result " + std::to_string(id) + (success ? " ok " : " failed ") +
                  std::string(static_cast<const char*>(result), size));
  }
  void OnDevToolsEvent(CefRefPtr<CefBrowser>, const CefString& method, const void* params,
                       size_t size) override {
    log.push_back("event " + method + " " + std::string(static_cast<const char*>(params), size));
  }
  void OnDevToolsAgentAttached(CefRefPtr<CefBrowser>) override { log.push_back("attached"); }
  void OnDevToolsAgentDetached(CefRefPtr<CefBrowser>) override { log.push_back("detached"); }

  // The first line that begins with `prefix`, or "".
  std::string Find(const std::string& prefix) const {
    // Every recorded line is non-empty, so an empty result always means that nothing matched.
    for (const auto& line : log) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return "";
  }
  // Counts whole lines that are equal to `line`, unlike Find, which compares only the beginning.
  size_t Count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }

 private:
  NUV_CEF_REFCOUNTING(RecordingObserver);
};

}  // namespace cef::testing
