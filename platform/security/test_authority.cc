/*
 * Makes X.509 certificates with OpenSSL and leaves them as PEM files in one folder. The
 * constructor creates a self-signed root and an intermediate below it; each issued identity is
 * then a new leaf signed with the intermediate, which is read back from its files. A certificate
 * is filled in completely before it is signed, because the signature covers its names, key and
 * extensions. Failures to build an extension, sign or write a file are thrown as exceptions.
 */
#include "platform/security/test_authority.h"

#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/security/openssl_util.h"
#include "platform/security/static_code.h"

namespace security {
namespace {

namespace fs = std::filesystem;

OpenSslPtr<EVP_PKEY> NewKey() { return OpenSslPtr<EVP_PKEY>(EVP_EC_gen("P-256")); }

// The value uses OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. The context supplies the certificate itself, so its public key must already be set when
// "hash" derives the subject key identifier.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("cannot make a certificate extension");
  // Position -1 appends. X509_add_ext stores a copy, so the extension made here still has to be
  // freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A marker extension: the OID with an ASN.1 NULL as its value.
void AddMarker(X509* certificate, const char* oid) {
  // The 1 accepts only the dotted numeric form and no registered names.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  static const unsigned char kNull[] = {0x05, 0x00};
  ASN1_OCTET_STRING_set(value, kNull, sizeof(kNull));
  // The 0 marks the extension as not critical. OpenSSL's chain verification rejects critical
  // extensions it does not know, which would make each marked certificate fail.
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  ASN1_OCTET_STRING_free(value);
  ASN1_OBJECT_free(object);
}

// Returns a certificate without issuer, extensions or signature; callers add the extensions and
// then call Sign.
OpenSslPtr<X509> NewCertificate(int serial, EVP_PKEY* key, const std::string& common_name,
                                const std::vector<std::string>& teams) {
  OpenSslPtr<X509> certificate(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Starting an hour in the past tolerates small clock differences; the end lies a week ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  // The name belongs to the certificate, so the entries below change it in place and it must not
  // be freed.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Each team becomes its own OU entry in the order given. The list is empty for the two
  // authorities and the notary.
  for (const std::string& team : teams) {
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(team.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Nuv Test"), -1, -1, 0);
  return certificate;
}

void Sign(X509* certificate, X509* issuer, EVP_PKEY* issuer_key) {
  // The issuer's name is part of the signed data and so comes before X509_sign. When both
  // arguments are the same certificate, the result is self-signed.
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  if (X509_sign(certificate, issuer_key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
}

void WriteCertificate(const fs::path& path, X509* certificate) {
  OpenSslPtr<BIO> bio(BIO_new_file(path.c_str(), "w"));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void WriteKey(const fs::path& path, EVP_PKEY* key) {
  OpenSslPtr<BIO> bio(BIO_new_file(path.c_str(), "w"));
  // A null cipher writes the key unencrypted, so reading it takes no passphrase.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

OpenSslPtr<X509> ReadOne(const fs::path& path) {
  OpenSslPtr<STACK_OF(X509)> all = ReadCertificates(path);
  // The copy lets the result outlive the stack it was read into. A null or empty stack gives null,
  // which Issue turns into an exception.
  return OpenSslPtr<X509>(sk_X509_num(all.get()) > 0 ? X509_dup(sk_X509_value(all.get(), 0))
                                                     : nullptr);
}

}  // namespace

TestAuthority::TestAuthority(fs::path folder)
    : folder_(std::move(folder)),
      anchor_(folder_ / "root.pem"),
      intermediate_(folder_ / "intermediate.pem"),
      intermediate_key_(folder_ / "intermediate.key") {
  // The root's key exists only during the constructor and is not written out, so nothing further
  // can be signed by the root later.
  OpenSslPtr<EVP_PKEY> root_key = NewKey();
  OpenSslPtr<X509> root = NewCertificate(1, root_key.get(), "Nuv Test Root", {});
  AddExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(root.get(), root.get(), NID_subject_key_identifier, "hash");
  Sign(root.get(), root.get(), root_key.get());

  OpenSslPtr<EVP_PKEY> key = NewKey();
  OpenSslPtr<X509> intermediate = NewCertificate(2, key.get(), "Nuv Test Developer ID CA", {});
  // With pathlen:0 the intermediate may issue leaves but no further authorities.
  AddExtension(intermediate.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(intermediate.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddMarker(intermediate.get(), kDeveloperIdAuthorityMarker);
  Sign(intermediate.get(), root.get(), root_key.get());

  WriteCertificate(anchor_, root.get());
  WriteCertificate(intermediate_, intermediate.get());
  WriteKey(intermediate_key_, key.get());
}

SigningIdentity TestAuthority::IssueDeveloperId(const std::string& team,
                                                const std::vector<std::string>& also) {
  std::vector<std::string> teams = {team};
  teams.insert(teams.end(), also.begin(), also.end());
  return Issue("Developer ID Application: Nuv Test (" + team + ")", teams,
               kDeveloperIdApplicationMarker);
}

SigningIdentity TestAuthority::IssueDevelopment(const std::string& team) {
  return Issue("Development: Nuv Test (" + team + ")", {team}, nullptr);
}

// The notary has no OU and differs from the developer identities by its marker; it chains to the
// same anchor.
SigningIdentity TestAuthority::IssueNotary() { return Issue("Nuv Test Notary", {}, kNotaryMarker); }

SigningIdentity TestAuthority::Issue(const std::string& name, const std::vector<std::string>& teams,
                                     const char* marker) {
  // Counts up from 10, so the first leaf has serial 11 and the files leaf-11.pem and leaf-11.key,
  // clear of serials 1 and 2 above.
  int serial = ++serial_;
  OpenSslPtr<X509> issuer = ReadOne(intermediate_);
  OpenSslPtr<EVP_PKEY> issuer_key = ReadPrivateKey(intermediate_key_);
  if (!issuer || !issuer_key) throw std::runtime_error("test authority files are gone");
  OpenSslPtr<EVP_PKEY> key = NewKey();
  OpenSslPtr<X509> leaf = NewCertificate(serial, key.get(), name, teams);
  AddExtension(leaf.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(leaf.get(), issuer.get(), NID_ext_key_usage, "codeSigning");
  if (marker) AddMarker(leaf.get(), marker);
  Sign(leaf.get(), issuer.get(), issuer_key.get());

  std::string stem = "leaf-" + std::to_string(serial);
  // The identity consists of file paths, so it is usable only while the folder exists. The
  // intermediate goes along because the anchor file holds just the root.
  SigningIdentity identity{folder_ / (stem + ".pem"), folder_ / (stem + ".key"), {intermediate_}};
  WriteCertificate(identity.certificate, leaf.get());
  WriteKey(identity.private_key, key.get());
  return identity;
}

}  // namespace security
