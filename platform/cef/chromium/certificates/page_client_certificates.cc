// The layer's test interface for client certificates. Chromium asks no client of the
// protocol when a server wants a client certificate (headless, it goes on without one),
// so nothing in a page can raise OnSelectClientCertificate. Tests raise it through the
// engine's own DevTools session with the command
//   NuvLayerTesting.selectClientCertificate
//     {"host", "port", "isProxy", "certificates": [base64 DER, ...]}
// which the layer answers, once the client has chosen, with {"selected": the index of
// the chosen certificate, or -1 for none}.
#include <atomic>

#include "platform/base/base64.h"
#include "platform/cef/chromium/certificates/page_certificates.h"
#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

constexpr const char* kSelectClientCertificate = "NuvLayerTesting.selectClientCertificate";

// Released unanswered, it goes on without a certificate. It holds the page until then.
class ClientCertificateAnswer : public CefSelectClientCertificateCallback {
 public:
  ClientCertificateAnswer(PageAccess& page, int engine_id,
                          std::vector<CefRefPtr<CefX509Certificate>> offered)
      : page_(page), keep_(page.Browser()), engine_id_(engine_id), offered_(std::move(offered)) {}
  ~ClientCertificateAnswer() override { Select(nullptr); }

  void Select(CefRefPtr<CefX509Certificate> cert) override {
    if (answered_.exchange(true)) return;
    int selected = -1;
    for (size_t i = 0; cert && i < offered_.size(); ++i) {
      if (offered_[i].get() == cert.get()) selected = static_cast<int>(i);
    }
    PageAccess* page = &page_;
    CefRefPtr<CefBrowser> keep = keep_;
    nlohmann::json answer = {{"id", engine_id_}, {"result", {{"selected", selected}}}};
    page_.PostToMain([page, keep, answer] {
      if (page->ChromiumRunning() && !page->PageClosed()) page->DeliverToEngine(answer);
    });
  }

 private:
  PageAccess& page_;
  CefRefPtr<CefBrowser> keep_;
  int engine_id_;
  std::vector<CefRefPtr<CefX509Certificate>> offered_;
  std::atomic<bool> answered_{false};
  NUV_CEF_REFCOUNTING(ClientCertificateAnswer);
};

}  // namespace

bool PageCertificates::RunTestingCommand(const nlohmann::json& message, int engine_id) {
  if (StringAt(message, "method") != kSelectClientCertificate) return false;
  const nlohmann::json params = message.value("params", nlohmann::json::object());
  std::vector<CefRefPtr<CefX509Certificate>> offered;
  for (const nlohmann::json& element : params.value("certificates", nlohmann::json::array())) {
    std::string der =
        element.is_string() ? base::Base64Decode(element.get<std::string>()).value_or("") : "";
    offered.push_back(der.empty() ? nullptr : CefX509Certificate::Create({der}));
  }
  CefRefPtr<CefSelectClientCertificateCallback> answer =
      new ClientCertificateAnswer(page_, engine_id, offered);
  CefRefPtr<CefRequestHandler> handler = Handler();
  nlohmann::json port_value = params.value("port", nlohmann::json(0));
  int port = port_value.is_number_integer() ? port_value.get<int>() : 0;
  bool is_proxy = params.value("isProxy", nlohmann::json(false)) == nlohmann::json(true);
  if (!handler || !handler->OnSelectClientCertificate(
                      page_.Browser(), is_proxy, StringAt(params, "host"), port, offered, answer)) {
    answer->Select(nullptr);
  }
  return true;
}

}  // namespace cef::chromium
