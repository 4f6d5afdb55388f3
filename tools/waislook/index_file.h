// The index file that wendrake-index writes and waislook reads: its extension, the marks
// that tell it from any other SQLite database, its one full-text table, and owners for the
// SQLite connection and statements that both programs use.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// INDEX names the searchable page without its extension; its index lies beside it.
constexpr const char* kIndexExtension = ".wdx";

// "WDX1" in the database header, and the version of the table layout below. A database
// with other marks is not an index of ours, whatever tables it holds.
constexpr int32_t kIndexApplicationId = 0x57445831;
constexpr int32_t kIndexFormatVersion = 1;

// The full-text table: path relative to the index's folder ("/" between segments),
// title and body text. Only title and body are searched; path is kept to build the link.
constexpr const char* kIndexTable = "documents";
constexpr int kTitleColumn = 1;
constexpr int kBodyColumn = 2;

// An open SQLite connection, closed when it goes out of scope.
struct IndexDatabase {
  IndexDatabase() = default;
  ~IndexDatabase();
  IndexDatabase(const IndexDatabase&) = delete;
  IndexDatabase& operator=(const IndexDatabase&) = delete;

  sqlite3* connection = nullptr;
};

// A prepared statement, finalised when it goes out of scope. `result` is SQLITE_OK when
// `statement` may be stepped.
struct IndexStatement {
  IndexStatement(sqlite3* connection, const char* sql);
  ~IndexStatement();
  IndexStatement(const IndexStatement&) = delete;
  IndexStatement& operator=(const IndexStatement&) = delete;

  sqlite3_stmt* statement = nullptr;
  int result = SQLITE_ERROR;
};

// Opens an existing index read-only and checks that it is one of ours (header marks,
// version, the full-text table). Results: 0; kErrorFileNotFound (2) when it cannot be
// opened; kErrorInvalidData (13) when the file is not a database or not an index of this
// format. SQLite's own text for the failure goes into reason (capacity bytes, cut when
// long); the caller owns it.
[[nodiscard]] uint32_t OpenIndexForReading(const char* linuxPath, IndexDatabase& index,
                                           char* reason, size_t capacity);

// Creates a fresh, empty index at linuxPath (which must not exist: the indexer writes to a
// temporary name and renames the finished file into place), with the marks and the table
// above, inside one open transaction that CommitIndex ends. Results: 0 or
// kErrorWriteFault (29) with SQLite's text in reason.
[[nodiscard]] uint32_t CreateIndexForWriting(const char* linuxPath, IndexDatabase& index,
                                             char* reason, size_t capacity);

// Adds one document. Results: 0 or 29 with SQLite's text in reason.
[[nodiscard]] uint32_t AddIndexDocument(IndexDatabase& index, std::string_view path,
                                        std::string_view title, std::string_view body,
                                        char* reason, size_t capacity);

// Merges the table into its most compact form and commits the transaction that
// CreateIndexForWriting began. Results: 0 or 29 with SQLite's text in reason.
[[nodiscard]] uint32_t CommitIndex(IndexDatabase& index, char* reason, size_t capacity);
