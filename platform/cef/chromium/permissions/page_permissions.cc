/*
 * Carries a page's permission asks from the guard script to the client and back. OnContextEvent
 * has to record a main-world context before OnAsked accepts anything from it; an accepted ask
 * becomes an open prompt, which the client answers through a one-shot callback. AnswerPrompt then
 * sets the origin's permission for a grant or a denial and resumes the waiting call in its own
 * context. A grant is also held under (context id, ask id) until the call reports its end, its
 * context goes, the page closes or a time limit passes. The page is reached only through
 * PageAccess, and capture reports are passed on to the owner's callbacks.
 */
#include "platform/cef/chromium/permissions/page_permissions.h"

#include <random>

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/permissions/permission_guard.js.h"
#include "platform/cef/chromium/permissions/permissions.h"
#include "platform/cef/chromium/request_context_impl.h"

namespace cef::chromium {
namespace {

// The name of the guard's resume function, hard to guess for the page. A page that
// finds it can only let its own ask go on early, to Chromium's unchanged decision.
const std::string& ResumeName() {
  static const std::string name = [] {
    std::random_device device;
    return "__nuvLayerPermissionDone" + std::to_string(device()) + std::to_string(device());
  }();
  return name;
}

// Holds the page (and so its permissions) until answered.
class PromptCallback : public CefPermissionPromptCallback {
 public:
  PromptCallback(CefRefPtr<CefBrowser> page, PagePermissions* permissions, uint64_t prompt_id)
      : page_(std::move(page)), permissions_(permissions), prompt_id_(prompt_id) {}
  ~PromptCallback() override { Continue(CEF_PERMISSION_RESULT_DISMISS); }

  void Continue(cef_permission_request_result_t result) override {
    if (!page_) return;
    // The permissions_ pointer is raw and stays valid only while the page lives. This local
    // reference keeps both alive through AnswerPrompt, even if it is the last one.
    CefRefPtr<CefBrowser> page = std::move(page_);
    permissions_->AnswerPrompt(prompt_id_, result);
  }

