/*
 * Commands go out under ids from one counter, and each waits in a map under its id until the
 * answer is read back. A drain takes the batch of messages the process has gathered and splits it:
 * one with an id is matched to its waiting call, one without is an event for the receiver.
 * CallAndWait runs the same dispatch in a loop of its own on the calling thread. Open comes before
 * any command, since Call drops its command while there is no process.
 */
#include "platform/cef/chromium/connection/devtools_connection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// How long Chromium may take to answer at start-up (it usually takes under a second);
// NUV_CEF_START_TIMEOUT (seconds) changes it.
double StartSeconds() {
  const char* text = getenv("NUV_CEF_START_TIMEOUT");
  // atof gives 0 for text that is no number, so an unset variable, "abc", "0" and "-5" all end in
  // the default of 30, while "2.5" is taken as it is.
  double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 30;
}

// Seconds on the steady clock, so a change of the system time can't stretch or cut a deadline.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DevToolsConnection::DevToolsConnection(Receiver& receiver) : receiver_(receiver) {}

DevToolsConnection::~DevToolsConnection() = default;

bool DevToolsConnection::Open(const BrowserProcess::Options& options, std::string* error) {
  process_ = std::make_unique<BrowserProcess>();
  return process_->Start(options, error);
}

void DevToolsConnection::Close(double grace_seconds) {
  if (process_) process_->Stop(grace_seconds);
  // From here open() is false and Drain returns at once.
  process_.reset();
}

int DevToolsConnection::ReapStatus(double wait_seconds) {
  return process_->ReapStatus(wait_seconds);
}

void DevToolsConnection::DrainWith(std::function<void(std::function<void()>)> post) {
  process_->PostDrainsWith(std::move(post), [this] { Drain(); });
}

bool DevToolsConnection::CallAndWait(const std::string& method, nlohmann::json params,
                                     nlohmann::json* result, std::string* error, int* exit_code) {
  bool answered = false;
  bool failed = false;
  // The reply runs inside Dispatch in the loop below, on this same thread, so plain flags are
  // enough to carry its outcome out.
  Call("", method, std::move(params),
       [&](const nlohmann::json& answer, const nlohmann::json* problem) {
         answered = true;
         if (problem) {
           failed = true;
           *error = method + " failed: " + problem->dump();
         } else {
           *result = answer;
         }
       });
  double limit = StartSeconds();
  double deadline = Now() + limit;
  while (!answered) {
    // Each turn waits only for what remains: with a limit of 30 s, a message after 12 s leaves 18
    // s for the next wait.
    double left = deadline - Now();
    if (left <= 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Chromium did not answer %s within %g s", method.c_str(),
                    limit);
      *error = text;
      *exit_code = 1;
      return false;
    }
    process_->WaitForMessages(left);
    bool ended = false;
    std::vector<nlohmann::json> messages = process_->TakeMessages(&ended);
    for (auto& message : messages) Dispatch(message);
    // Looked at only after the batch was dispatched, so an answer that arrived together with the
    // end of the pipe still counts.
    if (!answered && ended) {
      int status = process_->ReapStatus(5);
      *exit_code = status > 0 ? status : 1;
      *error = "Chromium exited during start-up (status " + std::to_string(status) + ")";
      return false;
    }
  }
  if (failed) *exit_code = 1;
  return !failed;
}

void DevToolsConnection::Call(const std::string& session_id, const std::string& method,
                              nlohmann::json params, Reply reply) {
  // Nothing is stored or sent while closed, and the reply is never called.
  if (!process_) return;
  int id = next_wire_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  PendingCall pending;
  pending.reply = std::move(reply);
  pending_[id] = std::move(pending);
  process_->Send(message.dump());
}

void DevToolsConnection::SendEngineCommand(int wire_id, PendingCall pending,
                                           nlohmann::json& message) {
  pending_[wire_id] = std::move(pending);
  message["id"] = wire_id;
  // Text from the engine may hold invalid UTF-8, on which a plain dump would throw; the replace
  // handler writes a substitute character instead.
  process_->Send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DevToolsConnection::ForgetEngineCalls(int browser_id) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->second.engine && it->second.browser_id == browser_id ? pending_.erase(it)
                                                                  : std::next(it);
  }
}

void DevToolsConnection::Drain() {
  if (!process_) return;
  bool ended = false;
  std::vector<nlohmann::json> messages = process_->TakeMessages(&ended);
  for (auto& message : messages) {
    // Checked before each message, since the one before may have led to Close.
    if (!process_) return;  // shut down by a callback
    Dispatch(message);
  }
  if (ended && process_) receiver_.OnBrowserProcessGone();
}

void DevToolsConnection::Dispatch(nlohmann::json& message) {
  if (message.contains("id")) {
    HandleAnswer(message);
  } else {
    receiver_.OnEvent(message);
  }
}

void DevToolsConnection::HandleAnswer(nlohmann::json& message) {
  auto id = message.find("id");
  if (!id->is_number_integer()) {
    receiver_.Log(base::Level::kWarning, "dropped a DevTools answer with a malformed id");
    return;
  }
  int wire_id = id->get<int>();
  auto it = pending_.find(wire_id);
  // No entry: the command's browser has closed since (its entries went with it).
  if (it == pending_.end()) return;
  PendingCall call = std::move(it->second);
  // The entry leaves the map before its callback runs, so a callback may send or forget calls
  // without touching the one in progress.
  pending_.erase(it);
  if (call.engine) {
    receiver_.OnEngineAnswer(std::move(call), wire_id, message);
    return;
  }
  if (!call.reply) return;
  auto error = message.find("error");
  if (error != message.end()) {
    call.reply(nlohmann::json(), &*error);
  } else {
    call.reply(message.value("result", nlohmann::json::object()), nullptr);
  }
}

void DevToolsConnection::AddSession(const std::string& session_id, SessionEntry entry) {
  sessions_[session_id] = std::move(entry);
}

const DevToolsConnection::SessionEntry* DevToolsConnection::FindSession(
    const std::string& session_id) const {
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : &it->second;
}

void DevToolsConnection::EraseSession(const std::string& session_id) {
  sessions_.erase(session_id);
}

void DevToolsConnection::ForgetSessionsOf(const Page& page) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second.page.get() == &page ? sessions_.erase(it) : std::next(it);
  }
}

}  // namespace cef::chromium
