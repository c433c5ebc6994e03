/*
 * Receives framed notices over a Unix socket and carries the owner's answers back. One detached
 * thread polls the listener and its connections, checks which process is at the other end, reads a
 * header and payload, updates the engine's notice center and posts the owner event to the main
 * queue. In the other direction the center calls HelperLink, which writes a frame to the newest
 * connection still open. Both directions share answerConnection under linkLock, and the atomic
 * waiting count ties the receiver's pace to the main queue.
 */
#include "engine/notifications/notice_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/notice_center/notice_center.h"
#include "engine/notice_center/notice_link.h"
#include "engine/owner/reply.h"
#include "platform/base/json_depth.h"
#include "platform/base/log.h"
#include "platform/base/process_records.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr char kBundleIdentifier[] = "app.nuv.NuvCore";
constexpr int kMostConnections = 4;

std::string& ServiceName() {
  static auto* name = new std::string();
  return *name;
}

// Raised on the receiver thread and lowered on the main queue, hence atomic.
std::atomic<int> waiting{0};

// The connection of the helper that answers go to, and the lock writers take.
std::mutex linkLock;
// -1 while no helper is connected. Changed on the receiver thread, read by whichever thread
// delivers an answer.
int answerConnection = -1;

// Reads exactly `size` bytes; false on end, error or a stall past the socket's timeout.
bool ReadFully(int fd, void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Reads in pieces of at most 64 KiB, so a large announced size costs no matching allocation.
bool Discard(int fd, size_t size) {
  char sink[65536];
  while (size > 0) {
    size_t part = std::min(size, sizeof(sink));
    if (!ReadFully(fd, sink, part)) return false;
    size -= part;
  }
  return true;
}

// Sends the owner's answers to the helper whose connection is the current one.
class HelperLink : public notices::NoticeCenterDelegate {
 public:
  void DidActivate(const notices::AnsweredToast& toast) override { Send(toast); }
  bool DidDismiss(const notices::AnsweredToast& toast) override {
    Send(toast);
    return true;
  }

 private:
  static void Send(const notices::AnsweredToast& toast) {
    Json message = {{"userInfo", toast.userInfo},
                    {"activationType", toast.activationType},
                    {"buttons", toast.buttons},
                    {"pressed", toast.pressed}};
    std::string frame = notices::Frame(notices::kAnswerMessage, message.dump());
    std::lock_guard<std::mutex> hold(linkLock);
    // With no helper connected the answer is dropped, not queued.
    if (answerConnection < 0) return;
    size_t sent = 0;
    while (sent < frame.size()) {
      // A stream socket may take part of the frame, so the loop goes on from `sent`. MSG_NOSIGNAL
      // turns a closed peer into an error instead of a SIGPIPE that would end the engine.
      ssize_t wrote =
          send(answerConnection, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;  // the receiver notices the broken connection
      sent += static_cast<size_t>(wrote);
    }
  }
};

HelperLink& Link() {
  // Kept on the heap and not destroyed, so the pointer given to the center stays valid through
  // process exit.
  static HelperLink* link = new HelperLink();
  return *link;
}

void SetAnswerConnection(int fd) {
  std::lock_guard<std::mutex> hold(linkLock);
  answerConnection = fd;
  notices::NuvNoticeCenter::shared().SetDelegate(fd >= 0 ? &Link() : nullptr);
}

// One notice message: the sender is checked again (its pid may now run something else),
// then the payload is read, mirrored and sent on. False ends the connection.
bool ReceiveOne(int fd, pid_t sender) {
  unsigned char header[notices::kHeaderSize];
  if (!ReadFully(fd, header, sizeof(header))) return false;
  uint32_t code, size;
  notices::ParseHeader(header, &code, &size);
  if (!notices::IsOwnAlertsHelper(sender)) return false;
  // The payload of an unknown or oversized message is still consumed. Otherwise its bytes would be
  // parsed as the next header.
  if (code != notices::kNoticeMessage || size > notices::kNoticeLimit) return Discard(fd, size);
  std::string payload(size, '\0');
  if (!ReadFully(fd, payload.data(), size)) return false;
  // An empty payload or one that is not a JSON object is skipped, and the connection stays open
  // because the frame was read whole.
  if (payload.empty()) return true;
  Json notice = base::ParseOutsideJSON(payload, "alerts helper notice");
  if (!notice.is_object()) return true;
  std::string op = S(notice, "op");
  // Other ops are not mirrored in the center but still become owner events below.
  if (op == "show") notices::AdoptFromHelper(notice);
  if (op == "close") notices::ForgetFromHelper(notice);
  // Counted before posting, because the main queue could otherwise run the block first and take
  // the count below zero.
  waiting++;
  dispatch::MainQueue::Post([notice = std::move(notice)] {
    waiting--;
    SendEvent("notification." + S(notice, "op"), "", notice);
  });
  return true;
}

struct Connection {
  int fd;
  pid_t sender;
};

void Accept(int listener, std::vector<Connection>& connections) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // SO_PEERCRED gives the pid the kernel recorded for the peer, not one the peer states. The pid
  // is looked at after the call succeeds, and a fifth connection is closed while four are open.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      !notices::IsOwnAlertsHelper(credentials.pid) ||
      static_cast<int>(connections.size()) >= kMostConnections) {
    close(fd);
    return;
  }
  // A helper that stops halfway through a message does not hold the receiver for long.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // Send holds linkLock while it writes, so this bounds each wait on a helper that does not read.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  connections.push_back({fd, credentials.pid});
  SetAnswerConnection(fd);
}

