// Keys and values of HKEY_LOCAL_MACHINE: opening, creating, querying, setting, deleting
// and enumerating them in the database, with NT's results. Each call is one statement
// or one write transaction, so another thread or process never sees a change half-made.
#include "platform/registry/registry.h"

#include <cstring>
#include <optional>

#include "platform/registry/registry_database.h"
#include "platform/text/text.h"

// A handle names its key by id: renaming never happens and ids are never reused, so the id
// stays the key's for as long as the key exists.
struct RegistryKey {
  int64_t id;
  bool writable;
};

namespace {

constexpr int64_t kRootKeyId = 1;   // the row the schema creates for HKEY_LOCAL_MACHINE
RegistryKey gLocalMachine = {kRootKeyId, true};

bool IsWritable(uint32_t access) { return (access & (kKeySetValue | kKeyCreateSubKey)) != 0; }

// Whether the key's row still exists; a key deleted through another handle answers 1018.
uint32_t CheckKeyExists(sqlite3* connection, int64_t id) {
  Statement query(connection, "SELECT 1 FROM keys WHERE id = ?;");
  query.BindInteger(1, id);
  int stepped = query.Step();
  if (stepped == SQLITE_ROW) return 0;
  if (stepped == SQLITE_DONE) return kErrorKeyDeleted;
  return ErrorFromSqlite(connection, stepped);
}

// Hands out the key names of a path one by one. Empty names (a leading, trailing or
// doubled "\") are passed over, as NT tolerates them.
struct PathWalker {
  const char* rest;
  char name[kRegistryKeyNameCapacity];
};

// Fills walker.name with the next key name: 1 when there is one, 0 at the end, and
// -1 when the name is longer than a key name may be.
int NextKeyName(PathWalker& walker) {
  while (*walker.rest == '\\') ++walker.rest;
  if (*walker.rest == '\0') return 0;
  const char* end = strchr(walker.rest, '\\');
  size_t length = end != nullptr ? static_cast<size_t>(end - walker.rest) : strlen(walker.rest);
  if (length > kRegistryKeyNameLimit) return -1;
  TextAssignCounted(walker.name, sizeof walker.name, walker.rest, length);
  walker.rest += length;
  return 1;
}

// The id of the subkey `name` of `parent`: 0 and *child set, 2 when absent, or an error.
uint32_t FindChildKey(sqlite3* connection, int64_t parent, const char* name, int64_t* child) {
  Statement query(connection, "SELECT id FROM keys WHERE parent = ? AND name = ?;");
  query.BindInteger(1, parent);
  query.BindText(2, name);
  int stepped = query.Step();
  if (stepped == SQLITE_ROW) {
    *child = sqlite3_column_int64(query.statement, 0);
    return 0;
  }
  return stepped == SQLITE_DONE ? kErrorFileNotFound : ErrorFromSqlite(connection, stepped);
}

uint32_t InsertChildKey(sqlite3* connection, int64_t parent, const char* name, int64_t* child) {
  Statement insert(connection, "INSERT INTO keys (parent, name) VALUES (?, ?);");
  insert.BindInteger(1, parent);
  insert.BindText(2, name);
  int stepped = insert.Step();
  if (stepped != SQLITE_DONE) return ErrorFromSqlite(connection, stepped);
  *child = sqlite3_last_insert_rowid(connection);
  return 0;
}

// Follows `path` down from `start`; with `create` missing keys are made on the way.
uint32_t ResolvePath(sqlite3* connection, int64_t start, const char* path, bool create,
                     int64_t* found, bool* created) {
  PathWalker walker = {path != nullptr ? path : "", {}};
  int64_t current = start;
  bool madeLast = false;
  for (int more = NextKeyName(walker); more != 0; more = NextKeyName(walker)) {
    if (more < 0) return kErrorInvalidParameter;
    int64_t child = 0;
    uint32_t result = FindChildKey(connection, current, walker.name, &child);
    madeLast = false;
    if (result == kErrorFileNotFound && create) {
      result = InsertChildKey(connection, current, walker.name, &child);
      madeLast = true;
    }
    if (result != 0) return result;
    current = child;
  }
  *found = current;
  if (created != nullptr) *created = madeLast;
  return 0;
}

// How a call goes at a key: reading, changing it in a write transaction, or changing it
// with the missing keys of the path made on the way.
enum class KeyUse { kRead, kChange, kCreate };

// The prologue every call on a key shares: holds the registry lock and a connection, begins
// a write transaction unless the call only reads, checks that the handle's key still
// exists, and follows `subkey` (none or empty: the key itself) down from it. `result` is 0
// when `key` is the id the call works on, else the code that stops it.
struct KeySession {
  KeySession(const RegistryKey* handle, const char* subkey, KeyUse use);

