// Feeds arbitrary owner bytes through the line parser and the event window. A line that
// parses is handled as the transport would (credit frame, hello window) and then queued
// as an event; a line that does not is turned into a synthetic event or credit so that
// the queue's coalescing, barriers and window see varied traffic. After every step the
// queue's byte accounting must still add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/transport/byte_buffer.h"
#include "engine/transport/event_queue.h"
#include "engine/transport/owner_json.h"

namespace {

using nlohmann::json;

const char* const kNames[] = {"page.state",       "layer.changed", "page.started",
                              "download.updated", "popup.layer",   "cookies.touched",
                              "dialog.open",      "page.console",  "popup.closed"};

json SyntheticEvent(std::string_view line) {
  auto byte = [&](size_t at) { return at < line.size() ? static_cast<uint8_t>(line[at]) : 0; };
  std::string name = kNames[byte(0) % (sizeof(kNames) / sizeof(kNames[0]))];
  json params = json::object();
  if (byte(1) % 5) params["tab"] = std::to_string(byte(1) % 5);
  params["download"] = std::to_string(byte(2) % 3);
  params["popup"] = std::to_string(byte(2) % 3);
  params["url"] = std::to_string(byte(3) % 2);
  params["main"] = byte(3) % 3 == 0;
  params[std::to_string(byte(4) % 4)] = std::string(line.substr(line.size() < 5 ? line.size() : 5));
  return {{"v", 1}, {"event", name}, {"params", params}};
}

void CheckAccounts(const nc::EventQueue& queue) {
  uint64_t total = 0;
  for (const auto& entry : queue.waiting()) total += entry.json.size();
  if (total != queue.waitingBytes()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  nc::EventQueue queue;
  queue.Hello({{"eventWindow", {{"bytes", 65536}, {"count", 16}}}});
  nc::ByteBuffer output;
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);

    std::optional<json> message = nc::ParseOwnerLine(line);
    if (!message) {
      if (!line.empty() && line[0] == 'c') {
        json credit = {{"bytes", line.size() > 1 ? static_cast<uint8_t>(line[1]) * 64 : 0},
                       {"count", line.size() > 2 ? static_cast<uint8_t>(line[2]) % 8 : 0}};
        if (!queue.Credit(credit)) abort();
      } else {
        message = SyntheticEvent(line);
      }
    } else {
      auto flow = message->find("flow");
      if (flow != message->end() && !flow->is_null()) {
        if (!queue.Credit(*flow)) queue.Reset();
        message.reset();
      } else if (message->value("method", json()) == "hello") {
        queue.Hello(message->value("params", json()));
      }
    }
    if (message && !queue.Enqueue(*message, nc::SerializeOwnerMessage(*message))) queue.Reset();
    CheckAccounts(queue);
    queue.Pump(output);
    CheckAccounts(queue);
    output.Consume(output.size());
  }
  return 0;
}
