#include "engine/transport/transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine/transport/owner_json.h"
#include "engine/transport/owner_socket.h"
#include "platform/base/log.h"

namespace nc {

using nlohmann::json;

Transport::Transport() : alive_(std::make_shared<Transport*>(this)) {
  queue_.onShed = [this](const std::string& tab, uint64_t bytes) {
    if (onShed) onShed(tab, bytes);
  };
}

Transport::~Transport() {
  alive_.reset();
  onClose = nullptr;
  Close();
}

bool Transport::Start(const std::string& path) {
  if (listening()) return false;
  std::string why;
  int fd = ListenOnOwnerSocket(path, &why);
  if (fd < 0) {
    base::Log(base::Level::kError, "NuvCore transport: cannot listen at %s: %s", path.c_str(),
              why.c_str());
    return false;
  }
  listen_fd_ = fd;
  socket_path_ = path;
  if (!listen_watch_.Start(fd, dispatch::FdWatch::kReadable, [this](int) { Poll(); })) {
    Close();
    return false;
  }
  Arm();
  return true;
}

void Transport::Poll() { Pass(/*accept=*/true); }

void Transport::Pass(bool accept) {
  // A handler that runs a nested loop must not start a second pass over the same input;
  // the outer pass re-arms the watches when it ends.
  if (polling_) return;
  polling_ = true;
  if (accept) Accept();
  if (connected()) Read();
  if (connected()) ParseLines();
  if (connected()) {
    Pump();
    Flush();
  }
  if (connected() && input_.view().find('\n') != std::string_view::npos) SchedulePollSoon();
  Arm();
  polling_ = false;
}

void Transport::Accept() {
  if (listen_fd_ < 0) return;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  uid_t uid = 0;
  bool known = peerUserId ? peerUserId(fd, &uid) : PeerUserId(fd, &uid);
  // One client at a time, and only of our own user.
  if (connected() || !known || uid != getuid()) {
    close(fd);
    return;
  }
  client_fd_ = fd;
  if (onAccepted) onAccepted(fd);
  peer_watch_.Start(fd, [hook = onPeerClosed] {
    if (hook) hook("client socket closed");
  });
  // The client's passes leave accepting to the listening watch, which fires whenever a
  // connection waits; a pass per request then costs no accept call that finds nothing.
  auto on_ready = [this](int ready) {
    // A failed descriptor stops its watch: arm it afresh after the pass.
    if (ready & dispatch::FdWatch::kError) armed_events_ = -1;
    Pass(/*accept=*/false);
  };
  if (!client_watch_.Start(fd, dispatch::FdWatch::kReadable, on_ready)) {
    DropConnection();
    return;
  }
  armed_events_ = dispatch::FdWatch::kReadable;
}

void Transport::Read() {
  char chunk[kReadChunk];
  for (int reads = 0; reads < kReadsPerPass && connected() && input_.size() < kInputBudget &&
                      output_.size() < kReplyBudget;
       ++reads) {
    ssize_t count = read(client_fd_, chunk, sizeof(chunk));
    if (count == 0) {
      DropConnection();
      return;
    }
    if (count < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      DropConnection();
      return;
    }
    input_.Append(std::string_view(chunk, static_cast<size_t>(count)));
    queue_.RaisePeakInput(input_.size());
    // A short read took all the socket held; asking again would only find nothing. Bytes
    // that arrive later wake the client watch for the next pass.
    if (static_cast<size_t>(count) < sizeof(chunk)) return;
  }
}

void Transport::ParseLines() {
  size_t consumed = 0;
  for (int lines = 0; lines < kLinesPerPass && connected(); ++lines) {
    // Viewed afresh each time: a handler may have dropped the connection and its input.
    std::string_view pending = input_.view();
    size_t newline = pending.find('\n', consumed);
    if (newline == std::string_view::npos) break;
    if (newline - consumed > kMaxLine) {
      DropConnection();
      return;
    }
    std::optional<json> message = ParseOwnerLine(pending.substr(consumed, newline - consumed));
    consumed = newline + 1;
    if (!message) {
      DropConnection();
      return;
    }
    auto flow = message->find("flow");
    if (flow != message->end() && !flow->is_null()) {
      Credit(*flow);
      continue;
    }
    auto method = message->find("method");
    if (method != message->end() && method->is_string() && *method == "hello") {
      Hello(message->value("params", json()));
    }
    if (onMessage) onMessage(*message);
  }
  if (!connected()) return;
  input_.Consume(consumed);
  input_.ReleaseIfEmpty();
  if (input_.size() > kMaxLine && input_.view().find('\n') == std::string_view::npos) {
    DropConnection();
  }
}

void Transport::SchedulePollSoon() {
  if (poll_soon_pending_) return;
  poll_soon_pending_ = true;
  std::weak_ptr<Transport*> alive = alive_;
  // A timer due at once rather than a posted task: the loop runs it on its next turn
  // without the wake-up write and read that a post from the main thread itself costs.
  dispatch::MainQueue::PostAfter(0, [alive] {
    auto self = alive.lock();
    if (!self) return;
    (*self)->poll_soon_pending_ = false;
    (*self)->Pass(/*accept=*/false);
  });
}

void Transport::Flush() {
  while (connected()) {
    if (output_.empty()) {
      output_.ReleaseIfEmpty();
      break;
    }
    size_t size = std::min(output_.size(), kWriteChunk);
    ssize_t written = send(client_fd_, output_.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      output_.Consume(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The peer is gone (EPIPE, ECONNRESET): nothing more can be written, and a write
      // watch on a failed socket would fire without end.
      DropConnection();
      return;
    }
    break;
  }
  Arm();
}

void Transport::Send(const json& message) {
  if (!connected()) return;
  bool is_reply = message.is_object() && message.contains("id");
  bool queued = !is_reply && queue_.flow();
  // Replies and unqueued events are written through one reused buffer, so the steady
  // stream of replies allocates nothing for its text; a queued event keeps its own.
  std::string queued_text;
  std::string& text = queued ? queued_text : send_text_;
  text.clear();
  std::string failure;
  try {
    AppendOwnerMessage(message, text);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty() || text.size() > kLargestMessage) {
    std::string event = "-";
    if (message.is_object() && message.contains("event") && message["event"].is_string()) {
      event = message["event"].get<std::string>();
    }
    base::Log(base::Level::kError,
              "NuvCore transport send refused: json=%s bytes=%lu request=%d event=%s",
              failure.empty() ? "valid" : failure.c_str(),
              failure.empty() ? static_cast<unsigned long>(text.size()) : 0UL, is_reply ? 1 : 0,
              event.c_str());
    if (!is_reply) return;
    text.clear();
    AppendOwnerMessage(
        {{"v", 1},
         {"id", message["id"]},
         {"error", {{"code", "operation_failed"}, {"message", "Reply too long for the wire"}}}},
        text);
  }
  if (queued) {
    Enqueue(message, std::move(text));
    if (connected()) {
      Pump();
      Flush();
    }
    return;
  }
  if (!is_reply && output_.size() + text.size() > kUnflowedOutputCap) {
    base::Log(base::Level::kWarning, "NuvCore transport queue full: bytes=%lu queued=%lu",
              static_cast<unsigned long>(text.size()), static_cast<unsigned long>(output_.size()));
    DropConnection();
    return;
  }
  text += '\n';
  output_.Append(text);
  // A burst's largest message would otherwise stay allocated for the connection's life.
  if (text.capacity() > kKeptSendBuffer) std::string().swap(text);
  queue_.RaisePeakOutput(output_.size());
  // Inside a pass over the input, the pass writes everything once when it ends, so a
  // burst of requests costs one write rather than one per reply.
  if (!polling_) Flush();
}

void Transport::Hello(const json& params) { queue_.Hello(params); }

void Transport::Credit(const json& flow) {
  if (!queue_.Credit(flow)) DropConnection();
}

void Transport::Enqueue(const json& message, std::string json_text) {
  if (!queue_.Enqueue(message, std::move(json_text))) DropConnection();
}

void Transport::Pump() {
  if (connected()) queue_.Pump(output_);
}

json Transport::Metrics() const {
  return queue_.Metrics(output_.size(), input_.size(), kReplyBudget, kInputBudget);
}

void Transport::Arm() {
  if (!connected()) return;
  int events = 0;
  if (input_.size() < kInputBudget && output_.size() < kReplyBudget) {
    events |= dispatch::FdWatch::kReadable;
  }
  if (!output_.empty()) events |= dispatch::FdWatch::kWritable;
  if (events == armed_events_) return;
  armed_events_ = events;
  client_watch_.Change(events);
}

void Transport::DropConnection() {
  if (!connected()) return;
  if (onDropped) onDropped();
  peer_watch_.Stop();
  client_watch_.Stop();
  close(client_fd_);
  client_fd_ = -1;
  armed_events_ = 0;
  Reset();
  if (onClose) {
    auto hook = onClose;
    hook();
  }
}

void Transport::Reset() {
  input_.Reset();
  output_.Reset();
  queue_.Reset();
}

void Transport::Close() {
  DropConnection();
  listen_watch_.Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  socket_path_.clear();
}

}  // namespace nc