  RegistrySession session;
  std::optional<WriteTransaction> transaction;   // begun for kChange and kCreate
  int64_t key = 0;
  bool created = false;                          // kCreate made the last key of the path
  uint32_t result = 0;
};

KeySession::KeySession(const RegistryKey* handle, const char* subkey, KeyUse use)
    : result(session.result) {
  if (result != 0) return;
  if (use != KeyUse::kRead) {
    transaction.emplace(session.connection);
    result = transaction->result;
    if (result != 0) return;
  }
  result = CheckKeyExists(session.connection, handle->id);
  if (result != 0) return;
  result = ResolvePath(session.connection, handle->id, subkey, use == KeyUse::kCreate, &key,
                       &created);
}

bool IsEmptyPath(const char* path) {
  if (path == nullptr) return true;
  while (*path == '\\') ++path;
  return *path == '\0';
}

bool IsValueNameValid(const char* name) {
  return name == nullptr || strlen(name) <= kRegistryValueNameLimit;
}

// Every key id from `top` down, for the deletes that follow it in one statement.
constexpr const char* kSubtreeSql =
    "WITH RECURSIVE subtree(id) AS ("
    "  SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN subtree ON keys.parent = subtree.id) ";

uint32_t DeleteSubtree(sqlite3* connection, int64_t top, bool keepTop) {
  char sql[512];
  TextAssignFormat(sql, sizeof sql, "%sDELETE FROM key_values WHERE key IN subtree;",
                   kSubtreeSql);
  Statement values(connection, sql);
  values.BindInteger(1, top);
  int stepped = values.Step();
  if (stepped != SQLITE_DONE) return ErrorFromSqlite(connection, stepped);
  TextAssignFormat(sql, sizeof sql, "%sDELETE FROM keys WHERE id IN subtree AND id != ?2;",
                   kSubtreeSql);
  Statement keys(connection, sql);
  keys.BindInteger(1, top);
  keys.BindInteger(2, keepTop ? top : 0);
  stepped = keys.Step();
  return stepped == SQLITE_DONE ? 0 : ErrorFromSqlite(connection, stepped);
}

// Steps an enumeration query (the key's id as its first parameter, the index as its
// offset) to the row of that index: 0 when it is there, 259 past the last, or the error.
uint32_t StepToEnumerationRow(Statement& query, int64_t key, uint32_t index) {
  query.BindInteger(1, key);
  query.BindInteger(2, index);
  int stepped = query.Step();
  if (stepped == SQLITE_ROW) return 0;
  if (stepped == SQLITE_DONE) return kErrorNoMoreItems;
  return ErrorFromSqlite(query.connection, stepped);
}

// Copies a stored name to the caller under RegEnumKey's rules for *nameLength.
uint32_t CopyName(const unsigned char* stored, int storedBytes, char* name, uint32_t* nameLength) {
  uint32_t length = static_cast<uint32_t>(storedBytes);
  if (name == nullptr || nameLength == nullptr || *nameLength <= length) {
    if (nameLength != nullptr) *nameLength = length;
    return kErrorMoreData;
  }
  if (length != 0) memcpy(name, stored, length);
  name[length] = '\0';
  *nameLength = length;
  return 0;
}

// Copies stored data to the caller under RegQueryValue's rules for *size.
uint32_t CopyData(const void* stored, int storedBytes, void* data, uint32_t* size) {
  uint32_t needed = static_cast<uint32_t>(storedBytes);
  if (size == nullptr) return data == nullptr ? 0 : kErrorInvalidParameter;
  uint32_t capacity = *size;
  *size = needed;
  if (data == nullptr) return 0;
  if (capacity < needed) return kErrorMoreData;
  if (needed != 0) memcpy(data, stored, needed);
  return 0;
}

}  // namespace

RegistryKey* const kLocalMachine = &gLocalMachine;

uint32_t RegOpenKey(HKEY parent, const char* subkey, uint32_t access, HKEY* key) {
  if (parent == nullptr || key == nullptr) return kErrorInvalidHandle;
  KeySession opened(parent, subkey, KeyUse::kRead);
  if (opened.result != 0) return opened.result;
  *key = new RegistryKey{opened.key, IsWritable(access)};
  return 0;
}

