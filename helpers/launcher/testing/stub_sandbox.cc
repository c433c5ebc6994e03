// A stand-in for the framework's sandbox library, built in three variants: a good one, one
// whose initializer fails (STUB_SANDBOX_FAILS) and one without the initializer
// (STUB_SANDBOX_MISSING).
#ifndef STUB_SANDBOX_MISSING
extern "C" __attribute__((visibility("default"))) void* cef_sandbox_initialize(int, char**) {
#ifdef STUB_SANDBOX_FAILS
  return nullptr;
#else
  static int context = 1;
  return &context;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int stub_sandbox_unrelated() { return 0; }
#endif