 private:
  CefRefPtr<CefBrowser> page_;  // null once answered
  PagePermissions* permissions_;
  uint64_t prompt_id_;
  NUV_CEF_REFCOUNTING(PromptCallback);
};

uint64_t NextPromptId() {
  static uint64_t next = 0;
  return ++next;
}

}  // namespace

std::string PagePermissions::GuardSource() {
  // permission_guard.js, with the resume function's name at its CPP_VALUE mark.
  // The page's permission asks, as (object, method, what it asks for). Each answer is
  // [permission descriptors to query, request bits]; bits 0 let the call through.
  return kPermissionGuardJs[0] + ResumeName() + kPermissionGuardJs[1];
}

CefRefPtr<CefPermissionHandler> PagePermissions::Handler() {
  CefRefPtr<CefClient> client = page_.AnnouncedClient();
  return client ? client->GetPermissionHandler() : nullptr;
}

void PagePermissions::OnAsked(const nlohmann::json& params) {
  int context_id = params.value("executionContextId", 0);
  auto origin = main_world_origins_.find(context_id);
  nlohmann::json ask = base::ParseOutsideJSON(StringAt(params, "payload"), "permission binding");
  if (origin == main_world_origins_.end() || !ask.is_object()) return;
  if (ask.contains("access")) {
    capture_.report(context_id, ask["access"]);
    return;
  }
  if (ask.contains("done")) {
    const nlohmann::json& done = ask["done"];
    if (done.is_number_integer()) ReleaseGrant({context_id, done.get<int>()});
    return;
  }
  int ask_id = ask.value("id", 0);
  uint32_t mask = ask.value("mask", 0u);
  uint64_t prompt_id = NextPromptId();
  // The prompt must be in the map before the handler runs, as the client may answer at once from
  // inside OnShowPermissionPrompt.
  open_prompts_[prompt_id] = {context_id, ask_id, origin->second, mask};
  CefRefPtr<CefPermissionPromptCallback> callback(
      new PromptCallback(page_.Browser(), this, prompt_id));
  CefRefPtr<CefPermissionHandler> handler = Handler();
  if (!handler ||
      !handler->OnShowPermissionPrompt(page_.Browser(), prompt_id, origin->second, mask, callback))
    callback->Continue(CEF_PERMISSION_RESULT_DISMISS);
}

void PagePermissions::AnswerPrompt(uint64_t prompt_id, cef_permission_request_result_t result) {
  auto found = open_prompts_.find(prompt_id);
  if (found == open_prompts_.end() || page_.PageClosed()) return;
  OpenPrompt prompt = found->second;
  open_prompts_.erase(found);
  // The lambda captures `this` as a plain pointer, so it carries a page reference too; without it,
  // resume could run after the page and this object were destroyed.
  CefRefPtr<CefBrowser> keep = page_.Browser();
  auto resume = [this, keep, prompt] {
    if (page_.PageClosed()) return;
    page_.SendToPage("Runtime.evaluate", {{"expression", "globalThis['" + ResumeName() + "'](" +
                                                             std::to_string(prompt.ask_id) + ")"},
                                          {"contextId", prompt.context_id}});
  };
  if (result != CEF_PERMISSION_RESULT_ACCEPT && result != CEF_PERMISSION_RESULT_DENY) {
    resume();
    return;
  }
  bool granted = result == CEF_PERMISSION_RESULT_ACCEPT;
  // Held before the permission is set, so a reset of the origin can't slip in between. A denial
  // changes the state as well but needs no hold.
  if (granted) HoldGrant({prompt.context_id, prompt.ask_id}, prompt.origin);
  SetPermissions(*page_.PageContext(), prompt.origin, DescriptorsOfRequest(prompt.mask),
                 granted ? "granted" : "denied", resume);
}

void PagePermissions::HoldGrant(std::pair<int, int> call, const std::string& origin) {
  if (held_grants_.count(call)) return;
  held_grants_[call] = origin;
  page_.PageContext()->permission_holds().Hold(origin);
  // A call that never reports its end gives its grant up after a while all the same.
  CefRefPtr<CefBrowser> keep = page_.Browser();
  // After 20 seconds the grant is released even if the call is still pending, for example a
  // getUserMedia promise that never settles. If it was released earlier, the timer finds nothing
  // to do.
  page_.PostToMain([this, keep, call] { ReleaseGrant(call); }, kGrantHoldLimitSeconds);
}

void PagePermissions::ReleaseGrant(std::pair<int, int> call) {
  auto held = held_grants_.find(call);
  if (held == held_grants_.end()) return;
  std::string origin = held->second;
  held_grants_.erase(held);
  page_.PageContext()->ReleasePermissions(origin);
}

void PagePermissions::ReleaseGrantsOfContext(int context_id, bool all) {
  // Collected into a list first, since ReleaseGrant erases from the map being walked.
  std::vector<std::pair<int, int>> calls;
  for (const auto& [call, origin] : held_grants_) {
    if (all || call.first == context_id) calls.push_back(call);
  }
  for (const auto& call : calls) ReleaseGrant(call);
}

void PagePermissions::OnContextEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    if (context.value("auxData", nlohmann::json::object()).value("isDefault", false))
      main_world_origins_[context.value("id", 0)] = StringAt(context, "origin");
    return;
  }
  bool all = method == "Runtime.executionContextsCleared";
  int gone = params.value("executionContextId", 0);
  if (all) {
    main_world_origins_.clear();
  } else {
    main_world_origins_.erase(gone);
  }
  ReleaseGrantsOfContext(gone, all);
  capture_.forget(gone, all);
  // The asks of a document that is gone can never go on.
  CefRefPtr<CefPermissionHandler> handler = Handler();
  for (auto prompt = open_prompts_.begin(); prompt != open_prompts_.end();) {
    if (!all && prompt->second.context_id != gone) {
      ++prompt;
      continue;
    }
    uint64_t prompt_id = prompt->first;
    // Erased before the notice, so an answer the client gives from within it is ignored by
    // AnswerPrompt.
    prompt = open_prompts_.erase(prompt);
    if (handler)
      handler->OnDismissPermissionPrompt(page_.Browser(), prompt_id, CEF_PERMISSION_RESULT_DISMISS);
  }
}

// The prompts are dropped without a notice to the handler, and a late answer finds no entry.
// Releasing a held grant uses PageContext(), so the context must still be there when this is
// called; timers that fire afterwards find the map empty and return before they reach it.
void PagePermissions::OnPageClosed() {
  open_prompts_.clear();
  ReleaseGrantsOfContext(0, /*all=*/true);
}

}  // namespace cef::chromium
