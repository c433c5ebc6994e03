/*
 * Reads and writes whole files and loads PEM certificates and keys into owning pointers, reporting
 * failure as false, null or a shorter list.
 */
#include "platform/security/openssl_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <openssl/pem.h>

namespace security {

bool ReadFile(const std::filesystem::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file is not an error and yields an empty string.
  if (in.bad()) return false;
  *out = buffer.str();
  return true;
}

// `mode` applies, less the umask, only when the file is created; an existing file keeps its own.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return ::close(fd) == 0;
}

OpenSslPtr<STACK_OF(X509)> ReadCertificates(const std::filesystem::path& pem) {
  OpenSslPtr<STACK_OF(X509)> certificates(sk_X509_new_null());
  OpenSslPtr<BIO> bio(BIO_new_file(pem.c_str(), "r"));
  if (!bio) return certificates;
  // Stops at the first block that fails to parse as well as at the end. The stack takes ownership
  // of each certificate.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(certificates.get(), certificate);
  }
  return certificates;
}

OpenSslPtr<EVP_PKEY> ReadPrivateKey(const std::filesystem::path& pem) {
  OpenSslPtr<BIO> bio(BIO_new_file(pem.c_str(), "r"));
  if (!bio) return nullptr;
  return OpenSslPtr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace security
