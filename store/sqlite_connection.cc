/*
 * Runs SQL on a SQLite database with values bound as parameters and hands the results back as C++
 * copies. The run, query and single-value methods take a statement from a shared cache, bind and
 * step it, copy out what they need, then reset it and clear its bindings. exec and prepare work
 * outside that cache. Failures are logged before further calls on the handle, since those can
 * replace the error message.
 */
#include "store/sqlite_connection.h"

#include <algorithm>

#include "store/json_text.h"

namespace NuvStore {
namespace {

constexpr int kRow = SQLITE_ROW;
constexpr int kDone = SQLITE_DONE;

// The first `count` characters (code points) of UTF-8 `text`.
std::string_view leadingCharacters(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    // Stops at the start of character count + 1, so the last character kept has all its bytes. For
    // "aü" (61 C3 BC) and a count of 1, the loop stops at C3 and returns "a".
    if (starts && seen++ == count) break;
  }
  return text.substr(0, at);
}

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::shared_ptr<SQLiteConnection> SQLiteConnection::open(const std::optional<std::string>& path,
                                                         int flags, int busyTimeoutMs,
                                                         std::string name, Logger log) {
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(path.value_or(":memory:").c_str(), &handle, flags, nullptr);
  if (result != SQLITE_OK || !handle) {
    // SQLite usually sets a handle even when opening fails, and that handle must still be closed.
    if (handle) sqlite3_close(handle);
    return nullptr;
  }
  if (busyTimeoutMs > 0) sqlite3_busy_timeout(handle, busyTimeoutMs);
  return std::shared_ptr<SQLiteConnection>(
      new SQLiteConnection(handle, std::move(name), std::move(log)));
}

SQLiteConnection::~SQLiteConnection() {
  // The map holds raw pointers, so its statements are finalised here. If a caller still holds a
  // statement from prepare(), sqlite3_close_v2 puts off the real close until that one is
  // finalised.
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.statement);
  sqlite3_close_v2(handle_);
}

std::string SQLiteConnection::lastError() const { return sqlite3_errmsg(handle_); }
int SQLiteConnection::changes() const { return sqlite3_changes(handle_); }

bool SQLiteConnection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  return sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SQLiteConnection::failed(std::string_view sql) {
  if (!log_) return;
  // Trimming comes before the cut, so indentation does not use up the 60 characters. The ellipsis
  // follows short SQL too.
  log_(name_ + ": " + std::string(leadingCharacters(trimmed(sql), 60)) +
       "\u2026 failed: " + lastError());
}

bool SQLiteConnection::bind(sqlite3_stmt* statement, const Values& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i + 1);
    const Bindable& value = values[i];
    int result = SQLITE_OK;
    if (auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the values need not outlive this call.
      // The explicit length keeps a NUL inside the text.
      result =
          sqlite3_bind_text64(statement, index, text->data(), text->size(), transient, SQLITE_UTF8);
    } else if (auto* integer = std::get_if<int64_t>(&value)) {
      result = sqlite3_bind_int64(statement, index, *integer);
    } else if (auto* small = std::get_if<int32_t>(&value)) {
      result = sqlite3_bind_int64(statement, index, *small);
    } else if (auto* flag = std::get_if<bool>(&value)) {
      result = sqlite3_bind_int64(statement, index, *flag ? 1 : 0);
    } else if (auto* real = std::get_if<double>(&value)) {
      result = sqlite3_bind_double(statement, index, *real);
    } else if (auto* single = std::get_if<float>(&value)) {
      result = sqlite3_bind_double(statement, index, *single);
    } else if (auto* bytes = std::get_if<Bytes>(&value)) {
      // A zero-length blob, not NULL, for empty bytes: the pointer must not be null.
      static const uint8_t empty = 0;
      result = sqlite3_bind_blob64(statement, index, bytes->empty() ? &empty : bytes->data(),
                                   bytes->size(), transient);
    } else {
      result = sqlite3_bind_null(statement, index);
    }
    // Values bound before the failing one stay on the statement, so the caller must clear or
    // finalise it. A list that is too short passes, and SQLite reads the unbound parameters as
    // NULL.
    if (result != SQLITE_OK) return false;
  }
  return true;
}

SQLiteRow::Value SQLiteConnection::value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(statement, column);
      if (!text) return std::nullopt;
      // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 form.
      int length = sqlite3_column_bytes(statement, column);
      return JSONText::repaired(std::string_view(reinterpret_cast<const char*>(text), length));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(statement, column);
      int length = sqlite3_column_bytes(statement, column);
      // SQLite returns a null pointer for a zero-length blob. It becomes empty Bytes, distinct
      // from the nullopt of a NULL.
      if (!blob || length <= 0) return Bytes{};
      auto* bytes = static_cast<const uint8_t*>(blob);
      return Bytes(bytes, bytes + length);
    }
    default:
      return std::nullopt;
  }
}

