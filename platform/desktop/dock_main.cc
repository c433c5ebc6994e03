// nuv-dock: what plays the desktop's dock for one app. It loads the app's Dock tile
// plug-in, hands it the app's tile (the app's icon in the icon theme) and runs until
// SIGTERM or SIGINT, when it takes the tile back and ends.
//
//   nuv-dock APP_BUNDLE
//
// Exit status 0 after a signal, 1 when the app or its plug-in cannot be loaded. It
// writes "nuv-dock: ready" on standard output once the plug-in holds the tile.
#include <dlfcn.h>
#include <plist/plist.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/base/log.h"
#include "platform/desktop/dock_tile.h"
#include "platform/desktop/dock_tile_plugin.h"
#include "platform/dispatch/dispatch.h"

namespace {

using desktop::DockTilePlugIn;

// The string values at the root of a bundle's Info.plist.
std::map<std::string, std::string> infoStrings(const std::filesystem::path& bundle) {
  std::ifstream file(bundle / "Contents" / "Info.plist", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string text = bytes.str();
  std::map<std::string, std::string> strings;
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
  if (!root) return strings;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(root, iter, &key, &value);
      if (!key) break;
      if (plist_get_node_type(value) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        if (text) strings[key] = text;
        free(text);
      }
      free(key);
    }
    free(iter);
  }
  plist_free(root);
  return strings;
}

// A bundle or file name that stays inside its folder.
bool plainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

int fail(const std::string& message) {
  base::Log(base::Level::kError, "nuv-dock: %s", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: nuv-dock APP_BUNDLE");
  std::filesystem::path app = argv[1];
  auto appInfo = infoStrings(app);
  if (!appInfo.count("CFBundleIdentifier")) return fail(app.string() + " has no bundle identifier");
  std::string plugInName = appInfo["NSDockTilePlugIn"];
  if (!plainName(plugInName)) return fail(app.string() + " names no Dock tile plug-in");

  std::filesystem::path plugInBundle = app / "Contents" / "PlugIns" / plugInName;
  auto plugInInfo = infoStrings(plugInBundle);
  std::string program = plugInInfo["CFBundleExecutable"];
  std::string principalClass = plugInInfo["NSPrincipalClass"];
  if (!plainName(program) || principalClass.empty())
    return fail(plugInBundle.string() + " is not a plug-in bundle");

  std::filesystem::path library = plugInBundle / "Contents" / "MacOS" / program;
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(std::string("cannot load the plug-in: ") + dlerror());
  auto init = reinterpret_cast<desktop::DockTilePlugInInit>(
      dlsym(handle, (principalClass + "_init").c_str()));
  if (!init) return fail("the plug-in has no class " + principalClass);

  std::shared_ptr<DockTilePlugIn> plugIn;
  init(&plugIn);
  if (!plugIn) return fail("the plug-in made no " + principalClass);

  auto stop = [&plugIn] {
    plugIn->setDockTile(nullptr);
    dispatch::MainQueue::Quit();
  };
  dispatch::SignalWatch term, interrupt;
  term.Start(SIGTERM, stop);
  interrupt.Start(SIGINT, stop);

  dispatch::MainQueue::Post([&] {
    plugIn->setDockTile(desktop::DockTile::forApp(appInfo["CFBundleIdentifier"]));
    std::printf("nuv-dock: ready\n");
    std::fflush(stdout);
  });
  dispatch::MainQueue::Run();
  // The plug-in's code stays loaded until the process ends: work it queued may still
  // hold pieces of it.
  plugIn.reset();
  return 0;
}
