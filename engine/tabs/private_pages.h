// The pages a private profile cannot open: Chromium's own pages that need a profile that
// keeps data (its settings and history pages...), which end Chromium's whole browser
// process when opened off the record. The owner is refused before Chromium sees them.
#pragma once

#include <string>

namespace nc {

// The error for opening `url` in profile `profileId`; empty when it may open there (a
// persistent profile opens every page).
std::string PrivatePageRefusal(const std::string& profileId, const std::string& url);

}  // namespace nc
