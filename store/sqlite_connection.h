// A SQLite database connection with typed parameter binding, a cache of up to 64
// prepared statements (least recently used evicted first) and one log line for each
// failed statement.
//
// Values are always bound as parameters, never spliced into SQL text. A connection
// has no lock: one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/sqlite_row.h"

namespace NuvStore {

class SQLiteConnection {
 public:
  // A parameter value; std::monostate binds NULL.
  using Bindable =
      std::variant<std::monostate, std::string, int64_t, int32_t, bool, double, float, Bytes>;
  using Values = std::vector<Bindable>;
  // Receives failure lines at error level.
  using Logger = std::function<void(const std::string& line)>;

  static constexpr size_t cacheLimit = 64;

  // Opens `path` (none: an in-memory database) with sqlite3_open_v2 `flags`; none
  // when it does not open.
  static std::shared_ptr<SQLiteConnection> open(const std::optional<std::string>& path, int flags,
                                                int busyTimeoutMs, std::string name,
                                                Logger log = {});
  ~SQLiteConnection();
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  sqlite3* handle() const { return handle_; }
  std::string lastError() const;
  int changes() const;

  // Runs any number of statements; never logs.
  bool exec(std::string_view sql);
  // A fresh statement, bound; the caller steps and finalises it. None (logged) when it
  // does not prepare or a value does not bind.
  sqlite3_stmt* prepare(std::string_view sql, const Values& values = {});
  // One step of a cached statement; true on a row or done.
  bool run(std::string_view sql, const Values& values = {});
  // Every row; on a failure the rows read so far.
  std::vector<SQLiteRow> query(std::string_view sql, const Values& values = {});
  // The first column of the first row when it has that type (real also from an integer).
  std::optional<std::string> string(std::string_view sql, const Values& values = {});
  std::optional<int64_t> integer(std::string_view sql, const Values& values = {});
  std::optional<double> real(std::string_view sql, const Values& values = {});
  // The first column of every row whose first column is text.
  std::vector<std::string> strings(std::string_view sql, const Values& values = {});
  // Writes the failure line for `sql` to the logger.
  void failed(std::string_view sql);

  // Binds value i to parameter i + 1 after clearing old bindings; false when a value
  // does not bind (too many values, too big), in which case the statement must not run.
  static bool bind(sqlite3_stmt* statement, const Values& values);
  static SQLiteRow::Value value(sqlite3_stmt* statement, int column);
  static inline const sqlite3_destructor_type transient = SQLITE_TRANSIENT;

 private:
  SQLiteConnection(sqlite3* handle, std::string name, Logger log)
      : handle_(handle), name_(std::move(name)), log_(std::move(log)) {}
  // A cached statement with `values` bound; none (logged) on failure.
  sqlite3_stmt* cached(std::string_view sql, const Values& values);
  // Resets the statement and clears its bindings for its next use.
  static void finish(sqlite3_stmt* statement);

  struct Kept {
    sqlite3_stmt* statement;
    uint64_t used;
  };
  sqlite3* handle_;
  std::string name_;
  Logger log_;
  std::map<std::string, Kept, std::less<>> kept_;
  uint64_t tick_ = 0;
};

}  // namespace NuvStore
