/*
 * Carries out the owner's requests to navigate a tab, move through its history, reload or stop it,
 * wait for a frame and end its renderer. TabNavigate validates first, then either loads at once or
 * waits for InstallDRM, whose callback continues in DeferredLoad and, with a referrer, in
 * NavigateWithReferrer. Callbacks that need the tab again hold its key and look it up, because it
 * can close while DevTools works. Replies to loads mean that the load was started, not that the
 * page has finished.
 */
#include "engine/page/navigation.h"

#include <curl/curl.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/base/request_clock.h"
#include "engine/cdp/cdp.h"
#include "engine/cdp/devtools_ready.h"
#include "engine/cdp/drm.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/owner/reply.h"
#include "engine/scripting/top_contexts.h"
#include "engine/tabs/private_pages.h"
#include "engine/tabs/renderer_end.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/cef/cef_browser.h"

namespace nc {
namespace {

constexpr double kNavigateTimeout = 10;
constexpr double kMaxHistoryEntry = 2147483647;

// Before every load the engine starts, older documents' contexts stop counting.
void NewDocument(Tab& tab) {
  ++tab.load.documentGeneration;
  ForgetTopContexts(tab);
}

// An empty value counts as absent, the same as a part curl cannot return. curl allocates the
// value, so it is freed on both outcomes; curl_free accepts null.
bool HasPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  CURLUcode status = curl_url_get(url, part, &value, 0);
  bool present = status == CURLUE_OK && value && *value;
  curl_free(value);
  return present;
}

std::string Part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  std::string text;
  if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value) text = value;
  curl_free(value);
  return text;
}

// The text is searched as bytes, so line breaks outside ASCII are listed as their whole UTF-8
// sequences.
bool HasLineBreak(const std::string& text) {
  for (std::string_view mark :
       {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Sends Page.navigate with the referrer once the tab's domains are ready; falls back to a
// plain load when DevTools fails.
void NavigateWithReferrer(const std::string& key, const std::string& id, const std::string& url,
                          const std::string& referrer) {
  // Page.navigate can fail in two ways. A DevTools error with the tab still alive leads to a plain
  // load and a successful reply, at the cost of the referrer; if the tab is gone, the error goes
  // to the owner. An errorText inside a normal result is logged and the result is passed on
  // unchanged, without a second load. The last argument is an absolute deadline, the clock's
  // present value plus the timeout.
  DRMCDP(
      key, "Page.navigate",
      {{"url", url}, {"referrer", referrer}, {"referrerPolicy", "strictOriginWhenCrossOrigin"}},
      [id, key, url](const std::optional<Json>& result, const std::optional<std::string>& error) {
        std::string errorText = result ? S(*result, "errorText") : "";
        if (!errorText.empty())
          base::Log(base::Level::kWarning, "NuvCore Page.navigate: %s", errorText.c_str());
        Tab* found = FindLiveTab(key);
        if (error && found && found->browser) {
          base::Log(base::Level::kWarning,
                    "NuvCore Page.navigate unavailable, loading without referrer: %s",
                    error->c_str());
          found->browser->GetMainFrame()->LoadURL(url);
          Reply(id, Json::object());
          return;
        }
        Reply(id, result.value_or(Json()), error);
      },
      RequestClock() + kNavigateTimeout);
}

// The navigation that waited for the DRM hook, so that the new document carries it.
void DeferredLoad(const std::string& id, const std::string& key, const std::string& url,
                  const std::optional<std::string>& referrer,
                  const std::optional<std::string>& hookError) {
  // The tab is looked up first because it may have closed while the hook was being installed. A
  // hook error is logged and does not stop the navigation.
  Tab* found = FindLiveTab(key);
  if (!found) {
    ReplyError(id, "Tab closed");
    return;
  }
  if (hookError)
    base::Log(base::Level::kWarning, "NuvCore DRM hook before navigation: %s", hookError->c_str());
  Tab& tab = *found;
  // Done here rather than when the request arrived, so that contexts made during the wait, such as
  // those of the bootstrap blank page, are forgotten too.
  NewDocument(tab);
  if (!referrer) {
    tab.browser->GetMainFrame()->LoadURL(url);
    Reply(id, Json::object());
    return;
  }
  NavigateWithReferrer(key, id, url, *referrer);
}

}  // namespace

bool ValidReferrer(const std::string& referrer) {
  if (referrer.empty() || HasLineBreak(referrer)) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, referrer.c_str(), 0) != CURLUE_OK)
    return false;
  std::string scheme = Part(url.get(), CURLUPART_SCHEME);
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  // The host is the authority right after "scheme://"; curl would also read a host out of
  // "https:///path" or "https:host", which have none.
  size_t authority = scheme.size() + 3;
  // For "https" the authority starts at index 5 + 3 = 8. The length test must come before the
  // indexing, since a referrer can end right after the slashes.
  if (referrer.compare(scheme.size(), 3, "://") != 0 || authority >= referrer.size() ||
      referrer[authority] == '/' || !HasPart(url.get(), CURLUPART_HOST)) {
    return false;
  }
  if (HasPart(url.get(), CURLUPART_USER) || HasPart(url.get(), CURLUPART_PASSWORD)) return false;
  // A "#" with nothing after it is still a fragment part.
  return !HasPart(url.get(), CURLUPART_FRAGMENT) && referrer.find('#') == std::string::npos;
}

