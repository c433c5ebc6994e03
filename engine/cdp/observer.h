// nc::Observer: one per browser, it routes every DevTools message the browser produces.
// Answers to commands issued with nc::CDP complete their pending entry (on the main
// queue, never inside the browser's callback); events of the browser's own session keep
// the tab's document generation current and reach the bindings the engine added (the
// session listener keeps the contexts they are checked against); agent attach and detach
// make the tab ready and cancel what waited on a renderer that went away.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/values.h"
#include "platform/cef/cef_devtools_message_observer.h"

namespace nc {

class Observer : public CefDevToolsMessageObserver {
 public:
  bool OnDevToolsMessage(CefRefPtr<CefBrowser> browser, const void* message, size_t size) override;
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int messageId, bool success,
                              const void* result, size_t size) override;
  void OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method, const void* params,
                       size_t size) override;
  void OnDevToolsAgentAttached(CefRefPtr<CefBrowser> browser) override;
  void OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) override;

 private:
  NUV_CEF_REFCOUNTING(Observer);
};

// The remote objects of a command result that nobody will see and the engine must release.
std::vector<std::string> ScriptResultObjects(const Json& result, bool orphaned);

// Sends one "Runtime.releaseObject" per object id on the session, when the tab still exists.
void ReleaseScriptObjects(const std::string& tabKey, const std::string& sessionId,
                          const std::vector<std::string>& objectIds);

}  // namespace nc
