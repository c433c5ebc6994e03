/*
 * Binds browsers to tab records, reports what happens in them as owner events, and drops the
 * record when the browser closes. A popup starts in OnBeforePopup, which gives it a Client
 * carrying its opener, address and source; OnAfterCreated on that client uses these to fill a tab
 * record, and Attach completes the tab in a later main-queue task. Load and display callbacks look
 * the tab up from the browser, then send an event, tell the tab observers, or both. Sign-in,
 * certificate, media and pointer-lock callbacks are passed on to the handlers held by
 * RegisteredClientHandlers.
 */
#include "engine/tabs/client.h"
#include "engine/owner/owner_state.h"
#include "engine/tabs/resource_requests.h"

#include <cstdio>
#include <cstdlib>

#include "engine/base/flags.h"
#include "engine/owner/owner.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/closing.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/schemes.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_registry_edits.h"
#include "platform/base/log.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_browser.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr int kDefaultPopupWidth = 480;
constexpr int kDefaultPopupHeight = 320;

// Describes the request for a popup in the form kept as the new tab's source. Either size alone is
// enough to make it a popup: a new-tab disposition with only width 600 set gives popup true, width
// 600 and the default height 320. A missing frame gives an empty address and main false.
Json PopupSource(CefRefPtr<CefFrame> frame, cef_window_open_disposition_t disposition,
                 bool userGesture, const CefPopupFeatures& features) {
  return {{"url", frame ? frame->GetURL().ToString() : ""},
          {"main", frame ? frame->IsMain() : false},
          {"gesture", userGesture},
          {"documentPiP", disposition == CEF_WOD_NEW_PICTURE_IN_PICTURE},
          {"popup", disposition == CEF_WOD_NEW_POPUP || features.widthSet || features.heightSet},
          {"width", features.widthSet ? features.width : kDefaultPopupWidth},
          {"height", features.heightSet ? features.height : kDefaultPopupHeight}};
}

// After OnAfterCreated: the tab is ready for DevTools work, and a waiting "tab.create"
// learns its key.
void Attach(const std::string& key) {
  // The tab is looked up again because this runs as a posted task, and the tab may have closed
  // since OnAfterCreated queued it.
  Tab* found = FindLiveTab(key);
  if (!found) return;
  Tab& tab = *found;
  tab.attached = true;
  Mark("tab.created", key);
  std::string pending;
  // The swap empties pendingCreate before the reply goes out, so the same request cannot be
  // answered a second time from here.
  pending.swap(tab.creation.pendingCreate);
  if (!pending.empty()) Reply(pending, {{"tab", key}});
  NotifyTabObservers([&](TabObserver& observer) { observer.OnTabAttached(tab); });
}

// The frame that asked for an external link: the frame itself when it is the main frame
// or shows a document, else its parent (an empty frame the page scripted).
CefRefPtr<CefFrame> Asker(CefRefPtr<CefFrame> frame) {
  if (!frame) return nullptr;
  if (frame->IsMain() || !frame->GetURL().empty()) return frame;
  // This goes up one level only. For an empty frame directly inside the main frame,
  // "page.external" therefore carries the main frame's address and askerMain true.
  return frame->GetParent();
}

// Needs a tab whose browser is already set. The closing flag goes up before observers run and
// before the browser is told to close, so OnBeforePopup already refuses popups from this tab in
// the meantime.
void CloseNow(Tab& tab) {
  tab.lifecycle.closing = true;
  NotifyTabObservers([&](TabObserver& observer) { observer.OnTabCloseStarted(tab); });
  tab.browser->GetHost()->CloseBrowser(true);
}

}  // namespace

void State(const Tab* tab, const Json& params) {
  if (!tab || tab->internal) return;
  Event("page.state", tab, params);
}

Client::Client(std::string profile, std::string preferredKey, std::string openerKey,
               std::string creationURL, bool active, Json source)
    : profile_(std::move(profile)),
      preferredKey_(std::move(preferredKey)),
      openerKey_(std::move(openerKey)),
      creationURL_(std::move(creationURL)),
      active_(active),
      source_(std::move(source)) {}

