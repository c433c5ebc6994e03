// TargetTracking: which page targets of one Chromium are browsers, and whose. A created
// browser, a popup and a page that Chromium made itself each become a Page once the
// layer's session of the target is set up and its owner is known. It holds the pages of
// its Chromium by browser id and by target id, the creations waiting for their targets,
// the targets not yet claimed, the targets the automatic attach leaves alone and the
// links the clients drop. It reaches the backend through TargetTrackingAccess and the
// session table of the DevTools connection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/cef/backend.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/chromium/connection/devtools_connection.h"
#include "platform/cef/chromium/targets/creation_watch.h"
#include "platform/cef/chromium/targets/dropped_links.h"

namespace cef::chromium {

class Page;
class RequestContextImpl;

// What target tracking may use of the backend.
class TargetTrackingAccess {
 public:
  using Reply = DevToolsConnection::Reply;
  using PageIdentityDone = std::function<void(const nlohmann::json& ids, const std::string& error)>;

  // Sends a layer command on `session_id` (empty: the browser session).
  virtual void Call(const std::string& session_id, const std::string& method,
                    nlohmann::json params = nlohmann::json::object(), Reply reply = nullptr) = 0;
  // Runs `task` on the main thread after `delay_seconds`.
  virtual void PostToMain(std::function<void()> task, double delay_seconds = 0) = 0;
  virtual void Log(base::Level level, const std::string& line) const = 0;
  // Whether the Chromium runs, and whether the layer is stopping it for good.
  virtual bool ChromiumRunning() const = 0;
  virtual bool ShuttingDown() const = 0;
  // The client of the pages Chromium makes by itself; null for none.
  virtual CefRefPtr<CefClient> DefaultClient() = 0;
  // The request context of Chromium's browser context `id` (the global one for any
  // other id), and the global one.
  virtual CefRefPtr<RequestContextImpl> ContextOfBrowserContextId(const std::string& id) = 0;
  virtual CefRefPtr<RequestContextImpl> GlobalContext() = 0;
  // A new page of this Chromium for target `target_id`, driven on the layer's
  // `session_id`; its client and context come with its owner.
  virtual CefRefPtr<Page> MakePage(const std::string& target_id, const std::string& session_id,
                                   int opener_id) = 0;
  virtual int NextPopupId() = 0;
  // The extension tab and window ids of page target `target_id` (ExtensionHooks).
  virtual void ReadPageIdentity(const std::string& target_id, PageIdentityDone done) = 0;
  // An extension's service worker attached on `session_id`: the worker watch takes it.
  virtual void WatchExtensionWorker(const std::string& session_id,
                                    const std::string& extension_id) = 0;
  // Whether `target_id` is an extension popup the layer adopted.
  virtual bool IsExtensionPopup(const std::string& target_id) const = 0;
  // A session of the browser's level ended: a watched worker's or a popup's.
  virtual void OnOtherSessionDetached(const std::string& session_id) = 0;

 protected:
  ~TargetTrackingAccess() = default;
};

class TargetTracking {
 public:
  // A browser asked for with CreateBrowser, waiting for its target.
  struct Creation {
    CefRefPtr<CefClient> client;
    std::string url;
    CefRefPtr<RequestContextImpl> context;
    CefRefPtr<HostedView> view;            // set for a hosted browser: it gets a window of its own
    std::shared_ptr<CreationWatch> watch;  // set with `view`
    // A native browser window of its own, at these bounds (CreateBrowser with a size).
    std::optional<CefWindowInfo> window;
  };

  TargetTracking(TargetTrackingAccess& access, DevToolsConnection& connection);
  ~TargetTracking();

  // ---- creations and targets ----
  void StartCreation(Creation creation);
  // Watches the creation of `view`'s browser: the view hears when it is lost.
  std::shared_ptr<CreationWatch> WatchCreation(CefRefPtr<HostedView> view);
  void OnTargetAttached(const std::string& session_id, const nlohmann::json& target_info);
  void OnTargetDetached(const std::string& session_id);
  // The client opens a link of a page itself: the tab Chromium opens for `url` next is
  // closed as it arrives.
  void DropLinkTarget(const std::string& url);
  // The automatic attach leaves `target_id` alone while it is ignored.
  void IgnoreTarget(const std::string& target_id, bool ignored);

  // ---- pages ----
  const std::map<int, CefRefPtr<Page>>& pages() const { return pages_; }
  const std::map<std::string, CefRefPtr<Page>>& pages_by_target() const { return pages_by_target_; }
  // The page is gone: forget it, its sessions and its engine's commands.
  void ForgetPage(Page& page);

