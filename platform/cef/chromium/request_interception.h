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
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/cef_request.h"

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

  // A Fetch event of `session` of `page`; main thread.
  void OnFetchEvent(Page& page, const Session& session, const std::string& method,
                    const nlohmann::json& params);

  // The resource type of a paused request: `protocol_type` as Fetch reports it, for a
  // document request of the page's main frame or not.
  static cef_resource_type_t ResourceTypeOf(const std::string& protocol_type,
                                            bool main_frame_document);

 private:
  void OnRequestPaused(Page& page, const Session& session, const nlohmann::json& params);
  // A sign-in challenge, put to the browser's request handler (request_auth.cc).
  void OnAuthRequired(Page& page, const Session& session, const nlohmann::json& params);

  ChromiumBackend* backend_;
  std::atomic<uint64_t> next_request_id_{1};
};

}  // namespace cef::chromium
