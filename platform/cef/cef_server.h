// CefServer: a small HTTP and WebSocket server on a local address, for tools that the
// engine serves itself (the developer tools' connection). It runs on a thread of its
// own, the server thread, where every CefServerHandler call arrives; its methods may be
// called from any thread.
//
// Connections are numbered from 0 in accept order and announced as they are accepted
// (OnClientConnected), before anything is read from them. A WebSocket upgrade is put to
// the handler (OnWebSocketRequest) and goes on only when the handler continues its
// callback; a plain HTTP request gets whatever the handler answers in OnHttpRequest,
// and a 404 when it answers nothing.
//
// The server bounds what clients can hold: at most eight connections wait for their
// handshake at once (more are hung up as they arrive), a connection that has not become
// a WebSocket five seconds after it was accepted is closed, and a WebSocket message
// above 16 MB closes its connection with status 1009.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_string.h"

class CefServerHandler;

class CefServer : public virtual CefBaseRefCounted {
 public:
  // Starts a server on `address` and `port` (0: any free port); `backlog` bounds the
  // connections waiting to be accepted. OnServerCreated reports the outcome, on the
  // server thread, whether it started or not (then IsRunning() is false).
  static void CreateServer(const CefString& address, uint16_t port, int backlog,
                           CefRefPtr<CefServerHandler> handler);

  // Stops accepting, closes every connection and ends the server thread (after
  // OnServerDestroyed). From any thread, the server thread included.
  virtual void Shutdown() = 0;
  virtual bool IsRunning() = 0;
  // "ADDRESS:PORT" of the listening socket.
  virtual CefString GetAddress() = 0;
  virtual bool HasConnection() = 0;
  virtual bool IsValidConnection(int connection_id) = 0;
  // Answers the plain HTTP request of `connection_id` with an empty 404 (during
  // OnHttpRequest).
  virtual void SendHttp404Response(int connection_id) = 0;
  // Queues one WebSocket text message on an upgraded connection.
  virtual void SendWebSocketMessage(int connection_id, const void* data, size_t data_size) = 0;
  // Closes a connection in any state, from any thread (OnClientConnected included).
  virtual void CloseConnection(int connection_id) = 0;
};

class CefServerHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnServerCreated(CefRefPtr<CefServer> server) = 0;
  virtual void OnServerDestroyed(CefRefPtr<CefServer> server) = 0;
  virtual void OnClientConnected(CefRefPtr<CefServer> server, int connection_id) = 0;
  virtual void OnClientDisconnected(CefRefPtr<CefServer> server, int connection_id) = 0;
  // `request` holds the URL ("http://" + Host + path), the method and the headers.
  virtual void OnHttpRequest(CefRefPtr<CefServer> server, int connection_id,
                             const CefString& client_address, CefRefPtr<CefRequest> request) = 0;
  // `request` holds the URL ("ws://" + Host + path) and the headers, Origin among them.
  virtual void OnWebSocketRequest(CefRefPtr<CefServer> server, int connection_id,
                                  const CefString& client_address, CefRefPtr<CefRequest> request,
                                  CefRefPtr<CefCallback> callback) = 0;
  virtual void OnWebSocketConnected(CefRefPtr<CefServer> server, int connection_id) = 0;
  virtual void OnWebSocketMessage(CefRefPtr<CefServer> server, int connection_id, const void* data,
                                  size_t data_size) = 0;
};
