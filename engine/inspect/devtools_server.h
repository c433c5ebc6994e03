// nc::DevToolsServer: the CefServerHandler of one relay's WebSocket server. It refuses
// every plain HTTP request, lets through only the one upgrade whose URL and origin are
// the front end's own, and hands the front end's messages to the main queue.
#pragma once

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
  void OnClientConnected(CefRefPtr<CefServer>, int) override {}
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
  NUV_CEF_REFCOUNTING(DevToolsServer);
};

// The one origin a front end connects from.
constexpr const char* kDevToolsOrigin = "devtools://devtools";

}  // namespace nc
