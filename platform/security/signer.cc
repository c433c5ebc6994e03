/*
 * Writes the seal, signature and ticket files that validation reads. SignBundle removes the old
 * signature folder, seals the bundle, signs the serialized manifest and stores text and signature.
 * StapleTicket signs the stored seal with the notary's identity, so it has to run after
 * SignBundle. Both use SignDetached.
 */
#include "platform/security/signer.h"

#include <openssl/err.h>
#include <plist/plist.h>

#include "platform/security/bundle_manifest.h"
#include "platform/security/openssl_util.h"

namespace security {

namespace fs = std::filesystem;

namespace {

// A detached CMS signature over `text` by the identity, in DER.
bool SignDetached(const std::string& text, const SigningIdentity& identity, std::string* der,
                  std::string* error) {
  auto fail = [&](std::string reason) {
    *error = std::move(reason);
    // Entries left in OpenSSL's per-thread error queue could be mistaken for errors of a later
    // call.
    ERR_clear_error();
    return false;
  };
  OpenSslPtr<STACK_OF(X509)> leaf = ReadCertificates(identity.certificate);
  OpenSslPtr<EVP_PKEY> key = ReadPrivateKey(identity.private_key);
  // sk_X509_num gives -1 for a null stack, so this one test covers both a missing and an empty
  // list.
  if (sk_X509_num(leaf.get()) < 1) return fail("cannot read the certificate");
  if (!key) return fail("cannot read the private key");
  OpenSslPtr<STACK_OF(X509)> chain(sk_X509_new_null());
  for (const fs::path& pem : identity.chain) {
    // sk_X509_shift takes the certificate out of more and the push hands it to chain, so it keeps
    // a single owner.
    OpenSslPtr<STACK_OF(X509)> more = ReadCertificates(pem);
    while (sk_X509_num(more.get()) > 0) sk_X509_push(chain.get(), sk_X509_shift(more.get()));
  }
  OpenSslPtr<BIO> content(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  // CMS_DETACHED leaves the text out of the signature, so a verifier must supply it again.
  // CMS_BINARY signs the bytes without translating line endings. The first certificate in the file
  // is the signer.
  OpenSslPtr<CMS_ContentInfo> cms(CMS_sign(sk_X509_value(leaf.get(), 0), key.get(), chain.get(),
                                           content.get(), CMS_DETACHED | CMS_BINARY));
  if (!cms) return fail("cannot sign: the key does not match the certificate");
  OpenSslPtr<BIO> out(BIO_new(BIO_s_mem()));
  if (i2d_CMS_bio(out.get(), cms.get()) != 1) return fail("cannot encode the signature");
  char* data = nullptr;
  // data points into the memory of out, so the bytes are copied before out is freed.
  long size = BIO_get_mem_data(out.get(), &data);
  der->assign(data, static_cast<size_t>(size));
  return true;
}

}  // namespace

bool SignBundle(const fs::path& bundle, const std::string& identifier,
                const SigningIdentity& identity, std::string* error) {
  // Drop an earlier signature first so that it is not sealed into the new one.
  std::error_code ec;
  // Once the folder is gone, a failure in a later step leaves the bundle without its earlier
  // signature.
  fs::remove_all(bundle / kSignatureFolder, ec);
  auto manifest = SealBundle(bundle, identifier, error);
  if (!manifest) return false;
  // The same string is signed and written, because the signature is valid only for these exact
  // bytes.
  std::string text = manifest->Serialize();
  std::string der;
  if (!SignDetached(text, identity, &der, error)) return false;

  fs::create_directories(bundle / kSignatureFolder, ec);
  if (ec || !WriteFile(bundle / kManifestFile, text) || !WriteFile(bundle / kSignatureFile, der)) {
    *error = "cannot write the signature into " + bundle.string();
    return false;
  }
  return true;
}

bool StapleTicket(const fs::path& bundle, const SigningIdentity& notary, std::string* error) {
  std::string seal, der;
  if (!ReadFile(bundle / kManifestFile, &seal)) {
    *error = "the bundle is not signed";
    return false;
  }
  // Signs the seal as read from disk, not a new serialization. A ticket stops matching as soon as
  // the seal's text changes.
  if (!SignDetached(seal, notary, &der, error)) return false;
  if (!WriteFile(bundle / kTicketFile, der)) {
    *error = "cannot write the ticket into " + bundle.string();
    return false;
  }
  return true;
}

std::optional<std::string> BundleIdentifierOf(const fs::path& bundle) {
  std::string bytes;
  if (!ReadFile(bundle / "Contents/Info.plist", &bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> identifier;
  plist_t node = plist_get_node_type(root) == PLIST_DICT
                     ? plist_dict_get_item(root, "CFBundleIdentifier")
                     : nullptr;
  if (node && plist_get_node_type(node) == PLIST_STRING) {
    char* value = nullptr;
    plist_get_string_val(node, &value);
    // An empty CFBundleIdentifier is returned as an empty string, not as none, so callers must
    // tell the two apart.
    if (value) identifier = value;
    free(value);
  }
  plist_free(root);
  return identifier;
}

}  // namespace security
