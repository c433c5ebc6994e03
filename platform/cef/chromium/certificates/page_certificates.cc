/*
 * Turns Chromium's certificate events for a page into questions to the client and answers back to
 * Chromium. A failing request enters at OnError, which either answers at once or has the server's
 * chain read and then goes through Ask, whose callback leads back to Answer. Answer also records
 * the outcome in two maps: later errors consult one, and the text of a failed load comes from the
 * other. Both last until OnMainDocumentRequest clears them. Separately, security state events fill
 * the shown certificate, from which VisibleEntry builds a snapshot.
 */
#include "platform/cef/chromium/certificates/page_certificates.h"

#include <atomic>

#include "platform/base/base64.h"
#include "platform/cef/chromium/certificates/peer_certificates.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/net_errors.h"

namespace cef::chromium {
namespace {

// The status bit of a certificate error ("ERR_CERT_..." with or without "net::").
uint32_t CertStatusOfError(std::string error) {
  // Both spellings meet in one table: "net::ERR_CERT_DATE_INVALID" loses its first five characters
  // and is looked up as "ERR_CERT_DATE_INVALID". A name outside the table gives CERT_STATUS_NONE.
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
  return bit == kBits.end() ? static_cast<uint32_t>(CERT_STATUS_NONE) : bit->second;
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
  // Constant because VisibleEntry makes this object only when a certificate is shown; problems
  // with that certificate appear in GetCertStatus instead.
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
// It holds the page, and so its certificates, until it is answered.
class CertificateErrorAnswer : public CefCallback {
 public:
  CertificateErrorAnswer(PageAccess& page, PageCertificates* certificates,
                         PageCertificates::Error error)
      : page_(page), keep_(page.Browser()), certificates_(certificates), error_(std::move(error)) {}
  // Covers a client that drops the callback without deciding. After Continue or Cancel this call
  // does nothing, because the answer has already been given.
  ~CertificateErrorAnswer() override { Answer(false); }

  void Continue() override { Answer(true); }
  void Cancel() override { Answer(false); }

 private:
  void Answer(bool allow) {
    // The exchange lets exactly one caller through, so the first answer wins even if Continue,
    // Cancel and the destructor come from different threads.
    if (answered_.exchange(true)) return;
    // The posted task captures copies rather than this object, which may be in its destructor now
    // and gone when the task runs. The browser reference keeps the page's certificates alive until
    // then.
    CefRefPtr<CefBrowser> keep = keep_;
    PageCertificates* certificates = certificates_;
    PageCertificates::Error error = error_;
    page_.PostToMain([keep, certificates, error, allow] { certificates->Answer(error, allow); });
  }

  PageAccess& page_;
  CefRefPtr<CefBrowser> keep_;
  PageCertificates* certificates_;
  PageCertificates::Error error_;
  std::atomic<bool> answered_{false};
  NUV_CEF_REFCOUNTING(CertificateErrorAnswer);
};

}  // namespace

CefRefPtr<CefRequestHandler> PageCertificates::Handler() {
  CefRefPtr<CefClient> client = page_.AnnouncedClient();
  return client ? client->GetRequestHandler() : nullptr;
}

void PageCertificates::OnError(const nlohmann::json& params, bool main) {
  Error error;
  error.event_id = params.value("eventId", 0);
  error.url = StringAt(params, "requestURL");
  error.type = StringAt(params, "errorType");
  int port = 0;
  HttpsHostAndPort(error.url, error.host, port);
  error.origin = error.host + ":" + std::to_string(port);
  error.main = main;
  // Looked up before the main-frame test, so that subresources of a host the client accepted load
  // too. The error type must match as well: after ERR_CERT_DATE_INVALID was continued for
  // "shop.example:8443", ERR_CERT_REVOKED from there is not let through here.
  auto trusted = trusted_errors_.find(error.origin);
  if (trusted != trusted_errors_.end() && trusted->second == error.type) {
    Answer(error, true);
    return;
  }
  CefRefPtr<CefRequestHandler> handler = Handler();
  if (!error.main || !handler) {
    Answer(error, false);
    return;
  }
  // The chain is read off the main thread; the client is asked back on it.
  PageAccess* page = &page_;
  // Held through both the read and the posted task, since each uses the raw pointers captured with
  // it.
  CefRefPtr<CefBrowser> keep = page_.Browser();
  reads_.Start(error.host, port, [this, page, keep, error](std::vector<std::string> chain) {
    page->PostToMain([this, page, keep, error, chain] {
      if (page->ChromiumRunning()) Ask(error, chain);
    });
  });
}

// Runs after the chain read, so the page may have closed or the client gone since OnError; the
// handler is therefore fetched again.
void PageCertificates::Ask(const Error& error, const std::vector<std::string>& chain) {
  CefRefPtr<CefRequestHandler> handler = Handler();
  if (page_.PageClosed() || !handler) return;
  CefRefPtr<CefSSLInfo> ssl_info =
      new FailedConnection(CertStatusOfError(error.type), CefX509Certificate::Create(chain));
  CefRefPtr<CefCallback> answer = new CertificateErrorAnswer(page_, this, error);
  if (!handler->OnCertificateError(page_.Browser(),
                                   static_cast<cef_errorcode_t>(NetErrorCode(error.type)),
                                   error.url, ssl_info, answer)) {
    // False means the client declined to decide. If it already used the callback, this call has no
    // effect.
    answer->Cancel();
  }
}

// Nothing is recorded or sent once the page has closed or Chromium has stopped. Only main-frame
// errors change the maps, and an origin keeps one error type, so a newly continued type replaces
// the earlier one.
void PageCertificates::Answer(const Error& error, bool allow) {
  if (page_.PageClosed() || !page_.ChromiumRunning()) return;
  if (allow && error.main) trusted_errors_[error.origin] = error.type;
  // A cancelled navigation fails with its certificate error, not as aborted.
  if (!allow && error.main) refused_urls_[error.url] = "net::" + error.type;
  page_.SendToPage("Security.handleCertificateError",
                   {{"eventId", error.event_id}, {"action", allow ? "continue" : "cancel"}});
}

// Must run before the new navigation's errors arrive, or their answers would be erased. Clearing
// the refusals also keeps a later ordinary abort of the same URL from being reported as a
// certificate error.
void PageCertificates::OnMainDocumentRequest() {
  trusted_errors_.clear();
  refused_urls_.clear();
}

std::string PageCertificates::LoadErrorText(const std::string& url,
                                            const std::string& error_text) const {
  auto refused = refused_urls_.find(url);
  // Only an abort is replaced, so a refused URL that fails for another reason keeps its own error
  // text.
  if (refused == refused_urls_.end() || error_text != "net::ERR_ABORTED") return error_text;
  return refused->second;
}

// Each event replaces the whole shown state. Resetting first means that an event without a usable
// chain leaves no certificate behind.
void PageCertificates::OnVisibleSecurityState(const nlohmann::json& params) {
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
    // Stops at the first element that does not decode, so the chain has no gaps: if the second of
    // three is bad, only the first is kept; if the first is bad, no certificate is shown.
    if (der.empty()) break;
    chain.push_back(std::move(der));
  }
  if (chain.empty()) return;
  shown_certificate_ = CefX509Certificate::Create(chain);
  shown_cert_status_ = CertStatusOfError(StringAt(certificate, "certificateNetworkError"));
  // The signature flags add to the bit of the network error, so a document without such an error
  // can still have a nonzero status.
  if (certificate.value("certificateHasSha1Signature", false))
    shown_cert_status_ |= CERT_STATUS_SHA1_SIGNATURE_PRESENT;
  if (certificate.value("certificateHasWeakSignature", false))
    shown_cert_status_ |= CERT_STATUS_WEAK_SIGNATURE_ALGORITHM;
}

// Without a shown certificate the entry still carries the URL, but its SSL status is null. Later
// security events do not alter an entry already handed out.
CefRefPtr<CefNavigationEntry> PageCertificates::VisibleEntry(const std::string& url) const {
  CefRefPtr<CefSSLStatus> status =
      shown_certificate_ ? new ShownSecurity(shown_cert_status_, shown_certificate_) : nullptr;
  return new ShownEntry(url, status);
}

}  // namespace cef::chromium
