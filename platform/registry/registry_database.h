// The registry's connection to its SQLite database: one per process, opened on first use
// for the system root then in force, guarded by one lock, with small wrappers for
// statements and write transactions. Private to the registry module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>

// Holds the registry lock and a ready connection for as long as it lives. `result` is 0
// when `connection` may be used, else the NT code that says why not.
struct RegistrySession {
  RegistrySession();
  ~RegistrySession();
  RegistrySession(const RegistrySession&) = delete;
  RegistrySession& operator=(const RegistrySession&) = delete;

  std::unique_lock<std::mutex> guard;
  sqlite3* connection;
  uint32_t result;
};

// The NT code for an SQLite result (SQLITE_OK and SQLITE_DONE give 0).
uint32_t ErrorFromSqlite(sqlite3* connection, int sqliteResult);

// One prepared statement, finalised when it goes out of scope.
struct Statement {
  Statement(sqlite3* connection, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void BindInteger(int index, int64_t value);
  void BindText(int index, const char* text);
  void BindBlob(int index, const void* data, uint32_t size);
  // SQLITE_ROW, SQLITE_DONE or an error result.
  int Step();

  sqlite3* connection;
  sqlite3_stmt* statement;
  int prepareResult;
};

// A write transaction (BEGIN IMMEDIATE, so that two writers queue on the busy timeout
// rather than failing when one upgrades a read); rolled back unless committed.
struct WriteTransaction {
  explicit WriteTransaction(sqlite3* connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  [[nodiscard]] uint32_t Commit();

  sqlite3* connection;
  uint32_t result;     // 0 once begun
  bool open;
};

// Runs SQL that returns no rows. Returns 0 or the NT code.
uint32_t ExecuteSql(sqlite3* connection, const char* sql);
