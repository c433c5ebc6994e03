/*
 * Turns a page's protocol events into one reported step per navigation start and per server
 * redirect. A start event only stores an entry for its frame; the first document request reports
 * it with method, referrer and gesture, while a commit or a newer start flushes an entry that no
 * request has reported. These paths share the entry's reported flag, which keeps a start from
 * being reported twice.
 */
#include "platform/cef/chromium/page/navigation_watch.h"

#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

// Navigations that stay in their document never ask OnBeforeBrowse.
bool SameDocument(const std::string& navigation_type) {
  return navigation_type == "sameDocument" || navigation_type == "historySameDocument";
}

// The Referer header of a request's headers object (names are as Chromium sent them).
std::string Referrer(const nlohmann::json& headers) {
  if (!headers.is_object()) return "";
  for (const auto& [name, value] : headers.items()) {
    if (value.is_string() && (name == "Referer" || name == "referer")) return value;
  }
  return "";
}

}  // namespace

void NavigationWatch::OnEvent(const std::string& method, const nlohmann::json& params,
                              const Report& report) {
  if (method == "Page.frameStartedNavigating") {
    OnStartedNavigating(params, report);
  } else if (method == "Network.requestWillBeSent") {
    OnDocumentRequest(params, report);
  } else if (method == "Page.frameNavigated") {
    // When a request has already reported the navigation, this only drops the entry.
    Flush(StringAt(params.value("frame", nlohmann::json::object()), "id"), report);
  } else if (method == "Page.frameDetached") {
    // A frame that is swapped to another process lives on, so its pending start is kept.
    if (StringAt(params, "reason") != "swap") started_.erase(StringAt(params, "frameId"));
  }
}

void NavigationWatch::OnStartedNavigating(const nlohmann::json& params, const Report& report) {
  if (SameDocument(StringAt(params, "navigationType"))) return;
  std::string frame_id = StringAt(params, "frameId");
  if (frame_id.empty()) return;
  Flush(frame_id, report);  // an earlier navigation that never made a request
  started_[frame_id] = {StringAt(params, "loaderId"), StringAt(params, "url"), false};
}

void NavigationWatch::OnDocumentRequest(const nlohmann::json& params, const Report& report) {
  // A navigation's document request is the one named after its loader.
  if (StringAt(params, "type") != "Document") return;
  std::string loader_id = StringAt(params, "loaderId");
  if (loader_id.empty() || StringAt(params, "requestId") != loader_id) return;
  std::string frame_id = StringAt(params, "frameId");
  if (frame_id.empty()) return;

  const nlohmann::json& request = params.value("request", nlohmann::json::object());
  Step step;
  step.frame_id = frame_id;
  step.url = StringAt(request, "url");
  step.method = StringAt(request, "method");
  if (step.method.empty()) step.method = "GET";
  step.referrer = Referrer(request.value("headers", nlohmann::json::object()));
  step.user_gesture = params.value("hasUserGesture", false);
  step.is_redirect = params.contains("redirectResponse");

  auto started = started_.find(frame_id);
  // The stored entry belongs to another navigation. Flush erases it, which invalidates the
  // iterator, hence the reset to end().
  if (started != started_.end() && started->second.loader_id != loader_id) {
    Flush(frame_id, report);
    started = started_.end();
  }
  if (started == started_.end()) {
    // Its start was not seen (the page was being set up): this request begins it.
    started = started_.emplace(frame_id, Started{loader_id, step.url, false}).first;
  }
  // A repeated request of the same loader without a redirect is no new step.
  if (!step.is_redirect && started->second.reported) return;
  // The start went unreported, so it must come first: with r2 stored and a redirect to r1
  // arriving, r2 is reported as a plain start, then r1 as a redirect.
  if (step.is_redirect && !started->second.reported) {
    Step start = step;
    start.is_redirect = false;
    start.url = started->second.url;
    started->second.reported = true;
    report(start);
  }
  started->second.reported = true;
  report(step);
}

void NavigationWatch::Flush(const std::string& frame_id, const Report& report) {
  auto started = started_.find(frame_id);
  if (started == started_.end()) return;
  // Taken out of the map before the report, so the entry is gone when the callback runs.
  Started navigation = std::move(started->second);
  started_.erase(started);
  if (navigation.reported) return;
  // No request supplied facts, so the step keeps its defaults: GET, no referrer, no gesture.
  Step step;
  step.frame_id = frame_id;
  step.url = navigation.url;
  report(step);
}

}  // namespace cef::chromium
