// A stand-in for the framework library: its API hash is STUB_HASH (null when it is not
// defined) and its child-process entry returns 42, or is missing with
// STUB_EXECUTE_MISSING.
#include "platform/cef/cef_api_hash.h"

extern "C" __attribute__((visibility("default"))) const char* cef_api_hash(int, int) {
#ifdef STUB_HASH
  return STUB_HASH;
#else
  return nullptr;
#endif
}

#ifndef STUB_EXECUTE_MISSING
extern "C" __attribute__((visibility("default"))) int cef_execute_process(const cef_main_args_t*,
                                                                          void*, void*) {
  return 42;
}
#endif
