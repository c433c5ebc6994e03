/*
 * Callbacks arrive on the server's thread and do there only what needs no relay state; the rest is
 * posted to the main queue with a copy of the relay pointer. The threads share frontEnd_: the main
 * queue stores the accepted connection in it, and the server thread reads it to turn others away.
 * An upgrade passes two checks, URL and origin on the server thread, then the relay's own state on
 * the main queue.
 */
#include "engine/inspect/devtools_server.h"

#include "engine/inspect/devtools_open.h"
#include "engine/inspect/relay_traffic.h"

namespace nc {

void DevToolsServer::OnServerCreated(CefRefPtr<CefServer> server) {
  bool running = server->IsRunning();
  RelayPointer relay = relay_;
  std::string requestId = requestId_;
  dispatch::MainQueue::Post([relay, server, running, requestId] {
    DevToolsServerCreated(relay, server, running, requestId);
  });
}

void DevToolsServer::OnClientConnected(CefRefPtr<CefServer> server, int connection) {
  if (frontEnd_.load() >= 0) server->CloseConnection(connection);
}

void DevToolsServer::OnClientDisconnected(CefRefPtr<CefServer>, int connection) {
  // compare_exchange_strong overwrites this copy on a mismatch. With 5 stored, the end of
  // connection 7 leaves 5 in place, while the end of 5 stores -1.
  int frontEnd = connection;
  frontEnd_.compare_exchange_strong(frontEnd, -1);
  RelayPointer relay = relay_;
  dispatch::MainQueue::Post([relay, connection] {
    if (relay->connection != connection) return;
    relay->connection = -1;
    relay->forwardedCalls.clear();
  });
}

void DevToolsServer::OnHttpRequest(CefRefPtr<CefServer> server, int connection, const CefString&,
                                   CefRefPtr<CefRequest>) {
  // Nothing but the front end's WebSocket is served: no target lists, no pages.
  server->SendHttp404Response(connection);
}

void DevToolsServer::OnWebSocketRequest(CefRefPtr<CefServer> server, int connection,
                                        const CefString&, CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefCallback> callback) {
  std::string expected = "ws://" + server->GetAddress().ToString() + "/" + path_;
  if (frontEnd_.load() >= 0 || request->GetURL().ToString() != expected ||
      request->GetHeaderByName("Origin").ToString() != kDevToolsOrigin) {
    callback->Cancel();
    return;
  }
  RelayPointer relay = relay_;
  CefRefPtr<DevToolsServer> self(this);
  dispatch::MainQueue::Post([self, relay, connection, callback] {
    // Two upgrades can pass the server thread's check before either is accepted. The main queue
    // takes them in turn, so the second finds relay->connection set and is cancelled.
    if (relay->closing || relay->connection >= 0) {
      callback->Cancel();
      return;
    }
    relay->connection = connection;
    // The server thread waits for this answer, so the connection cannot end before.
    self->frontEnd_.store(connection);
    callback->Continue();
  });
}

void DevToolsServer::OnWebSocketMessage(CefRefPtr<CefServer>, int connection, const void* data,
                                        size_t size) {
  Json message = Decode(data, size);
  RelayPointer relay = relay_;
  dispatch::MainQueue::Post([relay, connection, message = std::move(message)] {
    FromFrontEnd(relay, connection, message);
  });
}

}  // namespace nc
