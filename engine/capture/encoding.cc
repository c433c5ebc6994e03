/*
 * Converts between raw bytes and base64 text with OpenSSL's block functions, and makes and checks
 * UUID strings. Both conversions size their buffer first, then cut it to the length that counts.
 */
#include "engine/capture/encoding.h"

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include "store/uuid.h"

namespace nc {

std::string Base64(std::string_view bytes) {
  // One byte more than the text, for the NUL that EVP_EncodeBlock appends: 5 bytes give 8
  // characters in a 9-byte buffer, cut back to 8 below.
  std::string text(Base64Length(bytes.size()) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(written);
  return text;
}

bool FromBase64(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  bytes.assign(text.size() / 4 * 3 + 1, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return false;
  // EVP_DecodeBlock keeps the bytes that the padding stands for.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // "TQ==" decodes to 3 bytes, and its padding of 2 leaves 1.
  bytes.resize(written - padding);
  return true;
}

std::string NewUuid() { return NuvStore::randomUUID(); }

bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  // uuid_parse needs a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  uuid_t parsed;
  return uuid_parse(copy.c_str(), parsed) == 0;
}

}  // namespace nc
