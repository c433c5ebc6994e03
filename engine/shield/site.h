// The registrable domain of a host (the public suffix plus one label), by the public
// suffix list through libpsl. IP literals and hosts that are a public suffix themselves
// are their own site.
#pragma once

#include <string_view>

namespace shield {

// The registrable domain of the host, as a view into it.
std::string_view Site(std::string_view host);

// Whether the text is a public suffix of the list.
bool IsRegistrableSuffix(std::string_view suffix);

}  // namespace shield
