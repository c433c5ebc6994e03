// NuvDockTile: the plug-in that the dock loads for the app's tile. It shows the icon that
// the app's settings choose ("appearance.appIcon"): a named icon file from the app's
// resources, in its dark variant while the desktop's style is dark, or the charm icon it
// composes itself; without a choice, or with "original", the app's own icon.
//
// It redraws when the app announces an icon change (the distributed notice named by
// the app's bundle identifier followed by ".appIconChanged") and when the desktop
// switches between light and dark. It writes nothing to the settings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docktile/app_bundle.h"
#include "platform/desktop/appearance.h"
#include "platform/desktop/dock_tile_plugin.h"
#include "platform/desktop/notification_center.h"
#include "store/settings.h"

class NuvDockTile final : public desktop::DockTilePlugIn,
                          public std::enable_shared_from_this<NuvDockTile> {
 public:
  // How long after a notice the tile is redrawn.
  static constexpr double kRedrawDelay = 0.3;

  // A plug-in living in `plugInBundle`, listening to `notices` and `appearance`, which
  // must outlive it.
  NuvDockTile(std::filesystem::path plugInBundle, desktop::NotificationCenter& notices,
              desktop::Appearance& appearance);
  ~NuvDockTile() override;

  // Takes the tile (none: lets go of it), listens for changes and draws it.
  void setDockTile(std::shared_ptr<desktop::DockTile> tile) override;
  // Sets the tile's content from the current settings and style.
  void redraw();
  // Redraws kRedrawDelay seconds from now. Notices that arrive while a redraw waits
  // join it: the waiting redraw reads the settings when it runs, so it shows them all.
  void scheduleRedraw();

  // Whether an icon name from the settings can name a file of the resources.
  static bool plainIconName(std::string_view name);
  // How many observers are registered now; for tests.
  size_t observerCount() const { return noticeObservers_.size() + styleObservers_.size(); }

 private:
  const std::optional<AppBundle>& app();
  void removeObservers();
  void show(std::optional<desktop::Image> image);

  std::shared_ptr<desktop::DockTile> tile_;
  desktop::NotificationCenter& notices_;
  desktop::Appearance& appearance_;
  std::vector<desktop::NotificationCenter::Token> noticeObservers_;
  std::vector<desktop::Appearance::Token> styleObservers_;
  const std::filesystem::path plugInBundle_;
  // The app bundle, found at first use and then kept, also when there is none.
  std::optional<std::optional<AppBundle>> app_;
  std::shared_ptr<NuvStore::Settings> settings_;
  bool redrawPending_ = false;
};
