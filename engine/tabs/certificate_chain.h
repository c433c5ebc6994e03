// Certificates as the owner receives them: the DER of a certificate followed by its
// issuer chain, each as standard base64.
#pragma once

#include <string>
#include <vector>

#include "platform/cef/cef_ssl_info.h"

namespace nc {

// The largest DER certificate the engine passes on.
constexpr size_t kMaxCertificateBytes = 65536;

struct CertificateChain {
  std::vector<std::string> base64;  // the certificates read, in order
  // Whether the walk met a certificate that is missing, empty, larger than
  // kMaxCertificateBytes or copies short (it stops there).
  bool broken = false;
  size_t length = 0;  // how many certificates the chain has, read or not
};

// Walks `certificate` and its issuer chain in order, reading at most `limit`
// certificates. A null certificate gives an empty, broken chain.
CertificateChain ReadCertificateChain(CefRefPtr<CefX509Certificate> certificate, size_t limit);

// Standard base64 of the bytes of `der` (no line breaks); "" when `der` is missing, empty,
// too large or copies short.
std::string CertificateBase64(CefRefPtr<CefBinaryValue> der);

}  // namespace nc
