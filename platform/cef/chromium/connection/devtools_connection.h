// DevToolsConnection: the backend's protocol link to its Chromium. It owns the browser
// process and its pipe, the wire's id sequence, the commands that wait for their answers
// and the table of sessions (whose page each session is, and in what role).
//
// Every message on the wire carries an id from this sequence. A layer command keeps its
// callback under its id and is answered here; the engine's commands keep the engine's id
// and session, and their answers, like every event, go to the Receiver (the backend),
// which puts the engine's terms back and routes them to the page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/log.h"
#include "platform/cef/cef_base.h"
#include "platform/cef/chromium/connection/browser_process.h"

namespace cef::chromium {

class Page;

class DevToolsConnection {
 public:
  // The answer of a layer command: `error` is null on success.
  using Reply = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;

  // kLayerChild: a target the layer's session of a page auto-attached (an iframe, a
  // worker), kept for its requests only. kNested: a session the engine attached without
  // flattening (see nested_sessions.cc).
  enum class SessionKind { kLayer, kEngine, kEngineChild, kLayerChild, kNested };
  struct SessionEntry {
    CefRefPtr<Page> page;
    SessionKind kind;
    std::string target_type;  // kLayerChild: the target's type
    std::string target_id;
  };
  struct PendingCall {
    Reply reply;                 // layer commands
    int browser_id = 0;          // engine commands: their page,
    int engine_id = 0;           // the engine's id
    std::string engine_session;  // and session ("" for the page's own)
    bool engine = false;
    bool resets_history = false;  // the engine's Page.resetNavigationHistory
    bool screenshot = false;      // the engine's Page.captureScreenshot on the top session
    // The engine's top session switches its interception of file choosers: 1 on, 0 off,
    // -1 another command.
    int file_chooser_switch = -1;
    // A command the engine sent into a nested session: its answer goes back wrapped.
    std::string nested_session;
  };

  // What the connection hands on.
  class Receiver {
   public:
    // An event of Chromium's (a message without id).
    virtual void OnEvent(nlohmann::json& message) = 0;
    // The answer to an engine command, its call already taken from the waiting ones.
    virtual void OnEngineAnswer(PendingCall call, int wire_id, nlohmann::json& message) = 0;
    // Chromium's end of the pipe closed.
    virtual void OnBrowserProcessGone() = 0;
    virtual void Log(base::Level level, const std::string& line) const = 0;

   protected:
    ~Receiver() = default;
  };

  explicit DevToolsConnection(Receiver& receiver);
  ~DevToolsConnection();

  // ---- the process ----
  // Starts Chromium with `options`; false with `error` when it could not start.
  bool Open(const BrowserProcess::Options& options, std::string* error);
  // Stops Chromium, waiting at most `grace_seconds` for it to end.
  void Close(double grace_seconds);
  bool open() const { return process_ != nullptr; }
  // The browser process's id; 0 while closed.
  pid_t browser_pid() const { return process_ ? process_->pid() : 0; }
  // How the process ended (BrowserProcess::ReapStatus).
  int ReapStatus(double wait_seconds);
  // Messages are read from the main thread, in a task that `post` runs there.
  void DrainWith(std::function<void(std::function<void()>)> post);

  // ---- commands ----
  // Sends a layer command on `session_id` (empty: the browser session).
  void Call(const std::string& session_id, const std::string& method,
            nlohmann::json params = nlohmann::json::object(), Reply reply = nullptr);
  // Sends a command and waits for its answer on the calling thread (start-up only); other
  // messages that arrive meanwhile are handled as usual. On failure `exit_code` takes
  // the code the program should end with.
  bool CallAndWait(const std::string& method, nlohmann::json params, nlohmann::json* result,
                   std::string* error, int* exit_code);
  // The id of the next command on the wire.
  int NextWireId() { return next_wire_id_++; }
  // Sends an engine command under `wire_id` (from NextWireId), answered through
  // Receiver::OnEngineAnswer with `pending`.
  void SendEngineCommand(int wire_id, PendingCall pending, nlohmann::json& message);
  // The commands of the engine for browser `browser_id` are answered no more.
  void ForgetEngineCalls(int browser_id);
  // No command waits for an answer any more (Chromium went).
  void ForgetCalls() { pending_.clear(); }

  // ---- sessions ----
  void AddSession(const std::string& session_id, SessionEntry entry);
  // Null for a session that is gone.
  const SessionEntry* FindSession(const std::string& session_id) const;
  void EraseSession(const std::string& session_id);
  // Every session of `page`.
  void ForgetSessionsOf(const Page& page);
  void ForgetSessions() { sessions_.clear(); }

 private:
  void Drain();
  void Dispatch(nlohmann::json& message);
  void HandleAnswer(nlohmann::json& message);

  Receiver& receiver_;
  std::unique_ptr<BrowserProcess> process_;
  int next_wire_id_ = 1;
  std::map<int, PendingCall> pending_;
  std::map<std::string, SessionEntry> sessions_;
};

}  // namespace cef::chromium
