// The registry's database connection: where registry.db lives, creating it (mode 0600,
// since it holds password encodings) with its schema, WAL mode and busy timeout, and
// reopening it when the system root changes or the process has forked.
#include "platform/registry/registry_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kDatabaseName = "registry.db";
// How long a writer waits for another process's transaction before giving up; a whole
// tree export or import by ntctl finishes well inside it.
constexpr int kBusyTimeoutMilliseconds = 15000;
// NT's "The configuration registry database is corrupt.": what a database that SQLite
// cannot use means to a registry caller.
constexpr uint32_t kErrorRegistryCorrupt = 1009;

// Keys and values carry an ever-growing id (AUTOINCREMENT, never reused), which gives the
// creation order and keeps a handle to a deleted key from ever naming a newer one. NOCASE
// folds exactly the ASCII letters, as NT's registry compares names.
constexpr const char* kSchemaSql =
    "CREATE TABLE IF NOT EXISTS keys ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE (parent, name));"
    "CREATE TABLE IF NOT EXISTS key_values ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE (key, name));"
    "INSERT OR IGNORE INTO keys (id, parent, name) VALUES (1, NULL, '');";

// The registry's one shared record: the connection of this process and what it was
// opened for, under its lock.
struct RegistryDatabase {
  std::mutex lock;
  sqlite3* connection = nullptr;
  char path[kLinuxPathCapacity] = {};
  pid_t owner = 0;
};

RegistryDatabase& TheRegistryDatabase() {
  static RegistryDatabase database;
  return database;
}

// Creates the file with mode 0600 before SQLite sees it: SQLite gives its -wal and -shm
// files the mode of the database, so the whole registry stays private to its owner.
uint32_t CreateDatabaseFile(const char* path) {
  int descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0 && errno == ENOENT) {
    uint32_t result = PrepareSystemRoot();
    if (result != 0) return result;
    descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  if (descriptor < 0) return ErrorFromErrno(errno);
  close(descriptor);
  return 0;
}

// Switching to WAL and creating the schema both need the write lock; when another process
// is doing the same at this moment, the busy timeout lets us wait for it.
uint32_t PrepareConnection(sqlite3* connection) {
  sqlite3_busy_timeout(connection, kBusyTimeoutMilliseconds);
  uint32_t result = ExecuteSql(connection, "PRAGMA journal_mode=WAL;");
  if (result != 0) return result;
  WriteTransaction transaction(connection);
  if (transaction.result != 0) return transaction.result;
  result = ExecuteSql(connection, kSchemaSql);
  if (result != 0) return result;
  return transaction.Commit();
}

uint32_t OpenConnection(RegistryDatabase& database, const char* path) {
  uint32_t result = CreateDatabaseFile(path);
  if (result != 0) return result;
  sqlite3* connection = nullptr;
  int opened = sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
  if (opened != SQLITE_OK) {
    result = ErrorFromSqlite(connection, opened);
    sqlite3_close(connection);
    return result;
  }
  result = PrepareConnection(connection);
  if (result != 0) {
    sqlite3_close(connection);
    return result;
  }
  database.connection = connection;
  TextAssign(database.path, sizeof database.path, path);
  database.owner = getpid();
  return 0;
}

// Makes database.connection one for the current root in this process, reopening it when
// either changed. A connection inherited across fork is abandoned, never closed: closing
// it would release or checkpoint on behalf of the parent, which still uses it.
uint32_t ReadyConnection(RegistryDatabase& database) {
  char path[kLinuxPathCapacity];
  uint32_t result = GetSystemRootFilePath(kDatabaseName, path, sizeof path);
  if (result != 0) return result;
  if (database.connection != nullptr && database.owner != getpid()) database.connection = nullptr;
  if (database.connection != nullptr && strcmp(database.path, path) == 0) return 0;
  if (database.connection != nullptr) {
    sqlite3_close(database.connection);
    database.connection = nullptr;
  }
  return OpenConnection(database, path);
}

}  // namespace

RegistrySession::RegistrySession()
    : guard(TheRegistryDatabase().lock), connection(nullptr), result(0) {
  RegistryDatabase& database = TheRegistryDatabase();
  result = ReadyConnection(database);
  if (result == 0) connection = database.connection;
}

RegistrySession::~RegistrySession() = default;

void RegCloseDatabase() {
  RegistryDatabase& database = TheRegistryDatabase();
  std::lock_guard<std::mutex> guard(database.lock);
  if (database.connection != nullptr && database.owner == getpid()) {
    sqlite3_close(database.connection);
  }
  database.connection = nullptr;
  database.path[0] = '\0';
}

uint32_t ErrorFromSqlite(sqlite3* connection, int sqliteResult) {
  switch (sqliteResult & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorBusy;
    case SQLITE_NOMEM:
      return kErrorNotEnoughMemory;
    case SQLITE_FULL:
      return kErrorDiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_TOOBIG:
      return kErrorInvalidParameter;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
      int systemErrno = connection != nullptr ? sqlite3_system_errno(connection) : 0;
      return systemErrno != 0 ? ErrorFromErrno(systemErrno) : kErrorReadFault;
    }
    default:
      return kErrorRegistryCorrupt;
  }
}

Statement::Statement(sqlite3* connection, const char* sql)
    : connection(connection), statement(nullptr),
      prepareResult(sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(statement); }

void Statement::BindInteger(int index, int64_t value) {
  sqlite3_bind_int64(statement, index, value);
}

void Statement::BindText(int index, const char* text) {
  sqlite3_bind_text(statement, index, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

// An empty blob is bound from a non-null pointer: SQLite binds a null pointer as NULL,
// which the schema refuses, while a value with no bytes is perfectly valid.
void Statement::BindBlob(int index, const void* data, uint32_t size) {
  static const char kNoBytes[1] = {0};
  sqlite3_bind_blob(statement, index, size != 0 ? data : kNoBytes, static_cast<int>(size),
                    SQLITE_TRANSIENT);
}

int Statement::Step() {
  if (prepareResult != SQLITE_OK) return prepareResult;
  return sqlite3_step(statement);
}

WriteTransaction::WriteTransaction(sqlite3* connection)
    : connection(connection), result(ExecuteSql(connection, "BEGIN IMMEDIATE;")),
      open(result == 0) {}

WriteTransaction::~WriteTransaction() {
  if (open) (void)ExecuteSql(connection, "ROLLBACK;");
}

uint32_t WriteTransaction::Commit() {
  uint32_t committed = ExecuteSql(connection, "COMMIT;");
  if (committed == 0) open = false;
  return committed;
}

uint32_t ExecuteSql(sqlite3* connection, const char* sql) {
  return ErrorFromSqlite(connection, sqlite3_exec(connection, sql, nullptr, nullptr, nullptr));
}
