// The backend's target tracking: which page targets are browsers, and whose. A created
// browser, a popup and a page that Chromium made itself each become a Page once the
// layer's session of the target is set up and its owner is known.
#include <chrono>

#include "platform/cef/chromium/targets/target_tracking.h"

#include "platform/cef/chromium/context_menus/context_menu_watcher.h"
#include "platform/cef/chromium/extensions/extension_worker_watch.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/media/media_watcher.h"
#include "platform/cef/chromium/page/background_watcher.h"
#include "platform/cef/chromium/page/display_watcher.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/chromium/page/pointer_lock_watcher.h"
#include "platform/cef/chromium/request_context_impl.h"
#include "platform/cef/chromium/request_interception.h"
#include "platform/cef/chromium/targets/window_features.h"

namespace cef::chromium {
namespace {

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TargetTracking::TargetTracking(TargetTrackingAccess& access, DevToolsConnection& connection)
    : access_(access), connection_(connection) {}

TargetTracking::~TargetTracking() = default;

void TargetTracking::DropLinkTarget(const std::string& url) {
  dropped_links_.Add(url, SteadyNow());
}

void TargetTracking::IgnoreTarget(const std::string& target_id, bool ignored) {
  if (ignored) {
    ignored_targets_.insert(target_id);
  } else {
    ignored_targets_.erase(target_id);
  }
}

void TargetTracking::StartCreation(Creation creation) {
  // Until its answer, a new target without an opener may be this one.
  ++creations_in_flight_;
  nlohmann::json params = {{"url", "about:blank"}};
  // A hosted page needs a window of its own: in a shared window only the front tab is
  // visible to its page.
  if (creation.view) params["newWindow"] = true;
  if (creation.window) {
    params["newWindow"] = true;
    params["left"] = creation.window->x;
    params["top"] = creation.window->y;
    params["width"] = creation.window->width;
    params["height"] = creation.window->height;
  }
  if (!creation.context->browser_context_id().empty()) {
    params["browserContextId"] = creation.context->browser_context_id();
  }
  Call("", "Target.createTarget", std::move(params),
       [this, creation](const nlohmann::json& result, const nlohmann::json* error) {
         --creations_in_flight_;
         if (error) {
           Log(base::Level::kError, "cannot create a browser: " + error->dump());
         } else {
           std::string target_id = StringAt(result, "targetId");
           auto unclaimed = unclaimed_targets_.find(target_id);
           if (unclaimed != unclaimed_targets_.end()) {
             Unclaimed found = std::move(unclaimed->second);
             unclaimed_targets_.erase(unclaimed);
             Own(found.set_up, creation.client, creation.context, creation.url, creation.view,
                 creation.watch);
           } else {
             expected_targets_[target_id] = creation;
           }
         }
         ClaimUnknownTargets();
       });
}

void TargetTracking::OnTargetAttached(const std::string& session_id, const nlohmann::json& info) {
  if (session_id.empty()) return;
  std::string target_id = StringAt(info, "targetId");
  std::string extension_id = StringAt(info, "type") == "service_worker"
                                 ? ExtensionIdOfWorkerURL(StringAt(info, "url"))
                                 : std::string();
  if (!extension_id.empty()) {
    access_.WatchExtensionWorker(session_id, extension_id);
    return;
  }
  // The layer's own second attach (the engine's session) and the first tab, closing.
  if (pages_by_target_.count(target_id) || ignored_targets_.count(target_id)) return;
  if (StringAt(info, "type") != "page") {
    Call(session_id, "Runtime.runIfWaitingForDebugger");
    Call("", "Target.detachFromTarget", {{"sessionId", session_id}});
    return;
  }
  if (dropped_links_.Take(info, SteadyNow())) {
    // A link the client opens itself: Chromium's tab for it goes before it loads.
    Call(session_id, "Runtime.runIfWaitingForDebugger");
    Call("", "Target.closeTarget", {{"targetId", target_id}});
    return;
  }
  auto expected = expected_targets_.find(target_id);
  if (expected != expected_targets_.end()) {
    Creation creation = std::move(expected->second);
    expected_targets_.erase(expected);
    SetUpPage(creation.client, creation.url, creation.context, session_id, info, 0, creation.view,
              creation.watch);
    return;
  }
  auto opener = pages_by_target_.find(StringAt(info, "openerId"));
  if (opener != pages_by_target_.end() && !opener->second->closed()) {
    CefRefPtr<Page> keep = opener->second;
    HandlePopup(*keep, session_id, info);
    return;
  }
  // The layer makes its pages at about:blank: an extension's page is Chromium's, and a
  // browser only when a tab holds it. The tab identity helper sees no off-the-record
  // tabs, so there every page stays a browser.
  if (StringAt(info, "url").rfind("chrome-extension://", 0) == 0 &&
      access_.ContextOfBrowserContextId(StringAt(info, "browserContextId")) ==
          access_.GlobalContext()) {
    ClaimExtensionPage(session_id, info);
    return;
  }
  // Ours (its createTarget answer is still on the way) or made by Chromium itself. Either
  // way its sessions are set up the same, so that starts now.
  unclaimed_targets_[target_id] = {session_id, info, BeginSetUp(session_id, info, 0)};
  ClaimUnknownTargets();
}

void TargetTracking::ClaimExtensionPage(const std::string& session_id, const nlohmann::json& info) {
  std::string target_id = StringAt(info, "targetId");
  // A view that is no browser keeps this session, with nothing enabled on it, until it
  // ends: Chromium closes a popup when a DevTools session leaves it.
  auto leave = [this, session_id] { Call(session_id, "Runtime.runIfWaitingForDebugger"); };
  if (access_.IsExtensionPopup(target_id))
    return leave();  // adopted already as its extension's popup
  // Every page target has a tab target of its own: only Chromium's extension API tells a
  // tab's page from the extension's other views. Reports of the tab that wait meanwhile
  // are raised once the page is set up.
  checking_extension_pages_[target_id];
  access_.ReadPageIdentity(target_id, [this, session_id, info, target_id, leave](
                                          const nlohmann::json& ids, const std::string& error) {
    std::vector<std::function<void()>> waiting = std::move(checking_extension_pages_[target_id]);
    checking_extension_pages_.erase(target_id);
    if (access_.ChromiumRunning() && error.empty() && ids.is_null()) {
      leave();  // an action popup, a side panel or another view of the extension's own
    } else if (access_.ChromiumRunning()) {
      unclaimed_targets_[target_id] = {session_id, info, BeginSetUp(session_id, info, 0)};
      ClaimUnknownTargets();
    }
    for (auto& raise : waiting) raise();
  });
}

void TargetTracking::ClaimUnknownTargets() {
  if (creations_in_flight_ > 0) return;
  auto unclaimed = std::move(unclaimed_targets_);
  unclaimed_targets_.clear();
  for (auto& [target_id, target] : unclaimed) {
    HandleChromiumMadeTarget(target.session_id, target.target_info, target.set_up);
  }
}

void TargetTracking::HandlePopup(Page& opener, const std::string& session_id,
                                 const nlohmann::json& info) {
  nlohmann::json window_open = opener.TakeWindowOpen();
  if (window_open.is_null()) window_open = nlohmann::json::object();
  std::string url = StringAt(window_open, "url");
  if (url.empty()) url = StringAt(info, "url");
  CefPopupFeatures features =
      ParseWindowFeatures(window_open.value("windowFeatures", nlohmann::json()));
  cef_window_open_disposition_t disposition =
      features.isPopup ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB;
  bool user_gesture = window_open.value("userGesture", false);

  CefRefPtr<CefClient> client = opener.GetClient();
  CefRefPtr<CefLifeSpanHandler> life_span = client ? client->GetLifeSpanHandler() : nullptr;
  if (life_span) {
    CefRefPtr<CefFrame> frame = opener.GetFrameByIdentifier(StringAt(info, "openerFrameId"));
    if (!frame) frame = opener.GetMainFrame();
    CefWindowInfo window_info;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra_info;
    bool no_javascript_access = false;
    bool refused = life_span->OnBeforePopup(&opener, frame, access_.NextPopupId(), url,
                                            StringAt(window_open, "windowName"), disposition,
                                            user_gesture, features, window_info, client, settings,
                                            extra_info, &no_javascript_access);
    if (refused || !access_.ChromiumRunning()) {
      // The opener's window.open waits until the popup is released, even when the popup
      // is closed: release it and close it at once, before its document can load.
      Call(session_id, "Runtime.runIfWaitingForDebugger");
      Call("", "Target.closeTarget", {{"targetId", StringAt(info, "targetId")}});
      return;
    }
  }
  CefRefPtr<RequestContextImpl> context(opener.context());
  SetUpPage(client, "", context, session_id, info, opener.GetIdentifier());
}

void TargetTracking::HandleChromiumMadeTarget(const std::string& session_id,
                                              const nlohmann::json& info,
                                              std::shared_ptr<PageSetUp> set_up) {
  CefRefPtr<CefClient> client = access_.DefaultClient();
  CefRefPtr<RequestContextImpl> context =
      access_.ContextOfBrowserContextId(StringAt(info, "browserContextId"));
  if (!client || !context) {
    Call(session_id, "Runtime.runIfWaitingForDebugger");  // its opener may wait for it
    Call("", "Target.closeTarget", {{"targetId", StringAt(info, "targetId")}});
    return;
  }
  if (!set_up) set_up = BeginSetUp(session_id, info, 0);
  set_up->chromium_made = true;
  Own(set_up, client, context, "", nullptr);
}

std::shared_ptr<CreationWatch> TargetTracking::WatchCreation(CefRefPtr<HostedView> view) {
  // Told from the message loop: the creation is often dropped inside a table's clean-up.
  return std::make_shared<CreationWatch>(view, [this](CefRefPtr<HostedView> lost) {
    if (!access_.ShuttingDown()) access_.PostToMain([lost] { lost->OnBrowserCreationFailed(); }, 0);
  });
}

CefRefPtr<HostedView> TargetTracking::ViewOfNewPage(Page& page, CefRefPtr<HostedView> own) {
  if (own) {
    own->OnBrowserCreated(&page);
    return own;
  }
  auto opener = pages_.find(page.GetOpenerIdentifier());
  if (opener == pages_.end() || !opener->second->hosting().hosted()) return nullptr;
  return opener->second->hosting().hosted()->OnPopupCreated(&page);
}

void TargetTracking::SetUpPage(CefRefPtr<CefClient> client, const std::string& url,
                               CefRefPtr<RequestContextImpl> context, const std::string& session_id,
                               const nlohmann::json& info, int opener_id,
                               CefRefPtr<HostedView> view, std::shared_ptr<CreationWatch> watch) {
  Own(BeginSetUp(session_id, info, opener_id), client, context, url, view, std::move(watch));
}

std::shared_ptr<TargetTracking::PageSetUp> TargetTracking::BeginSetUp(const std::string& session_id,
                                                                      const nlohmann::json& info,
                                                                      int opener_id) {
  std::string target_id = StringAt(info, "targetId");
  auto set_up = std::make_shared<PageSetUp>();
  // The client and the context come with the owner.
  set_up->page = access_.MakePage(target_id, session_id, opener_id);
  CefRefPtr<Page> page = set_up->page;
  pages_[page->GetIdentifier()] = page;
  pages_by_target_[target_id] = page;
  connection_.AddSession(session_id, {page, SessionKind::kLayer, "", ""});

  // The layer's session: the domains behind the callbacks, and the title observer.
  // All are sent at once; the browser is handed over when every answer is in.
  auto step = [this, session_id, set_up](const std::string& method, nlohmann::json params) {
    ++set_up->answers_left;
    Call(session_id, method, std::move(params),
         [this, set_up, method](const nlohmann::json&, const nlohmann::json* error) {
           if (error)
             Log(base::Level::kWarning,
                 "setting up a page: " + method + " failed: " + error->dump());
           --set_up->answers_left;
           HandOver(set_up);
         });
  };
  step("Page.enable", nlohmann::json::object());
  // Chromium shows no chooser of its own: each one is the client's (page_file_choosers.cc).
  step("Page.setInterceptFileChooserDialog", {{"enabled", true}});
  // Every request of the page waits at its start for the browser's resource-request
  // handler, and so do those of its out-of-process frames and workers, attached here.
  step("Fetch.enable", RequestInterception::EnableParams());
  step("Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  step("Network.enable", nlohmann::json::object());
  // Certificate errors wait for the browser's request handler.
  step("Security.enable", nlohmann::json::object());
  step("Security.setOverrideCertificateErrors", {{"override", true}});
  step("Runtime.enable", nlohmann::json::object());  // bindings report only with it
  step("Runtime.addBinding",
       {{"name", Page::kTitleBinding}, {"executionContextName", Page::kLayerWorld}});
  step("Page.addScriptToEvaluateOnNewDocument", {{"source", Page::TitleObserverSource()},
                                                 {"worldName", Page::kLayerWorld},
                                                 {"runImmediately", true}});
  // The media watcher in every frame, and the page's audio contexts.
  step("Runtime.addBinding", {{"name", kMediaBinding}, {"executionContextName", kMediaWorld}});
  step("Page.addScriptToEvaluateOnNewDocument",
       {{"source", kMediaWatcherSource}, {"worldName", kMediaWorld}, {"runImmediately", true}});
  step("WebAudio.enable", nlohmann::json::object());
  // The context-menu watcher in every frame.
  step("Runtime.addBinding", {{"name", kMenuBinding}, {"executionContextName", kMenuWorld}});
  step("Page.addScriptToEvaluateOnNewDocument",
       {{"source", MenuWatcherSource()}, {"worldName", kMenuWorld}, {"runImmediately", true}});
  // The display watcher in every frame.
  step("Runtime.addBinding", {{"name", kDisplayBinding}, {"executionContextName", kDisplayWorld}});
  step(
      "Page.addScriptToEvaluateOnNewDocument",
      {{"source", DisplayWatcherSource()}, {"worldName", kDisplayWorld}, {"runImmediately", true}});
  // The pointer-lock watcher in every frame, and the background watcher.
  step("Runtime.addBinding",
       {{"name", kPointerLockBinding}, {"executionContextName", kPointerLockWorld}});
  step("Page.addScriptToEvaluateOnNewDocument", {{"source", kPointerLockWatcherSource},
                                                 {"worldName", kPointerLockWorld},
                                                 {"runImmediately", true}});
  step("Runtime.addBinding",
       {{"name", kBackgroundBinding}, {"executionContextName", kBackgroundWorld}});
  step("Page.addScriptToEvaluateOnNewDocument", {{"source", kBackgroundWatcherSource},
                                                 {"worldName", kBackgroundWorld},
                                                 {"runImmediately", true}});
  step("Runtime.addBinding", {{"name", PagePermissions::kBinding}});
  step("Page.addScriptToEvaluateOnNewDocument",
       {{"source", PagePermissions::GuardSource()}, {"runImmediately", true}});
  // The page's window, which a hosted view sizes, shows and hides.
  ++set_up->answers_left;
  Call("", "Browser.getWindowForTarget", {{"targetId", target_id}},
       [this, set_up](const nlohmann::json& result, const nlohmann::json* error) {
         if (!error) set_up->window_id = result.value("windowId", 0);
         --set_up->answers_left;
         HandOver(set_up);
       });
  ++set_up->answers_left;
  Call("", "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
       [this, set_up](const nlohmann::json& result, const nlohmann::json* error) {
         if (!error) set_up->engine_session = StringAt(result, "sessionId");
         --set_up->answers_left;
         HandOver(set_up);
       });
  return set_up;
}

void TargetTracking::Own(const std::shared_ptr<PageSetUp>& set_up, CefRefPtr<CefClient> client,
                         CefRefPtr<RequestContextImpl> context, const std::string& url,
                         CefRefPtr<HostedView> view, std::shared_ptr<CreationWatch> watch) {
  set_up->page->SetOwner(client, context);
  set_up->url = url;
  set_up->view = view;
  set_up->watch = std::move(watch);
  set_up->owned = true;
  HandOver(set_up);
}

void TargetTracking::HandOver(const std::shared_ptr<PageSetUp>& set_up) {
  CefRefPtr<Page> page = set_up->page;
  if (set_up->answers_left > 0 || !set_up->owned || set_up->handed_over) return;
  if (set_up->chromium_made && extension_reports_resolving_ > 0) {
    deferred_hand_overs_.push_back(set_up);  // an extension may have made it
    return;
  }
  set_up->handed_over = true;
  if (page->closed() || !access_.ChromiumRunning()) return;
  if (!set_up->engine_session.empty()) {
    connection_.AddSession(set_up->engine_session, {page, SessionKind::kEngine, "", ""});
    page->OnEngineSessionAttached(set_up->engine_session);
  } else {
    Log(base::Level::kWarning, "the engine's DevTools session of browser " +
                                   std::to_string(page->GetIdentifier()) +
                                   " could not be attached");
  }
  page->Announce();
  page->hosting().SetHosted(ViewOfNewPage(*page, set_up->view));
  if (set_up->watch) set_up->watch->Done();
  if (page->closed() || !access_.ChromiumRunning()) return;
  CefRefPtr<CefClient> owner = page->GetClient();
  CefRefPtr<CefLifeSpanHandler> life_span = owner ? owner->GetLifeSpanHandler() : nullptr;
  if (life_span) life_span->OnAfterCreated(page.get());
  if (page->closed() || !access_.ChromiumRunning()) return;
  page->RaisePendingExtensionTab();
  if (page->closed() || !access_.ChromiumRunning()) return;
  Call(page->layer_session(), "Runtime.runIfWaitingForDebugger");
  if (page->hosting().hosted()) page->hosting().Start(set_up->window_id);
  // Only now, after every set-up answer: Chromium answers Page.enable once the target's
  // own first about:blank load has stopped, and a navigation to about:blank sent before
  // that is swallowed by it (started, but never committed nor loaded).
  if (set_up->url.empty()) {
    page->CheckRenderer();
  } else {
    // The renderer is learned once the first load has ended (or its navigation failed).
    page->LoadURLInFrame(page->target_id(), set_up->url);
    page->CheckRendererAfterLoad(true);
  }
}

void TargetTracking::OnTargetDetached(const std::string& session_id) {
  access_.OnOtherSessionDetached(session_id);
  const SessionEntry* entry = connection_.FindSession(session_id);
  if (!entry) return;
  CefRefPtr<Page> page = entry->page;
  SessionKind kind = entry->kind;
  if (kind == SessionKind::kLayer) {
    page->Finalize(true);  // the target is gone
  } else if (kind == SessionKind::kEngine) {
    connection_.EraseSession(session_id);
    page->OnEngineSessionDetached();
  }
}

void TargetTracking::ForgetPage(Page& page) {
  connection_.ForgetSessionsOf(page);
  connection_.ForgetEngineCalls(page.GetIdentifier());
  pages_by_target_.erase(page.target_id());
  pages_.erase(page.GetIdentifier());
}

}  // namespace cef::chromium

namespace cef::chromium {

void TargetTracking::ReleaseChromiumMadeHandOvers() {
  if (--extension_reports_resolving_ != 0) return;
  auto deferred = std::move(deferred_hand_overs_);
  deferred_hand_overs_.clear();
  for (auto& set_up : deferred) HandOver(set_up);
}

bool TargetTracking::WaitForExtensionPage(const std::string& target_id,
                                          std::function<void()> raise) {
  auto checking = checking_extension_pages_.find(target_id);
  if (checking == checking_extension_pages_.end()) return false;
  checking->second.push_back(std::move(raise));
  return true;
}

void TargetTracking::ForgetExtensionChecks() {
  checking_extension_pages_.clear();
  extension_reports_resolving_ = 0;
  deferred_hand_overs_.clear();
}

void TargetTracking::ForgetTargets() {
  pages_.clear();
  pages_by_target_.clear();
  expected_targets_.clear();
  unclaimed_targets_.clear();
  ignored_targets_.clear();
  creations_in_flight_ = 0;
}

}  // namespace cef::chromium