uint32_t RegCreateKey(HKEY parent, const char* subkey, HKEY* key, bool* created) {
  if (parent == nullptr || key == nullptr) return kErrorInvalidHandle;
  if (!parent->writable) return kErrorAccessDenied;
  KeySession change(parent, subkey, KeyUse::kCreate);
  if (change.result != 0) return change.result;
  if (created != nullptr) *created = change.created;
  uint32_t result = change.transaction->Commit();
  if (result != 0) return result;
  *key = new RegistryKey{change.key, true};
  return 0;
}

uint32_t RegCloseKey(HKEY key) {
  if (key != nullptr && key != kLocalMachine) delete key;
  return 0;
}

uint32_t RegQueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  if (key == nullptr) return kErrorInvalidHandle;
  RegistrySession session;
  if (session.result != 0) return session.result;
  Statement query(session.connection,
                  "SELECT type, data FROM key_values WHERE key = ? AND name = ?;");
  query.BindInteger(1, key->id);
  query.BindText(2, name);
  int stepped = query.Step();
  if (stepped == SQLITE_DONE) {
    uint32_t exists = CheckKeyExists(session.connection, key->id);
    return exists != 0 ? exists : kErrorFileNotFound;
  }
  if (stepped != SQLITE_ROW) return ErrorFromSqlite(session.connection, stepped);
  if (type != nullptr) *type = static_cast<uint32_t>(sqlite3_column_int64(query.statement, 0));
  const void* stored = sqlite3_column_blob(query.statement, 1);
  return CopyData(stored, sqlite3_column_bytes(query.statement, 1), data, size);
}

uint32_t RegSetValue(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (key == nullptr) return kErrorInvalidHandle;
  if (!key->writable) return kErrorAccessDenied;
  if (!IsValueNameValid(name) || (data == nullptr && size != 0)) return kErrorInvalidParameter;
  KeySession change(key, nullptr, KeyUse::kChange);
  if (change.result != 0) return change.result;
  sqlite3* connection = change.session.connection;
  // An existing value is updated in place so that it keeps its enumeration position.
  Statement update(connection,
                   "UPDATE key_values SET type = ?, data = ? WHERE key = ? AND name = ?;");
  update.BindInteger(1, type);
  update.BindBlob(2, data, size);
  update.BindInteger(3, key->id);
  update.BindText(4, name);
  int stepped = update.Step();
  if (stepped != SQLITE_DONE) return ErrorFromSqlite(connection, stepped);
  if (sqlite3_changes(connection) == 0) {
    Statement insert(connection,
                     "INSERT INTO key_values (key, name, type, data) VALUES (?, ?, ?, ?);");
    insert.BindInteger(1, key->id);
    insert.BindText(2, name);
    insert.BindInteger(3, type);
    insert.BindBlob(4, data, size);
    stepped = insert.Step();
    if (stepped != SQLITE_DONE) return ErrorFromSqlite(connection, stepped);
  }
  return change.transaction->Commit();
}

uint32_t RegDeleteValue(HKEY key, const char* name) {
  if (key == nullptr) return kErrorInvalidHandle;
  if (!key->writable) return kErrorAccessDenied;
  KeySession change(key, nullptr, KeyUse::kChange);
  if (change.result != 0) return change.result;
  sqlite3* connection = change.session.connection;
  Statement remove(connection, "DELETE FROM key_values WHERE key = ? AND name = ?;");
  remove.BindInteger(1, key->id);
  remove.BindText(2, name);
  int stepped = remove.Step();
  if (stepped != SQLITE_DONE) return ErrorFromSqlite(connection, stepped);
  if (sqlite3_changes(connection) == 0) return kErrorFileNotFound;
  return change.transaction->Commit();
}

