// What the installer window says in each scene: its title, detail and buttons.
#pragma once

#include <optional>
#include <string>

#include "installer/model/installer.h"

namespace NuvInstaller {

enum class ButtonAction { restart, later, quit, tryAgain, openInstalled, cancel, installForMe };

struct ButtonText {
  std::string title;
  ButtonAction action;
  bool operator==(const ButtonText&) const = default;
};

struct SceneTexts {
  std::string title;
  std::string detail;
  std::optional<ButtonText> primary;    // the pill button (Return)
  std::optional<ButtonText> secondary;  // the quiet button (Escape)
  bool showsProgress = false;
  bool operator==(const SceneTexts&) const = default;
};

SceneTexts textsFor(const Installer::Scene& scene);

}  // namespace NuvInstaller
