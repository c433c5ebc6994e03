// One result row of a SQLite query: its values by column index or name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/value.h"

namespace NuvStore {

class SQLiteRow {
 public:
  // One column value; none for NULL.
  using Value = std::optional<std::variant<int64_t, double, std::string, Bytes>>;

  // The column names of one query, shared by all its rows.
  class Columns {
   public:
    explicit Columns(std::vector<std::string> names);
    const std::vector<std::string>& names() const { return names_; }
    // The index of the first column called `name`.
    std::optional<size_t> at(std::string_view name) const;

   private:
    std::vector<std::string> names_;
    std::map<std::string, size_t, std::less<>> at_;
  };

  SQLiteRow(std::vector<Value> values, std::shared_ptr<const Columns> columns)
      : values_(std::move(values)), columns_(std::move(columns)) {}

  const std::vector<Value>& values() const { return values_; }
  const Columns& columns() const { return *columns_; }
  size_t size() const { return values_.size(); }
  // `index` must lie inside the row.
  const Value& operator[](size_t index) const { return values_.at(index); }
  // None for a name that is not a column.
  std::optional<Value> operator[](std::string_view name) const;

  // By name; none when missing or of another type.
  std::optional<std::string> string(std::string_view name) const;
  std::optional<int64_t> int64(std::string_view name) const;
  std::optional<int64_t> integer(std::string_view name) const;
  std::optional<double> real(std::string_view name) const;   // also from an integer
  std::optional<bool> boolean(std::string_view name) const;  // an integer, non-zero is true
  std::optional<Bytes> data(std::string_view name) const;
  // By index, which must lie inside the row.
  std::optional<std::string> string(size_t index) const;
  std::optional<int64_t> int64(size_t index) const;
  std::optional<double> real(size_t index) const;

 private:
  std::vector<Value> values_;
  std::shared_ptr<const Columns> columns_;
};

}  // namespace NuvStore
