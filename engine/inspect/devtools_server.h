// nc::DevToolsServer: the CefServerHandler of one relay's WebSocket server. It refuses
// every plain HTTP request, lets through only the one upgrade whose URL and origin are
// the front end's own, and hands the front end's messages to the main queue. While that
// front end is connected, every other connection is closed as soon as it is accepted:
// nothing else is read, and idle connections cannot use up the engine's descriptors.
#pragma once

#include <atomic>
#include <string>

#include "engine/inspect/relay.h"
#include "platform/cef/cef_server.h"

namespace nc {

class DevToolsServer : public CefServerHandler {
 public:
  DevToolsServer(RelayPointer relay, std::string requestId)
      : relay_(std::move(relay)), path_(relay_->path), requestId_(std::move(requestId)) {}

  void OnServerCreated(CefRefPtr<CefServer> server) override;
  void OnServerDestroyed(CefRefPtr<CefServer>) override {}
  void OnClientConnected(CefRefPtr<CefServer> server, int connection) override;
  void OnClientDisconnected(CefRefPtr<CefServer> server, int connection) override;
  void OnHttpRequest(CefRefPtr<CefServer> server, int connection, const CefString& client,
                     CefRefPtr<CefRequest> request) override;
  void OnWebSocketRequest(CefRefPtr<CefServer> server, int connection, const CefString& client,
                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  void OnWebSocketConnected(CefRefPtr<CefServer>, int) override {}
  void OnWebSocketMessage(CefRefPtr<CefServer> server, int connection, const void* data,
                          size_t size) override;

 private:
  // Touched only on the main queue; the server thread only copies the pointer.
  const RelayPointer relay_;
  const std::string path_;
  const std::string requestId_;
  // The front end's connection, -1 for none: set on the main queue before its upgrade
  // goes on, cleared on the server thread when it ends.
  std::atomic<int> frontEnd_{-1};
  NUV_CEF_REFCOUNTING(DevToolsServer);
};

// The one origin a front end connects from.
constexpr const char* kDevToolsOrigin = "devtools://devtools";

}  // namespace nc
