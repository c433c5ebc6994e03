// The URL schemes a page may navigate to: any frame may browse the browsable schemes
// (anything else goes to the owner as an external link), and a main frame only the
// main-frame schemes.
#pragma once

#include <string>

namespace nc {

// The lowercased text before the first ":"; empty when the URL has no ":".
std::string SchemeOf(const std::string& url);
// The same, but the whole lowercased URL when it has no ":" (what a main frame checks).
std::string LeadingSchemeOf(const std::string& url);

bool IsBrowsableScheme(const std::string& scheme);
bool IsMainFrameScheme(const std::string& scheme);

}  // namespace nc
