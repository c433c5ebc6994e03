/*
 * Reads a real or an integer as a double; booleans yield none.
 */
#include "store/value.h"

namespace NuvStore {

std::optional<double> Value::number() const {
  if (auto* real = get<double>()) return *real;
  if (auto* integer = get<int64_t>()) return static_cast<double>(*integer);
  return std::nullopt;
}

}  // namespace NuvStore