void Drop(std::vector<Connection>& connections, size_t index) {
  int fd = connections[index].fd;
  connections.erase(connections.begin() + static_cast<long>(index));
  {
    // The scope releases linkLock before SetAnswerConnection takes it again; the mutex is not
    // recursive, so holding it there would deadlock.
    std::lock_guard<std::mutex> hold(linkLock);
    if (answerConnection != fd) {
      close(fd);
      return;
    }
  }
  // The newest remaining connection takes over, or -1 clears the delegate. This happens before the
  // close, so no answer goes to a descriptor number the system has already reused.
  SetAnswerConnection(connections.empty() ? -1 : connections.back().fd);
  close(fd);
}

[[noreturn]] void Run(int listener) {
  std::vector<Connection> connections;
  while (true) {
    while (waiting >= notices::kWaitingLimit) usleep(10000);
    std::vector<pollfd> watched = {{listener, POLLIN, 0}};
    for (const Connection& c : connections) watched.push_back({c.fd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) continue;
    // Entry i of `watched` belongs to connection i - 1, as the listener is entry 0. Going
    // backwards keeps this true while Drop erases: with three connections, dropping index 1 moves
    // only index 2, which was already handled. Accept comes last because it appends to the same
    // vector.
    for (size_t i = watched.size() - 1; i >= 1; --i) {
      if (watched[i].revents == 0) continue;
      bool keep = (watched[i].revents & POLLIN) &&
                  ReceiveOne(connections[i - 1].fd, connections[i - 1].sender);
      if (!keep) Drop(connections, i - 1);
    }
    if (watched[0].revents & POLLIN) Accept(listener, connections);
  }
}

}  // namespace

namespace notices {

bool IsOwnAlertsHelper(pid_t pid) {
  if (pid <= 0) return false;
  std::optional<base::ProcessRecord> record = base::ReadProcessRecord(pid);
  // A process with another parent fails here even when it runs the same executable.
  if (!record || record->parent != getpid()) return false;
  return base::ProcessExecutable(pid).ends_with(kAlertsHelperPath);
}

}  // namespace notices

bool ListenForHelperNotices() {
  if (!ServiceName().empty()) return true;
  std::string name = std::string(kBundleIdentifier) + ".NuvNotices." + std::to_string(getpid());
  auto fail = [] {
    base::Log(base::Level::kError, "NuvCore: no notification service name for the Alerts helper");
    return false;
  };
  if (name.size() > notices::kNameLimit) return fail();
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte left at sun_path[0] puts the name in Linux's abstract namespace, so there is no
  // socket file to remove. The length counts that byte and the name without a terminator, because
  // every counted byte is part of an abstract name.
  memcpy(address.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 4) != 0) {
    if (listener >= 0) close(listener);
    return fail();
  }
  // Set after listening has succeeded, so a failed call leaves the name empty and a later call can
  // try again.
  ServiceName() = name;
  std::thread(Run, listener).detach();
  return true;
}

const std::string& NoticeServiceName() { return ServiceName(); }

void SendNotice(const Json& notice) {
  // The notice is captured by copy, since the block runs after the caller's reference may be gone.
  dispatch::MainQueue::Post([notice] { SendEvent("notification." + S(notice, "op"), "", notice); });
}

}  // namespace nc
