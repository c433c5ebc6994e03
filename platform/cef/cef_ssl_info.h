// Certificates as the layer hands them to callbacks: a server's X.509 certificate with
// the issuer chain it presented, the outcome of verifying it (CefSSLInfo for a
// connection that failed verification, CefSSLStatus for the page a browser shows), and
// the navigation entry that carries the latter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

// Chromium's certificate status bits: what verifying a certificate found.
enum cef_cert_status_t {
  CERT_STATUS_NONE = 0,
  CERT_STATUS_COMMON_NAME_INVALID = 1 << 0,
  CERT_STATUS_DATE_INVALID = 1 << 1,
  CERT_STATUS_AUTHORITY_INVALID = 1 << 2,
  CERT_STATUS_NO_REVOCATION_MECHANISM = 1 << 4,
  CERT_STATUS_UNABLE_TO_CHECK_REVOCATION = 1 << 5,
  CERT_STATUS_REVOKED = 1 << 6,
  CERT_STATUS_INVALID = 1 << 7,
  CERT_STATUS_WEAK_SIGNATURE_ALGORITHM = 1 << 8,
  CERT_STATUS_NON_UNIQUE_NAME = 1 << 10,
  CERT_STATUS_WEAK_KEY = 1 << 11,
  CERT_STATUS_PINNED_KEY_MISSING = 1 << 13,
  CERT_STATUS_NAME_CONSTRAINT_VIOLATION = 1 << 14,
  CERT_STATUS_VALIDITY_TOO_LONG = 1 << 15,
  CERT_STATUS_IS_EV = 1 << 16,
  CERT_STATUS_REV_CHECKING_ENABLED = 1 << 17,
  CERT_STATUS_SHA1_SIGNATURE_PRESENT = 1 << 19,
  CERT_STATUS_CT_COMPLIANCE_FAILED = 1 << 20,
};

// The subject or issuer of a certificate.
class CefX509CertPrincipal : public virtual CefBaseRefCounted {
 public:
  // The first of the common name, the organization and the organizational unit that is
  // not empty; "" when the name has none of them.
  virtual CefString GetDisplayName() = 0;
  virtual CefString GetCommonName() = 0;
};

class CefX509Certificate : public virtual CefBaseRefCounted {
 public:
  using IssuerChainBinaryList = std::vector<CefRefPtr<CefBinaryValue>>;

  // The layer's own: a certificate from its DER encoding followed by the DER of the
  // issuer chain that came with it. Null when `der_chain` is empty.
  static CefRefPtr<CefX509Certificate> Create(const std::vector<std::string>& der_chain);

  // Null principals never occur: a certificate whose DER cannot be read has empty names.
  virtual CefRefPtr<CefX509CertPrincipal> GetSubject() = 0;
  virtual CefRefPtr<CefX509CertPrincipal> GetIssuer() = 0;
  virtual CefRefPtr<CefBinaryValue> GetDEREncoded() = 0;
  virtual size_t GetIssuerChainSize() = 0;
  // The issuer chain in the order the server sent it, without the certificate itself.
  virtual void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) = 0;
};

// A connection whose certificate failed verification.
class CefSSLInfo : public virtual CefBaseRefCounted {
 public:
  virtual uint32_t GetCertStatus() = 0;
  // Null when the server's certificate could not be read.
  virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};

// The security of the document a browser shows.
class CefSSLStatus : public virtual CefBaseRefCounted {
 public:
  virtual bool IsSecureConnection() = 0;
  virtual uint32_t GetCertStatus() = 0;
  virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};

// The history entry a browser shows.
class CefNavigationEntry : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetURL() = 0;
  // Null for a document that did not come over a secure connection.
  virtual CefRefPtr<CefSSLStatus> GetSSLStatus() = 0;
};
