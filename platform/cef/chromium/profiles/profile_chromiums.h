// ProfileChromiums: the Chromiums of the further persistent profiles, one per cache
// path, each driven by a profile backend of its own (a second ChromiumBackend, see
// chromium_backend.h). Contexts on the same cache path share their profile's Chromium,
// which starts again when it died.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_request_context.h"

namespace cef::chromium {

class ChromiumBackend;

class ProfileChromiums {
 public:
  ProfileChromiums();
  ~ProfileChromiums();

  // A context on `cache_path` in its profile's Chromium, started for `parent` when none
  // runs; null when it cannot run.
  CefRefPtr<CefRequestContext> ContextOn(ChromiumBackend* parent, const std::string& cache_path,
                                         bool persist_session_cookies,
                                         CefRefPtr<CefRequestContextHandler> handler);
  // Stops every profile's Chromium (the layer's shutdown).
  void StopAll();

 private:
  // Profile backends by cache path. Stopped ones are kept (not destroyed) until this
  // goes: pages and tasks already posted may still point at them.
  std::map<std::string, std::unique_ptr<ChromiumBackend>> running_;
  std::vector<std::unique_ptr<ChromiumBackend>> stopped_;
};

}  // namespace cef::chromium
