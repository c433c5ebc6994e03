// Certificate questions: a main-frame load whose server certificate failed verification
// becomes a "certificate" owner question (continue or cancel), and a server's request for
// a client certificate a "clientCertificate" question (which certificate, if any). The
// certificates travel to the owner as base64 DER, so that the owner can show and judge
// them.
#pragma once

#include "engine/base/values.h"
#include "platform/cef/cef_request_handler.h"

namespace nc {

// The most certificates a server's chain, or a client-certificate offer, may hold for
// the owner to be asked.
constexpr size_t kMaxServerChain = 16;
constexpr size_t kMaxClientCertificates = 256;

// The client's certificate callbacks, registered with the browser client at start-up.
class CertificateQuestions : public CefRequestHandler {
 public:
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                          const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                          CefRefPtr<CefCallback> callback) override;
  bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host,
                                 int port,
                                 const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
                                 CefRefPtr<CefSelectClientCertificateCallback> callback) override;

 private:
  NUV_CEF_REFCOUNTING(CertificateQuestions);
};

// The certificate a client-certificate answer selects: "index" a whole number below
// `count`, given as a number; -1 for anything else.
int SelectedCertificateIndex(const Json& answer, size_t count);

}  // namespace nc
