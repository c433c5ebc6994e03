// Feeds per-tab owner requests whose numbers are anything a double can hold (huge,
// negative, fractional, infinite, NaN) to the dispatcher's entry, nc::Request, for a tab
// on the layer's test double. Each line of the input is one request: its bytes pick the
// method, the parameter keys and their numbers, so every owner number that becomes an
// integer is reached with values that random JSON seldom spells. The build's undefined-
// behaviour checks halt on the first report, so a number converted without its clamp
// ends the run.
//
// The tab, its browser and every engine table start afresh for each input; replies go
// nowhere (there is no owner connection) and DevTools commands reach the test double,
// which never answers them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/app/fuzz_bytes.h"
#include "engine/app/request.h"
#include "engine/app/shutdown.h"
#include "engine/base/flags.h"
#include "engine/cdp/install.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/hosting/install.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/owner_state.h"
#include "engine/page/install.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry_edits.h"
#include "engine/tabs/tabs_state.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/testing/fake_cef.h"
#include "platform/dispatch/dispatch.h"

namespace {

using nc::Json;

using nc::fuzzing::Bytes;

// Methods that read numbers. "devtools.open" is left out: each call would start a real
// loopback server.
const char* const kMethods[] = {
    "page.tone",          "page.snapshot", "page.killRenderer", "scripts.input",    "input.send",
    "script.document",    "tab.resize",    "page.zoom",         "page.emulate",     "tab.place",
    "select.reply",       "history.go",    "page.imageData",    "popup.anchor",     "tab.focus",
    "scripts.appearance", "page.find",     "tab.freeze",        "ext.bridge.invoke"};

const char* const kKinds[] = {"key",     "mousePressed", "mouseMoved",    "mouseReleased",
                              "text",    "keyDown",      "leftMouseDown", "scrollWheel",
                              "magnify", "dragEnter"};

const char* const kNumberKeys[] = {
    "width",        "height",    "x",       "y",          "scale", "rendererPID",    "keyCode",
    "nativeCode",   "modifiers", "buttons", "clickCount", "token", "index",          "entry",
    "factor",       "maxPixels", "ticksX",  "deltaY",     "frame", "selectionStart", "focused",
    "magnification"};

double SomeNumber(Bytes& bytes) {
  static const double kNumbers[] = {
      0,      1,       -1,           2.7,           -2.7,     63.5,      64,
      65536,  3e9,     -3e9,         1e15,          -1e15,    1e300,     -1e300,
      9.3e18, -9.3e18, 2147483648.0, -2147483649.0, INFINITY, -INFINITY, NAN};
  uint8_t choice = bytes.Next();
  constexpr size_t kCount = sizeof kNumbers / sizeof kNumbers[0];
  if (choice < 0xF0) return kNumbers[choice % kCount];
  // A number spelled by the next eight bytes: any double, subnormals and NaNs included.
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | bytes.Next();
  double value;
  static_assert(sizeof value == sizeof bits);
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

Json SomeRequest(std::string_view line, int serial) {
  Bytes bytes(line);
  std::string method = bytes.Pick(kMethods);
  Json params = {{"tab", "t"}, {"kind", bytes.Pick(kKinds)}};
  for (int count = 1 + bytes.Next() % 5; count > 0; --count) {
    params[bytes.Pick(kNumberKeys)] = SomeNumber(bytes);
  }
  // Numbers inside the dictionaries some methods take.
  Json inner = {{"x", SomeNumber(bytes)},
                {"y", SomeNumber(bytes)},
                {"width", SomeNumber(bytes)},
                {"height", SomeNumber(bytes)},
                {"scale", SomeNumber(bytes)},
                {"context", SomeNumber(bytes)},
                {"generation", 0},
                {"profile", "p"}};
  switch (bytes.Next() % 4) {
    case 1:
      params["clip"] = inner;
      break;
    case 2:
      params["anchor"] = inner;
      break;
    case 3:
      params["document"] = inner;
      break;
    default:
      break;
  }
  if (method == "scripts.appearance") params["appearance"] = {{"scheme", "dark"}};
  return {{"v", 1}, {"id", "r" + std::to_string(serial)}, {"method", method}, {"params", params}};
}

cef::testing::FakeCef& Cef() {
  static cef::testing::FakeCef* cef = [] {
    auto* made = new cef::testing::FakeCef();
    made->Initialize(CefSettings(), CefCommandLine::CreateCommandLine(), nullptr, nullptr);
    return made;
  }();
  return *cef;
}

// A shown, ready tab "t" of profile "p" on a new browser of the test double.
void MakeTab() {
  nc::profiles["p"].context = Cef().GlobalRequestContext();
  nc::profiles["p"].ready = true;
  CefRefPtr<cef::testing::FakeBrowser> browser =
      Cef().MakeBrowser(nullptr, nullptr, "about:blank", 0);
  nc::Tab& tab = nc::AddTab("t");
  tab.key = "t";
  tab.profile = "p";
  tab.browser = browser;
  tab.attached = true;
  nc::DevToolsOf(tab).devToolsReady = true;
  nc::HostingOf(tab).everShown = true;
  nc::IndexBrowser(browser->GetIdentifier(), "t");
}

// The states each input starts from, made as the engine makes them at start-up.
void InstallStates() {
  nc::InstallOwner();
  nc::InstallTabs();
  nc::InstallHosting();
  nc::InstallDevTools();
  nc::InstallPage();
}

}  // namespace

// Undefined behaviour ends the run at once, with where it happened.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallStates();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto& browser : Cef().browsers()) browser->FinishClose();
  cef::testing::RunPendingTasks();
  nc::ClearEngineTables();
  InstallStates();
  nc::flags = nc::EngineFlags{};
  nc::flags.clientReady = true;
  MakeTab();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int serial = 0;
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    nc::Request(SomeRequest(line, ++serial));
    cef::testing::RunPendingTasks();
  }
  return 0;
}
