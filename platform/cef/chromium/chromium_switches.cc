#include "platform/cef/chromium/chromium_switches.h"

#include <unistd.h>

namespace cef::chromium {
namespace {

// Omnibox pages that headless Chromium makes for itself and that nobody uses.
constexpr const char* kUnusedFeatures =
    "WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup";
// Switches the layer owns: the engine's values would break the pipe or the profile.
// "nuv-session-bus" is the layer's own: it becomes Chromium's session bus address.
const char* const kLayerSwitches[] = {
    "headless",      "remote-debugging-pipe",     "remote-debugging-port",
    "user-data-dir", "remote-debugging-io-pipes", "nuv-session-bus"};

}  // namespace

std::vector<std::string> ChromiumSwitches(const CefSettings& settings,
                                          const CefCommandLine& command_line,
                                          const std::string& user_data_dir) {
  std::vector<std::string> args = {
      "--headless=new", "--remote-debugging-pipe", "--user-data-dir=" + user_data_dir,
      "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-gpu",
      // Lets the Extensions domain load and drive extensions over
      // the pipe. Chromium 156 already answers Extensions.loadUnpacked
      // without it; the switch keeps that from depending on a default.
      "--enable-unsafe-extension-debugging"};
  // Chromium's sandbox needs a non-root user.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  // Chromium starts its network and audio services from the program's helper, which
  // checks the framework, asks the layer how the child runs (child_launch.h) and then runs
  // Chromium's own child code. Renderers, the GPU process and storage are forked from
  // Chromium's zygote and do not pass through it.
  std::string helper = settings.browser_subprocess_path.ToString();
  if (!helper.empty() && access(helper.c_str(), X_OK) == 0) {
    args.push_back("--browser-subprocess-path=" + helper);
  }
  if (!settings.locale.empty()) args.push_back("--lang=" + settings.locale.ToString());
  if (!settings.accept_language_list.empty()) {
    args.push_back("--accept-lang=" + settings.accept_language_list.ToString());
  }
  bool has_disable_features = false;
  for (const auto& [name, value] : command_line.ordered_switches()) {
    bool owned = false;
    for (const char* layer_switch : kLayerSwitches) owned |= name == layer_switch;
    if (owned) continue;
    if (name == "disable-features") {
      has_disable_features = true;
      args.push_back("--disable-features=" + (value.empty() ? std::string() : value + ",") +
                     kUnusedFeatures);
    } else {
      args.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
    }
  }
  if (!has_disable_features) args.push_back(std::string("--disable-features=") + kUnusedFeatures);
  // A test run (no Safe Storage) has no cameras or microphones to ask for: Chromium's fake
  // capture devices stand in, so that a granted getUserMedia gets real tracks.
  if (command_line.HasSwitch("use-mock-keychain")) {
    args.push_back("--use-fake-device-for-media-stream");
  }
  // Headless Chromium shows no screen-share picker. A page's getDisplayMedia asking for
  // "the current tab" is accepted at once instead; the program's own page script holds
  // every getDisplayMedia call until the owner grants it, and then asks only for that.
  args.push_back("--auto-accept-this-tab-capture");
  // No first tab: every page is one the program asked for. A first tab would start a
  // renderer only to be closed, while the program's own first tab waits for the CPU.
  args.push_back("--no-startup-window");
  return args;
}

}  // namespace cef::chromium
