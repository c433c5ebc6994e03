/*
 * Drives an installation from the payload check to the installer's exit and shows each stage as a
 * scene to its observers. install copies on a detached thread; progress and result come back
 * through the main queue to report and finish. From there launch opens the app, waits for its
 * first window, ejects the image and quits, while a replaced app that is still running first needs
 * restart or later. Callbacks hold only weak references, so an Installer that is gone is skipped
 * rather than kept alive.
 */
#include "installer/model/installer.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "installer/base/main_queue.h"
#include "installer/checks/bundle_info.h"
#include "installer/checks/compatibility.h"
#include "installer/checks/running_instance.h"
#include "installer/handoff/handoff.h"
#include "installer/handoff/window_list.h"

namespace NuvInstaller {
namespace {

namespace fs = std::filesystem;

constexpr double kWindowTimeout = 6;
constexpr double kQuitTimeout = 30;

// Seconds on the steady clock; only differences mean anything, and changes to the system time do
// not affect them.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An unset or empty HOME falls back to the password database, and a failed lookup there to the
// root folder.
fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return entry.pw_dir;
  return "/";
}

}  // namespace

// Installers have to be owned by a shared_ptr, because install, launch and waitForQuit call
// weak_from_this.
std::shared_ptr<Installer> Installer::make(Options options) {
  return std::shared_ptr<Installer>(new Installer(std::move(options)));
}

Installer::Installer(Options options) : options_(std::move(options)) {
  const char* into = std::getenv("NUV_INSTALL_INTO");
  applications_ = into ? fs::path(into) : fs::path("/Applications");
  // Read once, at construction; finish passes this frame on later, whatever has happened to the
  // window since.
  finderWindow_ = finderWindowFrame();
}

// nullopt means only that the Resources folder is missing. The payload itself may still be absent,
// so install checks for it separately.
std::optional<fs::path> Installer::payloadURL() const {
  fs::path resources = options_.bundle / "Contents/Resources";
  std::error_code ec;
  if (!fs::is_directory(resources, ec)) return std::nullopt;
  return resources / "Payload" / kAppName;
}

void Installer::setScene(Scene scene) {
  // Stored before the observers run, so one that reads the scene back sees the new one.
  scene_ = std::move(scene);
  for (const auto& observer : sceneObservers_) observer(scene_);
}

void Installer::setProgress(double progress) {
  progress_ = progress;
  for (const auto& observer : progressObservers_) observer(progress_);
}

void Installer::install(bool intoHome) {
  auto payload = payloadURL();
  std::error_code ec;
  if (!payload || !fs::exists(*payload, ec)) {
    setScene(Scene::failed(describe(InstallFailure::invalidPayload)));
    return;
  }
  if (auto problem = compatibilityProblem(*payload)) {
    setScene(Scene::unsupported(problem->title, problem->detail));
    return;
  }
  fs::path destination = applications_;
  if (intoHome) {
    destination = HomeFolder() / "Applications";
    fs::create_directories(destination, ec);  // a failure shows as the install's own
  }
  setScene(Scene::of(Scene::Kind::copying));
  setProgress(0);
  install_ = Install::make();
  // The thread gets its own reference to the Install and copies of the paths, so it does not
  // depend on the Installer's lifetime; install_ is kept for cancel.
  std::thread(worker, weak_from_this(), install_, *payload, destination).detach();
}

void Installer::worker(std::weak_ptr<Installer> self, std::shared_ptr<Install> install,
                       fs::path payload, fs::path destination) {
  Result result;
  try {
    // Called during the copy; the value is posted to the main queue because the observers must not
    // be run from the worker thread.
    result.outcome = install->run(payload, destination, [self](double value) {
      MainQueue::async([self, value] {
        if (auto installer = self.lock()) installer->report(value);
      });
    });
  } catch (const InstallError& error) {
    result.failure = error.failure();
    result.message = error.what();
  } catch (const std::exception& error) {
    // Leaves `failure` unset, so finish shows the message in the failed scene.
    result.message = error.what();
  }
  MainQueue::async([self, result] {
    if (auto installer = self.lock()) installer->finish(result);
  });
}

void Installer::report(double value) { setProgress(value); }

