/*
 * Checks the owner's script lists and keeps them as unchanging lists under bundle names.
 * ScriptsDefine checks the name, then the scripts, and only then calls ScriptsShared, which
 * converts without checking. Lists are held by shared pointer, so redefining or forgetting a
 * bundle drops the table's reference while other holders keep the old list.
 */
#include "engine/scripting/bundles.h"

#include <mutex>
#include <unordered_map>

#include "engine/owner/reply.h"
#include "engine/scripting/scripting_state.h"

namespace nc {
namespace {

constexpr size_t kNameLimit = 128;

// Source text -> the one shared copy of it, held weakly: a text lives as long as a list
// uses it.
std::shared_ptr<const std::string> SharedSource(const std::string& text) {
  // One lock covers lookup and insertion, so two threads with the same text cannot each make a
  // copy.
  static std::mutex lock;
  static std::unordered_map<std::string, std::weak_ptr<const std::string>> table;
  std::lock_guard<std::mutex> guard(lock);
  // A new text gets an empty weak pointer here, which fails to lock just as an expired one does.
  auto& slot = table[text];
  if (auto shared = slot.lock()) return shared;
  auto shared = std::make_shared<const std::string>(text);
  slot = shared;
  // Drop the entries of texts nobody holds any more, now and then.
  if (table.size() > 64 && table.size() % 64 == 0) {
    // Runs at sizes 128, 192 and so on; the entry just filled survives because `shared` still
    // holds it.
    std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  }
  return shared;
}

// The bundle name of a request, or none when it is not 1 to 128 characters.
std::optional<std::string> BundleName(const Json& params) {
  std::string name = S(params, "bundle");
  // Counted in UTF-16 units, so a character outside the basic plane counts as two.
  size_t length = Utf16Length(name);
  if (length == 0 || length > kNameLimit) return std::nullopt;
  return name;
}

}  // namespace

bool OwnerWorldName(const std::string& world) {
  // The prefix is tested at position 0 only; an empty name passes.
  return Utf16Length(world) <= kNameLimit && world.rfind("__nuv", 0) != 0;
}

// An empty array is valid, and one bad script rejects the whole list.
std::optional<std::string> ScriptsInvalid(const Json& scripts) {
  if (!scripts.is_array()) return "Invalid scripts or relays";
  for (const Json& script : scripts) {
    if (!script.is_object() || S(script, "source").empty() || !OwnerWorldName(S(script, "world"))) {
      return "Invalid page script";
    }
  }
  return std::nullopt;
}

std::shared_ptr<const ScriptList> ScriptsShared(const Json& scripts) {
  auto list = std::make_shared<ScriptList>();
  for (const Json& script : scripts) {
    list->push_back(UserScript{SharedSource(S(script, "source")), S(script, "world"),
                               B(script, "mainOnly"), B(script, "end")});
  }
  return list;
}

void ScriptsDefine(const Json& params, const std::string& id) {
  std::optional<std::string> name = BundleName(params);
  if (!name) return ReplyError(id, "Invalid script bundle");
  Json scripts = params.value("scripts", Json());
  if (std::optional<std::string> error = ScriptsInvalid(scripts)) return ReplyError(id, *error);
  // Reached only after all checks, so a failed define leaves an earlier bundle of that name in
  // place.
  GetScriptingState().scriptBundles[Key(*name)] = ScriptsShared(scripts);
  Reply(id, Json::object());
}

void ScriptsForget(const Json& params, const std::string& id) {
  std::optional<std::string> name = BundleName(params);
  if (!name) return ReplyError(id, "Invalid script bundle");
  // Forgetting a name that was never defined also succeeds.
  GetScriptingState().scriptBundles.erase(Key(*name));
  Reply(id, Json::object());
}

void ForgetScriptBundles() { GetScriptingState().scriptBundles.clear(); }

}  // namespace nc
