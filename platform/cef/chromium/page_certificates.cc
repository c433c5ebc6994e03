// Certificates of a page: certificate errors of its requests and the certificate of the
// document it shows.
//
// The layer's session overrides certificate errors (Security.setOverrideCertificateErrors),
// so that Chromium holds each failing request until Security.handleCertificateError
// answers it. An error of the main frame's navigation goes to the client's
// OnCertificateError with the chain the server presents (read by a handshake of the
// layer's own: the protocol reports no certificate with the error); the client's
// continue trusts that host and error for the rest of the navigation and the document
// it brings, and nothing else: no other tab, profile or later navigation. Errors of any
// other request are cancelled unless their host is trusted so.
//
// The shown document's certificate comes from Security.visibleSecurityStateChanged,
// which carries the chain and the verification error of the committed document.
#include <atomic>

#include "platform/base/base64.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/net_errors.h"
#include "platform/cef/chromium/page.h"
#include "platform/cef/chromium/peer_certificates.h"

namespace cef::chromium {
namespace {

// The status bit of a certificate error ("ERR_CERT_..." with or without "net::").
uint32_t CertStatusOfError(std::string error) {
  if (error.rfind("net::", 0) == 0) error = error.substr(5);
  static const std::map<std::string, uint32_t> kBits = {
      {"ERR_CERT_COMMON_NAME_INVALID", CERT_STATUS_COMMON_NAME_INVALID},
      {"ERR_CERT_DATE_INVALID", CERT_STATUS_DATE_INVALID},
      {"ERR_CERT_AUTHORITY_INVALID", CERT_STATUS_AUTHORITY_INVALID},
      {"ERR_CERT_SELF_SIGNED_LOCAL_NETWORK", CERT_STATUS_AUTHORITY_INVALID},
      {"ERR_CERT_NO_REVOCATION_MECHANISM", CERT_STATUS_NO_REVOCATION_MECHANISM},
      {"ERR_CERT_UNABLE_TO_CHECK_REVOCATION", CERT_STATUS_UNABLE_TO_CHECK_REVOCATION},
      {"ERR_CERT_REVOKED", CERT_STATUS_REVOKED},
      {"ERR_CERT_INVALID", CERT_STATUS_INVALID},
      {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", CERT_STATUS_WEAK_SIGNATURE_ALGORITHM},
      {"ERR_CERT_NON_UNIQUE_NAME", CERT_STATUS_NON_UNIQUE_NAME},
      {"ERR_CERT_WEAK_KEY", CERT_STATUS_WEAK_KEY},
      {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", CERT_STATUS_NAME_CONSTRAINT_VIOLATION},
      {"ERR_CERT_VALIDITY_TOO_LONG", CERT_STATUS_VALIDITY_TOO_LONG},
      {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", CERT_STATUS_CT_COMPLIANCE_FAILED},
  };
  auto bit = kBits.find(error);
  return bit == kBits.end() ? CERT_STATUS_NONE : bit->second;
}

class FailedConnection : public CefSSLInfo {
 public:
  FailedConnection(uint32_t status, CefRefPtr<CefX509Certificate> certificate)
      : status_(status), certificate_(certificate) {}
  uint32_t GetCertStatus() override { return status_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override { return certificate_; }

 private:
  uint32_t status_;
  CefRefPtr<CefX509Certificate> certificate_;
  NUV_CEF_REFCOUNTING(FailedConnection);
};

class ShownSecurity : public CefSSLStatus {
 public:
  ShownSecurity(uint32_t status, CefRefPtr<CefX509Certificate> certificate)
      : status_(status), certificate_(certificate) {}
  bool IsSecureConnection() override { return true; }
  uint32_t GetCertStatus() override { return status_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override { return certificate_; }

 private:
  uint32_t status_;
  CefRefPtr<CefX509Certificate> certificate_;
  NUV_CEF_REFCOUNTING(ShownSecurity);
};

class ShownEntry : public CefNavigationEntry {
 public:
  ShownEntry(std::string url, CefRefPtr<CefSSLStatus> status)
      : url_(std::move(url)), status_(status) {}
  CefString GetURL() override { return url_; }
  CefRefPtr<CefSSLStatus> GetSSLStatus() override { return status_; }

 private:
  std::string url_;
  CefRefPtr<CefSSLStatus> status_;
  NUV_CEF_REFCOUNTING(ShownEntry);
};

// The client's answer to one certificate error; released unanswered, it cancels.
class CertificateErrorAnswer : public CefCallback {
 public:
  CertificateErrorAnswer(ChromiumBackend* backend, CefRefPtr<Page> page,
                         Page::CertificateError error)
      : backend_(backend), page_(page), error_(std::move(error)) {}
  ~CertificateErrorAnswer() override { Answer(false); }

  void Continue() override { Answer(true); }
  void Cancel() override { Answer(false); }

 private:
  void Answer(bool allow) {
    if (answered_.exchange(true)) return;
    CefRefPtr<Page> page = page_;
    Page::CertificateError error = error_;
    backend_->host()->PostToUI([page, error, allow] { page->AnswerCertificateError(error, allow); },
                               0);
  }

  ChromiumBackend* backend_;
  CefRefPtr<Page> page_;
  Page::CertificateError error_;
  std::atomic<bool> answered_{false};
  NUV_CEF_REFCOUNTING(CertificateErrorAnswer);
};

}  // namespace

void Page::OnCertificateError(const nlohmann::json& params) {
  CertificateError error;
  error.event_id = params.value("eventId", 0);
  error.url = StringAt(params, "requestURL");
  error.type = StringAt(params, "errorType");
  int port = 0;
  HttpsHostAndPort(error.url, error.host, port);
  error.origin = error.host + ":" + std::to_string(port);
  error.main = false;
  for (const auto& [request_id, request] : document_requests_) {
    if (request.first == target_id_ && request.second == error.url) error.main = true;
  }
  auto trusted = trusted_certificate_errors_.find(error.origin);
  if (trusted != trusted_certificate_errors_.end() && trusted->second == error.type) {
    AnswerCertificateError(error, true);
    return;
  }
  CefRefPtr<CefRequestHandler> handler = RequestHandler();
  if (!error.main || !handler) {
    AnswerCertificateError(error, false);
    return;
  }
  // The chain is read off the main thread; the client is asked back on it.
  ChromiumBackend* backend = backend_;
  CefRefPtr<Page> self(this);
  backend_->certificate_reads().Start(error.host, port,
                                      [backend, self, error](std::vector<std::string> chain) {
                                        backend->host()->PostToUI(
                                            [backend, self, error, chain] {
                                              if (backend->running())
                                                self->AskCertificateError(error, chain);
                                            },
                                            0);
                                      });
}

void Page::AskCertificateError(const CertificateError& error,
                               const std::vector<std::string>& chain) {
  CefRefPtr<CefRequestHandler> handler = RequestHandler();
  if (closed_ || !handler) return;
  CefRefPtr<CefSSLInfo> ssl_info =
      new FailedConnection(CertStatusOfError(error.type), CefX509Certificate::Create(chain));
  CefRefPtr<CefCallback> answer = new CertificateErrorAnswer(backend_, this, error);
  if (!handler->OnCertificateError(this, static_cast<cef_errorcode_t>(NetErrorCode(error.type)),
                                   error.url, ssl_info, answer)) {
    answer->Cancel();
  }
}

void Page::AnswerCertificateError(const CertificateError& error, bool allow) {
  if (closed_ || !backend_->running()) return;
  if (allow && error.main) trusted_certificate_errors_[error.origin] = error.type;
  // A cancelled navigation fails with its certificate error, not as aborted.
  if (!allow && error.main) refused_certificate_urls_[error.url] = "net::" + error.type;
  backend_->Call(layer_session_, "Security.handleCertificateError",
                 {{"eventId", error.event_id}, {"action", allow ? "continue" : "cancel"}});
}

void Page::OnMainDocumentRequest() {
  trusted_certificate_errors_.clear();
  refused_certificate_urls_.clear();
}

std::string Page::LoadErrorText(const std::string& url, const std::string& error_text) {
  auto refused = refused_certificate_urls_.find(url);
  if (refused == refused_certificate_urls_.end() || error_text != "net::ERR_ABORTED")
    return error_text;
  return refused->second;
}

void Page::OnVisibleSecurityState(const nlohmann::json& params) {
  shown_certificate_ = nullptr;
  shown_cert_status_ = 0;
  const nlohmann::json state = params.value("visibleSecurityState", nlohmann::json::object());
  const nlohmann::json certificate =
      state.value("certificateSecurityState", nlohmann::json::object());
  const nlohmann::json encoded = certificate.value("certificate", nlohmann::json::array());
  std::vector<std::string> chain;
  for (const nlohmann::json& element : encoded) {
    std::string der =
        element.is_string() ? base::Base64Decode(element.get<std::string>()).value_or("") : "";
    if (der.empty()) break;
    chain.push_back(std::move(der));
  }
  if (chain.empty()) return;
  shown_certificate_ = CefX509Certificate::Create(chain);
  shown_cert_status_ = CertStatusOfError(StringAt(certificate, "certificateNetworkError"));
  if (certificate.value("certificateHasSha1Signature", false))
    shown_cert_status_ |= CERT_STATUS_SHA1_SIGNATURE_PRESENT;
  if (certificate.value("certificateHasWeakSignature", false))
    shown_cert_status_ |= CERT_STATUS_WEAK_SIGNATURE_ALGORITHM;
}

CefRefPtr<CefNavigationEntry> Page::GetVisibleNavigationEntry() {
  if (closed_ || !has_document_) return nullptr;
  CefRefPtr<CefSSLStatus> status =
      shown_certificate_ ? new ShownSecurity(shown_cert_status_, shown_certificate_) : nullptr;
  return new ShownEntry(GetMainFrame()->GetURL().ToString(), status);
}

}  // namespace cef::chromium
