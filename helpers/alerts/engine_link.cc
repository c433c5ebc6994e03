/*
 * Keeps one stream socket to the engine, over which notices go out and answers come back as frames
 * of a header and a JSON payload. Send links up when needed and writes from the calling thread,
 * while a GLib watch runs ReadAnswers on the main loop. The mutex guards the socket, the watch and
 * the partly received input; the methods ending in Locked expect the caller to hold it.
 */
#include "helpers/alerts/engine_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <glib-unix.h>

#include "engine/notice_center/notice_link.h"
#include "platform/base/json_depth.h"

namespace alerts {

EngineLink::EngineLink(std::string name, AnswerHandler onAnswer)
    : name_(std::move(name)), onAnswer_(std::move(onAnswer)) {}

EngineLink::~EngineLink() {
  std::lock_guard<std::mutex> hold(once_);
  CloseLocked();
}

bool EngineLink::Connect() {
  std::lock_guard<std::mutex> hold(once_);
  return ConnectLocked();
}

bool EngineLink::ConnectLocked() {
  if (fd_ >= 0) return true;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The leading zero byte puts the name in Linux's abstract namespace, so no file exists. The
  // length ends with the name, as further zeros would count as part of it. The name must fit in
  // sun_path; main() refuses those over kNameLimit.
  memcpy(address.sun_path + 1, name_.data(), name_.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  // A send waits at most 2 s for NuvCore to take it.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  fd_ = fd;
  watch_ = g_unix_fd_add(
      fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<EngineLink*>(self)->ReadAnswers();
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

void EngineLink::CloseLocked() {
  // The watch goes before its descriptor, whose number may be reused. Half a frame from the old
  // stream is worthless on a new one.
  if (watch_) g_source_remove(watch_);
  watch_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  incoming_.clear();
}

void EngineLink::Send(const nlohmann::json& notice) {
  // Invalid UTF-8 is replaced here; by default dump() would throw.
  std::string payload = notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (payload.empty()) return;
  std::string frame = nc::notices::Frame(nc::notices::kNoticeMessage, payload);
  std::lock_guard<std::mutex> hold(once_);
  if (!ConnectLocked()) return;  // the notice is lost; the next one tries again
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t wrote = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    // A timeout before the first byte leaves the stream intact, so the link is kept.
    if (wrote <= 0) {
      // NuvCore's end is gone, or a half-sent message left the stream unusable: link
      // again for the next notice.
      if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || sent > 0) CloseLocked();
      return;
    }
    sent += static_cast<size_t>(wrote);
  }
}

void EngineLink::ReadAnswers() {
  std::vector<nlohmann::json> answers;
  {
    std::lock_guard<std::mutex> hold(once_);
    if (fd_ < 0) return;
    char buffer[65536];
    ssize_t got = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      CloseLocked();
      return;
    }
    if (got > 0) incoming_.append(buffer, static_cast<size_t>(got));
    while (incoming_.size() >= nc::notices::kHeaderSize) {
      uint32_t code, size;
      nc::notices::ParseHeader(reinterpret_cast<const unsigned char*>(incoming_.data()), &code,
                               &size);
      if (size > nc::notices::kNoticeLimit) {
        CloseLocked();
        return;
      }
      // The rest of the frame comes with a later read.
      if (incoming_.size() < nc::notices::kHeaderSize + size) break;
      std::string payload = incoming_.substr(nc::notices::kHeaderSize, size);
      incoming_.erase(0, nc::notices::kHeaderSize + size);
      nlohmann::json answer = base::ParseOutsideJSON(payload, "NuvCore answer");
      if (code == nc::notices::kAnswerMessage && answer.is_object())
        answers.push_back(std::move(answer));
    }
  }
  // Called without the lock, so a handler may call Send without a deadlock.
  for (const auto& answer : answers) onAnswer_(answer);
}

}  // namespace alerts
