// Child launches: Chromium starts some of its children (its network and audio services)
// through the program's helper (--browser-subprocess-path). Before Chromium's child code
// runs, the helper asks the layer over a private socket which program and switches the
// child runs with; the layer answers what the application's OnBeforeChildProcessLaunch
// decided, and the helper executes that. Children that Chromium forks from its zygote
// (renderers, the GPU process, storage) never pass through the helper and are not asked
// about.
//
// The socket lies in a folder only this user can enter, and is named to the helper by
// kChildLaunchVariable in Chromium's environment. Each side checks the other: the layer
// answers only a process that runs the helper's executable as a direct child of its own
// Chromium, and the helper asks only a process of its user that is its Chromium's parent.
//
// One message each way, a line of JSON: {"argv": [program, arguments...]}.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cef::chromium {

constexpr const char* kChildLaunchVariable = "NUV_CHILD_LAUNCH_SOCKET";
// How long a helper waits for the layer's answer before it runs the child as it is.
constexpr double kChildLaunchWaitSeconds = 5;

class ChildLaunchListener {
 public:
  // Decides the argv (program first) of a child from the argv it was started with.
  using Decide = std::function<std::vector<std::string>(const std::vector<std::string>&)>;
  // Runs a task on the main thread.
  using Post = std::function<void(std::function<void()>)>;

  // `helper` is the executable that Chromium starts its children from.
  ChildLaunchListener(std::string helper, Post post, Decide decide);
  // Stops listening and removes the socket and its folder.
  ~ChildLaunchListener();
  ChildLaunchListener(const ChildLaunchListener&) = delete;
  ChildLaunchListener& operator=(const ChildLaunchListener&) = delete;

  // Makes the socket and starts listening; false with a one-line reason in `error`.
  bool Start(std::string* error);
  // NAME=VALUE for the environment of the Chromium whose children ask.
  std::string EnvironmentEntry() const;
  // The Chromium whose direct children may ask; until it is set, none may.
  void SetBrowser(pid_t pid) { browser_ = pid; }

 private:
  void Run();
  void Serve(int connection);
  bool IsHelperOfBrowser(int connection) const;

  std::string helper_;
  Post post_;
  Decide decide_;
  std::string folder_;
  std::string path_;
  std::atomic<pid_t> browser_{0};
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The helper's side: the argv that the layer decided for a child started with `argv`,
// or nothing when no layer is named, it cannot be reached or is not the helper's
// Chromium's parent, or it does not answer within `wait_seconds`.
std::optional<std::vector<std::string>> AskForChildLaunch(const std::vector<std::string>& argv,
                                                          double wait_seconds);

}  // namespace cef::chromium
