// CefServer over libwebsockets. One lws context per server, created, served and
// destroyed on the server's own thread; other threads only queue work under the mutex
// and wake the thread with lws_cancel_service.
#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/cef_server.h"

namespace {

// A message above this closes its connection (status 1009) instead of growing without
// bound: what a client sends is commands, and even an edited script or style sheet stays
// far below it, while a frame of tens of megabytes would stall whoever has to handle it.
constexpr size_t kMaxMessageBytes = 16u << 20;

// A connection that has not become a WebSocket this long after it was accepted is closed,
// and no more than this many wait for that at once: idle or trickling connections cannot
// pile up and use up the process's descriptors.
constexpr auto kHandshakeDeadline = std::chrono::seconds(5);
constexpr int kMaxWaitingConnections = 8;

// The handler's answer to one WebSocket upgrade, awaited by the server thread.
class UpgradeDecision : public CefCallback {
 public:
  void Continue() override { Decide(kAccepted); }
  void Cancel() override { Decide(kRefused); }
  // Blocks until the first answer.
  bool Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != kWaiting; });
    return state_ == kAccepted;
  }

 private:
  enum State { kWaiting, kAccepted, kRefused };
  void Decide(State state) {
    std::lock_guard lock(mutex_);
    if (state_ != kWaiting) return;
    state_ = state;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = kWaiting;
  NUV_CEF_REFCOUNTING(UpgradeDecision);
};

class Server : public CefServer {
 public:
  Server(std::string address, uint16_t port, int backlog, CefRefPtr<CefServerHandler> handler)
      : bind_address_(std::move(address)), port_(port), backlog_(backlog), handler_(handler) {}

  void Start() {
    CefRefPtr<Server> self(this);
    std::thread([self] { self->Run(); }).detach();
  }

