// The suggestions an extension gives for what the user types after its omnibox keyword,
// as the owner hears them ("extension.omniboxSuggestions").
#pragma once

#include <optional>

#include "engine/base/values.h"

namespace nc {

// The event's params for a layer report of kind "omniboxSuggestions", or nothing when
// the report names no valid extension or request. Entries that are not dictionaries, or
// whose content or description is longer than 4096 characters, are left out; at most
// 64 entries are kept.
std::optional<Json> ExtensionOmniboxSuggestionsEvent(const Json& report);

}  // namespace nc
