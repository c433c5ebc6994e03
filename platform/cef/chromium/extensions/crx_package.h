// CRX3 packages: a signed header in front of a zip archive. The header holds one or more
// public keys, each with a signature over the signed data (which names the package's id)
// and the whole archive; the id is the first 16 bytes of the SHA-256 of one of those
// keys, written with the letters "a" to "p".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cef::chromium {

struct CrxPackage {
  std::string id;
  std::string public_key;    // DER SubjectPublicKeyInfo of the key that names the id
  std::string_view archive;  // the zip archive, inside the verified bytes
};

// Verifies the bytes of a CRX3 package that must be extension `expected_id`: every
// signature must hold and the id must come from a signing key. Nothing, and `error`
// set, otherwise.
std::optional<CrxPackage> VerifyCrx3(std::string_view bytes, const std::string& expected_id,
                                     std::string& error);

// The extension id that a DER public key names.
std::string CrxIdFromPublicKey(std::string_view der);

}  // namespace cef::chromium
