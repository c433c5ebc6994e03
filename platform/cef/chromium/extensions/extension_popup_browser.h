// ExtensionPopupBrowser: the browser through which the engine reaches an extension's
// action popup. The popup is no tab of the layer (no client hears of it), but its owner
// sends it input: this browser carries DevTools commands to the popup's document on the
// layer's session to it, and nothing else. It goes invalid when the popup closes, and
// every command still waiting is answered with an error then.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"

namespace cef::chromium {

class ChromiumBackend;

class ExtensionPopupBrowser : public CefBrowser, public CefBrowserHost {
 public:
  ExtensionPopupBrowser(ChromiumBackend* backend, int id, std::string session_id);

  // The popup closed: the browser goes invalid and waiting commands fail.
  void Close();

  // ---- CefBrowser ----
  bool IsValid() override { return !closed_; }
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return !closed_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString&) override { return nullptr; }
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override { identifiers.clear(); }
  bool IsLoading() override { return false; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  // The popup has no history of its own to move in, and only its owner closes it.
  void GoBack() override {}
  void GoForward() override {}
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}

  // ---- CefBrowserHost ----
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool) override {}
  bool TryCloseBrowser() override { return false; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
  int GetOpenerIdentifier() override { return 0; }
  // Only the popup's own session: a message naming another session is refused.
  bool SendDevToolsMessage(const void* message, size_t message_size) override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method,
                            CefRefPtr<CefDictionaryValue> params) override;
  CefRefPtr<CefRegistration> AddDevToolsMessageObserver(
      CefRefPtr<CefDevToolsMessageObserver> observer) override;
  double GetZoomLevel() override { return 0; }
  void SetZoomLevel(double) override {}
  void RunFileDialog(cef_file_dialog_mode_t, const CefString&, const CefString&,
                     const std::vector<CefString>&,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;

  void RemoveObserver(CefDevToolsMessageObserver* observer);

 private:
  // Sends `method` on the popup's session; its answer goes to the observers as the
  // result of `message_id`.
  bool Send(int message_id, const std::string& method, nlohmann::json params);
  void Deliver(int message_id, bool success, const nlohmann::json& result);

  ChromiumBackend* backend_;
  int id_;
  std::string session_id_;
  bool closed_ = false;
  int next_message_id_ = 1;
  std::set<int> waiting_;  // message ids sent and not answered yet
  std::vector<CefRefPtr<CefDevToolsMessageObserver>> observers_;
  NUV_CEF_REFCOUNTING(ExtensionPopupBrowser);
};

}  // namespace cef::chromium
