/*
 * Turns a certificate and its issuers into base64 text for the owner, one element at a time
 * through CertificateBase64, whose empty result ends the walk.
 */
#include "engine/tabs/certificate_chain.h"

#include "platform/base/base64.h"

namespace nc {
std::string CertificateBase64(CefRefPtr<CefBinaryValue> der) {
  if (!der || der->GetSize() == 0 || der->GetSize() > kMaxCertificateBytes) return "";
  std::string bytes(der->GetSize(), '\0');
  if (der->GetData(bytes.data(), bytes.size(), 0) != bytes.size()) return "";
  return base::Base64Encode(bytes);
}

CertificateChain ReadCertificateChain(CefRefPtr<CefX509Certificate> certificate, size_t limit) {
  CertificateChain chain;
  if (!certificate) {
    chain.broken = true;
    return chain;
  }
  CefX509Certificate::IssuerChainBinaryList issuers;
  certificate->GetDEREncodedIssuerChain(issuers);
  std::vector<CefRefPtr<CefBinaryValue>> elements = {certificate->GetDEREncoded()};
  elements.insert(elements.end(), issuers.begin(), issuers.end());
  chain.length = elements.size();
  for (const CefRefPtr<CefBinaryValue>& der : elements) {
    // The limit is tested before the next element is read, so a bad certificate beyond it leaves
    // broken false: 20 elements with limit 16 give 16 texts and length 20.
    if (chain.base64.size() == limit) break;
    std::string text = CertificateBase64(der);
    if (text.empty()) {
      chain.broken = true;
      break;
    }
    chain.base64.push_back(std::move(text));
  }
  return chain;
}

}  // namespace nc
