/*
 * Checks the params of one management request and builds the text of the script that carries it
 * out; no script runs here. A request enters at ExtensionExpression, which handles the methods
 * that name no extension and passes the others to ExtensionMethodExpression, where the extension
 * ID is checked before any check of a single method. Each builder either returns an expression or
 * sets `error` and returns nothing, so a caller must test the result before using it. Values from
 * the params reach a script only as arguments of Call.
 */
#include "engine/extensions/management_scripts.h"

#include <regex>

#include "engine/extensions/extension_id.h"
#include "engine/extensions/keybinding.h"
#include "engine/extensions/management_access.js.h"
#include "engine/extensions/management_check_updates.js.h"
#include "engine/extensions/management_list.js.h"
#include "engine/extensions/management_removal_done.js.h"
#include "engine/extensions/management_removal_state.js.h"
#include "engine/extensions/management_remove.js.h"
#include "engine/extensions/management_review.js.h"
#include "platform/base/json_depth.h"

namespace nc {
namespace {

// Compared with the string's size in bytes, not characters; a manifest of exactly this size still
// passes.
constexpr size_t kMaxManifestBytes = 1000000;

// Extensions that Chromium lists, disabled and terminated ones included, with what the
// owner shows of each; chrome.management adds why a disabled one is off.
constexpr const char* kListScript = kManagementListJs;

// Run in the worker of the browser's own extension (the management page's
// chrome.management has no manifest review); a browser without it says so instead of
// failing with a bare TypeError.
constexpr const char* kReviewScript = kManagementReviewJs;

constexpr const char* kAccessScript = kManagementAccessJs;

// Records the removal in the page; the engine then removes the extension and marks the
// record done (RemovalDoneScript).
constexpr const char* kRemoveScript = kManagementRemoveJs;

constexpr const char* kRemovalStateScript = kManagementRemovalStateJs;

constexpr const char* kCheckUpdatesScript = kManagementCheckUpdatesJs;

// `function` called with `arguments`, each passed as JSON.
std::string Call(const char* function, std::initializer_list<Json> arguments) {
  // `function` is put straight before the argument list, so it must be an expression that can be
  // called; this is why the arrow functions passed in below stand in their own parentheses. With
  // "f" and the arguments "a" and true, the result is f("a", true).
  std::string script = std::string(function) + "(";
  bool first = true;
  for (const Json& argument : arguments) {
    if (!first) script += ", ";
    script += JSON(argument);
    first = false;
  }
  return script + ")";
}

// True only for a boolean or a number, so a missing key, null or a string is refused instead of
// being read as false. Callers test this before they read the value with B.
bool IsFlag(const Json& params, const char* key) {
  auto found = params.find(key);
  return found != params.end() && (found->is_boolean() || found->is_number());
}

// Stops at the first bad pattern. An empty list passes, which lets a request leave out either
// list.
bool SitePatternsValid(const Json& list, std::string& error) {
  static const std::regex kSitePattern(R"(^(\*|https?)://(\*\.)?[a-z0-9.-]+/\*$)");
  if (!list.is_array() || list.size() > kMaxSitePatterns) {
    error = "Site patterns must be a short list";
    return false;
  }
  for (const Json& pattern : list) {
    // The type test must come first, because get<std::string> throws on a value that is not a
    // string.
    if (!pattern.is_string() || !std::regex_match(pattern.get<std::string>(), kSitePattern)) {
      error = "Invalid site pattern";
      return false;
    }
  }
  return true;
}

std::optional<std::string> ReviewExpression(const Json& params, std::string& error) {
  auto manifest = params.find("manifest");
  // The order matters: the type is tested before the string is read, and the size before the
  // parser does any work. Text that parses to something other than an object, such as "[]", is
  // refused too.
  if (manifest != params.end() && manifest->is_string() &&
      manifest->get<std::string>().size() <= kMaxManifestBytes &&
      base::ParseOutsideJSON(manifest->get<std::string>(), "extension manifest").is_object()) {
    // The parsed object served only as a check; the script gets the manifest as the string that
    // was sent.
    return Call(kReviewScript, {*manifest});
  }
  error = "A valid extension manifest is required";
  return std::nullopt;
}

std::optional<std::string> SetEnabledExpression(const std::string& id, const Json& params,
                                                std::string& error) {
  if (!IsFlag(params, "enabled")) {
    error = "enabled is required";
    return std::nullopt;
  }
  bool enabled = B(params, "enabled");
  // Approval may be absent, but when present it must be true and come with enabled true. So
  // enabled false with userApproved true is refused, and so is enabled true with userApproved
  // false. `contains` goes first because [] on a const object needs an existing key.
  if (params.contains("userApproved") && (params["userApproved"] != true || !enabled)) {
    error = "userApproved only turns an extension on";
    return std::nullopt;
  }
  return Call("((id, enabled) => chrome.management.setEnabled(id, enabled).then(() => true))",
              {id, enabled});
}

std::optional<std::string> AccessExpression(const std::string& id, const Json& params,
                                            std::string& error) {
  std::string hostAccess = S(params, "hostAccess");
  if (hostAccess != "ON_CLICK" && hostAccess != "ON_SPECIFIC_SITES" &&
      hostAccess != "ON_ALL_SITES") {
    error = "hostAccess is required";
    return std::nullopt;
  }
  // A missing list becomes an empty one, while an explicit null is kept and then fails the array
  // check.
  Json add = params.value("add", Json::array());
  Json remove = params.value("remove", Json::array());
  // The limit holds for each list by itself, so one request can carry 256 patterns to add and 256
  // to remove. Both lists are checked whatever hostAccess is.
  if (!SitePatternsValid(add, error) || !SitePatternsValid(remove, error)) return std::nullopt;
  return Call(kAccessScript, {id, hostAccess, add, remove});
}

// "extension.incognito" and "extension.userScripts": one switch of the configuration.
std::optional<std::string> SwitchExpression(const std::string& id, const char* setting,
                                            const Json& params, std::string& error) {
  if (!IsFlag(params, "enabled")) {
    error = "enabled is required";
    return std::nullopt;
  }
  // `setting` becomes a key of the change, for example {"extensionId": id, "incognitoAccess":
  // true}, so one call names one switch only.
  Json change = {{"extensionId", id}, {setting, B(params, "enabled")}};
  return Call(
      "((change) => chrome.developerPrivate.updateExtensionConfiguration(change).then(() => "
      "true))",
      {change});
}

std::optional<std::string> CommandExpression(const std::string& id, const Json& params,
                                             std::string& error) {
  std::string command = S(params, "command");
  size_t length = Utf16Length(command);
  if (length < 1 || length > 256) {
    error = "command is required";
    return std::nullopt;
  }
  auto keybinding = params.find("keybinding");
  // The key must be present even when the binding is empty: a missing keybinding is an error and
  // is not taken as "".
  if (keybinding == params.end() || !keybinding->is_string() ||
      !ExtensionKeybindingValid(keybinding->get<std::string>())) {
    error = "keybinding must be empty or Chrome's form, such as Command+Shift+X";
    return std::nullopt;
  }
  Json change = {{"extensionId", id}, {"commandName", command}, {"keybinding", *keybinding}};
  return Call(
      "((change) => chrome.developerPrivate.updateExtensionCommand(change).then(() => true))",
      {change});
}

// The methods that act on one extension, named by params "extension".
std::optional<std::string> ExtensionMethodExpression(const std::string& method, const Json& params,
                                                     std::string& error) {
  std::string id = S(params, "extension");
  if (!ExtensionValidID(id)) {
    error = "extension must be a Chrome extension ID (32 lowercase letters a-p)";
    return std::nullopt;
  }
  if (method == "extension.setEnabled") return SetEnabledExpression(id, params, error);
  if (method == "extension.access") return AccessExpression(id, params, error);
  if (method == "extension.incognito")
    return SwitchExpression(id, "incognitoAccess", params, error);
  if (method == "extension.userScripts")
    return SwitchExpression(id, "userScriptsAccess", params, error);
  if (method == "extension.command") return CommandExpression(id, params, error);
  if (method == "extension.remove") {
    // A missing userApproved is read as null, which is not equal to true, so removal needs an
    // explicit true.
    if (params.value("userApproved", Json()) == true) return Call(kRemoveScript, {id});
    error = "Confirm removal in Nuv first";
    return std::nullopt;
  }
  if (method == "extension.removalState") return Call(kRemovalStateScript, {id});
  error = "Unknown extension method";
  return std::nullopt;
}

}  // namespace

std::string RemovalDoneScript(const std::string& extension, const std::string& error) {
  // An empty error is passed as null, so the script can tell success from a failure with a
  // message.
  return Call(kManagementRemovalDoneJs, {extension, error.empty() ? Json() : Json(error)});
}

std::optional<std::string> ExtensionExpression(const std::string& method, const Json& params,
                                               std::string& error) {
  // These three methods need no "extension" param, so they must be matched before
  // ExtensionMethodExpression, which refuses a request without a valid ID.
  if (method == "extension.review") return ReviewExpression(params, error);
  // Returned as it stands, without Call: this script takes no arguments.
  if (method == "extension.list") return std::string(kListScript);
  if (method == "extension.checkUpdates")
    return Call(kCheckUpdatesScript, {kUpdateCheckMilliseconds});
  return ExtensionMethodExpression(method, params, error);
}

}  // namespace nc
