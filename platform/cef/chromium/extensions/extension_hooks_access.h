// ExtensionHooksAccess: what the extension hooks (ExtensionHooks) may use of the
// backend: its DevTools commands, the main queue and the log, the profile folder, the
// automatic attach's list of targets to leave alone, and where the worker reports that
// are about pages (tabs, asks, popups) go.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/log.h"

namespace cef::chromium {

class ExtensionHooksAccess {
 public:
  // The answer of a command: `error` is null on success.
  using Reply = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;

  // Sends a layer command on `session_id` (empty: the browser session).
  virtual void Call(const std::string& session_id, const std::string& method,
                    nlohmann::json params = nlohmann::json::object(), Reply reply = nullptr) = 0;
  // Runs `task` on the main thread after `delay_seconds`.
  virtual void PostToMain(std::function<void()> task, double delay_seconds = 0) = 0;
  virtual void Log(base::Level level, const std::string& line) const = 0;
  // The Chromium's profile folder (the tab identity helper is written into it).
  virtual const std::string& ProfileFolder() const = 0;
  // The automatic attach leaves target `target_id` alone while it is ignored: the
  // layer's own sessions on it are no page to set up.
  virtual void IgnoreTarget(const std::string& target_id, bool ignored) = 0;
  // A report of `extension_id`'s worker (on `session_id`) that is not the hooks' own.
  virtual void OnWorkerReport(const std::string& session_id, const std::string& extension_id,
                              const nlohmann::json& payload) = 0;
  // The extension's action opened its popup for window `window_id` (0: not known).
  virtual void OnActionPopupOpened(const std::string& extension_id, int window_id) = 0;
  // The worker on `session_id` stopped or started again: its open asks end.
  virtual void OnWorkerReset(const std::string& session_id) = 0;

 protected:
  ~ExtensionHooksAccess() = default;
};

}  // namespace cef::chromium
