// The framework's sandbox library (Libraries/libcef_sandbox.dylib in the framework
// folder). Chromium on Linux sets up its own sandbox inside each child process, so the
// helper's sandbox context only says that the library was there.
extern "C" __attribute__((visibility("default"))) void* cef_sandbox_initialize(int /*argc*/,
                                                                               char** /*argv*/) {
  static int context = 1;
  return &context;
}
