// Owning pointers and small readers for the OpenSSL objects of this folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace security {

struct OpenSslFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

bool ReadFile(const std::filesystem::path& path, std::string* out);
bool WriteFile(const std::filesystem::path& path, const std::string& bytes, int mode = 0644);

// Every certificate in a PEM file, in file order; empty when unreadable.
OpenSslPtr<STACK_OF(X509)> ReadCertificates(const std::filesystem::path& pem);
OpenSslPtr<EVP_PKEY> ReadPrivateKey(const std::filesystem::path& pem);

}  // namespace security
