#include "engine/inspect/relay_scope.h"

namespace nc {
namespace {

bool InDomain(const std::string& method, const char* domain) {
  return method.rfind(domain, 0) == 0;
}

bool IsChildTarget(const DevToolsRelay& relay, const std::string& targetId) {
  if (targetId.empty()) return false;
  for (const auto& [session, target] : relay.childTargets) {
    if (target == targetId) return true;
  }
  return false;
}

// Target commands whose effect stays within the session's own target.
RelayScope TargetScope(const DevToolsRelay& relay, const std::string& method, const Json& params) {
  // Auto-attach reaches only the target's own children (frames, workers), whose sessions
  // the relay then lets the front end address; only flat sessions are tracked.
  if (method == "Target.setAutoAttach") {
    return B(params, "flatten") ? RelayScope::kPass : RelayScope::kRefuse;
  }
  if (method == "Target.detachFromTarget") {
    return relay.knownSessions.count(S(params, "sessionId")) ? RelayScope::kPass
                                                             : RelayScope::kRefuse;
  }
  // The session's own target (no id) or a child the front end was told of.
  if (method == "Target.getTargetInfo") {
    return !params.contains("targetId") || IsChildTarget(relay, S(params, "targetId"))
               ? RelayScope::kPass
               : RelayScope::kRefuse;
  }
  // Discovery would tell of every target of the browser; remote locations are for
  // discovery too. The front end asks for both as it starts and works without them.
  if (method == "Target.setDiscoverTargets" || method == "Target.setRemoteLocations") {
    return RelayScope::kAcknowledge;
  }
  return RelayScope::kRefuse;
}

}  // namespace

RelayScope ScopeOf(const DevToolsRelay& relay, const std::string& method, const Json& params) {
  const Json& given = params.is_object() ? params : Json::object();
  if (InDomain(method, "Target.")) return TargetScope(relay, method, given);
  if (InDomain(method, "Browser.")) return RelayScope::kRefuse;
  // The page form of the browser's download setting moves the profile's download folder.
  if (method == "Page.setDownloadBehavior") return RelayScope::kRefuse;
  return RelayScope::kPass;
}

std::string RelayRefusal(const std::string& method) {
  return method + " is not available to the developer tools of a page";
}

}  // namespace nc