// All checks come before the first load, so a refused request leaves the current page as it is.
// After them there are three paths: load now without DevTools, load a blank page first for a
// referrer, or go straight to the hook when DevTools is ready.
void TabNavigate(Tab& tab, const Json& params, const std::string& id) {
  std::string url = S(params, "url");
  if (url.empty()) {
    ReplyError(id, "url is required");
    return;
  }
  if (std::string refusal = PrivatePageRefusal(tab.profile, url); !refusal.empty()) {
    ReplyError(id, refusal);
    return;
  }
  // Presence of the key decides, not its content: an empty referrer is refused rather than treated
  // as none.
  bool hasReferrer = params.contains("referrer");
  std::string referrer = S(params, "referrer");
  if (hasReferrer && !ValidReferrer(referrer)) {
    ReplyError(id, "Invalid navigation referrer");
    return;
  }
  if (!DevToolsOf(tab).devToolsReady && !hasReferrer) {
    // Nothing to wait for: load now and let the hook arm the tab afterwards.
    NewDocument(tab);
    tab.browser->GetMainFrame()->LoadURL(url);
    Reply(id, Json::object());
    InstallDRM(
        tab,
        [](const std::optional<Json>&, const std::optional<std::string>& error) {
          if (error)
            base::Log(base::Level::kWarning, "NuvCore DRM hook after first navigation: %s",
                      error->c_str());
        },
        true);
    return;
  }
  if (!DevToolsOf(tab).devToolsReady && !tab.browser->HasDocument()) {
    // A referrer needs Page.navigate, which needs a document to navigate from.
    tab.load.bootstrapped = true;
    NewDocument(tab);
    tab.browser->GetMainFrame()->LoadURL("about:blank");
  }
  std::optional<std::string> wantedReferrer;
  if (hasReferrer) wantedReferrer = referrer;
  std::string key = tab.key;
  InstallDRM(
      tab,
      [id, key, url, wantedReferrer](const std::optional<Json>&,
                                     const std::optional<std::string>& error) {
        DeferredLoad(id, key, url, wantedReferrer, error);
      },
      false);
}

void TabBack(Tab& tab, const Json&, const std::string& id) {
  // With nowhere to go the request still succeeds, and the existing contexts stay valid because
  // NewDocument is skipped.
  if (tab.browser->CanGoBack()) {
    NewDocument(tab);
    tab.browser->GoBack();
  }
  Reply(id, Json::object());
}

void TabForward(Tab& tab, const Json&, const std::string& id) {
  if (tab.browser->CanGoForward()) {
    NewDocument(tab);
    tab.browser->GoForward();
  }
  Reply(id, Json::object());
}

