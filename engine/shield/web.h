// URL helpers that the request check and element hiding share with the matcher.
#pragma once

#include <string_view>

namespace nc {

// Whether the URL starts with "https://", "http://", "wss://" or "ws://" (lower case).
bool ShieldWeb(std::string_view url);

// The URL's host: after "://" and any user information, without the port; an IPv6
// literal keeps its brackets. Empty when there is none.
std::string_view ShieldHost(std::string_view url);

}  // namespace nc
