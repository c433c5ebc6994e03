// Sends arbitrary bytes down a real owner connection and lets the transport read them:
// framing across reads and passes, the line limit, credit frames, hello windows and
// protocol violations. The dispatcher stand-in answers every request and sends events,
// so replies and the event window run too. A dropped connection is opened again.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/transport/transport.h"
#include "platform/dispatch/dispatch.h"

namespace {

using nlohmann::json;

struct Harness {
  nc::Transport transport;
  std::string path;
  int owner = -1;

  Harness() {
    char pattern[] = "/tmp/nuvfuzzXXXXXX";
    std::string folder = mkdtemp(pattern);
    chmod(folder.c_str(), 0700);
    path = folder + "/owner.sock";
    if (!transport.Start(path)) abort();
    transport.onMessage = [this](const json& message) {
      json id = message.value("id", json());
      transport.Send({{"v", 1}, {"id", id}, {"result", message.value("params", json())}});
      transport.Send({{"v", 1}, {"event", "page.state"}, {"params", {{"tab", "1"}, {"seen", id}}}});
      transport.Send({{"v", 1}, {"event", "page.console"}, {"params", {{"tab", "1"}}}});
    };
  }

  void Connect() {
    if (owner >= 0) {
      close(owner);
      // Let the transport see the end of the old connection before the new one comes.
      for (int pass = 0; pass < 100 && transport.connected(); ++pass) transport.Poll();
      if (transport.connected()) abort();
    }
    owner = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(owner, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) abort();
    transport.Poll();
    if (!transport.connected()) abort();
  }

  void DrainOwner() {
    char sink[65536];
    while (recv(owner, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  // A fresh connection for every input, so that each run starts from the same state.
  harness->Connect();
  size_t sent = 0;
  int idle_turns = 0;
  // Ends once everything was written and a few passes found nothing more to do, or once
  // the transport dropped the connection.
  for (int turn = 0; turn < 10000 && idle_turns < 3 && harness->transport.connected(); ++turn) {
    if (sent < size) {
      ssize_t written = send(harness->owner, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (written > 0) sent += static_cast<size_t>(written);
    }
    harness->transport.Poll();
    dispatch::MainQueue::RunOnce();
    harness->DrainOwner();
    if (sent == size) ++idle_turns;
  }
  return 0;
}
