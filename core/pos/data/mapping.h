// A small record mapping over SQLite: a record type describes its table and columns once; the
// table is created or brought up to the description, the first row is read and a record saved.
// Table and column names come from the description only, never from outside input.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "pkg/base/error.h"

namespace pos::core::data {

template <class T>
struct Column {
  std::string name;  // column name
  std::variant<int64_t T::*, std::string T::*> field;
  bool primary = false;  // integer primary key, auto-increment
};

template <class T>
struct RecordDesc {
  std::string table;
  std::vector<Column<T>> columns;
};

namespace detail {
inline std::string Quote(const std::string& name) { return "`" + name + "`"; }

template <class T>
std::string ColumnDef(const Column<T>& c) {
  bool is_int = std::holds_alternative<int64_t T::*>(c.field);
  std::string def = Quote(c.name) + (is_int ? " integer" : " text");
  if (c.primary) def += " PRIMARY KEY AUTOINCREMENT";
  return def;
}

inline Error DbError(std::string_view op, const std::exception& e) {
  return Error(fmt::format("{}: {}", op, e.what()));
}
}  // namespace detail

// Creates the table when missing; otherwise adds the columns it lacks, keeping its rows.
template <class T>
Status AutoMigrate(SQLite::Database& db, const RecordDesc<T>& d) {
  try {
    if (!db.tableExists(d.table)) {
      std::string sql = "CREATE TABLE " + detail::Quote(d.table) + " (";
      for (size_t i = 0; i < d.columns.size(); ++i) {
        if (i > 0) sql += ",";
        sql += detail::ColumnDef(d.columns[i]);
      }
      db.exec(sql + ")");
      return {};
    }
    std::set<std::string> have;
    SQLite::Statement q(db, "PRAGMA table_info(" + detail::Quote(d.table) + ")");
    while (q.executeStep()) have.insert(q.getColumn(1).getString());
    for (const auto& c : d.columns) {
      if (have.count(c.name) != 0) continue;
      Column<T> plain = c;
      plain.primary = false;  // SQLite cannot add a key column to a table
      db.exec("ALTER TABLE " + detail::Quote(d.table) + " ADD " + detail::ColumnDef(plain));
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(detail::DbError("migrate " + d.table, e));
  }
}

// The first row of the table, or none when it is empty.
template <class T>
Result<std::optional<T>> First(SQLite::Database& db, const RecordDesc<T>& d) {
  try {
    std::string cols;
    for (size_t i = 0; i < d.columns.size(); ++i) {
      cols += (i > 0 ? "," : "") + detail::Quote(d.columns[i].name);
    }
    SQLite::Statement q(db, "SELECT " + cols + " FROM " + detail::Quote(d.table) + " LIMIT 1");
    if (!q.executeStep()) return std::optional<T>();
    T rec{};
    for (size_t i = 0; i < d.columns.size(); ++i) {
      SQLite::Column col = q.getColumn(static_cast<int>(i));
      if (auto p = std::get_if<int64_t T::*>(&d.columns[i].field)) {
        rec.*(*p) = col.isNull() ? 0 : col.getInt64();
      } else {
        rec.*(std::get<std::string T::*>(d.columns[i].field)) = col.isNull() ? "" : col.getString();
      }
    }
    return std::optional<T>(std::move(rec));
  } catch (const std::exception& e) {
    return Fail(detail::DbError("read " + d.table, e));
  }
}

// Writes every column of the row whose primary key is the record's, inserting it when missing.
template <class T>
Status Save(SQLite::Database& db, const RecordDesc<T>& d, const T& rec) {
  try {
    std::string cols, marks, updates, key;
    for (size_t i = 0; i < d.columns.size(); ++i) {
      const auto& c = d.columns[i];
      cols += (i > 0 ? "," : "") + detail::Quote(c.name);
      marks += (i > 0 ? ",?" : "?");
      if (c.primary) {
        key = detail::Quote(c.name);
      } else {
        updates += (updates.empty() ? "" : ",") + detail::Quote(c.name) + "=excluded." +
                   detail::Quote(c.name);
      }
    }
    std::string sql = "INSERT INTO " + detail::Quote(d.table) + " (" + cols + ") VALUES (" + marks +
                      ") ON CONFLICT(" + key + ") DO UPDATE SET " + updates;
    SQLite::Statement q(db, sql);
    for (size_t i = 0; i < d.columns.size(); ++i) {
      int idx = static_cast<int>(i) + 1;
      if (auto p = std::get_if<int64_t T::*>(&d.columns[i].field)) {
        q.bind(idx, static_cast<int64_t>(rec.*(*p)));
      } else {
        q.bind(idx, rec.*(std::get<std::string T::*>(d.columns[i].field)));
      }
    }
    q.exec();
    return {};
  } catch (const std::exception& e) {
    return Fail(detail::DbError("save " + d.table, e));
  }
}

}  // namespace pos::core::data
