// The registrable domain of a host, simplified: the last two labels, or the last three
// when the last two are a known public suffix (a country's second level or a hosting
// platform that gives every customer a subdomain).
#pragma once

#include <string_view>

namespace shield {

// The registrable domain of the host, as a view into it.
std::string_view Site(std::string_view host);

// Whether the two labels are one of the table's public suffixes.
bool IsRegistrableSuffix(std::string_view last_two_labels);

}  // namespace shield
