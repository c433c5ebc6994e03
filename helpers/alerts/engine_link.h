// The helper's end of the notice link (engine/notice_center/notice_link.h): sends each
// notice to NuvCore and receives the owner's answers. The connection is made when first
// needed and made again after NuvCore's end went away; a notice that cannot be sent is
// lost, never queued.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace alerts {

class EngineLink {
 public:
  using AnswerHandler = std::function<void(const nlohmann::json& toast)>;

  // `name` is the notice service name; answers reach `onAnswer` on the main loop.
  EngineLink(std::string name, AnswerHandler onAnswer);
  ~EngineLink();

  // Connects now (when not connected); true when linked.
  bool Connect();
  // Sends one notice; any thread.
  void Send(const nlohmann::json& notice);

 private:
  bool ConnectLocked();
  void CloseLocked();
  void ReadAnswers();

  std::string name_;
  AnswerHandler onAnswer_;
  std::mutex once_;
  int fd_ = -1;
  unsigned watch_ = 0;
  std::string incoming_;
};

}  // namespace alerts
