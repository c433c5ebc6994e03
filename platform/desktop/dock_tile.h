// The app's tile on the desktop's dock: the icon the desktop shows for the app.
//
// The desktop takes an app's icon from the icon theme, under the name that the app's
// desktop file ("<app identifier>.desktop" in the XDG applications folders) gives in
// its Icon key. The tile draws its content view into that icon in the user's own part
// of the fallback theme ($XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/<icon>.png),
// which comes before the system's folders, once for every size the desktop may ask
// for. Without a content view it removes its files, so the desktop shows the app's
// own icon again.
//
// The tile only replaces or removes PNG files that it wrote itself (they carry its
// mark): an icon of the same name that the app or the user put in that folder is left
// alone, and that size is skipped.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/image.h"

namespace desktop {

// How an image view fits its image into its bounds.
enum class ImageScaling {
  proportionallyUpOrDown = 3,  // as large as fits, aspect kept, centred
};

// A view that shows one image.
struct ImageView {
  static ImageView withImage(Image image) { return ImageView{std::move(image)}; }

  Image image;
  ImageScaling imageScaling = ImageScaling::proportionallyUpOrDown;
};

class DockTile {
 public:
  // The tile of the app `identifier`, drawing where the app's desktop file points
  // the desktop. A tile whose app has no desktop file, or whose Icon is not a plain
  // icon name, draws nothing.
  static std::shared_ptr<DockTile> forApp(std::string_view identifier);
  // A tile drawing the icon `iconName` (none: nowhere) into the theme folder `theme`.
  DockTile(std::optional<std::string> iconName, std::filesystem::path theme);

  // The icon name of the app's desktop file; none when there is no desktop file or
  // its Icon key is missing, a path or names no plain file.
  static std::optional<std::string> desktopIconName(std::string_view identifier);
  // The user's part of the fallback icon theme.
  static std::filesystem::path userTheme();
  // The square sizes, in pixels, that the tile draws.
  static const std::vector<int>& sizes();
  // The mark in the files the tile writes.
  static constexpr std::string_view kMark = "NuvDockTile";

  const std::optional<ImageView>& contentView() const { return contentView_; }
  void setContentView(std::optional<ImageView> view) { contentView_ = std::move(view); }
  // Brings the icon files in line with the content view.
  void display();
  // How many times display() ran; for tests.
  int displayCount() const { return displayCount_; }

  const std::optional<std::string>& iconName() const { return iconName_; }
  // The file of one size; none without icon name.
  std::optional<std::filesystem::path> iconFile(int size) const;

 private:
  // Whether `file` may be replaced or removed: missing, or written by a tile.
  static bool ours(const std::filesystem::path& file);
  Image render(const ImageView& view, int size) const;

  std::optional<std::string> iconName_;
  std::filesystem::path theme_;
  std::optional<ImageView> contentView_;
  int displayCount_ = 0;
};

}  // namespace desktop
