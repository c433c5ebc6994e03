// The backend's request sessions: the layer's session of each page and the targets it
// auto-attaches (out-of-process iframes, dedicated and shared workers, service
// workers). Each carries requests, so each gets the one Fetch.enable before it may run.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {

void ChromiumBackend::HandleLayerRequestEvent(const SessionEntry& entry,
                                              const std::string& session_id,
                                              const std::string& method,
                                              const nlohmann::json& params) {
  if (method == "Target.attachedToTarget") {
    OnLayerChildAttached(entry, session_id, params);
  } else if (method == "Target.detachedFromTarget") {
    std::string child = StringAt(params, "sessionId");
    const SessionEntry* known = connection_.FindSession(child);
    if (known && known->kind == SessionKind::kLayerChild) connection_.EraseSession(child);
  } else if (method.rfind("Fetch.", 0) == 0) {
    RequestInterception::Session session{session_id, entry.target_type, entry.target_id};
    interception_.OnFetchEvent(*entry.page, session, method, params);
  }
}

void ChromiumBackend::OnLayerChildAttached(const SessionEntry& parent,
                                           const std::string& parent_session,
                                           const nlohmann::json& params) {
  std::string child = StringAt(params, "sessionId");
  const nlohmann::json& info = params.value("targetInfo", nlohmann::json::object());
  std::string type = StringAt(info, "type");
  if (child.empty()) return;
  if (type == "page" || parent.page->closed()) {
    // Pages are browsers of their own, attached at the browser's level.
    Call(child, "Runtime.runIfWaitingForDebugger");
    Call(parent_session, "Target.detachFromTarget", {{"sessionId", child}});
    return;
  }
  connection_.AddSession(child,
                         {parent.page, SessionKind::kLayerChild, type, StringAt(info, "targetId")});
  // In order on the child's session: its requests wait for the handler before it runs.
  Call(child, "Fetch.enable", RequestInterception::EnableParams());
  // A frame in a process of its own reports its file choosers only to its own sessions.
  if (type == "iframe") {
    Call(child, "Page.enable");
    Call(child, "Page.setInterceptFileChooserDialog", {{"enabled", true}});
    // Its document may have committed before the session could hear of it.
    CefRefPtr<Page> page = parent.page;
    Call(child, "Page.getFrameTree", nlohmann::json::object(),
         [page, child](const nlohmann::json& result, const nlohmann::json* error) {
           if (error) return;
           page->OnFrameDocumentEvent(
               "Page.getFrameTree",
               result.value("frameTree", nlohmann::json::object()).value("frame", nlohmann::json()),
               child);
         });
  }
  if (type == "iframe" || type == "worker" || type == "shared_worker") {
    Call(child, "Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  }
  Call(child, "Runtime.runIfWaitingForDebugger");
}

}  // namespace cef::chromium
