/*
 * Maps a scene to the window's wording and buttons without state or GTK, so the result depends on
 * the scene alone.
 */
#include "installer/window/scene_texts.h"

namespace NuvInstaller {

SceneTexts textsFor(const Installer::Scene& scene) {
  using Kind = Installer::Scene::Kind;
  switch (scene.kind) {
    // A text of "1.20" gives "Nuv 1.20 is ready"; an empty one gives the title without a version.
    case Kind::restart:
      return {scene.text.empty() ? "The new Nuv is ready" : "Nuv " + scene.text + " is ready",
              "The Nuv that's open is the one before. Restart it and your tabs come back just as "
              "they are.",
              ButtonText{"Restart Nuv", ButtonAction::restart},
              ButtonText{"Later", ButtonAction::later}};
    // Title and detail both come from the scene. With no primary button, Return does nothing here.
    case Kind::unsupported:
      return {scene.text, scene.detail, ButtonText{"Close", ButtonAction::quit}, std::nullopt};
    case Kind::failed:
      return {"Nuv couldn't be installed", scene.text,
              ButtonText{"Try Again", ButtonAction::tryAgain},
              ButtonText{"Close", ButtonAction::quit}};
    case Kind::unopened:
      return {"Nuv is in Applications", "It didn't open: " + scene.text,
              ButtonText{"Open Nuv", ButtonAction::openInstalled},
              ButtonText{"Close", ButtonAction::quit}};
    // The only case that sets showsProgress; the others keep its default, false.
    case Kind::copying:
      return {"Moving Nuv into Applications\u2026", "It opens as soon as it's there.", std::nullopt,
              ButtonText{"Cancel", ButtonAction::cancel}, true};
    case Kind::restarting:
      return {"Restarting Nuv\u2026", "Your tabs come back with it.", std::nullopt, std::nullopt};
    case Kind::locked:
      return {
          "Applications is locked",
          "This account can't add apps there. Nuv can go in your own Applications folder instead.",
          ButtonText{"Install for Me", ButtonAction::installForMe},
          ButtonText{"Close", ButtonAction::quit}};
    // Repeats the words of copying, so the text does not change as the copy ends, but drops Cancel
    // and the bar.
    case Kind::done:
      return {"Moving Nuv into Applications\u2026", "It opens as soon as it's there.", std::nullopt,
              std::nullopt};
  }
  // Reached when the kind matches no case: empty texts and no buttons.
  return {};
}

}  // namespace NuvInstaller
