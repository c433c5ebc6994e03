/*
 * Computes SHA-256 digests as lowercase hex, from a file read in chunks of 1 MiB or from bytes in
 * memory. Both functions feed a DigestContext and end with Finish, which closes the computation
 * and formats the result.
 */
#include "platform/security/sha256_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

namespace security {
namespace {

constexpr size_t kChunk = 1 << 20;

std::string Hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (unsigned i = 0; i < size; ++i) {
    // The high half comes first: byte 0x3f gives 3 and then 15, written "3f".
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  // May be called once per context, after the last update.
  std::string Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    return Hex(digest, size);
  }
  EVP_MD_CTX* ctx;
};

}  // namespace

std::optional<std::string> Sha256OfFile(const std::filesystem::path& path, bool follow_links) {
  // O_NOFOLLOW refuses a link only as the last part of the path; links among the parent folders
  // are still followed.
  int flags = O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Checking the open descriptor rather than the path makes the answer apply to the very file that
  // is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // One buffer per thread: verification hashes on several threads at once.
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  DigestContext digest;
  while (true) {
    ssize_t got = ::read(fd, buffer.get(), kChunk);
    // A signal interrupted the read before any data arrived, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    EVP_DigestUpdate(digest.ctx, buffer.get(), static_cast<size_t>(got));
  }
  ::close(fd);
  return digest.Finish();
}

std::string Sha256Hex(std::string_view bytes) {
  DigestContext digest;
  EVP_DigestUpdate(digest.ctx, bytes.data(), bytes.size());
  return digest.Finish();
}

}  // namespace security