bool Client::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int,
                           const CefString& targetUrl, const CefString&,
                           cef_window_open_disposition_t disposition, bool userGesture,
                           const CefPopupFeatures& features, CefWindowInfo&,
                           CefRefPtr<CefClient>& client, CefBrowserSettings&,
                           CefRefPtr<CefDictionaryValue>&, bool*) {
  Tab* opener = Find(browser);
  // Returning true cancels the popup. During shutdown, or from an opener that is unknown or
  // closing, no new browser may appear.
  if (flags.shutdownRequested || !opener || opener->lifecycle.closing) return true;
  // Replacing the client makes the popup report to its own instance, whose OnAfterCreated finds
  // these values. The preferred key is empty because no tab was reserved for a popup, and only a
  // background-tab disposition makes it inactive.
  client = new Client(opener->profile, "", opener->key, targetUrl.ToString(),
                      disposition != CEF_WOD_NEW_BACKGROUND_TAB,
                      PopupSource(frame, disposition, userGesture, features));
  return false;
}

void Client::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  NotifyTabObservers([](TabObserver& observer) { observer.OnBrowserCreated(); });
  // The creation details serve one browser only. They are moved to locals and the members cleared
  // explicitly, since a moved-from string has no guaranteed content; another browser arriving at
  // this same client then starts with no key, opener, address or source.
  std::string preferredKey = std::move(preferredKey_);
  std::string openerKey = std::move(openerKey_);
  std::string creationURL = std::move(creationURL_);
  Json source = std::move(source_);
  preferredKey_.clear();
  openerKey_.clear();
  creationURL_.clear();
  source_ = nullptr;

  int browserId = browser->GetIdentifier();
  // A browser that is already indexed keeps its tab; going on would bind it a second time.
  if (BrowserIndexed(browserId)) return;
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  // The profile is read from the browser's actual request context, not from profile_, so it also
  // holds for a browser that this client was not made for.
  std::string profile = ProfileOfContext(host->GetRequestContext());

  Tab* reserved = FindTab(preferredKey);
  // A reserved tab is used only while it has no browser. With no such tab, or one already bound,
  // the browser counts as spawned and gets a fresh record under a new key.
  bool spawned = !reserved || reserved->browser;
  if (base::Tracing(base::Channel::kCdp)) {
    Json trace = {{"at", Now()},
                  {"browser", browserId},
                  {"preferred", preferredKey},
                  {"spawned", spawned},
                  {"profile", profile},
                  {"nativeOpener", host->GetOpenerIdentifier()},
                  {"opener", openerKey},
                  {"creationURL", creationURL.empty() ? Json(nullptr) : Json(creationURL)},
                  {"source", source}};
    base::Trace(base::Channel::kCdp, "NuvCore creation: %s", JSON(trace).c_str());
  }

  std::string key;
  if (!spawned) {
    key = preferredKey;
  } else {
    key = NextTabKey();
    Tab tab;
    tab.key = key;
    tab.profile = profile;
    tab.creation.clientCreated = false;
    std::string nativeOpener = KeyOfBrowser(host->GetOpenerIdentifier());
    // The opener the browser itself reports wins; the key remembered by OnBeforePopup is used when
    // that one maps to no tab.
    tab.creation.opener = !nativeOpener.empty() ? nativeOpener : openerKey;
    tab.creation.creationURL = creationURL;
    tab.creation.active = active_;
    tab.creation.source = source;
    // The object test comes first because source may be null, and a named value can only be read
    // from an object.
    tab.creation.documentPiP = source.is_object() && source.value("documentPiP", false);
    AddTab(std::move(tab));
  }
  // The record is fetched from the registry because the local one was moved into it; changes must
  // reach the stored tab.
  Tab& tab = *FindTab(key);
  tab.browser = browser;
  IndexBrowser(browserId, key);

  // The browser is bound by now, which CloseNow needs to reach its host. The early return skips
  // OnTabBound and Attach, so observers of those steps do not hear of a tab that is closing at
  // once.
  if (flags.shutdownRequested || profile.empty()) {
    CloseNow(tab);
    return;
  }
  // Hosting binds a popup's window made before its tab; DevTools starts observing.
  NotifyTabObservers([&](TabObserver& observer) { observer.OnTabBound(tab); });
  // The task captures the key, not the Tab reference, which could dangle if the tab closes before
  // the task runs.
  dispatch::MainQueue::Post([key] { Attach(key); });

  if (spawned) {
    // Only a popup (with a source and an opener) explains a tab Chromium made; anything
    // else is retired unless a later report explains it.
    if (tab.creation.source.is_object() && !tab.creation.opener.empty()) {
      PublishNativeCreation(tab);
    } else {
      dispatch::MainQueue::Post([key] { FinishNativeCreation(key); });
    }
  }
}

