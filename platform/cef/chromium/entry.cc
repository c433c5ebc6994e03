// The one symbol the framework library exports: it hands the program the backend.
#include "platform/cef/chromium/chromium_backend.h"

extern "C" __attribute__((visibility("default"))) cef::Backend* NuvCefBackend(int version) {
  if (version != cef::kBackendVersion) return nullptr;
  static cef::chromium::ChromiumBackend backend;
  return &backend;
}
