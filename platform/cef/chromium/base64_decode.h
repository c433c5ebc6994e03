// Standard base64, as the protocol carries binary data, back to bytes.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace cef::chromium {

// The bytes of standard base64 `text`; "" for text that is not base64.
inline std::string DecodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return "";
  std::string bytes(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return "";
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<size_t>(length) - std::min<size_t>(padding, 2));
  return bytes;
}

}  // namespace cef::chromium