// A reset alone keeps the bindings, and old values would then fill parameters that a shorter list
// leaves unbound. Resetting also ends the read that a half-stepped SELECT holds open.
void SQLiteConnection::finish(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

sqlite3_stmt* SQLiteConnection::prepare(std::string_view sql, const Values& values) {
  sqlite3_stmt* statement = nullptr;
  // SQL that holds only white space or a comment prepares with SQLITE_OK but gives no statement,
  // so the pointer is checked too.
  if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
          SQLITE_OK ||
      !statement || !bind(statement, values)) {
    failed(sql);
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

sqlite3_stmt* SQLiteConnection::cached(std::string_view sql, const Values& values) {
  ++tick_;
  sqlite3_stmt* statement = nullptr;
  if (auto found = kept_.find(sql); found != kept_.end()) {
    found->second.used = tick_;
    statement = found->second.statement;
  } else {
    if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement,
                           nullptr) != SQLITE_OK ||
        !statement) {
      failed(sql);
      sqlite3_finalize(statement);
      return nullptr;
    }
    // Evicts only after the new SQL has prepared, so bad SQL costs no cached statement. At 64
    // entries the one with the lowest tick is finalised and erased before the new one goes in,
    // which keeps the map within its limit.
    if (kept_.size() >= cacheLimit) {
      auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
        return a.second.used < b.second.used;
      });
      sqlite3_finalize(oldest->second.statement);
      kept_.erase(oldest);
    }
    kept_.emplace(std::string(sql), Kept{statement, tick_});
  }
  if (!bind(statement, values)) {
    // A value that does not bind would run the statement with other data than asked.
    failed(sql);
    // The statement stays cached; only its partial bindings are dropped.
    finish(statement);
    return nullptr;
  }
  return statement;
}

bool SQLiteConnection::run(std::string_view sql, const Values& values) {
  sqlite3_stmt* statement = cached(sql, values);
  if (!statement) return false;
  int result = sqlite3_step(statement);
  // A row counts as success, so a SELECT or an INSERT with RETURNING passes. Further rows are not
  // read.
  bool success = result == kRow || result == kDone;
  if (!success) failed(sql);
  finish(statement);
  return success;
}

std::vector<SQLiteRow> SQLiteConnection::query(std::string_view sql, const Values& values) {
  std::vector<SQLiteRow> rows;
  sqlite3_stmt* statement = cached(sql, values);
  if (!statement) return rows;
  int count = sqlite3_column_count(statement);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    names.emplace_back(name ? name : "");
  }
  auto columns = std::make_shared<const SQLiteRow::Columns>(std::move(names));
  int result;
  while ((result = sqlite3_step(statement)) == kRow) {
    std::vector<SQLiteRow::Value> row;
    for (int i = 0; i < count; ++i) row.push_back(value(statement, i));
    rows.emplace_back(std::move(row), columns);
  }
  // An error ends the loop just as the last row does, so only the final code tells them apart.
  if (result != kDone) failed(sql);
  finish(statement);
  return rows;
}

namespace {

// The first column of the first row, stepping the statement once.
SQLiteRow::Value firstValue(SQLiteConnection& connection, sqlite3_stmt* statement,
                            std::string_view sql) {
  SQLiteRow::Value first;
  int result = sqlite3_step(statement);
  if (result == kRow && sqlite3_column_count(statement) > 0) {
    first = SQLiteConnection::value(statement, 0);
  } else if (result != kRow && result != kDone) {
    connection.failed(sql);
  }
  // The value is already copied out, as a reset invalidates SQLite's own text and blob pointers.
  // finish() is private, so this free function repeats its two calls.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return first;
}

}  // namespace

// No row, a NULL, another type and a failed statement all give nullopt; of these only the failure
// is logged.
std::optional<std::string> SQLiteConnection::string(std::string_view sql, const Values& values) {
  sqlite3_stmt* statement = cached(sql, values);
  if (!statement) return std::nullopt;
  auto first = firstValue(*this, statement, sql);
  if (first && std::holds_alternative<std::string>(*first)) return std::get<std::string>(*first);
  return std::nullopt;
}

std::optional<int64_t> SQLiteConnection::integer(std::string_view sql, const Values& values) {
  sqlite3_stmt* statement = cached(sql, values);
  if (!statement) return std::nullopt;
  auto first = firstValue(*this, statement, sql);
  if (first && std::holds_alternative<int64_t>(*first)) return std::get<int64_t>(*first);
  return std::nullopt;
}

std::optional<double> SQLiteConnection::real(std::string_view sql, const Values& values) {
  sqlite3_stmt* statement = cached(sql, values);
  if (!statement) return std::nullopt;
  auto first = firstValue(*this, statement, sql);
  if (first && std::holds_alternative<double>(*first)) return std::get<double>(*first);
  if (first && std::holds_alternative<int64_t>(*first))
    return static_cast<double>(std::get<int64_t>(*first));
  return std::nullopt;
}

std::vector<std::string> SQLiteConnection::strings(std::string_view sql, const Values& values) {
  std::vector<std::string> texts;
  for (const SQLiteRow& row : query(sql, values)) {
    if (row.size() > 0) {
      // NULLs and other types are left out, so positions in the result need not match row numbers.
      if (auto text = row.string(size_t{0})) texts.push_back(*text);
    }
  }
  return texts;
}

}  // namespace NuvStore
