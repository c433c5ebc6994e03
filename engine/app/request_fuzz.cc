// Feeds arbitrary owner lines to the dispatcher's entry, nc::Request, in order, as the
// transport would. A line that parses as a JSON object (and is not a credit frame) is
// dispatched as it stands; any other line becomes a request built from its bytes (an id
// near the limits, a method of the chain, a version, a timeout and typed parameters of
// every kind with good and bad values), so the envelope, "hello" and parameter checks
// also see traffic that random bytes seldom spell.
//
// The engine here has no owner connection, so the transport drops every reply, and no
// browser context, so the shutdown that a protocol violation starts only raises its
// flag. The flags start afresh for every input. One id is kept pending throughout, as if
// its request were still running. After every request:
//  - the request table holds that one id and nothing else: every accepted request was
//    answered at once (no tab exists, so nothing waits), a violation adds no entry, and
//    reusing the pending id leaves it pending;
//  - a request whose id is not a string, is empty, is longer than 128 UTF-16 units or
//    names the pending id has raised the shutdown flag; other requests raise it only
//    when they are "shutdown";
//  - only "hello" makes the client ready;
//  - nothing waits in the transport's output.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app/fuzz_bytes.h"
#include "engine/app/request.h"
#include "engine/base/flags.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/transport/owner_json.h"
#include "platform/dispatch/dispatch.h"

namespace {

using nc::Json;

constexpr char kHeldId[] = "held";

using nc::fuzzing::Bytes;

const char* const kMethods[] = {
    "hello",     "transport.metrics", "shutdown",  "debug.windowPoll", "originalCaller.diagnostic",
    "tab.state", "tab.adopt",         "tab.close", "tab.navigate",     "page.frame",
    ""};

const char* const kParamKeys[] = {"profile",     "tab",        "url",        "world",   "text",
                                  "password",    "function",   "expression", "width",   "x",
                                  "deltaY",      "clickCount", "private",    "visible", "allow",
                                  "eventWindow", "other"};

// Characters of 1, 2, 3 and 4 UTF-8 bytes; the last takes two UTF-16 units.
const char* const kCharacters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};

// A string of about `units` UTF-16 units made of one repeated character.
std::string StringOfUnits(Bytes& bytes, size_t units) {
  uint8_t choice = bytes.Next() % 4;
  size_t each = choice == 3 ? 2 : 1;
  std::string text;
  for (size_t made = 0; made + each <= units; made += each) text += kCharacters[choice];
  return text;
}

Json SomeId(Bytes& bytes) {
  switch (bytes.Next() % 7) {
    case 0:
      return nullptr;
    case 1:
      return bytes.Next();
    case 2:
      return "";
    case 3:
      return kHeldId;
    case 4:
      return std::string(kHeldId) + '\0' + "tail";
    case 5:
      return StringOfUnits(bytes, 126 + bytes.Next() % 5);
    default:
      return "r" + std::to_string(bytes.Next());
  }
}

Json SomeValue(Bytes& bytes) {
  switch (bytes.Next() % 12) {
    case 0:
      return nullptr;
    case 1:
      return true;
    case 2:
      return bytes.Next();
    case 3:
      return -1e16;
    case 4:
      return 1e15;
    case 5:
      return INFINITY;
    case 6:
      return NAN;
    case 7:
      return "1";
    case 8:
      return Json::array({bytes.Next()});
    case 9:
      return Json::object({{"bytes", 65536 * bytes.Next()}, {"count", bytes.Next()}});
    case 10:
      return StringOfUnits(bytes, bytes.Next() == 0xFF ? 262145 : bytes.Next());
    default:
      return std::string(bytes.Next() == 0xFF ? 1048577 : 8, 'x');
  }
}

