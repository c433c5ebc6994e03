// Property-list bytes to and from values (libplist). Reads XML and binary lists;
// writes binary lists, which keep dates to the microsecond.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/value.h"

namespace NuvStore::PropertyList {

// The dictionary at the root of `bytes`; none when they are not a property list or
// the root is something else.
std::optional<Value::Dictionary> parseDictionary(std::string_view bytes);
std::string encode(const Value::Dictionary& dictionary);

}  // namespace NuvStore::PropertyList
