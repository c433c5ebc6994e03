/*
 * Looks up values in a result row and returns them only when they hold the requested type. A name
 * goes through the shared Columns to an index and then to the helpers held and realOf; an index
 * goes to the helpers directly.
 */
#include "store/sqlite_row.h"

namespace NuvStore {
namespace {

template <class T>
std::optional<T> held(const SQLiteRow::Value& value) {
  if (!value) return std::nullopt;
  if (const T* found = std::get_if<T>(&*value)) return *found;
  return std::nullopt;
}

// Tries double first, then widens an integer; text such as "1.5" is not parsed.
std::optional<double> realOf(const SQLiteRow::Value& value) {
  if (auto real = held<double>(value)) return real;
  if (auto integer = held<int64_t>(value)) return static_cast<double>(*integer);
  return std::nullopt;
}

}  // namespace

SQLiteRow::Columns::Columns(std::vector<std::string> names) : names_(std::move(names)) {
  // emplace keeps the first column of a repeated name.
  for (size_t i = 0; i < names_.size(); ++i) at_.emplace(names_[i], i);
}

std::optional<size_t> SQLiteRow::Columns::at(std::string_view name) const {
  auto found = at_.find(name);
  if (found == at_.end()) return std::nullopt;
  return found->second;
}

// The two layers of optional differ: an empty outer one means no such column, while a NULL column
// gives a filled outer one around an empty Value.
std::optional<SQLiteRow::Value> SQLiteRow::operator[](std::string_view name) const {
  auto index = columns_->at(name);
  // The size check covers a row with fewer values than names.
  if (!index || *index >= values_.size()) return std::nullopt;
  return values_[*index];
}

std::optional<std::string> SQLiteRow::string(std::string_view name) const {
  auto value = (*this)[name];
  return value ? held<std::string>(*value) : std::nullopt;
}
std::optional<int64_t> SQLiteRow::int64(std::string_view name) const {
  auto value = (*this)[name];
  return value ? held<int64_t>(*value) : std::nullopt;
}
std::optional<int64_t> SQLiteRow::integer(std::string_view name) const { return int64(name); }
std::optional<double> SQLiteRow::real(std::string_view name) const {
  auto value = (*this)[name];
  return value ? realOf(*value) : std::nullopt;
}
// Goes through int64, so a stored real 1.0 gives none, not true.
std::optional<bool> SQLiteRow::boolean(std::string_view name) const {
  auto value = int64(name);
  if (!value) return std::nullopt;
  return *value != 0;
}
std::optional<Bytes> SQLiteRow::data(std::string_view name) const {
  auto value = (*this)[name];
  return value ? held<Bytes>(*value) : std::nullopt;
}

// at() throws std::out_of_range for an index past the row, whereas the lookups by name return
// none.
std::optional<std::string> SQLiteRow::string(size_t index) const {
  return held<std::string>(values_.at(index));
}
std::optional<int64_t> SQLiteRow::int64(size_t index) const {
  return held<int64_t>(values_.at(index));
}
std::optional<double> SQLiteRow::real(size_t index) const { return realOf(values_.at(index)); }

}  // namespace NuvStore
