/*
 * Checks that a byte string is a CRX3 package signed for an expected extension id, and hands back
 * its id, matching public key and archive. VerifyCrx3 drives it: a 12-byte prefix gives the
 * header's size, FieldReader walks the header's protocol buffer fields into proofs and signed
 * data, and SignatureHolds then tests each proof over the signed data and archive. The proofs and
 * signed data are views into the caller's bytes, which must stay alive and unchanged throughout.
 * An id is accepted only if the signed data names it and a verified key hashes to it.
 */
#include "platform/cef/chromium/extensions/crx_package.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace cef::chromium {
namespace {

constexpr std::string_view kMagic = "Cr24";
constexpr uint32_t kVersion = 3;
// The explicit 16 counts the 15 visible characters plus the closing zero byte, which is part of
// the signed message. Built from the bare literal, the view would stop before that zero and
// signatures would no longer match.
constexpr std::string_view kSignatureContext("CRX3 SignedData\0", 16);
constexpr size_t kMaxHeaderBytes = 1 << 20;

// Field numbers of the header's protocol buffer messages.
constexpr uint64_t kRsaProofField = 2;
constexpr uint64_t kEcdsaProofField = 3;
constexpr uint64_t kSignedDataField = 10000;
constexpr uint64_t kKeyField = 1;
constexpr uint64_t kSignatureField = 2;
constexpr uint64_t kCrxIdField = 1;

struct Proof {
  std::string_view key;
  std::string_view signature;
  int type;  // EVP_PKEY_RSA or EVP_PKEY_EC
};

// The caller must supply at least four bytes. Each goes through uint8_t first, since a signed char
// of 0x80 or more would spread its sign over the upper bits. Bytes 10 02 00 00 (hex) give 16 + 512
// = 528.
uint32_t LittleEndian32(std::string_view bytes) {
  return uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
         uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24;
}

// A reader of protocol buffer fields. Only length-delimited fields are kept; varints and
// fixed-size fields are skipped; anything malformed stops it with `failed` set.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

  // The next length-delimited field, or false at the end or on damage.
  bool Next(uint64_t& field, std::string_view& value) {
    // Skipped fields loop round to the next tag. False means either a clean end or damage, so
    // callers must look at failed() after their loop.
    while (!rest_.empty()) {
      uint64_t tag;
      if (!Varint(tag)) return Fail();
      field = tag >> 3;
      switch (tag & 7) {
        case 0: {
          uint64_t ignored;
          if (!Varint(ignored)) return Fail();
          break;
        }
        case 1:
          if (!Skip(8)) return Fail();
          break;
        case 5:
          if (!Skip(4)) return Fail();
          break;
        case 2: {
          uint64_t length;
          // The length is checked against what remains before the view is cut, because
          // remove_prefix past the end is undefined.
          if (!Varint(length) || length > rest_.size()) return Fail();
          value = rest_.substr(0, length);
          rest_.remove_prefix(length);
          return true;
        }
        default:
          return Fail();
      }
    }
    return false;
  }
  bool failed() const { return failed_; }