  // ---- extension tab reports ----
  // While an extension's tab report is being matched to its page, the hand-over of a
  // page Chromium made waits: the extension may have made it.
  void HoldChromiumMadeHandOvers() { ++extension_reports_resolving_; }
  void ReleaseChromiumMadeHandOvers();
  // When `target_id` is an extension's page still being told from the extension's other
  // views, `raise` waits for that and true is answered.
  bool WaitForExtensionPage(const std::string& target_id, std::function<void()> raise);

  // ---- the Chromium's end ----
  // Its creations can never get their targets.
  void ForgetCreations() { expected_targets_.clear(); }
  // The extension page checks and the reports they held can never be answered.
  void ForgetExtensionChecks();
  // Everything of the old Chromium (its pages were finalized): restart and shutdown.
  void ForgetTargets();

 private:
  // The set-up of a page target's sessions. It begins when the target attaches, before
  // the layer may know whose browser the target is (a created target is named only by
  // createTarget's answer, which often comes after the attach), and the browser is handed
  // over once the set-up is done and its owner is known.
  struct PageSetUp {
    CefRefPtr<Page> page;
    int answers_left = 0;
    std::string engine_session;
    int window_id = 0;
    bool owned = false;  // client, context, URL and view below are known
    bool handed_over = false;
    std::string url;  // loaded once handed over; empty for none
    CefRefPtr<HostedView> view;
    std::shared_ptr<CreationWatch> watch;  // a hosted creation's, until the hand-over
    bool chromium_made = false;            // no creation or opener asked for it
  };
  // A target that was auto-attached but is not yet known to be ours.
  struct Unclaimed {
    std::string session_id;
    nlohmann::json target_info;
    std::shared_ptr<PageSetUp> set_up;
  };
  using SessionKind = DevToolsConnection::SessionKind;
  using SessionEntry = DevToolsConnection::SessionEntry;

  void Call(const std::string& session_id, const std::string& method,
            nlohmann::json params = nlohmann::json::object(),
            TargetTrackingAccess::Reply reply = nullptr) {
    access_.Call(session_id, method, std::move(params), std::move(reply));
  }
  void Log(base::Level level, const std::string& line) const { access_.Log(level, line); }

  void ClaimUnknownTargets();
  // A page of an extension that Chromium made: a browser when a tab holds it (the
  // extension opened a tab), else left alone (its action popup, say).
  void ClaimExtensionPage(const std::string& session_id, const nlohmann::json& info);
  void HandlePopup(Page& opener, const std::string& session_id, const nlohmann::json& info);
  void HandleChromiumMadeTarget(const std::string& session_id, const nlohmann::json& info,
                                std::shared_ptr<PageSetUp> set_up = nullptr);
  void SetUpPage(CefRefPtr<CefClient> client, const std::string& url,
                 CefRefPtr<RequestContextImpl> context, const std::string& session_id,
                 const nlohmann::json& target_info, int opener_id,
                 CefRefPtr<HostedView> view = nullptr,
                 std::shared_ptr<CreationWatch> watch = nullptr);
  // Begins setting up the sessions of the page target `info` (attached on `session_id`).
  std::shared_ptr<PageSetUp> BeginSetUp(const std::string& session_id, const nlohmann::json& info,
                                        int opener_id);
  // The page's owner is known: the browser is handed over once its set-up is done.
  void Own(const std::shared_ptr<PageSetUp>& set_up, CefRefPtr<CefClient> client,
           CefRefPtr<RequestContextImpl> context, const std::string& url,
           CefRefPtr<HostedView> view, std::shared_ptr<CreationWatch> watch = nullptr);
  void HandOver(const std::shared_ptr<PageSetUp>& set_up);
  // The view of a new page: its own (hosted creation), or the one its hosted opener's
  // view gives a popup; null when the page is not hosted.
  CefRefPtr<HostedView> ViewOfNewPage(Page& page, CefRefPtr<HostedView> own);

  TargetTrackingAccess& access_;
  DevToolsConnection& connection_;
  std::map<int, CefRefPtr<Page>> pages_;
  std::map<std::string, CefRefPtr<Page>> pages_by_target_;
  std::map<std::string, Creation> expected_targets_;
  std::map<std::string, Unclaimed> unclaimed_targets_;
  // Links the clients open themselves: their tabs close as they arrive.
  DroppedLinks dropped_links_;
  std::set<std::string> ignored_targets_;
  int creations_in_flight_ = 0;
  // Extension tab reports not yet matched to their page; while there are any, the
  // hand-over of a Chromium-made page waits in `deferred_hand_overs_`.
  int extension_reports_resolving_ = 0;
  std::vector<std::shared_ptr<PageSetUp>> deferred_hand_overs_;
  // Pages of extensions whose tab is being looked for, with the extension tab reports
  // that wait for it.
  std::map<std::string, std::vector<std::function<void()>>> checking_extension_pages_;
};

}  // namespace cef::chromium
