#include "engine/shield/site.h"

#include <libpsl.h>

#include <string>

#include "engine/shield/bytes.h"

namespace shield {
namespace {

// The public suffix list: the system's copy when it is newer than the library's own.
// Loaded once; libpsl only reads it afterwards, from any thread.
const psl_ctx_t* SuffixList() {
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

// Hosts that have no registrable domain of their own: IP literals and empty hosts.
bool IsAddress(std::string_view host) {
  return host.empty() || host.front() == '[' || host.find(':') != std::string_view::npos ||
         IsAsciiDigit(static_cast<unsigned char>(host.back()));
}

}  // namespace

bool IsRegistrableSuffix(std::string_view suffix) {
  const psl_ctx_t* list = SuffixList();
  if (!list || suffix.empty()) return false;
  return psl_is_public_suffix2(list, std::string(suffix).c_str(),
                               PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

std::string_view Site(std::string_view host) {
  const psl_ctx_t* list = SuffixList();
  if (IsAddress(host) || !list) return host;
  // libpsl reads a C string; host names are at most 253 bytes, so this stays on the stack.
  char text[256];
  if (host.size() >= sizeof text) return host;
  host.copy(text, host.size());
  text[host.size()] = '\0';
  const char* domain = psl_registrable_domain(list, text);
  if (!domain) return host;  // the host is a public suffix itself
  return host.substr(static_cast<size_t>(domain - text));
}

}  // namespace shield
