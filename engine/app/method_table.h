// The method table: every owner method the engine answers, in the order the dispatcher
// tries them (the dispatch chain). First the methods that need no tab, then the tab gate,
// then the per-tab methods; a method that no row takes is answered "Unknown method".
// Find any method here in one step: its row names its handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// A handler answers its request exactly once, at once or later.
using TablessHandler = void (*)(const Json& params, const std::string& id);
using TabHandler = void (*)(Tab& tab, const Json& params, const std::string& id);

struct Method {
  // The method's name, or with `family` the prefix that every name of a family begins
  // with (its handler answers every such name, known or not).
  std::string_view name;
  bool family = false;
  // Exactly one of the two: a method that needs no tab, or one that acts on params."tab"
  // after the tab gate.
  TablessHandler withoutTab = nullptr;
  TabHandler withTab = nullptr;
  // A Chromium-created tab that the owner has not adopted yet may use it.
  bool beforeAdoption = false;

  bool Matches(std::string_view method) const {
    return family ? method.substr(0, name.size()) == name : method == name;
  }
};

// The rows in chain order.
std::span<const Method> MethodTable();

// The first row that takes `method`, or null.
const Method* FindMethod(std::string_view method);

}  // namespace nc
