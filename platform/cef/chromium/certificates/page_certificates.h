// PageCertificates: certificate errors of a page's requests, the certificate of the
// document it shows, and the layer's test interface for client certificates.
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
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cef/cef_request_handler.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PeerCertificateReads;

class PageCertificates {
 public:
  // One certificate error that Chromium holds for its answer.
  struct Error {
    int event_id = 0;
    std::string url;
    std::string type;  // "ERR_CERT_AUTHORITY_INVALID", ...
    std::string host;
    std::string origin;  // "host:port", what an answer trusts
    bool main = false;   // the main frame's navigation
  };

  // `reads`: the backend's reads of the chains servers present.
  PageCertificates(PageAccess& page, PeerCertificateReads& reads) : page_(page), reads_(reads) {}

  // Security.certificateError; `main` when it is of the main frame's document request.
  void OnError(const nlohmann::json& params, bool main);
  // The client's answer, or the layer's own for errors it does not ask about.
  void Answer(const Error& error, bool allow);
  // The main frame starts a new navigation: what earlier answers trusted ends.
  void OnMainDocumentRequest();
  // The error a failed document load reports: its certificate error when the client
  // cancelled one for `url`.
  std::string LoadErrorText(const std::string& url, const std::string& error_text) const;
  // Security.visibleSecurityStateChanged.
  void OnVisibleSecurityState(const nlohmann::json& params);
  // A new main document committed: it has no certificate until its security state comes.
  void ForgetShownCertificate() { shown_certificate_ = nullptr; }
  // The shown document at `url`, with its certificate when it has one.
  CefRefPtr<CefNavigationEntry> VisibleEntry(const std::string& url) const;

  // A command of the layer's test interface on the engine's top session: handled here
  // and answered to the engine when it returns true (page_client_certificates.cc).
  bool RunTestingCommand(const nlohmann::json& message, int engine_id);

 private:
  CefRefPtr<CefRequestHandler> Handler();
  void Ask(const Error& error, const std::vector<std::string>& chain);

  PageAccess& page_;
  PeerCertificateReads& reads_;
  // Certificate errors the client continued for the current navigation and its document,
  // "host:port" -> error type; and the navigations it cancelled, URL -> error text.
  std::map<std::string, std::string> trusted_errors_;
  std::map<std::string, std::string> refused_urls_;
  // The shown document's certificate and status bits; null for one without.
  CefRefPtr<CefX509Certificate> shown_certificate_;
  uint32_t shown_cert_status_ = 0;
};

}  // namespace cef::chromium
