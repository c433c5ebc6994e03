// The benchmark's reference peer: the least a newline-JSON server on a local stream
// socket can do per request. It accepts one client, parses every line with the same JSON
// library as the engine and answers it with a reply of the engine's shape,
// {"v":1,"id":...,"result":{...}}, writing the replies to a batch of lines at once. It
// exits when its client closes the connection (or its parent dies).
//   owner_echo SOCKET_PATH
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

int Listen(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The reply to one request line, or "" for a line that is not a JSON object.
std::string Answer(std::string_view line, uint64_t served) {
  json request = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return "";
  json reply = {{"v", 1},
                {"id", request.value("id", json())},
                {"result", {{"served", served}, {"method", request.value("method", json())}}}};
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Serves one client until it closes; false when it sent a line that is not JSON.
bool Serve(int client) {
  std::string input;
  std::string output;
  char chunk[65536];
  uint64_t served = 0;
  for (;;) {
    ssize_t count = recv(client, chunk, sizeof chunk, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return true;
    input.append(chunk, static_cast<size_t>(count));
    size_t consumed = 0;
    for (size_t newline; (newline = input.find('\n', consumed)) != std::string::npos;
         consumed = newline + 1) {
      std::string reply =
          Answer(std::string_view(input).substr(consumed, newline - consumed), ++served);
      if (reply.empty()) return false;
      output += reply;
      output += '\n';
    }
    input.erase(0, consumed);
    if (!WriteAll(client, output)) return true;
    output.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: owner_echo SOCKET_PATH\n");
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int listener = Listen(argv[1]);
  if (listener < 0) {
    fprintf(stderr, "owner_echo: cannot listen at %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  unlink(argv[1]);
  if (client < 0) return 1;
  bool clean = Serve(client);
  close(client);
  if (!clean) fprintf(stderr, "owner_echo: a request line was not a JSON object\n");
  return clean ? 0 : 1;
}
