/*
 * Builds signed CRX3 packages in memory. ZipArchive turns entries into zip bytes, and BuildCrx3
 * puts a header in front of them that carries the signer's public key, a signature and the
 * extension id. Varint and Field encode that header by hand in protobuf wire format. CrxTestKey
 * derives its id from the same DER bytes that go into the header, which ties the id to the key.
 */
#include "platform/cef/testing/crx_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <stdexcept>

namespace cef::testing {
namespace {

// Base-128, low seven bits first, with the top bit set on bytes that have a successor: 300 becomes
// AC 02. The do-while makes zero yield one byte instead of none.
std::string Varint(uint64_t value) {
  std::string bytes;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    bytes += char(value ? byte | 0x80 : byte);
  } while (value);
  return bytes;
}

// Wire type 2 (length-delimited) fills the low three bits of the key, so field 1 starts with 0A
// and field 10000 with 82 F1 04.
std::string Field(uint64_t number, const std::string& bytes) {
  return Varint(number << 3 | 2) + Varint(bytes.size()) + bytes;
}

std::string LittleEndian32(uint32_t value) {
  return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// The inverse of the lettering in CrxTestKey::Id: "bd" becomes the byte 0x13. Letters must lie in
// a to p; an odd last one is dropped.
std::string IdBytes(const std::string& id) {
  std::string bytes;
  for (size_t index = 0; index + 1 < id.size(); index += 2) {
    bytes += char((id[index] - 'a') << 4 | (id[index + 1] - 'a'));
  }
  return bytes;
}

}  // namespace

struct CrxTestKey::Key {
  EVP_PKEY* pkey = nullptr;
};

CrxTestKey::CrxTestKey() : key_(new Key) {
  key_->pkey = EVP_RSA_gen(2048);
  if (!key_->pkey) throw std::runtime_error("no RSA key");
}

CrxTestKey::~CrxTestKey() { EVP_PKEY_free(key_->pkey); }

std::string CrxTestKey::PublicDer() const {
  unsigned char* der = nullptr;
  // Given a null `der`, i2d_PUBKEY allocates the buffer itself, so it is released with
  // OPENSSL_free once copied.
  int length = i2d_PUBKEY(key_->pkey, &der);
  std::string bytes(reinterpret_cast<char*>(der), size_t(length));
  OPENSSL_free(der);
  return bytes;
}

std::string CrxTestKey::Id() const {
  std::string der = PublicDer();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  std::string id;
  // Half of the 32 digest bytes are used, high nibble first: 0x1f becomes "bp", and the id has 32
  // letters.
  for (int index = 0; index < 16; ++index) {
    id += char('a' + (digest[index] >> 4));
    id += char('a' + (digest[index] & 15));
  }
  return id;
}

std::string CrxTestKey::Sign(const std::string& message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey);
  // With a null buffer this call only reports the largest signature size; the second call signs
  // and sets the real length.
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  signature.resize(length);
  return signature;
}

std::string ZipArchive(const std::vector<ZipEntry>& entries) {
  std::string bytes(size_t(8) << 20, '\0');
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  // libarchive writes straight into `bytes`, so the string must not be resized before the close,
  // and the archive has to fit in 8 MiB.
  archive_write_open_memory(writer, bytes.data(), bytes.size(), &used);
  for (const ZipEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, 0644);
    if (item.kind == ZipEntry::kFolder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (item.kind == ZipEntry::kSymlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, item.contents.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, la_int64_t(item.contents.size()));
    }
    archive_write_header(writer, entry);
    if (item.kind == ZipEntry::kFile) {
      archive_write_data(writer, item.contents.data(), item.contents.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  bytes.resize(used);
  return bytes;
}

std::string BuildCrx3(const std::string& archive, const CrxTestKey& signer, const std::string& id) {
  std::string signedData = Field(1, IdBytes(id.empty() ? signer.Id() : id));
  // The explicit length 16 keeps the trailing NUL, which is part of the signed text. The signature
  // covers the id and the archive, so both must be final here.
  std::string message = std::string("CRX3 SignedData\0", 16) +
                        LittleEndian32(uint32_t(signedData.size())) + signedData + archive;
  std::string proof = Field(1, signer.PublicDer()) + Field(2, signer.Sign(message));
  std::string header = Field(2, proof) + Field(10000, signedData);
  return "Cr24" + LittleEndian32(3) + LittleEndian32(uint32_t(header.size())) + header + archive;
}

}  // namespace cef::testing