void TabReload(Tab& tab, const Json& params, const std::string& id) {
  NewDocument(tab);
  if (B(params, "fromOrigin")) {
    tab.browser->ReloadIgnoreCache();
  } else {
    tab.browser->Reload();
  }
  Reply(id, Json::object());
}

void TabStop(Tab& tab, const Json&, const std::string& id) {
  tab.browser->StopLoad();
  Reply(id, Json::object());
}

void PageFrame(Tab& tab, const Json&, const std::string& id) {
  // The first animation callback runs before its frame is painted; the second runs at the
  // following frame, so by then the page has had a full frame to draw. awaitPromise holds the
  // answer until that second callback.
  CDP(tab, "Runtime.evaluate",
      {{"expression",
        "new Promise(r=>requestAnimationFrame(()=>requestAnimationFrame(()=>r(true))))"},
       {"awaitPromise", true},
       {"userGesture", false},
       {"replMode", false}},
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) {
          ReplyError(id, *error);
        } else if (result && result->contains("exceptionDetails")) {
          ReplyError(id, "JavaScript exception: " + JSON((*result)["exceptionDetails"]));
        } else {
          Reply(id, Json::object());
        }
      });
}

void KillRenderer(Tab& tab, const Json& params, const std::string& id) {
  // The PID is optional. When given, it must match the tab's present renderer: a request naming
  // 500 is refused if the tab has since moved to 612, so a newer renderer is not ended by mistake.
  if (params.contains("rendererPID") &&
      ClampedInteger(N(params, "rendererPID"), INT64_MIN, INT64_MAX) != tab.renderer.rendererPid) {
    ReplyError(id, "Renderer changed before termination");
    return;
  }
  switch (EndRenderer(tab.renderer.rendererPid, tab.renderer.rendererStart)) {
    case RendererEnd::kEnded:
      Reply(id, Json::object());
      break;
    case RendererEnd::kNotOurs:
      ReplyError(id, "Renderer identity is unavailable or has changed");
      break;
    case RendererEnd::kFailed:
      ReplyError(id, "Cannot end renderer");
      break;
  }
}

void HistoryRead(Tab& tab, const Json&, const std::string& id) {
  CDP(tab, "Page.getNavigationHistory", Json::object(),
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        Reply(id, result.value_or(Json()), error);
      });
}

void HistoryGo(Tab& tab, const Json& params, const std::string& id) {
  const Json entryValue = params.value("entry", Json());
  double entry = entryValue.is_number() ? entryValue.get<double>() : 0;
  // A missing or non-numeric entry fails here, as do 0 and fractions: 7.5 differs from its floor,
  // 7. The upper bound is the largest signed 32-bit integer, so the cast below is exact.
  if (!entryValue.is_number() || entry < 1 || entry > kMaxHistoryEntry ||
      std::floor(entry) != entry) {
    ReplyError(id, "A native history entry ID is required");
    return;
  }
  std::string key = tab.key;
  long long wanted = static_cast<long long>(entry);
  CDP(tab, "Page.getNavigationHistory", Json::object(),
      [id, key, wanted](const std::optional<Json>& result,
                        const std::optional<std::string>& error) {
        if (error) {
          ReplyError(id, *error);
          return;
        }
        Tab* found = FindLiveTab(key);
        if (!found) {
          ReplyError(id, "Tab closed");
          return;
        }
        // The ID is matched against the tab's current entries before jumping; it is not a position
        // in the list. An entry without an ID reads as -1, which cannot match because wanted is at
        // least 1.
        for (const Json& item : result->value("entries", Json::array())) {
          if (item.value("id", -1LL) != wanted) continue;
          CDP(*found, "Page.navigateToHistoryEntry", {{"entryId", wanted}},
              [id](const std::optional<Json>& jumped, const std::optional<std::string>& failed) {
                Reply(id, jumped.value_or(Json()), failed);
              });
          return;
        }
        // An ID no longer in the history is a normal answer, not an error.
        Reply(id, {{"navigated", false}});
      });
}

}  // namespace nc