ClientHandlers& RegisteredClientHandlers() {
  // Built on the first call and shared from then on. The result is a reference, so a subsystem
  // installs its handler by assigning to a field.
  static ClientHandlers handlers;
  return handlers;
}

CefRefPtr<CefJSDialogHandler> Client::GetJSDialogHandler() {
  return RegisteredClientHandlers().jsDialog;
}

CefRefPtr<CefDialogHandler> Client::GetDialogHandler() {
  return RegisteredClientHandlers().fileChooser;
}

CefRefPtr<CefPermissionHandler> Client::GetPermissionHandler() {
  return RegisteredClientHandlers().permission;
}

CefRefPtr<CefContextMenuHandler> Client::GetContextMenuHandler() {
  return RegisteredClientHandlers().contextMenu;
}

CefRefPtr<CefCommandHandler> Client::GetCommandHandler() {
  return RegisteredClientHandlers().commands;
}

// Tears down in a fixed order: observers first, while the record still exists, then the owner
// event, then the record, and last the browser's index entry.
void Client::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CloseScope closeScope;
  int browserId = browser->GetIdentifier();
  base::Trace(base::Channel::kCdp, "NuvCore closing: browser=%d at=%.6f", browserId, Now());
  Tab* record = Find(browser);
  NotifyTabObservers([&](TabObserver& observer) { observer.OnBrowserClosing(browserId, record); });
  // The tab is looked up a second time instead of reusing record, because an observer may have
  // changed the registry.
  if (Tab* tab = Find(browser)) {
    if (!flags.shutdownRequested) Event("tab.closed", tab, Json::object());
    // The key is copied since it is still needed for readPages after ForgetTab, when the tab's own
    // string may be gone.
    std::string key = tab->key;
    tab->browser = nullptr;
    ForgetTab(key);
    GetOwnerState().readPages.erase(key);
  }
  // Outside the block above, so a browser without a tab loses its index entry too.
  UnindexBrowser(browserId);
  // Counted after ForgetTab, so the closing tab is not included: when the last one closes during
  // shutdown the count is 0 and the message loop ends.
  if (flags.shutdownRequested && TabCount() == 0) QuitMessageLoopOnce();
}

void Client::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             const CefString& url) {
  Tab* tab = Find(browser);
  if (!tab || !frame || !frame->IsMain()) return;
  // Subframe addresses were filtered out above, so only a new main address clears the flag;
  // OnLoadStart clears it again when a document commits.
  tab->load.themeReported = false;
  State(tab, {{"url", url.ToString()}});
}

void Client::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  Tab* tab = Find(browser);
  if (!tab) return;
  tab->load.title = title.ToString();
  State(tab, {{"title", tab->load.title}});
}

void Client::OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {
  Tab* tab = Find(browser);
  if (!tab || tab->internal) return;
  Event("page.hover", tab, {{"url", value.ToString()}});
}

void Client::OnFaviconURLChange(CefRefPtr<CefBrowser> browser,
                                const std::vector<CefString>& iconURLs) {
  Tab* tab = Find(browser);
  if (!tab) return;
  // Only the first icon is passed on. An empty list sends null, which tells the owner that there
  // is no icon.
  State(tab, {{"faviconURL", iconURLs.empty() ? Json(nullptr) : Json(iconURLs[0].ToString())}});
}

bool Client::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                            cef_cursor_type_t type, const CefCursorInfo&) {
  Tab* tab = Find(browser);
  if (!tab || tab->internal) return false;
  // The layer gives no platform cursor, so there is never a picture to send: the owner
  // draws the cursor of the type.
  (void)cursor;
  // The type goes out as a decimal string, and CT_NONE additionally sets hidden. Returning true
  // then marks the cursor as handled.
  Event("page.cursor", tab, {{"key", std::to_string(type)}, {"hidden", type == CT_NONE}});
  return true;
}

