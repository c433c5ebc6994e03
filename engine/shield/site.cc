#include "engine/shield/site.h"

#include <algorithm>
#include <array>

#include "engine/shield/bytes.h"

namespace shield {
namespace {

// Sorted once at compile time's leisure: a constant table searched by binary search,
// so there is nothing to initialise at run time and nothing to lock.
constexpr std::array<std::string_view, 64> kSuffixes = [] {
  std::array<std::string_view, 64> suffixes = {
      // Country second-level domains.
      "co.uk", "org.uk", "ac.uk", "gov.uk", "me.uk", "net.uk", "co.jp", "ne.jp", "or.jp", "ac.jp",
      "go.jp", "com.au", "net.au", "org.au", "edu.au", "gov.au", "co.nz", "net.nz", "org.nz",
      "co.kr", "or.kr", "ne.kr", "co.in", "net.in", "org.in", "com.br", "net.br", "org.br",
      "com.cn", "net.cn", "org.cn", "gov.cn", "com.tw", "org.tw", "com.hk", "org.hk", "com.sg",
      "com.my", "co.id", "co.th", "co.il", "co.za", "com.mx", "com.ar", "com.tr", "com.ua",
      "com.ru", "com.pl", "com.sa", "com.eg", "co.ve",
      // Hosting platforms that give each customer a subdomain of their own.
      "github.io", "gitlab.io", "netlify.app", "herokuapp.com", "appspot.com", "blogspot.com",
      "pages.dev", "vercel.app", "firebaseapp.com", "azurewebsites.net", "workers.dev",
      "cloudfront.net", "myshopify.com"};
  std::sort(suffixes.begin(), suffixes.end());
  return suffixes;
}();

}  // namespace

bool IsRegistrableSuffix(std::string_view last_two_labels) {
  return std::binary_search(kSuffixes.begin(), kSuffixes.end(), last_two_labels);
}

std::string_view Site(std::string_view host) {
  if (host.empty() || IsAsciiDigit(static_cast<unsigned char>(host.back())) ||
      host.find(':') != std::string_view::npos) {
    return host;
  }
  size_t last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0) return host;
  size_t second_dot = host.rfind('.', last_dot - 1);
  if (second_dot == std::string_view::npos) return host;
  std::string_view two_labels = host.substr(second_dot + 1);
  if (!IsRegistrableSuffix(two_labels)) return two_labels;
  if (second_dot == 0) return host;
  size_t third_dot = host.rfind('.', second_dot - 1);
  if (third_dot == std::string_view::npos) return host;
  return host.substr(third_dot + 1);
}

}  // namespace shield