void Installer::finish(const Result& result) {
  install_.reset();
  if (result.failure == InstallFailure::notWritable) {
    setScene(Scene::of(Scene::Kind::locked));
    return;
  }
  // A cancelled copy ends the installer without another scene.
  if (result.failure == InstallFailure::canceled) {
    quit();
    return;
  }
  if (!result.outcome) {
    setScene(Scene::failed(result.message));
    return;
  }
  const fs::path& app = result.outcome->url;
  installed_ = app;
  switch (result.outcome->kind) {
    case Install::Outcome::Kind::installed:
      // Only a fresh installation passes on the window frame; the other launches carry no
      // --arrival argument.
      launch(app, finderWindow_);
      break;
    case Install::Outcome::Kind::replaced:
      // Opening the app now would meet the old copy still running, so the user is asked to restart
      // it first.
      if (runningInstance(app)) {
        setScene(Scene::restart(shortVersion(app).value_or("")));
      } else {
        launch(app, std::nullopt);
      }
      break;
    case Install::Outcome::Kind::present:
      launch(app, std::nullopt);
      break;
  }
}

void Installer::launch(const fs::path& app, const std::optional<std::string>& arrival) {
  std::vector<std::string> arguments;
  // With a frame of "11,-1,640,400" the app is started with --arrival 11,-1,640,400.
  if (arrival) arguments = {"--arrival", *arrival};
  std::map<std::string, std::string> environment;
  if (const char* probe = std::getenv("NUV_PROBE")) environment["NUV_PROBE"] = probe;
  std::optional<RunningApplication> opened;
  std::string error;
  try {
    opened = Workspace::openApplication(app, arguments, environment);
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  // The workspace answers through the main queue.
  std::weak_ptr<Installer> self = weak_from_this();
  MainQueue::async([self, opened, error] {
    auto installer = self.lock();
    if (!installer) return;
    if (!opened) {
      installer->setScene(Scene::unopened(error));
      return;
    }
    installer->setScene(Scene::of(Scene::Kind::done));
    // The completion also runs when no window appears within 6 s, so the image is ejected and the
    // installer quits in that case too.
    waitForWindow(opened->processIdentifier, kWindowTimeout, [self] {
      if (auto installer = self.lock()) {
        installer->ejectImage();
        installer->quit();
      }
    });
  });
}

void Installer::restart() {
  if (!installed_) return;
  // Checked again, since the app may have quit while the restart scene was showing; then it is
  // simply launched.
  if (auto running = runningInstance(*installed_)) {
    setScene(Scene::of(Scene::Kind::restarting));
    running->terminate();
    waitForQuit(*running, *installed_, Now());
  } else {
    launch(*installed_, std::nullopt);
  }
}

// Checks every 0.2 s. `began` is passed along unchanged, so the 30 s count from the request to
// quit; after that the restart scene returns and the user can try again.
void Installer::waitForQuit(const RunningApplication& running, const fs::path& app, double began) {
  if (running.isTerminated()) {
    launch(app, std::nullopt);
    return;
  }
  if (Now() - began > kQuitTimeout) {
    setScene(Scene::restart(shortVersion(app).value_or("")));
    return;
  }
  std::weak_ptr<Installer> self = weak_from_this();
  MainQueue::after(0.2, [self, running, app, began] {
    if (auto installer = self.lock()) installer->waitForQuit(running, app, began);
  });
}

void Installer::later() {
  setScene(Scene::of(Scene::Kind::done));
  // Must come before quit: the eject script is started from this process and then waits for it to
  // exit.
  ejectImage();
  quit();
}

void Installer::openInstalled() {
  if (installed_) launch(*installed_, std::nullopt);
}

void Installer::cancel() {
  // Outside the copying scene there is nothing to stop, and finish has already dropped install_.
  // The scene changes only when the worker reports the cancellation.
  if (scene_.kind == Scene::Kind::copying && install_) install_->cancel();
}

void Installer::ejectImage() {
  // Without a recognized image, as when the installer was copied elsewhere, nothing is ejected.
  if (auto image = Handoff::sourceImage()) Handoff::ejectAfterExit(image->device, image->uuid);
}

void Installer::quit() {
  if (options_.terminate) options_.terminate();
}

}  // namespace NuvInstaller
