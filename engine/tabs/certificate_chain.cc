#include "engine/tabs/certificate_chain.h"

#include <cstdint>

namespace nc {
namespace {

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    text += kDigits[(n >> 18) & 63];
    text += kDigits[(n >> 12) & 63];
    text += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return text;
}

}  // namespace

std::string CertificateBase64(CefRefPtr<CefBinaryValue> der) {
  if (!der || der->GetSize() == 0 || der->GetSize() > kMaxCertificateBytes) return "";
  std::string bytes(der->GetSize(), '\0');
  if (der->GetData(bytes.data(), bytes.size(), 0) != bytes.size()) return "";
  return Base64(bytes);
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
