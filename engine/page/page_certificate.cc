#include "engine/page/page_certificate.h"

#include "engine/owner/reply.h"
#include "engine/tabs/certificate_chain.h"
#include "engine/tabs/tab.h"

namespace nc {

// The most certificates of a chain the owner is given.
constexpr size_t kMaxShownChain = 16;

Json PageCertificate(Tab& tab) {
  if (!tab.browser) return Json::object();
  CefRefPtr<CefNavigationEntry> entry = tab.browser->GetHost()->GetVisibleNavigationEntry();
  CefRefPtr<CefSSLStatus> status = entry ? entry->GetSSLStatus() : nullptr;
  CefRefPtr<CefX509Certificate> certificate = status ? status->GetX509Certificate() : nullptr;
  if (!certificate) return Json::object();
  // A broken element ends the chain; what came before it is still the page's.
  CertificateChain chain = ReadCertificateChain(certificate, kMaxShownChain);
  return {{"chain", chain.base64},
          {"url", entry->GetURL().ToString()},
          {"status", status->GetCertStatus()}};
}

void PageCertificateRequest(Tab& tab, const Json&, const std::string& id) {
  Reply(id, PageCertificate(tab));
}

}  // namespace nc
