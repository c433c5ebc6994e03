// The installer's model: what the window shows (the scene and the progress) and every
// action of the installer: starting an install, taking its outcome, opening the
// installed app, restarting a running old copy, canceling, and quitting with the disk
// image ejected. Lives on the main thread; only the install runs on a worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/engine/install.h"
#include "installer/workspace/running_application.h"

namespace NuvInstaller {

class Installer : public std::enable_shared_from_this<Installer> {
 public:
  struct Scene {
    enum class Kind { restart, unsupported, failed, unopened, copying, restarting, locked, done };
    Kind kind = Kind::copying;
    // restart: the version; unsupported: title and detail; failed, unopened: the message.
    std::string text;
    std::string detail;
    bool operator==(const Scene&) const = default;

    static Scene restart(std::string version) { return {Kind::restart, std::move(version), ""}; }
    static Scene unsupported(std::string title, std::string detail) {
      return {Kind::unsupported, std::move(title), std::move(detail)};
    }
    static Scene failed(std::string message) { return {Kind::failed, std::move(message), ""}; }
    static Scene unopened(std::string message) { return {Kind::unopened, std::move(message), ""}; }
    static Scene of(Kind kind) { return {kind, "", ""}; }
  };

  struct Options {
    // The installer's own bundle, whose resources carry the payload.
    std::filesystem::path bundle;
    // Asks the application to quit.
    std::function<void()> terminate;
  };

  // `finderWindowFrame` is read here, before the installer shows any window.
  static std::shared_ptr<Installer> make(Options options);

  const Scene& scene() const { return scene_; }
  double progress() const { return progress_; }
  // The scene and progress are published: every change calls these (main thread).
  void onSceneChange(std::function<void(const Scene&)> observer) {
    sceneObservers_.push_back(std::move(observer));
  }
  void onProgressChange(std::function<void(double)> observer) {
    progressObservers_.push_back(std::move(observer));
  }

  // An install runs and its result has not been taken yet.
  bool installing() const { return install_ != nullptr; }

  void install(bool intoHome);
  void restart();
  void later();
  void openInstalled();
  void cancel();

  // "Payload/nuv.app" in the bundle's resources; none without a resources folder.
  std::optional<std::filesystem::path> payloadURL() const;
  const std::filesystem::path& applications() const { return applications_; }
  const std::optional<std::string>& finderWindow() const { return finderWindow_; }

 private:
  explicit Installer(Options options);

  struct Result {
    std::optional<Install::Outcome> outcome;
    std::optional<InstallFailure> failure;
    std::string message;  // the error's description
  };

  static void worker(std::weak_ptr<Installer> self, std::shared_ptr<Install> install,
                     std::filesystem::path payload, std::filesystem::path destination);
  void report(double value);
  void finish(const Result& result);
  void launch(const std::filesystem::path& app, const std::optional<std::string>& arrival);
  void waitForQuit(const RunningApplication& running, const std::filesystem::path& app,
                   double began);
  void ejectImage();
  void quit();
  void setScene(Scene scene);
  void setProgress(double progress);

  Options options_;
  Scene scene_;
  double progress_ = 0;
  std::shared_ptr<Install> install_;
  std::optional<std::filesystem::path> installed_;
  std::filesystem::path applications_;
  std::optional<std::string> finderWindow_;
  std::vector<std::function<void(const Scene&)>> sceneObservers_;
  std::vector<std::function<void(double)>> progressObservers_;
};

}  // namespace NuvInstaller
