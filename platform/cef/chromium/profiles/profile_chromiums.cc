/*
 * Maps each cache path to one backend and hands out contexts on it. ContextOn reuses a known
 * backend, restarting it if needed, or starts a new one; StopAll shuts them down and parks them in
 * stopped_.
 */
#include "platform/cef/chromium/profiles/profile_chromiums.h"

#include "platform/cef/chromium/chromium_backend.h"

namespace cef::chromium {

// Defined here because unique_ptr needs the complete ChromiumBackend, which the header only
// declares.
ProfileChromiums::ProfileChromiums() = default;

ProfileChromiums::~ProfileChromiums() = default;

CefRefPtr<CefRequestContext> ProfileChromiums::ContextOn(
    ChromiumBackend* parent, const std::string& cache_path, bool persist_session_cookies,
    CefRefPtr<CefRequestContextHandler> handler) {
  auto known = running_.find(cache_path);
  if (known != running_.end()) {
    // One more context on the same storage; its Chromium starts again if it died.
    ChromiumBackend* profile = known->second.get();
    if (!profile->running() && !profile->Restart()) return nullptr;
    // A later context can switch this on for the shared profile, but passing false does not switch
    // it off.
    if (persist_session_cookies) profile->KeepSessionCookies();
    CefRefPtr<RequestContextImpl> context(
        new RequestContextImpl(profile, false, false, cache_path, handler));
    parent->host()->PostToUI([context] { context->MarkReady(""); }, 0);
    return context;
  }
  auto profile = std::make_unique<ChromiumBackend>();
  CefRefPtr<RequestContextImpl> context =
      profile->StartProfile(parent, cache_path, persist_session_cookies, handler);
  if (!context) {
    // The path stays out of running_, so the next request for it tries a new backend.
    stopped_.push_back(std::move(profile));
    return nullptr;
  }
  running_[cache_path] = std::move(profile);
  return context;
}

void ProfileChromiums::StopAll() {
  for (auto& [path, profile] : running_) {
    profile->Shutdown();
    stopped_.push_back(std::move(profile));
  }
  running_.clear();
}

}  // namespace cef::chromium