void Client::OnMediaAccessChange(CefRefPtr<CefBrowser> browser, bool camera, bool microphone) {
  // The local reference keeps the handler alive for the length of the call. With no handler
  // registered, the change is dropped.
  CefRefPtr<CefDisplayHandler> media = RegisteredClientHandlers().media;
  if (media) media->OnMediaAccessChange(browser, camera, microphone);
}

void Client::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
  CefRefPtr<CefDisplayHandler> media = RegisteredClientHandlers().media;
  if (media) media->OnFullscreenModeChange(browser, fullscreen);
}

void Client::OnPointerLockChange(CefRefPtr<CefBrowser> browser, bool locked) {
  CefRefPtr<CefDisplayHandler> pointerLock = RegisteredClientHandlers().pointerLock;
  if (pointerLock) pointerLock->OnPointerLockChange(browser, locked);
}

void Client::OnAudioStateChanged(CefRefPtr<CefBrowser> browser, bool audible) {
  CefRefPtr<CefDisplayHandler> media = RegisteredClientHandlers().media;
  if (media) media->OnAudioStateChanged(browser, audible);
}

bool Client::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle) {
  Tab* tab = Find(browser);
  if (!tab || tab->internal || !(event.modifiers & EVENTFLAG_COMMAND_DOWN)) return false;
  // Only the raw key-down is reported, but other events with Command held, such as the key-up,
  // still return true. The owner is thus not told again when the key is released.
  if (event.type == KEYEVENT_RAWKEYDOWN)
    Event("page.keyUnhandled", tab, {{"keyCode", event.native_key_code}});
  return true;
}

bool Client::OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                              const CefString& targetURL, cef_window_open_disposition_t disposition,
                              bool userGesture) {
  Tab* tab = Find(browser);
  // False lets the navigation go ahead in the current tab. Internal tabs also take this path, so
  // their links are not sent to the owner.
  if (disposition == CEF_WOD_CURRENT_TAB || !tab || tab->internal) return false;
  Event("page.openLink", tab,
        {{"url", targetURL.ToString()},
         {"foreground", disposition != CEF_WOD_NEW_BACKGROUND_TAB},
         {"gesture", userGesture}});
  return true;
}

void Client::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                  bool canGoForward) {
  Tab* tab = Find(browser);
  if (!tab) return;
  State(tab, {{"loading", isLoading}, {"canGoBack", canGoBack}, {"canGoForward", canGoForward}});
  // Observers hear only of the end of loading, after the owner has received the new state.
  if (!isLoading)
    NotifyTabObservers([&](TabObserver& observer) { observer.OnLoadingStopped(*tab); });
}

// Passes a navigation through two scheme tests: the first applies to any frame of a known tab, the
// second to main frames alone. True cancels the navigation. What remains in a main frame is
// announced and recorded on the tab before observers see it.
bool Client::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) {
  if (!frame) return false;
  std::string url = request->GetURL().ToString();
  bool main = frame->IsMain();
  Tab* tab = Find(browser);

  // Links to other applications (mailto:, tel:, ...) go to the owner, from any frame.
  std::string scheme = SchemeOf(url);
  if (tab && !scheme.empty() && !IsBrowsableScheme(scheme)) {
    // An internal tab's link to another application is cancelled as well, only without an event.
    if (!tab->internal) {
      CefRefPtr<CefFrame> asker = Asker(frame);
      Event("page.external", tab,
            {{"url", url},
             {"main", main},
             {"gesture", userGesture},
             {"askerMain", asker ? asker->IsMain() : false},
             {"asker", asker ? asker->GetURL().ToString() : ""}});
    }
    return true;
  }
  // Sent before the main-frame test, so subframe navigations are reported too, with main false.
  if (tab && !tab->internal) Event("cookies.touched", tab, {{"url", url}, {"main", main}});
  if (!main) return false;

  // A main frame shows only documents of its own schemes.
  std::string mainScheme = LeadingSchemeOf(url);
  if (!mainScheme.empty() && !IsMainFrameScheme(mainScheme)) {
    if (tab && !tab->internal)
      Event("page.externalLink", tab, {{"url", url}, {"gesture", userGesture}});
    return true;
  }
  // A redirect continues a navigation already announced, so a page that redirects twice sends
  // "page.started" once.
  if (!isRedirect) Event("page.started", tab, Json::object());
  if (tab) {
    // Stored before the observers are called, so they can read the values of this navigation from
    // the tab.
    tab->load.navigationGesture = userGesture;
    tab->load.navigationRedirect = isRedirect;
    NotifyTabObservers(
        [&](TabObserver& observer) { observer.OnMainFrameNavigation(*tab, url, isRedirect); });
  }
  return false;
}

