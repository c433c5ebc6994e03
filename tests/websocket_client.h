// A bare WebSocket client for end-to-end tests: one blocking TCP connection to a loopback
// port, the upgrade with a chosen path and Origin, masked text frames out and whole text
// messages in. It plays whatever local process talks to a server of the engine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nuvtest {

class WebSocketClient {
 public:
  WebSocketClient() = default;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;
  ~WebSocketClient() { Close(); }

  // Only connects to 127.0.0.1:`port`, saying nothing yet.
  bool Connect(int port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval sendTimeout{10, 0};  // a server that stops reading must not hang the test
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // Connects to 127.0.0.1:`port` and asks to upgrade `path`; true when the server
  // switched protocols.
  bool Open(int port, const std::string& path, const std::string& origin) {
    if (!Connect(port)) return false;
    std::string request = "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: " +
                          origin + "\r\n\r\n";
    if (!SendBytes(request)) return false;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char byte;
      if (!ReadExactly(&byte, 1, 5000)) return false;
      head += byte;
    }
    return head.rfind("HTTP/1.1 101 ", 0) == 0;
  }

  // Sends `text` as one masked text frame; false once the server is gone.
  bool Send(const std::string& text) {
    std::string frame(1, static_cast<char>(0x81));
    uint64_t size = text.size();
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
      frame += static_cast<char>(0x80 | 126);
      for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    size_t body = frame.size();
    frame += text;
    for (size_t i = body; i < frame.size(); ++i) frame[i] ^= mask[(i - body) % 4];
    return SendBytes(frame);
  }

  // Sends raw bytes; false once the server is gone.
  bool SendBytes(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t wrote = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      sent += static_cast<size_t>(wrote);
    }
    return true;
  }

  // The next whole text message, or nothing when the server closed the connection (then
  // closeStatus() tells its status, 0 for none) or `seconds` passed.
  std::optional<std::string> Receive(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string message;
    while (true) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      unsigned char head[2];
      if (left <= 0 || !ReadExactly(head, 2, left)) return std::nullopt;
      uint64_t size = head[1] & 0x7f;
      int extra = size == 126 ? 2 : size == 127 ? 8 : 0;
      if (extra) {
        unsigned char length[8];
        if (!ReadExactly(length, extra, 5000)) return std::nullopt;
        size = 0;
        for (int i = 0; i < extra; ++i) size = size << 8 | length[i];
      }
      std::string payload(size, '\0');
      if (size && !ReadExactly(payload.data(), size, 5000)) return std::nullopt;
      int opcode = head[0] & 0x0f;
      if (opcode == 0x8) {
        closed_ = true;
        if (payload.size() >= 2) {
          close_status_ =
              static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
        }
        return std::nullopt;
      }
      if (opcode == 0x9 || opcode == 0xa) continue;  // ping, pong
      message += payload;
      if (head[0] & 0x80) return message;
    }
  }

  // Whether the server ended the connection within `seconds` (read end of stream or a
  // reset), skipping whatever it still sent.
  bool ClosedWithin(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd poller{fd_, POLLIN, 0};
      if (poll(&poller, 1, 100) <= 0) continue;
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return true;
    }
    return false;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    closed_ = false;
    close_status_ = 0;
  }

  int fd() const { return fd_; }
  bool closed() const { return closed_; }
  int closeStatus() const { return close_status_; }

 private:
  bool ReadExactly(void* into, size_t size, int milliseconds) {
    auto* bytes = static_cast<char*>(into);
    size_t got = 0;
    while (got < size) {
      pollfd poller{fd_, POLLIN, 0};
      if (poll(&poller, 1, milliseconds) <= 0) return false;
      ssize_t read = recv(fd_, bytes + got, size - got, 0);
      if (read <= 0) return false;
      got += static_cast<size_t>(read);
    }
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  int close_status_ = 0;
};

}  // namespace nuvtest
