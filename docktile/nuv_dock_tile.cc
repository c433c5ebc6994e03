#include "docktile/nuv_dock_tile.h"

#include <strings.h>

#include "docktile/charm_draw.h"
#include "platform/dispatch/dispatch.h"

namespace {

bool isDark(const std::optional<std::string>& style) {
  return style && strcasecmp(style->c_str(), "Dark") == 0;
}

}  // namespace

NuvDockTile::NuvDockTile(std::filesystem::path plugInBundle, desktop::NotificationCenter& notices,
                         desktop::Appearance& appearance)
    : notices_(notices), appearance_(appearance), plugInBundle_(std::move(plugInBundle)) {}

NuvDockTile::~NuvDockTile() { removeObservers(); }

bool NuvDockTile::plainIconName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

const std::optional<AppBundle>& NuvDockTile::app() {
  if (!app_) app_ = AppBundle::open(AppBundle::holding(plugInBundle_));
  return *app_;
}

void NuvDockTile::removeObservers() {
  for (auto token : noticeObservers_) notices_.removeObserver(token);
  for (auto token : styleObservers_) appearance_.removeObserver(token);
  noticeObservers_.clear();
  styleObservers_.clear();
}

void NuvDockTile::setDockTile(std::shared_ptr<desktop::DockTile> tile) {
  tile_ = std::move(tile);
  removeObservers();
  if (!tile_) return;
  if (!app() || !app()->identifier) return;
  std::weak_ptr<NuvDockTile> weak = weak_from_this();
  auto schedule = [weak] {
    if (auto self = weak.lock()) self->scheduleRedraw();
  };
  noticeObservers_.push_back(
      notices_.addObserver(*app()->identifier + ".appIconChanged", schedule));
  styleObservers_.push_back(appearance_.addObserver(schedule));
  redraw();
}

void NuvDockTile::scheduleRedraw() {
  if (redrawPending_) return;
  redrawPending_ = true;
  std::weak_ptr<NuvDockTile> weak = weak_from_this();
  dispatch::MainQueue::PostAfter(kRedrawDelay, [weak] {
    if (auto self = weak.lock()) {
      self->redrawPending_ = false;
      self->redraw();
    }
  });
}

void NuvDockTile::show(std::optional<desktop::Image> image) {
  if (image) {
    auto view = desktop::ImageView::withImage(*image);
    view.imageScaling = desktop::ImageScaling::proportionallyUpOrDown;
    tile_->setContentView(view);
  } else {
    // No content view: the desktop shows the app's own icon.
    tile_->setContentView(std::nullopt);
  }
  tile_->display();
}

void NuvDockTile::redraw() {
  if (!tile_ || !app() || !app()->identifier) return;
  const AppBundle& bundle = *app();
  // The app's own settings, never a test suite's; read again from disk for each redraw.
  // The tile only reads them: what it finds, even a damaged file, stays for the app.
  if (!settings_) settings_ = NuvStore::Settings::openForReading(*bundle.identifier);
  if (settings_) settings_->synchronize();
  auto setting = [this](std::string_view key) {
    return settings_ ? settings_->string(key) : std::nullopt;
  };
  std::optional<std::string> choice = setting("appearance.appIcon");
  const bool dark = isDark(appearance_.style());

  if (!choice) return show(std::nullopt);
  std::string name = *choice;
  if (name == "charm" && bundle.resources) {
    std::string left = setting("invite.charm.left").value_or("mint");
    std::optional<std::string> right = setting("invite.charm.right");
    bool apart = settings_ ? settings_->boolean("invite.charm.apart").value_or(false) : false;
    if (auto charm = CharmDraw::image(*bundle.resources, left, right, apart)) return show(charm);
    // Without its pieces the charm icon may still exist as a plain icon file.
  }
  if (name == "original") return show(std::nullopt);
  // The choice becomes part of a file path: a name that could leave the icon folder is
  // no icon.
  if (!plainIconName(name) || !bundle.resources) return show(std::nullopt);
  // Dark applies to icon files only (also to the charm icon's fallback file).
  std::string file = name + (dark ? "-dark" : "");
  return show(desktop::Image::load(*bundle.resources / "AppIcons" / (file + ".icns")));
}
