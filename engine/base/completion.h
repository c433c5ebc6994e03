// The completion of a DevTools command or of any step that ends like one: the result
// (no error), or no result and an error text. Every such step calls its completion
// exactly once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc {

using Completion =
    std::function<void(const std::optional<Json>& result, const std::optional<std::string>& error)>;

// The completion that ignores both.
inline void Ignore(const std::optional<Json>&, const std::optional<std::string>&) {}

}  // namespace nc
