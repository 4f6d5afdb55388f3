// The index file: opening it for a search with the checks that tell it from any other
// file, and creating, filling and committing a new one for the indexer.
#include "tools/waislook/index_file.h"

#include "platform/text/text.h"

namespace {

// unicode61 folds case and separates words at every character that is not a letter or a
// digit, so punctuation in a query can never mean more than a word boundary.
constexpr const char* kSchemaSql =
    "CREATE VIRTUAL TABLE documents USING fts5("
    "  path UNINDEXED, title, body, tokenize = 'unicode61');";

// The new file is replaced as a whole by a rename, so it needs no journal of its own:
// a failed build leaves only a temporary file that the next build removes.
constexpr const char* kWriterSettingsSql = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;";

void KeepReason(sqlite3* connection, char* reason, size_t capacity) {
  if (reason == nullptr || capacity == 0) return;
  TextAssign(reason, capacity, connection ? sqlite3_errmsg(connection) : "out of memory");
}

// Reads a one-number pragma; false when it cannot be read (not a database, for one).
bool ReadPragmaNumber(sqlite3* connection, const char* sql, int64_t& value) {
  IndexStatement pragma(connection, sql);
  if (pragma.result != SQLITE_OK || sqlite3_step(pragma.statement) != SQLITE_ROW) return false;
  value = sqlite3_column_int64(pragma.statement, 0);
  return true;
}

uint32_t Execute(IndexDatabase& index, const char* sql, char* reason, size_t capacity) {
  if (sqlite3_exec(index.connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return 0;
  KeepReason(index.connection, reason, capacity);
  return kErrorWriteFault;
}

}  // namespace

IndexDatabase::~IndexDatabase() {
  if (connection != nullptr) sqlite3_close(connection);
}

IndexStatement::IndexStatement(sqlite3* connection, const char* sql) {
  result = sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
}

IndexStatement::~IndexStatement() {
  if (statement != nullptr) sqlite3_finalize(statement);
}

uint32_t OpenIndexForReading(const char* linuxPath, IndexDatabase& index, char* reason,
                             size_t capacity) {
  // Without SQLITE_OPEN_URI a name is always a file name; read-only, so a search can
  // neither create a missing index nor change an existing one.
  const int opened = sqlite3_open_v2(linuxPath, &index.connection, SQLITE_OPEN_READONLY, nullptr);
  if (opened != SQLITE_OK) {
    KeepReason(index.connection, reason, capacity);
    return kErrorFileNotFound;
  }
  int64_t applicationId = 0, version = 0;
  if (!ReadPragmaNumber(index.connection, "PRAGMA application_id;", applicationId)) {
    KeepReason(index.connection, reason, capacity);
    return kErrorInvalidData;
  }
  if (applicationId != kIndexApplicationId ||
      !ReadPragmaNumber(index.connection, "PRAGMA user_version;", version) ||
      version != kIndexFormatVersion) {
    TextAssign(reason, capacity, "not an index of this format");
    return kErrorInvalidData;
  }
  IndexStatement table(index.connection, "SELECT count(*) FROM documents WHERE 0;");
  if (table.result != SQLITE_OK) {
    KeepReason(index.connection, reason, capacity);
    return kErrorInvalidData;
  }
  return 0;
}

uint32_t CreateIndexForWriting(const char* linuxPath, IndexDatabase& index, char* reason,
                               size_t capacity) {
  const int opened = sqlite3_open_v2(linuxPath, &index.connection,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    KeepReason(index.connection, reason, capacity);
    return kErrorWriteFault;
  }
  char marks[128];
  TextAssignFormat(marks, sizeof marks, "PRAGMA application_id = %d; PRAGMA user_version = %d;",
                   kIndexApplicationId, kIndexFormatVersion);
  uint32_t result = Execute(index, kWriterSettingsSql, reason, capacity);
  if (result == 0) result = Execute(index, "BEGIN;", reason, capacity);
  if (result == 0) result = Execute(index, marks, reason, capacity);
  if (result == 0) result = Execute(index, kSchemaSql, reason, capacity);
  return result;
}

uint32_t AddIndexDocument(IndexDatabase& index, std::string_view path, std::string_view title,
                          std::string_view body, char* reason, size_t capacity) {
  IndexStatement insert(index.connection,
                        "INSERT INTO documents (path, title, body) VALUES (?1, ?2, ?3);");
  if (insert.result == SQLITE_OK) {
    sqlite3_bind_text64(insert.statement, 1, path.data(), path.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(insert.statement, 2, title.data(), title.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(insert.statement, 3, body.data(), body.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(insert.statement) == SQLITE_DONE) return 0;
  }
  KeepReason(index.connection, reason, capacity);
  return kErrorWriteFault;
}

uint32_t CommitIndex(IndexDatabase& index, char* reason, size_t capacity) {
  uint32_t result =
      Execute(index, "INSERT INTO documents (documents) VALUES ('optimize');", reason, capacity);
  if (result == 0) result = Execute(index, "COMMIT;", reason, capacity);
  return result;
}
