/*
 * Opens and closes browsing contexts by id and keeps them in one table. ProfileOpen stores a new
 * profile as not ready, with the request parked in its waiting list; the context's handler later
 * marks it ready on the main queue and answers everyone waiting. Opening the same profile again
 * either replies at once or joins that list. ProfileClose removes an entry only when no tab uses
 * it.
 */
#include "engine/tabs/profiles.h"
#include "engine/tabs/resource_requests.h"

#include "engine/tabs/tab_observer.h"

#include "engine/base/flags.h"
#include "engine/housekeeping/preferences.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

std::map<std::string, Profile> profiles;

namespace {

constexpr size_t kMaxProfileId = 100;

// The request-context handler of one profile: reports the context ready on the main queue.
class ProfileHandler : public CefRequestContextHandler {
 public:
  explicit ProfileHandler(std::string id) : id_(std::move(id)) {}

  // Requests that reach no browser's handler (a page not yet a tab, a worker of none).
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request,
                                                                 bool isNavigation, bool,
                                                                 const CefString&, bool&) override {
    // The browser may be null here, as these requests need not belong to one.
    return ChooseResourceRequestHandler(browser, frame, request, isNavigation);
  }

  void OnRequestContextInitialized(CefRefPtr<CefRequestContext>) override {
    // The task carries the id instead of a pointer and looks the profile up when it runs, because
    // the profile may have been closed by then. Posting also keeps a report raised during context
    // creation from being handled in the middle of ProfileOpen.
    dispatch::MainQueue::Post([id = id_] {
      auto found = profiles.find(id);
      if (found == profiles.end()) return;
      Profile& profile = found->second;
      profile.ready = true;
      Mark("profile.ready", "");
      std::vector<std::string> waiting;
      // The list is emptied before the replies go out, so each parked request is answered once and
      // the loop runs over a list nobody else can change.
      waiting.swap(profile.waiting);
      for (const std::string& request : waiting) Reply(request, ProfileReply(profile, id));
    });
  }

 private:
  std::string id_;
  NUV_CEF_REFCOUNTING(ProfileHandler);
};

CefRefPtr<CefRequestContext> CreateContext(const std::string& id, bool isPrivate) {
  CefRequestContextSettings settings;
  // With no cache_path, CEF keeps the context in memory, so a private profile leaves the settings
  // as they are.
  if (!isPrivate) {
    std::string folder = dataRoot + "/space-" + id;
    // Done before CreateContext is given the same folder, so the seeding precedes Chromium's first
    // use of it.
    SeedPreferences(folder + "/Preferences");
    settings.cache_path = folder;
    settings.persist_session_cookies = true;
  }
  return CefRequestContext::CreateContext(settings, new ProfileHandler(id));
}

}  // namespace

// The id becomes part of a folder name under dataRoot. Slashes and dots are outside the allowed
// set, so "../x" is refused.
bool ValidProfileId(const std::string& id) {
  if (id.empty() || id.size() > kMaxProfileId) return false;
  for (char c : id) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

Json ProfileReply(const Profile& profile, const std::string& id) {
  return {{"profile", id},
          {"private", profile.isPrivate},
          {"parent", profile.parent.empty() ? Json(nullptr) : Json(profile.parent)}};
}

std::string ProfileOfContext(CefRefPtr<CefRequestContext> context) {
  if (!context) return "";
  for (const auto& [id, profile] : profiles) {
    // CEF can hand out different objects for one context, so IsSame is used in place of comparing
    // pointers.
    if (profile.context && profile.context->IsSame(context)) return id;
  }
  return "";
}

void ProfileOpen(const Json& params, const std::string& request) {
  Mark("profile.open", "");
  std::string id = S(params, "profile");
  if (!ValidProfileId(id)) {
    ReplyError(request, "Profile must be a short alphanumeric identifier");
    return;
  }
  bool isPrivate = B(params, "private");
  std::string parent;
  if (params.contains("parent") && !params["parent"].is_null()) {
    parent = S(params, "parent");
    // A parent without "private" is an error, not ignored: a persistent profile has its own folder
    // and no parent.
    if (!ValidProfileId(parent) || !isPrivate) {
      ReplyError(request, "parent must name a space profile, for a private profile only");
      return;
    }
  }

  // Opening is repeatable as long as privacy and parent match the first call. A mismatch is
  // refused, since an existing context cannot change either.
  auto existing = profiles.find(id);
  if (existing != profiles.end()) {
    Profile& profile = existing->second;
    if (profile.isPrivate != isPrivate) {
      ReplyError(request, "Profile already exists with different privacy");
    } else if (profile.parent != parent) {
      ReplyError(request, "Profile already exists with a different parent");
    } else if (profile.ready) {
      Reply(request, ProfileReply(profile, id));
    } else {
      // Answered by the handler's task once the context is ready.
      profile.waiting.push_back(request);
    }
    return;
  }

  CefRefPtr<CefRequestContext> context;
  if (!parent.empty()) {
    auto parentProfile = profiles.find(parent);
    // The parent must be persistent, so private sides do not nest, and ready, because the new
    // context is derived from its context.
    if (parentProfile == profiles.end() || parentProfile->second.isPrivate ||
        !parentProfile->second.ready) {
      ReplyError(request, "Open the parent space profile first");
      return;
    }
    // The parent's own off-the-record side: it lives in memory beside the parent, and
    // keeps working when the parent is closed.
    context = parentProfile->second.context->CreateOffTheRecordContext(new ProfileHandler(id));
    if (!context) {
      ReplyError(request, "Cannot create the private side of the space profile");
      return;
    }
  } else {
    context = CreateContext(id, isPrivate);
    if (!context) {
      ReplyError(request, "Cannot create profile");
      return;
    }
  }
  // No reply is sent here: the opening request is the first entry in waiting, and ready starts as
  // false.
  profiles[id] = Profile{context, isPrivate, false, {request}, parent};
}

void ProfileClose(const Json& params, const std::string& request) {
  std::string id = S(params, "profile");
  auto found = profiles.find(id);
  if (found == profiles.end()) {
    ReplyError(request, "Unknown profile");
    return;
  }
  for (const Tab& tab : AllTabs()) {
    // The loop does not look at lifecycle.closing, so a tab still in the registry blocks the close
    // even while it is closing.
    if (tab.profile == id) {
      ReplyError(request, "Close profile tabs first");
      return;
    }
  }
  // Observers run before the erase, so they can still find the profile by its id.
  NotifyTabObservers([&](TabObserver& observer) { observer.OnProfileClosing(id); });
  profiles.erase(id);
  Reply(request, Json::object());
}

}  // namespace nc
