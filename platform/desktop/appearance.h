// The desktop's light or dark style.
//
// Desktops keep the user's choice in the GSettings key "color-scheme" of the schema
// "org.gnome.desktop.interface" ("default", "prefer-light" or "prefer-dark"), stored by
// dconf and announced over the session bus when it changes. The style reads as "Dark"
// when the scheme prefers dark, and as none otherwise, also when the schema or the key
// is not installed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace desktop {

// What readers of the style rely on; tests give their own.
class Appearance {
 public:
  using Token = uint64_t;
  virtual ~Appearance() = default;
  // "Dark", or none for the light style.
  virtual std::optional<std::string> style() = 0;
  // Registers `block` for changes of the style; it runs on the main queue.
  virtual Token addObserver(std::function<void()> block) = 0;
  virtual void removeObserver(Token token) = 0;
};

class DesktopAppearance final : public Appearance {
 public:
  static DesktopAppearance& shared();

  static constexpr const char* kSchema = "org.gnome.desktop.interface";
  static constexpr const char* kKey = "color-scheme";

  std::optional<std::string> style() override;
  Token addObserver(std::function<void()> block) override;
  void removeObserver(Token token) override;

 private:
  DesktopAppearance() = default;
};

}  // namespace desktop
