// PagePermissions: a page's permission asks. The guard script holds each ask of the
// page's main world until the client's permission handler answered it, the answer
// becomes Chromium's real permission state for the asking origin, and then the page's
// call goes on. A granted call keeps resets of its origin waiting until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/cef/cef_permission_handler.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PagePermissions {
 public:
  // The main-world binding through which the guard asks.
  static constexpr const char* kBinding = "__nuvLayerPermission";
  // The page script that holds the page's permission asks for the client's answer.
  static std::string GuardSource();

  // What the guard reports beside asks: the live camera and microphone tracks of a
  // main-world context (`report`), and contexts that ended (`forget`, every context
  // when `all`).
  struct CaptureReports {
    std::function<void(int context_id, const nlohmann::json& access)> report;
    std::function<void(int context_id, bool all)> forget;
  };

  PagePermissions(PageAccess& page, CaptureReports capture)
      : page_(page), capture_(std::move(capture)) {}

  // A call of the guard's binding.
  void OnAsked(const nlohmann::json& params);
  // Runtime.executionContextCreated, ...Destroyed and ...sCleared of the layer's session:
  // the main-world contexts asks may come from.
  void OnContextEvent(const std::string& method, const nlohmann::json& params);
  // A permission prompt's answer arrived.
  void AnswerPrompt(uint64_t prompt_id, cef_permission_request_result_t result);
  // The page closed: open prompts are dropped and held grants released.
  void OnPageClosed();

 private:
  struct OpenPrompt {
    int context_id;
    int ask_id;
    std::string origin;
    uint32_t mask;
  };
  CefRefPtr<CefPermissionHandler> Handler();
  // A granted call (context id, ask id) keeps resets of its origin waiting until it ends.
  void HoldGrant(std::pair<int, int> call, const std::string& origin);
  void ReleaseGrant(std::pair<int, int> call);
  void ReleaseGrantsOfContext(int context_id, bool all);
  static constexpr double kGrantHoldLimitSeconds = 20;

  PageAccess& page_;
  CaptureReports capture_;
  // Main-world contexts by id, with their origins: where permission asks come from.
  std::map<int, std::string> main_world_origins_;
  std::map<uint64_t, OpenPrompt> open_prompts_;
  // Granted calls still running, (context id, ask id) -> origin.
  std::map<std::pair<int, int>, std::string> held_grants_;
};

}  // namespace cef::chromium
