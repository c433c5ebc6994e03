// Chromium's network error names ("net::ERR_CONNECTION_REFUSED") and their codes.
#pragma once

#include <string>

namespace cef::chromium {

// The code of a "net::ERR_..." name (with or without the "net::" prefix); ERR_FAILED
// (-2) for a name it does not know.
int NetErrorCode(const std::string& error_text);

}  // namespace cef::chromium