CefRefPtr<CefResourceRequestHandler> Client::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool isNavigation, bool, const CefString&, bool&) {
  return ChooseResourceRequestHandler(browser, frame, request, isNavigation);
}

bool Client::GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl,
                                bool isProxy, const CefString& host, int port,
                                const CefString& realm, const CefString& scheme,
                                CefRefPtr<CefAuthCallback> callback) {
  CefRefPtr<CefRequestHandler> signIn = RegisteredClientHandlers().signIn;
  // Without a registered handler the test stops at false and the callback is left unused;
  // otherwise the handler's own answer is returned.
  return signIn && signIn->GetAuthCredentials(browser, originUrl, isProxy, host, port, realm,
                                              scheme, callback);
}

bool Client::OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                                const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                                CefRefPtr<CefCallback> callback) {
  CefRefPtr<CefRequestHandler> certificates = RegisteredClientHandlers().certificates;
  return certificates &&
         certificates->OnCertificateError(browser, certError, requestUrl, sslInfo, callback);
}

bool Client::OnSelectClientCertificate(
    CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host, int port,
    const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
    CefRefPtr<CefSelectClientCertificateCallback> callback) {
  CefRefPtr<CefRequestHandler> handler = RegisteredClientHandlers().certificates;
  return handler &&
         handler->OnSelectClientCertificate(browser, isProxy, host, port, certificates, callback);
}

void Client::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         cef_transition_type_t) {
  Tab* tab = Find(browser);
  if (!tab || !frame || !frame->IsMain()) return;
  // Raised before any event or observer call, so whatever reads the number from here on sees that
  // of the new document.
  ++tab->load.documentGeneration;
  Event("page.committed", tab, {{"url", frame->GetURL().ToString()}});
  tab->load.themeReported = false;
  // A committed document means a renderer is at work again, so the mark of a lost one is removed.
  tab->renderer.rendererGone = false;
  // Nulls clear the previous page's colour and icon at the owner, as the new page may never report
  // its own.
  State(tab, {{"themeColor", nullptr}, {"faviconURL", nullptr}});
  NotifyTabObservers([&](TabObserver& observer) { observer.OnMainFrameLoadStart(*tab); });
}

void Client::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) {
  Tab* tab = Find(browser);
  if (!tab || !frame || !frame->IsMain()) return;
  Event("page.finished", tab, Json::object());
  std::string url = frame->GetURL().ToString();
  NotifyTabObservers([&](TabObserver& observer) { observer.OnMainFrameLoadEnd(*tab, url); });
}

// Observers are offered the failure first, and the owner gets "page.loadError" only if none of
// them claims it. Subframe failures are ignored.
void Client::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         cef_errorcode_t errorCode, const CefString& errorText,
                         const CefString& failedUrl) {
  if (!frame || !frame->IsMain()) return;
  Tab* tab = Find(browser);
  bool reported = false;
  if (tab) {
    NotifyTabObservers([&](TabObserver& observer) {
      // The first observer to return true claims the error and the rest are not asked: if the
      // second of three does, the third is skipped.
      if (!reported)
        reported = observer.OnMainFrameLoadError(*tab, errorCode, failedUrl.ToString());
    });
  }
  if (reported) return;
  Event("page.loadError", tab,
        {{"code", static_cast<int>(errorCode)},
         {"message", errorText.ToString()},
         {"url", failedUrl.ToString()}});
}

}  // namespace nc
