/*
 * Validates signed bundles from their files on disk. Check and ReadSignedSeal both verify the
 * detached signature over the seal's text before Manifest::Parse reads that text. Check builds
 * SignatureFacts from the certificate chain, the notary ticket and the manifest, checks the bundle
 * against its seal and evaluates the requirement last. ReadSignedSeal stops once the signed
 * manifest is parsed and does not judge who signed.
 */
#include "platform/security/static_code.h"

#include <sys/stat.h>

#include <openssl/err.h>

#include "platform/security/bundle_manifest.h"
#include "platform/security/openssl_util.h"
#include "platform/security/sha256_file.h"

namespace security {
namespace {

namespace fs = std::filesystem;

std::string Utf8(ASN1_STRING* value) {
  unsigned char* text = nullptr;
  int size = ASN1_STRING_to_UTF8(&text, value);
  if (size < 0) return "";
  // OpenSSL allocates the text, so it is copied and then released with OPENSSL_free. Using the
  // length keeps embedded zero bytes, so such a value does not compare equal to its shorter
  // prefix.
  std::string out(reinterpret_cast<char*>(text), static_cast<size_t>(size));
  OPENSSL_free(text);
  return out;
}

CertificateFacts FactsOf(X509* certificate) {
  CertificateFacts facts;
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    char oid[128];
    ASN1_OBJECT* object = X509_EXTENSION_get_object(X509_get_ext(certificate, i));
    if (OBJ_obj2txt(oid, sizeof(oid), object, /*no_name=*/1) > 0) facts.extensions.insert(oid);
  }
  X509_NAME* subject = X509_get_subject_name(certificate);
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    // Attribute types unknown to OpenSSL all map to NID_undef and would otherwise share one
    // meaningless key, so they are left out.
    const char* name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (name) facts.subject.emplace(name, Utf8(X509_NAME_ENTRY_get_data(entry)));
  }
  return facts;
}

// A parsed signature with the certificate that made it.
struct ParsedSignature {
  // signer stays valid when the struct is moved, because moving the owning pointer does not
  // relocate the stack or its certificates.
  OpenSslPtr<CMS_ContentInfo> cms;
  OpenSslPtr<STACK_OF(X509)> certificates;
  X509* signer = nullptr;  // owned by `certificates`
};

// Returns none when the DER does not parse, but a value with a null signer when the signer cannot
// be determined. Callers must test both before using signer.
std::optional<ParsedSignature> ParseSignature(const std::string& der) {
  ParsedSignature parsed;
  OpenSslPtr<BIO> bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  parsed.cms.reset(d2i_CMS_bio(bio.get(), nullptr));
  if (!parsed.cms) return std::nullopt;
  // The get1 call returns a stack that is ours to free, while the signer infos from the get0 call
  // below belong to cms.
  parsed.certificates.reset(CMS_get1_certs(parsed.cms.get()));
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(parsed.cms.get());
  // Exactly one signer is accepted, so there is no question whose certificate the facts describe.
  if (!parsed.certificates || !signers || sk_CMS_SignerInfo_num(signers) != 1) return parsed;
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(signers, 0);
  for (int i = 0; i < sk_X509_num(parsed.certificates.get()); ++i) {
    X509* certificate = sk_X509_value(parsed.certificates.get(), i);
    // Zero means that the certificate matches the signer's identifier.
    if (CMS_SignerInfo_cert_cmp(info, certificate) == 0) parsed.signer = certificate;
  }
  return parsed;
}

// The facts of the signer's chain up to a trust anchor; none when it does not chain to
// one. Uses the certificates that the signature carries as intermediates.
std::optional<std::vector<CertificateFacts>> ChainToAnchors(const ParsedSignature& signature,
                                                            const TrustSettings& trust) {
  // The store starts empty and no default locations are loaded, so only certificates from
  // trust.anchors can end a chain.
  OpenSslPtr<X509_STORE> store(X509_STORE_new());
  OpenSslPtr<STACK_OF(X509)> anchors = ReadCertificates(trust.anchors);
  for (int i = 0; i < sk_X509_num(anchors.get()); ++i) {
    X509_STORE_add_cert(store.get(), sk_X509_value(anchors.get(), i));
  }
  OpenSslPtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  std::optional<std::vector<CertificateFacts>> chain;
  // Without readable anchors verification is not attempted and the result is none. Certificates
  // carried by the signature only help to build the path; they do not become anchors.
  if (sk_X509_num(anchors.get()) > 0 &&
      X509_STORE_CTX_init(context.get(), store.get(), signature.signer,
                          signature.certificates.get()) == 1 &&
      X509_verify_cert(context.get()) == 1) {
    chain.emplace();
    // The verified chain belongs to context, so its facts are copied out before returning. It runs
    // from the signer to the anchor, the order that requirement slots count in.
    STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 0; i < sk_X509_num(verified); ++i)
      chain->push_back(FactsOf(sk_X509_value(verified, i)));
  }
  ERR_clear_error();
  return chain;
}