uint32_t RegDeleteKey(HKEY parent, const char* subkey) {
  if (parent == nullptr) return kErrorInvalidHandle;
  if (!parent->writable || IsEmptyPath(subkey)) return kErrorAccessDenied;
  KeySession change(parent, subkey, KeyUse::kChange);
  if (change.result != 0) return change.result;
  sqlite3* connection = change.session.connection;
  Statement children(connection, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1;");
  children.BindInteger(1, change.key);
  int stepped = children.Step();
  if (stepped == SQLITE_ROW) return kErrorAccessDenied;
  if (stepped != SQLITE_DONE) return ErrorFromSqlite(connection, stepped);
  uint32_t result = DeleteSubtree(connection, change.key, false);
  return result != 0 ? result : change.transaction->Commit();
}

uint32_t RegDeleteTree(HKEY parent, const char* subkey) {
  if (parent == nullptr) return kErrorInvalidHandle;
  if (!parent->writable) return kErrorAccessDenied;
  KeySession change(parent, subkey, KeyUse::kChange);
  if (change.result != 0) return change.result;
  // The root key's row must stay whatever the caller names.
  bool keepTop = IsEmptyPath(subkey) || change.key == kRootKeyId;
  uint32_t result = DeleteSubtree(change.session.connection, change.key, keepTop);
  return result != 0 ? result : change.transaction->Commit();
}

uint32_t RegEnumKey(HKEY key, uint32_t index, char* name, uint32_t* nameLength) {
  if (key == nullptr) return kErrorInvalidHandle;
  KeySession opened(key, nullptr, KeyUse::kRead);
  if (opened.result != 0) return opened.result;
  Statement query(opened.session.connection,
                  "SELECT name FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?;");
  uint32_t result = StepToEnumerationRow(query, key->id, index);
  if (result != 0) return result;
  return CopyName(sqlite3_column_text(query.statement, 0), sqlite3_column_bytes(query.statement, 0),
                  name, nameLength);
}

uint32_t RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                      void* data, uint32_t* dataSize) {
  if (key == nullptr) return kErrorInvalidHandle;
  KeySession opened(key, nullptr, KeyUse::kRead);
  if (opened.result != 0) return opened.result;
  Statement query(opened.session.connection,
                  "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY id "
                  "LIMIT 1 OFFSET ?;");
  uint32_t result = StepToEnumerationRow(query, key->id, index);
  if (result != 0) return result;
  // Both sizes are checked before anything is copied, so a refused index leaves the
  // caller's buffers as they were and reports both sizes it would need.
  const unsigned char* storedName = sqlite3_column_text(query.statement, 0);
  uint32_t storedNameBytes = static_cast<uint32_t>(sqlite3_column_bytes(query.statement, 0));
  const void* stored = sqlite3_column_blob(query.statement, 2);
  uint32_t storedBytes = static_cast<uint32_t>(sqlite3_column_bytes(query.statement, 2));
  bool nameFits = name != nullptr && nameLength != nullptr && *nameLength > storedNameBytes;
  bool dataFits = data == nullptr || (dataSize != nullptr && *dataSize >= storedBytes);
  if (!nameFits || !dataFits) {
    if (nameLength != nullptr) *nameLength = storedNameBytes;
    if (dataSize != nullptr) *dataSize = storedBytes;
    return kErrorMoreData;
  }
  if (type != nullptr) *type = static_cast<uint32_t>(sqlite3_column_int64(query.statement, 1));
  (void)CopyName(storedName, static_cast<int>(storedNameBytes), name, nameLength);
  return CopyData(stored, static_cast<int>(storedBytes), data, dataSize);
}

uint32_t RegQueryInfoKey(HKEY key, RegistryKeyInfo* info) {
  if (key == nullptr || info == nullptr) return kErrorInvalidHandle;
  KeySession opened(key, nullptr, KeyUse::kRead);
  if (opened.result != 0) return opened.result;
  sqlite3* connection = opened.session.connection;
  // Lengths are taken of the bytes: names are 8-bit texts, one character per byte.
  Statement keys(connection,
                 "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0) FROM keys "
                 "WHERE parent = ?;");
  keys.BindInteger(1, key->id);
  int stepped = keys.Step();
  if (stepped != SQLITE_ROW) return ErrorFromSqlite(connection, stepped);
  Statement values(connection,
                   "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0), "
                   "ifnull(max(length(data)), 0) FROM key_values WHERE key = ?;");
  values.BindInteger(1, key->id);
  stepped = values.Step();
  if (stepped != SQLITE_ROW) return ErrorFromSqlite(connection, stepped);
  info->subKeyCount = static_cast<uint32_t>(sqlite3_column_int64(keys.statement, 0));
  info->longestSubKeyName = static_cast<uint32_t>(sqlite3_column_int64(keys.statement, 1));
  info->valueCount = static_cast<uint32_t>(sqlite3_column_int64(values.statement, 0));
  info->longestValueName = static_cast<uint32_t>(sqlite3_column_int64(values.statement, 1));
  info->largestValueData = static_cast<uint32_t>(sqlite3_column_int64(values.statement, 2));
  return 0;
}
