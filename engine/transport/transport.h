// The engine's end of the owner socket. NuvCore listens on a private local socket,
// accepts one client of its own user, reads newline-delimited JSON requests and writes
// replies and events back, with the owner's event window applied to events.
//
// Everything runs on the main thread: the descriptor watches, the poll tick's `Poll`, and
// every caller of `Send`. Whatever the transport needs of the rest of the engine goes
// through the hooks below, which the application object installs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/transport/byte_buffer.h"
#include "engine/transport/event_queue.h"
#include "engine/transport/peer_watch.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

class Transport {
 public:
  // Bytes of one line before its newline; longer lines end the connection.
  static constexpr size_t kMaxLine = 4194304;
  static constexpr size_t kReadChunk = 16384;
  static constexpr int kReadsPerPass = 16;
  static constexpr int kLinesPerPass = 64;
  // Reading pauses while this much input waits...
  static constexpr size_t kInputBudget = 4210688;
  // ...or while this much output waits, so a client that stops reading cannot make the
  // engine buffer the replies to its requests without bound.
  static constexpr size_t kReplyBudget = 8388608;
  static constexpr size_t kWriteChunk = 262144;
  // Replies with more JSON than this are replaced by an error; such events are dropped.
  static constexpr size_t kLargestMessage = 4194304;
  // Events sent outside flow control must fit under this together with waiting output.
  static constexpr size_t kUnflowedOutputCap = 268435456;
  // The reused text buffer of `Send` is given back when a message grew it past this.
  static constexpr size_t kKeptSendBuffer = 65536;

  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Receives every parsed message that is not a credit frame (the dispatcher).
  std::function<void(const nlohmann::json& message)> onMessage;
  // Called after the client connection was dropped (the connection-lost hook).
  std::function<void()> onClose;
  // Called after the waiting events of one tab were shed (the shed hook).
  std::function<void(const std::string& tab, uint64_t bytes)> onShed;
  // Told when a client connection is accepted and when it is dropped (the caller-identity
  // observer).
  std::function<void(int fd)> onAccepted;
  std::function<void()> onDropped;
  // Called once, on a background thread, when the peer closes its end; begins the
  // engine's shutdown with `reason`.
  std::function<void(const char* reason)> onPeerClosed;
  // Reads the connecting peer's user id; the default asks the kernel. Tests replace it.
  std::function<bool(int fd, uid_t* uid)> peerUserId;

  // Binds and listens at `path`. Returns false on any failure, leaving no socket open.
  bool Start(const std::string& path);
  // One pass: accept, read, parse, dispatch, pump and flush.
  void Poll();
  // Sends one owner reply (a message with "id") or event.
  void Send(const nlohmann::json& message);
  // Drops the client (with `onClose`), then closes and removes the listening socket.
  void Close();

  // The "eventWindow" of a "hello", applied before the hello is dispatched.
  void Hello(const nlohmann::json& params);
  // A credit frame's "flow" value.
  void Credit(const nlohmann::json& flow);
  // The "transport.metrics" result.
  nlohmann::json Metrics() const;

  bool listening() const { return listen_fd_ >= 0; }
  bool connected() const { return client_fd_ >= 0; }
  bool eventFlow() const { return queue_.flow(); }
  const std::string& socketPath() const { return socket_path_; }

 private:
  // One pass; `accept` also takes a waiting connection (the listening watch and `Poll`).
  void Pass(bool accept);
  void Accept();
  void Read();
  void ParseLines();
  void SchedulePollSoon();
  void Flush();
  void Pump();
  void Enqueue(const nlohmann::json& message, std::string json);
  void Arm();
  void DropConnection();
  void Reset();

  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::string socket_path_;
  ByteBuffer input_;
  ByteBuffer output_;
  std::string send_text_;  // the text of the message `Send` is writing
  EventQueue queue_;
  dispatch::FdWatch listen_watch_;
  dispatch::FdWatch client_watch_;
  PeerWatch peer_watch_;
  int armed_events_ = 0;  // the events the client watch waits for now
  bool poll_soon_pending_ = false;
  bool polling_ = false;
  // Posted follow-up passes hold a weak reference, so none runs after destruction.
  std::shared_ptr<Transport*> alive_;
};

}  // namespace nc