 private:
  // Each byte adds seven bits, lowest first, and a clear top bit ends the number. Bytes 82 f1 04
  // (hex) give 2 + 14464 + 65536 = 80002, a tag for field 10000 with wire type 2. Input that ends
  // early, or a tenth byte that still asks for more, returns false.
  bool Varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !rest_.empty(); shift += 7) {
      uint8_t byte = uint8_t(rest_[0]);
      rest_.remove_prefix(1);
      value |= uint64_t(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool Skip(size_t count) {
    if (count > rest_.size()) return false;
    rest_.remove_prefix(count);
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view rest_;
  bool failed_ = false;
};

// Adds a proof only when both key and signature are present and not empty; otherwise ReadHeader
// rejects the whole header. If a field repeats, the last one wins.
bool ReadProof(std::string_view message, int type, std::vector<Proof>& proofs) {
  Proof proof{{}, {}, type};
  FieldReader reader(message);
  uint64_t field;
  std::string_view value;
  while (reader.Next(field, value)) {
    if (field == kKeyField) proof.key = value;
    if (field == kSignatureField) proof.signature = value;
  }
  if (reader.failed() || proof.key.empty() || proof.signature.empty()) return false;
  proofs.push_back(proof);
  return true;
}

// The header's proofs and signed data; false when the header is damaged.
bool ReadHeader(std::string_view header, std::vector<Proof>& proofs, std::string_view& signedData) {
  FieldReader reader(header);
  uint64_t field;
  std::string_view value;
  while (reader.Next(field, value)) {
    if (field == kRsaProofField && !ReadProof(value, EVP_PKEY_RSA, proofs)) return false;
    if (field == kEcdsaProofField && !ReadProof(value, EVP_PKEY_EC, proofs)) return false;
    if (field == kSignedDataField) signedData = value;
  }
  return !reader.failed();
}

// Damage yields an empty view, as does a missing id, so the caller's 16-byte length check covers
// both.
std::string_view CrxIdBytes(std::string_view signedData) {
  FieldReader reader(signedData);
  uint64_t field;
  std::string_view value, id;
  while (reader.Next(field, value)) {
    if (field == kCrxIdField) id = value;
  }
  return reader.failed() ? std::string_view() : id;
}

// Writes each half byte as a letter from a to p, high half first: 0x3f becomes "dp", and 16 bytes
// become 32 letters.
std::string IdLetters(const unsigned char* bytes, size_t count) {
  std::string id;
  for (size_t index = 0; index < count; ++index) {
    id += char('a' + (bytes[index] >> 4));
    id += char('a' + (bytes[index] & 15));
  }
  return id;
}

// The signature of `proof` over the signature context, the signed data's length and
// bytes, and the archive.
bool SignatureHolds(const Proof& proof, std::string_view signedData, std::string_view archive) {
  // d2i_PUBKEY moves the pointer it is given, so it gets this local copy.
  const unsigned char* keyBytes = reinterpret_cast<const unsigned char*>(proof.key.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PUBKEY(nullptr, &keyBytes, long(proof.key.size())), EVP_PKEY_free);
  // The key's real type must agree with the header field that carried the proof.
  if (!key || EVP_PKEY_base_id(key.get()) != proof.type) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // The length is signed as four little-endian bytes, so 300 goes in as 2c 01 00 00. It fits 32
  // bits because the header is capped at 1 MiB.
  uint32_t length = uint32_t(signedData.size());
  unsigned char lengthBytes[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                  uint8_t(length >> 24)};
  // The updates must keep this order, as together they form one signed message. Comparing with 1
  // matters: OpenSSL may report errors as negative values, which would otherwise count as true.
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerifyUpdate(context.get(), kSignatureContext.data(),
                                kSignatureContext.size()) == 1 &&
         EVP_DigestVerifyUpdate(context.get(), lengthBytes, 4) == 1 &&
         EVP_DigestVerifyUpdate(context.get(), signedData.data(), signedData.size()) == 1 &&
         EVP_DigestVerifyUpdate(context.get(), archive.data(), archive.size()) == 1 &&
         EVP_DigestVerifyFinal(context.get(),
                               reinterpret_cast<const unsigned char*>(proof.signature.data()),
                               proof.signature.size()) == 1;
}

}  // namespace

std::string CrxIdFromPublicKey(std::string_view der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  // Only the first 16 of the digest's 32 bytes make the id.
  return IdLetters(digest, 16);
}

std::optional<CrxPackage> VerifyCrx3(std::string_view bytes, const std::string& expected_id,
                                     std::string& error) {
  // The size test comes first, so the reads at offsets 4 and 8 stay in bounds and the later
  // subtraction of 12 cannot wrap.
  if (bytes.size() < 12 || bytes.substr(0, 4) != kMagic ||
      LittleEndian32(bytes.substr(4)) != kVersion) {
    error = "The package is not a CRX3 file";
    return std::nullopt;
  }
  uint32_t headerSize = LittleEndian32(bytes.substr(8));
  std::vector<Proof> proofs;
  std::string_view signedData;
  if (headerSize > kMaxHeaderBytes || headerSize > bytes.size() - 12 ||
      !ReadHeader(bytes.substr(12, headerSize), proofs, signedData)) {
    error = "The package header is damaged";
    return std::nullopt;
  }
  std::string_view idBytes = CrxIdBytes(signedData);
  if (proofs.empty() || idBytes.size() != 16) {
    error = "The package carries no signature or no id";
    return std::nullopt;
  }
  std::string_view archive = bytes.substr(12 + headerSize);
  CrxPackage package{IdLetters(reinterpret_cast<const unsigned char*>(idBytes.data()), 16), "",
                     archive};
  // One failing proof rejects the package, even if others hold.
  for (const Proof& proof : proofs) {
    if (!SignatureHolds(proof, signedData, archive)) {
      error = "The package's signature does not hold";
      return std::nullopt;
    }
    if (CrxIdFromPublicKey(proof.key) == package.id) package.public_key = proof.key;
  }
  // The id in the signed data is only a claim until a verified key hashes to it; without this
  // test, a package signed with an unrelated key could carry any id.
  if (package.public_key.empty()) {
    error = "No key of the package names its id";
    return std::nullopt;
  }
  if (package.id != expected_id) {
    error = "The package is extension " + package.id + ", not " + expected_id;
    return std::nullopt;
  }
  return package;
}

}  // namespace cef::chromium
