// A certificate kept as the DER bytes the server sent, with its names read from them by
// OpenSSL when asked.
#include <openssl/x509.h>

#include <memory>

#include "platform/cef/cef_ssl_info.h"

namespace {

// The first entry of `nid` in `name`, as UTF-8; "" when there is none.
std::string NameEntry(const X509_NAME* name, int nid) {
  // -1 starts the search before the first entry; a negative result means nothing was found.
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the buffer on success, so it is freed after the copy. The explicit length
  // keeps any zero bytes inside the name.
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return "";
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

class Principal : public CefX509CertPrincipal {
 public:
  Principal(std::string common_name, std::string organization, std::string unit)
      : common_name_(std::move(common_name)),
        organization_(std::move(organization)),
        unit_(std::move(unit)) {}

  // Takes the first name that is not empty, in the order common name, organization, unit: "",
  // "Org", "Unit" gives "Org". With all three empty the result is empty.
  CefString GetDisplayName() override {
    if (!common_name_.empty()) return common_name_;
    return organization_.empty() ? unit_ : organization_;
  }
  CefString GetCommonName() override { return common_name_; }

 private:
  std::string common_name_;
  std::string organization_;
  std::string unit_;
  NUV_CEF_REFCOUNTING(Principal);
};

CefRefPtr<CefX509CertPrincipal> PrincipalOf(const X509_NAME* name) {
  // A null name still gives a principal, with empty names, so GetSubject and GetIssuer return an
  // object even when the certificate could not be parsed.
  if (!name) return new Principal("", "", "");
  return new Principal(NameEntry(name, NID_commonName), NameEntry(name, NID_organizationName),
                       NameEntry(name, NID_organizationalUnitName));
}

class ChainCertificate : public CefX509Certificate {
 public:
  explicit ChainCertificate(std::vector<std::string> der_chain) : chain_(std::move(der_chain)) {
    // d2i_X509 moves the pointer it is given past the bytes it read, hence a separate variable.
    // Reading chain_[0] relies on Create having refused an empty list.
    const auto* bytes = reinterpret_cast<const unsigned char*>(chain_[0].data());
    std::unique_ptr<X509, decltype(&X509_free)> parsed(
        d2i_X509(nullptr, &bytes, static_cast<long>(chain_[0].size())), X509_free);
    // The X509_NAME pointers belong to parsed, which is freed when the constructor ends; the
    // principals keep their own strings, so nothing points into it afterwards.
    subject_ = PrincipalOf(parsed ? X509_get_subject_name(parsed.get()) : nullptr);
    issuer_ = PrincipalOf(parsed ? X509_get_issuer_name(parsed.get()) : nullptr);
  }

  CefRefPtr<CefX509CertPrincipal> GetSubject() override { return subject_; }
  CefRefPtr<CefX509CertPrincipal> GetIssuer() override { return issuer_; }
  CefRefPtr<CefBinaryValue> GetDEREncoded() override { return Binary(chain_[0]); }
  // The certificate itself is not counted: three stored entries give an issuer chain of 2.
  size_t GetIssuerChainSize() override { return chain_.size() - 1; }
  void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) override {
    chain.clear();
    // Starts at 1 to match GetIssuerChainSize, leaving out the certificate itself.
    for (size_t i = 1; i < chain_.size(); ++i) chain.push_back(Binary(chain_[i]));
  }

 private:
  static CefRefPtr<CefBinaryValue> Binary(const std::string& der) {
    return CefBinaryValue::Create(der.data(), der.size());
  }

  std::vector<std::string> chain_;  // the certificate first, never empty
  CefRefPtr<CefX509CertPrincipal> subject_;
  CefRefPtr<CefX509CertPrincipal> issuer_;
  NUV_CEF_REFCOUNTING(ChainCertificate);
};

}  // namespace

CefRefPtr<CefX509Certificate> CefX509Certificate::Create(
    const std::vector<std::string>& der_chain) {
  // An empty list has to stop here: the constructor reads chain_[0], and size() - 1 would wrap
  // round to a huge number.
  if (der_chain.empty()) return nullptr;
  return new ChainCertificate(der_chain);
}