bool SignatureCovers(const ParsedSignature& signature, const std::string& content) {
  OpenSslPtr<BIO> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // The signer's certificate is deliberately not verified here: this answers only whether the
  // signature fits the content, and ChainToAnchors answers the question of trust.
  bool covers = CMS_verify(signature.cms.get(), nullptr, nullptr, bio.get(), nullptr,
                           CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
  ERR_clear_error();
  return covers;
}

// The ticket is valid when the notary, chained to an anchor, signed exactly this seal.
bool Notarized(const std::filesystem::path& bundle, const std::string& seal,
               const TrustSettings& trust) {
  std::string der;
  // A missing ticket is not an error; the bundle just counts as not notarized.
  if (!ReadFile(bundle / kTicketFile, &der)) return false;
  auto ticket = ParseSignature(der);
  ERR_clear_error();
  if (!ticket || !ticket->signer || !SignatureCovers(*ticket, seal)) return false;
  auto chain = ChainToAnchors(*ticket, trust);
  // The first entry is the ticket signer's own certificate. Without the marker test, any
  // certificate that chains to an anchor could issue tickets.
  return chain && !chain->empty() && chain->front().extensions.count(kNotaryMarker);
}

Validity Fail(Validity validity, std::string* detail, std::string reason) {
  if (detail) *detail = std::move(reason);
  ERR_clear_error();
  return validity;
}

}  // namespace

const char* ValidityName(Validity validity) {
  switch (validity) {
    case Validity::kValid:
      return "valid";
    case Validity::kUnsigned:
      return "unsigned";
    case Validity::kBadSignature:
      return "bad signature";
    case Validity::kUntrusted:
      return "untrusted";
    case Validity::kSealBroken:
      return "seal broken";
    case Validity::kRequirementFailed:
      return "requirement not met";
  }
  // Reached only for a value outside the enumeration.
  return "unknown";
}

std::optional<StaticCode> StaticCode::Open(const fs::path& bundle) {
  struct stat st;
  // Tests only that something exists at the path, without following a link. Whether it is a
  // properly signed bundle is left to the methods.
  if (::lstat(bundle.c_str(), &st) != 0) return std::nullopt;
  return StaticCode(bundle);
}

// Reports the organizational unit named in the signer's certificate without verifying the
// signature or its chain. Callers that need a verified team have to rely on Check with a
// subject.OU clause.
std::optional<std::string> StaticCode::TeamIdentifier() const {
  std::string der;
  if (!ReadFile(path_ / kSignatureFile, &der)) return std::nullopt;
  auto signature = ParseSignature(der);
  ERR_clear_error();
  if (!signature || !signature->signer) return std::nullopt;
  X509_NAME* subject = X509_get_subject_name(signature->signer);
  // Starting from -1 includes the first entry in the search; of several units, the first counts.
  int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0) return std::nullopt;
  std::string team = Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (team.empty()) return std::nullopt;
  return team;
}

Validity StaticCode::Check(const Requirement& requirement, const TrustSettings& trust,
                           std::string* detail) const {
  std::string manifest_text, der;
  if (!ReadFile(path_ / kManifestFile, &manifest_text) || !ReadFile(path_ / kSignatureFile, &der)) {
    return Fail(Validity::kUnsigned, detail, "no signature");
  }
  auto signature = ParseSignature(der);
  if (!signature) return Fail(Validity::kBadSignature, detail, "unreadable signature");
  if (!signature->signer) return Fail(Validity::kUnsigned, detail, "no signing certificate");

  // The signature must cover exactly the seal on disk.
  if (!SignatureCovers(*signature, manifest_text)) {
    return Fail(Validity::kBadSignature, detail, "signature does not match the seal");
  }

  SignatureFacts facts;
  if (auto chain = ChainToAnchors(*signature, trust)) {
    facts.anchored = true;
    facts.chain = std::move(*chain);
  } else {
    // A missing chain does not end the check, since a requirement without an anchor clause can
    // still be met. Only the signer is then known, so a clause on certificate 1 fails.
    facts.chain.push_back(FactsOf(signature->signer));
  }
  facts.notarized = Notarized(path_, manifest_text, trust);

  std::string unreadable;
  auto manifest = Manifest::Parse(manifest_text, &unreadable);
  if (!manifest) return Fail(Validity::kBadSignature, detail, "unreadable seal: " + unreadable);
  // CheckBundleSeal returns an empty string when the bundle matches, otherwise what is wrong.
  std::string broken = CheckBundleSeal(path_, *manifest);
  if (!broken.empty()) return Fail(Validity::kSealBroken, detail, broken);

  // The identifier comes from the manifest, which the signature covers, not from Info.plist.
  facts.identifier = manifest->identifier;
  if (!requirement.IsSatisfiedBy(facts)) {
    // When the requirement fails, a missing anchor takes precedence in the report, even if another
    // clause such as the identifier failed too.
    if (!facts.anchored)
      return Fail(Validity::kUntrusted, detail, "not signed by a trusted authority");
    return Fail(Validity::kRequirementFailed, detail, "requirement not met");
  }
  return Validity::kValid;
}

// Leaves the bundle's files uncompared, so a caller must match the items it relies on against the
// returned manifest, as CheckRunningCode does.
std::optional<SignedSeal> StaticCode::ReadSignedSeal(std::string* detail) const {
  auto fail = [&](const char* reason) -> std::optional<SignedSeal> {
    if (detail) *detail = reason;
    ERR_clear_error();
    return std::nullopt;
  };
  std::string manifestText, der;
  if (!ReadFile(path_ / kManifestFile, &manifestText) || !ReadFile(path_ / kSignatureFile, &der)) {
    return fail("no signature");
  }
  auto signature = ParseSignature(der);
  if (!signature || !signature->signer) return fail("unreadable signature");
  if (!SignatureCovers(*signature, manifestText)) return fail("signature does not match the seal");
  auto manifest = Manifest::Parse(manifestText);
  if (!manifest) return fail("unreadable seal");
  // The digest is taken over the text as read from disk, the same bytes that the signature covers,
  // so it identifies this exact seal.
  return SignedSeal{std::move(*manifest), Sha256Hex(manifestText)};
}

}  // namespace security
