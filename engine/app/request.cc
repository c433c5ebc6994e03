/*
 * Takes each owner message through a fixed series of checks that ends in a protocol violation, an
 * error reply, "hello" or Route. The id enters PendingRequests with its deadline before anything
 * else is judged, so each later outcome has an entry to answer, and the poll tick ends entries
 * whose deadline has passed. Params are read in place, never copied here, and reach Route checked
 * only as far as the key lists below go.
 */
#include "engine/app/request.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/app/chain.h"
#include "engine/app/hello.h"
#include "engine/app/shutdown.h"
#include "engine/base/flags.h"
#include "engine/base/request_clock.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "platform/base/log.h"

namespace nc {
namespace {

// Ids and strings are measured in UTF-16 units, scripts in bytes. 150000 four-byte characters make
// 300000 units, too long for a string, but 600000 bytes, which a script may have.
constexpr size_t kMaxIdUnits = 128;
constexpr size_t kMaxStringUnits = 262144;
constexpr size_t kMaxScriptBytes = 1048576;
constexpr double kMaxNumber = 1e15;

// A key outside these four lists passes unchecked; judging its value is left to the handler.
constexpr std::string_view kStringKeys[] = {
    "profile", "tab",        "url",        "world",   "name",     "path", "extension", "kind",
    "text",    "characters", "unmodified", "request", "download", "user", "password"};
constexpr std::string_view kScriptKeys[] = {"function", "expression"};
constexpr std::string_view kNumericKeys[] = {"width",   "height", "scale",         "x",
                                             "y",       "deltaX", "deltaY",        "modifiers",
                                             "keyCode", "phase",  "momentumPhase", "clickCount"};
constexpr std::string_view kBooleanKeys[] = {"private", "visible", "enabled",
                                             "accept",  "repeat",  "userGesture",
                                             "muted",   "forward", "allow"};

// Runs `rule` over the keys of one list that are present in params (JSON null counts as
// present); true when every present key keeps the rule.
template <size_t N, typename Rule>
bool AllKeep(const Json& params, const std::string_view (&keys)[N], Rule rule) {
  for (std::string_view key : keys) {
    auto found = params.find(key);
    if (found != params.end() && !rule(*found)) return false;
  }
  return true;
}

bool ValidString(const Json& value) {
  return value.is_string() && Utf16Length(value.get_ref<const std::string&>()) <= kMaxStringUnits;
}

bool ValidScript(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxScriptBytes;
}

bool ValidNumber(const Json& value) {
  if (!value.is_number()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && std::fabs(number) <= kMaxNumber;
}

// Numbers pass as booleans, 2 as well as 0 and 1; null and strings do not.
bool ValidBoolean(const Json& value) { return value.is_number() || value.is_boolean(); }

// Records a new request id with its deadline; false for the two envelope faults that
// are protocol violations rather than error replies (a bad id, or one still pending),
// which leave the table as it was.
bool RecordNewId(const std::string& id, double deadline) {
  // An over-long id is refused before it can be stored. try_emplace keeps the existing deadline
  // when the key is already pending, so reusing an id cannot extend the first request's time.
  if (id.empty() || Utf16Length(id) > kMaxIdUnits) return false;
  return GetOwnerState().PendingRequests.try_emplace(Key(id), deadline).second;
}

// The string under `key` of the message, read in place; "" when it is not a string.
const std::string& StringIn(const Json& message, std::string_view key) {
  static const std::string kNone;
  auto found = message.find(key);
  if (found == message.end() || !found->is_string()) return kNone;
  return found->get_ref<const std::string&>();
}

// No reply goes out: a bad id gives nothing to answer under, and an error under a reused id would
// look like the pending request's answer.
void ProtocolViolation() {
  transport.Close();
  Shutdown();
}

}  // namespace

// 0.2 becomes 1 and 1000 becomes 300, while "5" as a string gives 20. Infinity also gives 20, not
// 300, and NaN has to be caught before the clamp, which would return it unchanged.
double RequestTimeout(const Json& message) {
  auto timeout = message.find("timeout");
  if (timeout == message.end() || !timeout->is_number()) return 20;
  double seconds = timeout->get<double>();
  if (!std::isfinite(seconds)) return 20;
  return std::clamp(seconds, 1.0, 300.0);
}

// The order of the lists, not of the keys in params, picks the error: a bad "width" beside a bad
// "url" reports the string.
std::string TypedParameterError(const Json& params) {
  if (params.empty()) return "";
  if (!AllKeep(params, kStringKeys, ValidString)) return "Invalid string parameter";
  if (!AllKeep(params, kScriptKeys, ValidScript)) return "Invalid script source";
  if (!AllKeep(params, kNumericKeys, ValidNumber)) return "Invalid numeric parameter";
  if (!AllKeep(params, kBooleanKeys, ValidBoolean)) return "Invalid boolean parameter";
  return "";
}

void Request(const Json& message) {
  const std::string& id = StringIn(message, "id");
  const std::string& method = StringIn(message, "method");
  if (!RecordNewId(id, RequestClock() + RequestTimeout(message))) {
    ProtocolViolation();
    return;
  }

  auto paramsEntry = message.find("params");
  if (base::Tracing(base::Channel::kCdp)) {
    std::string tab = paramsEntry != message.end() ? S(*paramsEntry, "tab") : "";
    base::Trace(base::Channel::kCdp, "NuvCore request id=%s method=%s tab=%s", id.c_str(),
                method.c_str(), tab.c_str());
  }

  // This comes before the "hello" branch, so a "hello" with another version is refused and the
  // client stays unready. 1.0 passes; "1" as a string does not.
  auto version = message.find("v");
  if (version == message.end() || !version->is_number() || version->get<double>() != 1) {
    ReplyError(id, "Unsupported protocol version");
    return;
  }
  // Until the client is ready, params that are not an object count as empty for "hello"; later
  // requests get an error for them.
  if (!flags.clientReady) {
    if (method == "hello") {
      bool hasParams = paramsEntry != message.end() && paramsEntry->is_object();
      Hello(id, hasParams ? *paramsEntry : Json::object());
    } else {
      ReplyError(id, "hello must be the first request");
    }
    return;
  }

  static const Json kNoParams = Json::object();
  const Json* params = &kNoParams;
  // An explicit null is present but not an object, so it is an error; only a missing "params"
  // means none.
  if (paramsEntry != message.end()) {
    if (!paramsEntry->is_object()) {
      ReplyError(id, "params must be an object");
      return;
    }
    params = &*paramsEntry;
  }
  std::string typedError = TypedParameterError(*params);
  if (!typedError.empty()) {
    ReplyError(id, typedError);
    return;
  }
  if (flags.shutdownRequested) {
    ReplyError(id, "Helper is shutting down");
    return;
  }
  Route(method, *params, id);
}

}  // namespace nc