  // ---- CefServer ----
  void Shutdown() override {
    CefRefPtr<UpgradeDecision> waiting;
    lws_context* context;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      waiting = pending_decision_;
      context = context_;
    }
    if (waiting) waiting->Cancel();
    if (context) lws_cancel_service(context);
    if (std::this_thread::get_id() == thread_id_) return;  // the loop ends after the callback
    std::unique_lock lock(mutex_);
    finished_changed_.wait(lock, [this] { return finished_; });
  }
  bool IsRunning() override {
    std::lock_guard lock(mutex_);
    return running_ && !stopping_;
  }
  CefString GetAddress() override {
    std::lock_guard lock(mutex_);
    return address_;
  }
  bool HasConnection() override {
    std::lock_guard lock(mutex_);
    return !connections_.empty();
  }
  bool IsValidConnection(int connection_id) override {
    std::lock_guard lock(mutex_);
    return connections_.count(connection_id) > 0;
  }
  void SendHttp404Response(int connection_id) override {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(connection_id);
    if (found != connections_.end() && !found->second.websocket) found->second.http_status = 404;
  }
  void SendWebSocketMessage(int connection_id, const void* data, size_t data_size) override {
    Queue(connection_id, [&](Connection& connection) {
      if (connection.websocket)
        connection.outgoing.emplace_back(static_cast<const char*>(data), data_size);
    });
  }
  void CloseConnection(int connection_id) override {
    Queue(connection_id, [](Connection& connection) { connection.close = true; });
  }

 private:
  struct Connection {
    lws* wsi = nullptr;
    std::chrono::steady_clock::time_point accepted;
    bool websocket = false;
    int http_status = 0;  // the handler's answer to a plain request
    bool close = false;
    std::deque<std::string> outgoing;
    std::string incoming;  // fragments of the message being received
  };

  template <typename Change>
  void Queue(int connection_id, Change change) {
    lws_context* context;
    {
      std::lock_guard lock(mutex_);
      auto found = connections_.find(connection_id);
      if (found == connections_.end() || stopping_) return;
      change(found->second);
      context = context_;
    }
    if (context) lws_cancel_service(context);
  }

  static int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* server = wsi ? static_cast<Server*>(lws_context_user(lws_get_context(wsi))) : nullptr;
    if (!server) return lws_callback_http_dummy(wsi, reason, user, in, len);
    return server->OnCallback(wsi, reason, user, in, len);
  }

  int OnCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    switch (reason) {
      case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
        return HasRoomForAnother() ? 0 : -1;
      case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
        Enroll(wsi);
        CloseIfAsked(wsi);
        return 0;
      case LWS_CALLBACK_HTTP:
        return OnHttp(wsi, static_cast<const char*>(in), len);
      case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return OnUpgrade(wsi) ? 0 : -1;
      case LWS_CALLBACK_ESTABLISHED:
        if (int id = IdOf(wsi); id >= 0) handler_->OnWebSocketConnected(this, id);
        return 0;
      case LWS_CALLBACK_RECEIVE:
        return OnReceive(wsi, static_cast<const char*>(in), len);
      case LWS_CALLBACK_SERVER_WRITEABLE:
        return OnWritable(wsi);
      case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        WakeWriters();
        CloseAsked();
        return 0;
      case LWS_CALLBACK_WSI_DESTROY:
        Forget(wsi);
        return 0;
      default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
  }

  // The connection id of `wsi`, made (and announced) on first sight: when it is accepted.
  int Enroll(lws* wsi) {
    if (int id = IdOf(wsi); id >= 0) return id;
    int id = next_id_++;
    ids_[wsi] = id;
    {
      std::lock_guard lock(mutex_);
      Connection& connection = connections_[id];
      connection.wsi = wsi;
      connection.accepted = std::chrono::steady_clock::now();
    }
    handler_->OnClientConnected(this, id);
    return id;
  }

  // Whether a newly accepted connection may stay: at most kMaxWaitingConnections wait for
  // their handshake at once; the rest are hung up before anything is read from them.
  bool HasRoomForAnother() {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    int waiting = 0;
    for (const auto& [id, connection] : connections_) {
      if (!connection.websocket) ++waiting;
    }
    return waiting < kMaxWaitingConnections;
  }

  // Whether the connection is to be closed; such a connection is never served.
  bool Closing(int id) {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(id);
    return found == connections_.end() || found->second.close;
  }

  // Server thread: ends `wsi` at the next service pass when the handler asked to close it.
  void CloseIfAsked(lws* wsi) {
    if (Closing(IdOf(wsi))) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
  }

  // Server thread: ends every connection the handler asked to close, and every one still
  // short of a WebSocket after the handshake deadline.
  void CloseAsked() {
    auto late = std::chrono::steady_clock::now() - kHandshakeDeadline;
    std::vector<lws*> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, connection] : connections_) {
        if (!connection.websocket && connection.accepted < late) connection.close = true;
        if (connection.close && connection.wsi) ended.push_back(connection.wsi);
      }
    }
    for (lws* wsi : ended) lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
  }

  // Checks the handshake deadline once a second while the server runs.
  struct DeadlineTimer {
    lws_sorted_usec_list_t sul;  // first, so that the callback finds the timer
    Server* server;
  };
  static void OnDeadlineTimer(lws_sorted_usec_list_t* sul) {
    auto* timer = reinterpret_cast<DeadlineTimer*>(sul);
    timer->server->CloseAsked();
    timer->server->ScheduleDeadlineCheck();
  }
  void ScheduleDeadlineCheck() {
    lws_sul_schedule(context_, 0, &deadline_timer_.sul, &Server::OnDeadlineTimer, LWS_USEC_PER_SEC);
  }

  int IdOf(lws* wsi) const {
    auto found = ids_.find(wsi);
    return found == ids_.end() ? -1 : found->second;
  }

  void Forget(lws* wsi) {
    int id = IdOf(wsi);
    if (id < 0) return;
    ids_.erase(wsi);
    {
      std::lock_guard lock(mutex_);
      connections_.erase(id);
    }
    handler_->OnClientDisconnected(this, id);
  }

  static std::string Header(lws* wsi, lws_token_indexes token) {
    int length = lws_hdr_total_length(wsi, token);
    if (length <= 0) return "";
    std::string value(static_cast<size_t>(length) + 1, '\0');
    int copied = lws_hdr_copy(wsi, value.data(), length + 1, token);
    value.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return value;
  }

  static std::string Peer(lws* wsi) {
    char peer[64] = {0};
    lws_get_peer_simple(wsi, peer, sizeof peer);
    return peer;
  }

  CefRefPtr<CefRequest> RequestOf(lws* wsi, const std::string& scheme, const std::string& path) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(scheme + "://" + Header(wsi, WSI_TOKEN_HOST) + path);
    request->SetHeaderByName("Host", Header(wsi, WSI_TOKEN_HOST), true);
    std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
    if (lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN) > 0) {
      request->SetHeaderByName("Origin", origin, true);
    }
    return request;
  }

  int OnHttp(lws* wsi, const char* path, size_t length) {
    int id = Enroll(wsi);
    if (Closing(id)) return -1;
    bool post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
    CefRefPtr<CefRequest> request = RequestOf(wsi, "http", std::string(path ? path : "", length));
    request->SetMethod(post ? "POST" : "GET");
    handler_->OnHttpRequest(this, id, Peer(wsi), request);
    int status;
    {
      std::lock_guard lock(mutex_);
      status = connections_[id].http_status;
      connections_[id].http_status = 0;
    }
    if (status == 0) status = HTTP_STATUS_NOT_FOUND;
    if (lws_return_http_status(wsi, static_cast<unsigned>(status), nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }

  bool OnUpgrade(lws* wsi) {
    int id = Enroll(wsi);
    if (Closing(id)) return false;
    CefRefPtr<UpgradeDecision> decision(new UpgradeDecision());
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      pending_decision_ = decision;
    }
    handler_->OnWebSocketRequest(
        this, id, Peer(wsi), RequestOf(wsi, "ws", Header(wsi, WSI_TOKEN_GET_URI)), decision.get());
    bool accepted = decision->Wait();
    std::lock_guard lock(mutex_);
    pending_decision_ = nullptr;
    if (accepted && !stopping_) connections_[id].websocket = true;
    return accepted && !stopping_;
  }

  int OnReceive(lws* wsi, const char* data, size_t length) {
    int id = IdOf(wsi);
    if (id < 0) return -1;
    std::string message;
    {
      std::lock_guard lock(mutex_);
      std::string& incoming = connections_[id].incoming;
      if (incoming.size() + length > kMaxMessageBytes) {
        static const char kReason[] = "Message too big";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kReason)),
                         sizeof kReason - 1);
        return -1;
      }
      incoming.append(data, length);
      if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
      message.swap(incoming);
    }
    handler_->OnWebSocketMessage(this, id, message.data(), message.size());
    return 0;
  }

  int OnWritable(lws* wsi) {
    int id = IdOf(wsi);
    if (id < 0) return -1;
    std::string message;
    bool more;
    {
      std::lock_guard lock(mutex_);
      Connection& connection = connections_[id];
      if (connection.close || stopping_) return -1;
      if (connection.outgoing.empty()) return 0;
      message = std::move(connection.outgoing.front());
      connection.outgoing.pop_front();
      more = !connection.outgoing.empty();
    }
    std::string frame(LWS_PRE, '\0');
    frame += message;
    auto* body = reinterpret_cast<unsigned char*>(frame.data() + LWS_PRE);
    if (lws_write(wsi, body, message.size(), LWS_WRITE_TEXT) < static_cast<int>(message.size()))
      return -1;
    if (more) lws_callback_on_writable(wsi);
    return 0;
  }

  void WakeWriters() {
    std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) {
      if (connection.wsi && (connection.close || !connection.outgoing.empty()))
        lws_callback_on_writable(connection.wsi);
    }
  }

  bool Listen() {
    static const lws_protocols kProtocols[] = {
        {"nuv", &Server::Callback, 0, 64 * 1024, 0, nullptr, 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
    lws_context_creation_info info{};
    info.iface = bind_address_.c_str();
    info.port = port_;
    info.protocols = kProtocols;
    info.user = this;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    info.listen_accept_role = nullptr;
    (void)backlog_;  // libwebsockets keeps its own listen backlog
    lws_context* context = lws_create_context(&info);
    if (!context) return false;
    int port = lws_get_vhost_listen_port(lws_get_vhost_by_name(context, "default"));
    std::lock_guard lock(mutex_);
    context_ = context;
    running_ = port > 0;
    address_ = bind_address_ + ":" + std::to_string(port);
    return running_;
  }

  void Run() {
    thread_id_ = std::this_thread::get_id();
    static std::once_flag quiet;
    std::call_once(quiet, [] { lws_set_log_level(LLL_ERR, nullptr); });
    if (Listen()) {
      deadline_timer_.server = this;
      ScheduleDeadlineCheck();
    }
    handler_->OnServerCreated(this);
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || !running_) break;
      }
      lws_service(context_, 0);
    }
    lws_context* context;
    {
      std::lock_guard lock(mutex_);
      context = context_;
      running_ = false;
    }
    if (context) {
      lws_sul_cancel(&deadline_timer_.sul);
      lws_context_destroy(context);
    }
    {
      std::lock_guard lock(mutex_);
      context_ = nullptr;
    }
    handler_->OnServerDestroyed(this);
    handler_ = nullptr;
    std::lock_guard lock(mutex_);
    finished_ = true;
    finished_changed_.notify_all();
  }

  const std::string bind_address_;
  const int port_;
  const int backlog_;
  CefRefPtr<CefServerHandler> handler_;
  std::atomic<std::thread::id> thread_id_;

  // Server thread only.
  std::map<lws*, int> ids_;
  int next_id_ = 0;
  DeadlineTimer deadline_timer_{};

  std::mutex mutex_;  // guards what follows
  lws_context* context_ = nullptr;
  bool running_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  std::condition_variable finished_changed_;
  std::string address_;
  std::map<int, Connection> connections_;
  CefRefPtr<UpgradeDecision> pending_decision_;

  NUV_CEF_REFCOUNTING(Server);
};

}  // namespace

void CefServer::CreateServer(const CefString& address, uint16_t port, int backlog,
                             CefRefPtr<CefServerHandler> handler) {
  CefRefPtr<Server> server(new Server(address, port, backlog, handler));
  server->Start();
}
