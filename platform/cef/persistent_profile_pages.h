// Chromium's own pages that need a persistent profile.
//
// Chromium shows its settings, history, password and app pages only in a profile that
// keeps data; in an off-the-record browser context made over the DevTools protocol,
// their page handlers reach for services that such a context lacks, and the whole
// browser process ends (a segmentation fault or a failed check) a moment after the page
// commits (measured with Chromium 156: chrome://settings, chrome://history,
// chrome://extensions and ten more, their sub-pages too, also under view-source:).
// Navigations to them in an off-the-record context must therefore be refused before
// Chromium sees them.
//
// Shared by the engine (which refuses the owner's request with a clear error) and the
// backend (which refuses any other navigation to them in such a context).
#pragma once

#include <string>

namespace cef {

// The host of a chrome:// URL, read the way Chromium reads it: surrounding spaces and
// controls trimmed, tabs and line breaks dropped, any "view-source:" prefixes removed,
// the scheme and host case-insensitive, backslashes taken as slashes, percent escapes
// decoded, a trailing dot dropped. Empty when the URL is not a chrome:// URL.
std::string ChromePageHost(const std::string& url);

// True when `url` is one of Chromium's pages that must not open in an off-the-record
// context.
bool NeedsPersistentProfile(const std::string& url);

}  // namespace cef
