// Version of the browser behind the layer.
#pragma once

#include "platform/cef/cef_string.h"

// Entries of cef_version_info: the running Chromium's four version numbers.
enum {
  CHROME_VERSION_MAJOR = 4,
  CHROME_VERSION_MINOR = 5,
  CHROME_VERSION_BUILD = 6,
  CHROME_VERSION_PATCH = 7,
};

// One version number (entries above); 0 before CefInitialize has succeeded or for an
// entry the layer does not know.
int cef_version_info(int entry);
// "156.0.8078.149"; empty before CefInitialize has succeeded.
CefString CefChromiumVersion();