Json SyntheticRequest(std::string_view line) {
  Bytes bytes(line);
  Json request = Json::object();
  Json id = SomeId(bytes);
  if (!id.is_null()) request["id"] = id;
  request["method"] = bytes.Pick(kMethods);
  switch (bytes.Next() % 4) {
    case 0:
      break;
    case 1:
      request["v"] = "1";
      break;
    case 2:
      request["v"] = 2;
      break;
    default:
      request["v"] = 1;
      break;
  }
  if (bytes.Next() % 2) request["timeout"] = SomeValue(bytes);
  switch (bytes.Next() % 4) {
    case 0:
      break;
    case 1:
      request["params"] = SomeValue(bytes);
      break;
    default: {
      Json params = Json::object();
      for (int count = bytes.Next() % 4; count > 0; --count) {
        params[bytes.Pick(kParamKeys)] = SomeValue(bytes);
      }
      request["params"] = params;
    }
  }
  return request;
}

// UTF-16 length of valid UTF-8: one unit a character, two for those past the BMP.
size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

bool ValidUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// Whether the dispatcher must treat the message's id as a protocol violation; -1 when
// the id's bytes are not UTF-8, where this count would not be exact.
int ExpectedViolation(const Json& message) {
  auto id = message.find("id");
  if (id == message.end() || !id->is_string()) return 1;
  const std::string& text = id->get_ref<const std::string&>();
  if (text.empty()) return 1;
  if (text.substr(0, text.find('\0')) == kHeldId) return 1;
  if (!ValidUtf8(text)) return -1;
  return Utf16Units(text) > 128 ? 1 : 0;
}

// The real standard error, kept before libFuzzer closes it for the target's own output.
int reportFd = 2;

void Check(bool holds, const char* what) {
  if (holds) return;
  dprintf(reportFd, "request_fuzz: invariant broken: %s\n", what);
  abort();
}

void Dispatch(const Json& message) {
  bool wasShutdown = nc::flags.shutdownRequested;
  bool wasReady = nc::flags.clientReady;
  int violation = ExpectedViolation(message);
  std::string method = nc::S(message, "method");

  nc::Request(message);

  Check(nc::GetOwnerState().PendingRequests.size() == 1 &&
            nc::GetOwnerState().PendingRequests.count(kHeldId) == 1,
        "the request table holds exactly the held id");
  if (violation == 1) Check(nc::flags.shutdownRequested, "a bad id begins the shutdown");
  if (violation == 0 && method != "shutdown") {
    Check(nc::flags.shutdownRequested == wasShutdown, "only \"shutdown\" begins the shutdown");
  }
  if (method != "hello")
    Check(nc::flags.clientReady == wasReady, "only \"hello\" readies the client");
  Check(!nc::transport.connected(), "no owner connection appears");
  Check(nc::transport.Metrics().value("outputBytes", 0) == 0, "no reply waits for output");
}

}  // namespace

// Error replies are also written to standard error; close_fd_mask=2 silences the target's
// own output (libFuzzer keeps its reports) unless the caller chose otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  reportFd = dup(2);
  for (int i = 1; i < *argc; ++i) {
    if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return 0;
  }
  static char silence[] = "-close_fd_mask=2";
  char** extended = new char*[*argc + 2];
  for (int i = 0; i < *argc; ++i) extended[i] = (*argv)[i];
  extended[*argc] = silence;
  extended[*argc + 1] = nullptr;
  *argv = extended;
  ++*argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A "shutdown" of an earlier input posts its delayed step; let any due one run now, so
  // it cannot fire in the middle of a later input.
  dispatch::MainQueue::RunOnce();
  nc::flags = nc::EngineFlags{};
  nc::GetOwnerState().PendingRequests.clear();
  nc::GetOwnerState().PendingRequests[kHeldId] = 1e9;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);

    std::optional<Json> message = nc::ParseOwnerLine(line);
    if (message && message->contains("flow") && !(*message)["flow"].is_null()) continue;
    Dispatch(message ? *message : SyntheticRequest(line));
  }
  return 0;
}
