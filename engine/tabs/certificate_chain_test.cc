/*
 * Checks the chain walk against made-up byte strings, covering the limit, the size bound, a break
 * in the middle and a null certificate, then the exact base64 text.
 */
#include "engine/tabs/certificate_chain.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

// A chain of `count` certificates of `size` bytes each (the walk reads bytes, not X.509).
CefRefPtr<CefX509Certificate> ChainOf(size_t count, size_t size, size_t brokenAt = SIZE_MAX) {
  std::vector<std::string> ders;
  // The default brokenAt is SIZE_MAX, an index the loop does not reach, so the chain has no empty
  // element unless a case asks for one.
  for (size_t i = 0; i < count; ++i) ders.push_back(i == brokenAt ? "" : std::string(size, 'x'));
  return CefX509Certificate::Create(ders);
}

TEST(CertificateChain, ReadsInOrderUpToTheLimitAndStopsAtABrokenElement) {
  struct Case {
    const char* name;
    CefRefPtr<CefX509Certificate> certificate;
    size_t limit;
    size_t read;
    bool broken;
    size_t length;
  };
  // In "empty issuer", element 0 is read and element 1 stops the walk, so read is 1 while length
  // stays 3.
  const Case cases[] = {
      {"sixteen", ChainOf(16, 10), 17, 16, false, 16},
      {"seventeen shows its length", ChainOf(17, 10), 17, 17, false, 17},
      {"twenty cut at sixteen", ChainOf(20, 10), 16, 16, false, 20},
      {"largest element", ChainOf(2, kMaxCertificateBytes), 16, 2, false, 2},
      {"element too large", ChainOf(2, kMaxCertificateBytes + 1), 16, 0, true, 2},
      {"empty issuer", ChainOf(3, 10, 1), 16, 1, true, 3},
      {"no certificate", nullptr, 16, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateChain chain = ReadCertificateChain(c.certificate, c.limit);
    EXPECT_EQ(chain.base64.size(), c.read);
    EXPECT_EQ(chain.broken, c.broken);
    EXPECT_EQ(chain.length, c.length);
  }
}

TEST(CertificateChain, GivesStandardBase64) {
  CefRefPtr<CefX509Certificate> certificate = CefX509Certificate::Create({"ab", "abc", "abcd"});
  CertificateChain chain = ReadCertificateChain(certificate, 16);
  // Two, three and four bytes cover the three padding cases: one "=", none and two.
  EXPECT_EQ(chain.base64, std::vector<std::string>({"YWI=", "YWJj", "YWJjZA=="}));
}

}  // namespace
}  // namespace nc
