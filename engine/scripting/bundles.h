// Script bundles: named script lists that the owner defines once ("scripts.define") and
// installs into many tabs by name ("scripts.install" {"bundle"}). The table lives as
// long as the owner connection. Equal source texts are held once, however many bundles
// and tabs use them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/base/values.h"
#include "engine/scripting/tab_script.h"

namespace nc {

// The error text of an owner script list that is not valid, or none.
std::optional<std::string> ScriptsInvalid(const Json& scripts);

// A validated owner script list as the engine keeps it, with shared source texts.
std::shared_ptr<const ScriptList> ScriptsShared(const Json& scripts);

// "scripts.define" {bundle, scripts} and "scripts.forget" {bundle}.
void ScriptsDefine(const Json& params, const std::string& id);
void ScriptsForget(const Json& params, const std::string& id);

// The owner connection ended: every bundle must be defined again.
void ForgetScriptBundles();

// True when a world name is one the owner may use: at most 128 UTF-16 units, not
// beginning "__nuv" (which the engine keeps for itself).
bool OwnerWorldName(const std::string& world);

}  // namespace nc
