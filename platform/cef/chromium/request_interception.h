// RequestInterception: every network request of the backend's pages, paused at its
// start on the Fetch domain and handed to the browser's resource-request handler on the
// IO thread, then released exactly once: continued, failed as blocked by the client,
// redirected, or answered from memory.
//
// Requests are paused on every session that carries them: the page's own layer session
// (its document and every frame that runs in its renderer) and the layer's auto-attached
// children of the page (out-of-process iframes, dedicated and shared workers, service
// workers). Fetch.enable is sent once per session with everything the layer wants of
// the domain (EnableParams), so that no second enable can undo the first.
//
// Requests that belong to no page (an extension's worker, a page's service worker after
// its page closed) are paused on the browser session, which Chromium also hands every
// page request after the page's own session let it go. Those are recognised by their
// network id and continued at once; the others go to the handler of a request context
// of the Chromium, with no browser and no frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_request_context.h"

namespace cef::chromium {

class ChromiumBackend;
class Page;

class RequestInterception {
 public:
  // Who a session is to its page: the page itself, or a target the page auto-attached
  // (its "type" as the protocol reports it: "iframe", "worker", "service_worker", ...).
  struct Session {
    std::string id;
    std::string target_type;  // empty for the page's own session
    std::string target_id;
  };

  explicit RequestInterception(ChromiumBackend* backend) : backend_(backend) {}

  // The one Fetch.enable of a session: requests paused at their start, and the sign-in
  // challenges of the session's requests (answered by OnAuthRequired).
  static nlohmann::json EnableParams();
  // The Fetch.enable of the browser session: requests paused at their start only (a
  // page's sign-in challenges stay with the page's session).
  static nlohmann::json BrowserEnableParams();

  // A Fetch event of `session` of `page`; main thread.
  void OnFetchEvent(Page& page, const Session& session, const std::string& method,
                    const nlohmann::json& params);

  // A request paused on the browser session; `handler` is the request-context handler
  // that decides requests of no page (none: they continue). Main thread.
  void OnBrowserRequestPaused(const nlohmann::json& params,
                              CefRefPtr<CefRequestContextHandler> handler);

  // The resource type of a paused request: `protocol_type` as Fetch reports it, for a
  // document request of the page's main frame or not.
  static cef_resource_type_t ResourceTypeOf(const std::string& protocol_type,
                                            bool main_frame_document);

 private:
  void OnRequestPaused(Page& page, const Session& session, const nlohmann::json& params);
  // A sign-in challenge, put to the browser's request handler (request_auth.cc).
  void OnAuthRequired(Page& page, const Session& session, const nlohmann::json& params);

  // The network ids of the latest requests paused on a page's sessions, oldest first; a
  // redirected request keeps its id, so entries stay until they age out.
  class SeenByPages {
   public:
    void Add(const std::string& network_id);
    bool Contains(const std::string& network_id) const { return ids_.count(network_id) > 0; }

   private:
    static constexpr size_t kLimit = 4096;
    std::deque<std::string> order_;
    std::unordered_set<std::string> ids_;
  };

  ChromiumBackend* backend_;
  std::atomic<uint64_t> next_request_id_{1};
  SeenByPages seen_by_pages_;
};

}  // namespace cef::chromium
