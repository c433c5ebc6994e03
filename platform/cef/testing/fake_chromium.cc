// A stand-in for the Chromium binary in fault tests of the layer. It speaks just enough
// of the DevTools pipe (fd 3 in, fd 4 out) to let start-up succeed, and misbehaves as
// NUV_FAKE_CHROMIUM_MODE says:
//   "exit21"    exits at once with status 21 and a line on standard error, as Chromium
//               does when its profile is in use;
//   "malformed" sends one message that is not JSON before each answer;
//   "silent"    reads and never answers.
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

void Write(const std::string& text) {
  std::string framed = text + '\0';
  ssize_t ignored = write(4, framed.data(), framed.size());
  (void)ignored;
}

void Answer(const nlohmann::json& request, bool malformed) {
  if (malformed) Write("{this is not json");
  nlohmann::json result = nlohmann::json::object();
  std::string method = request.value("method", "");
  if (method == "Browser.getVersion") result = {{"product", "HeadlessChrome/1.2.3.4"}};
  if (method == "Target.getTargets") result = {{"targetInfos", nlohmann::json::array()}};
  Write(nlohmann::json{{"id", request.value("id", 0)}, {"result", result}}.dump());
}

}  // namespace

int main() {
  const char* mode_env = std::getenv("NUV_FAKE_CHROMIUM_MODE");
  std::string mode = mode_env ? mode_env : "";
  if (mode == "exit21") {
    const char line[] = "fake chromium: the profile is in use by another process\n";
    ssize_t ignored = write(2, line, sizeof line - 1);
    (void)ignored;
    return 21;
  }
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(3, buffer, sizeof buffer);
    if (got <= 0) return 0;  // the host closed the pipe
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\0')) != std::string::npos;) {
      nlohmann::json request = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (request.is_object() && mode != "silent") Answer(request, mode == "malformed");
    }
  }
}
