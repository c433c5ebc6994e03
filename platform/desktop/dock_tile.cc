#include "platform/desktop/dock_tile.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "platform/base/log.h"
#include "platform/desktop/png_file.h"

namespace desktop {
namespace {

// An XDG base folder from its variable, or the default; relative values do not count.
std::filesystem::path xdgFolder(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return fallback;
}

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  return value ? value : "/";
}

std::filesystem::path userDataFolder() {
  return xdgFolder("XDG_DATA_HOME", home() / ".local/share");
}

// The folders the desktop reads desktop files from, most important first.
std::vector<std::filesystem::path> applicationFolders() {
  std::vector<std::filesystem::path> folders{userDataFolder() / "applications"};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && dirs[0] ? dirs : "/usr/local/share/:/usr/share/";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/')
      folders.push_back(std::filesystem::path(folder) / "applications");
    start = end + 1;
  }
  return folders;
}

// A name the tile can use as a file name: not empty, no folder and no way out of one.
bool plainIconName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name != ".";
}

}  // namespace

std::shared_ptr<DockTile> DockTile::forApp(std::string_view identifier) {
  return std::make_shared<DockTile>(desktopIconName(identifier), userTheme());
}

DockTile::DockTile(std::optional<std::string> iconName, std::filesystem::path theme)
    : iconName_(std::move(iconName)), theme_(std::move(theme)) {}

std::optional<std::string> DockTile::desktopIconName(std::string_view identifier) {
  if (!plainIconName(identifier)) return std::nullopt;
  for (const auto& folder : applicationFolders()) {
    std::filesystem::path file = folder / (std::string(identifier) + ".desktop");
    GKeyFile* keys = g_key_file_new();
    std::optional<std::string> icon;
    bool loaded = g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr);
    if (loaded) {
      if (gchar* value = g_key_file_get_string(keys, "Desktop Entry", "Icon", nullptr)) {
        icon = value;
        g_free(value);
      }
    }
    g_key_file_free(keys);
    if (!loaded) continue;
    // The first desktop file found is the one the desktop uses.
    if (icon && plainIconName(*icon)) return icon;
    base::Log(base::Level::kWarning, "dock tile: %s names no icon of the theme", file.c_str());
    return std::nullopt;
  }
  return std::nullopt;
}

std::filesystem::path DockTile::userTheme() { return userDataFolder() / "icons" / "hicolor"; }

const std::vector<int>& DockTile::sizes() {
  // The fixed sizes of the fallback theme's application icons.
  static const std::vector<int> sizes{16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
  return sizes;
}

std::optional<std::filesystem::path> DockTile::iconFile(int size) const {
  if (!iconName_) return std::nullopt;
  std::string folder = std::to_string(size) + "x" + std::to_string(size);
  return theme_ / folder / "apps" / (*iconName_ + ".png");
}

bool DockTile::ours(const std::filesystem::path& file) {
  struct stat status;
  if (lstat(file.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISREG(status.st_mode)) return false;
  return PngFile::software(file) == std::string(kMark);
}

Image DockTile::render(const ImageView& view, int size) const {
  return Image::drawn(size, size, [&](cairo_t* cr) {
    const Image& image = view.image;
    if (image.width() == 0 || image.height() == 0) return;
    // Proportionally up or down: the larger side fills the tile, centred.
    double scale = std::min(double(size) / image.width(), double(size) / image.height());
    double width = image.width() * scale, height = image.height() * scale;
    image.drawInRect(cr, (size - width) / 2, (size - height) / 2, width, height);
  });
}

void DockTile::display() {
  ++displayCount_;
  if (!iconName_) return;
  bool changed = false;
  for (int size : sizes()) {
    std::filesystem::path file = *iconFile(size);
    if (!ours(file)) {
      base::Log(base::Level::kWarning, "dock tile: %s belongs to someone else; left alone",
                file.c_str());
      continue;
    }
    std::error_code error;
    if (!contentView_) {
      changed |= std::filesystem::remove(file, error);
      continue;
    }
    std::filesystem::create_directories(file.parent_path(), error);
    std::string png = PngFile::encode(render(*contentView_, size), kMark);
    if (png.empty() || !PngFile::writeAtomically(file, png)) {
      base::Log(base::Level::kWarning, "dock tile: cannot write %s", file.c_str());
      continue;
    }
    changed = true;
  }
  // Desktops look at the theme folder's time stamp to learn that its icons changed.
  if (changed) utimensat(AT_FDCWD, theme_.c_str(), nullptr, 0);
}

}  // namespace desktop
