// Host grants: whether an extension's granted host patterns cover a web URL. Only http
// and https URLs can be covered; "file" and every other scheme never are.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// `grants` is the array of granted patterns ("<all_urls>", "*://*.example.org/*", ...).
bool ExtensionAllowed(const Json& grants, const std::string& url);

}  // namespace nc
