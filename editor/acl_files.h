// The editor's side of the access-control files: which file belongs to an object, the
// strict reader that turns a file into list lines (and, for the editing dialog, a table of
// entries), the writer that stores lines so the server never reads half a file, and the
// "NoBrowse" marker. The pure parts work on texts; the dialog parts show their warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor.h"

// Field widths of an entry, with their terminators.
constexpr size_t kEntryHeaderCapacity = 21;
constexpr size_t kEntryMethodCapacity = 21;
constexpr size_t kEntryNameCapacity = 65;
constexpr size_t kEntryHostCapacity = 257;
// The table starts with this many slots and grows by the step when it is full.
constexpr size_t kEntryTableInitialSlots = 16;
constexpr size_t kEntryTableGrowth = 4;
// The reader takes a file's lines this many characters at a time.
constexpr size_t kAclReadPiece = 510;
// Item data of the redirection line, which has no slot.
constexpr intptr_t kRedirectionItem = -1;

constexpr const char* kRedirectHeader = "Redirect-to";
constexpr const char* kBrowseMarkerFindName = "NoBrowse";
constexpr const char* kBrowseMarkerCreateName = "NOBROWSE";

struct AclEntry {
  char header[kEntryHeaderCapacity];
  char method[kEntryMethodCapacity];
  char name[kEntryNameCapacity];
  char host[kEntryHostCapacity];
};

// A slot is in use exactly when its host is not empty.
struct AclEntryTable {
  std::vector<AclEntry> slots;
};

// One line of a list control, with its item data (a slot, or kRedirectionItem).
struct ListLine {
  std::string text;
  intptr_t data;
};

struct LineList {
  std::vector<std::string> lines;
};

// Makes a table of kEntryTableInitialSlots empty slots. Returns 0 or kErrorNotEnoughMemory.
[[nodiscard]] uint32_t CreateEntryTable(AclEntryTable& table);
// Adds kEntryTableGrowth empty slots. Returns 0 or kErrorNotEnoughMemory.
[[nodiscard]] uint32_t GrowEntryTable(AclEntryTable& table);
// The slot in use whose four fields equal these (ASCII case ignored), or -1; *freeSlot
// (when given) gets the first free slot, or -1.
int FindEntry(const AclEntryTable& table, const char* header, const char* method,
              const char* name, const char* host, int* freeSlot = nullptr);
bool IsRuleHeader(const char* header);

// The list line of a rule and of a redirection.
std::string RuleLine(const char* header, const char* method, const char* name, const char* host);
std::string RedirectionLine(const char* header, const char* url);

// Reads the text of an access-control file as the editor lists it: `lines` gets the
// lines in list order (the redirection at the top), `warnings` one text per refused line,
// in file order. With a table, rules go into its slots (their index is the item data) and
// duplicates are refused. Returns the number of lines listed.
int ParseAclText(const std::string& text, AclEntryTable* table, std::vector<ListLine>& lines,
                 std::vector<std::string>& warnings);

// The access-control file of an object: for a directory the kind's file in it, for a file
// the one of its name in the "$KORAX$.ACL" folder beside it. False when the path has no
// "\" (a file) or the result would not fit.
bool BuildKindAclPath(const char* objectPath, AclKind kind, char* aclPath, size_t capacity);
// The kind gEditor's flags name for a directory (Global, Virtual Path, Browse in that
// order), or File for a file; false for a directory with no flag set.
bool KindOfSelection(bool isDirectory, AclKind& kind);

// Writes the lines (each ended by CR LF) as the access-control file at path: to a hidden
// temporary file beside it that is then renamed into place, so a reader finds the old
// file or the new one, never a part. For the File kind the "$KORAX$.ACL" folder is made
// (and hidden) first. Returns 0, or the failure with its message in `failure`; a file that
// was saved but could not be hidden returns 0 with the message in `failure`.
[[nodiscard]] uint32_t WriteAclLines(const char* path, AclKind kind,
                                     const std::vector<std::string>& lines, std::string& failure);

// ---- With the dialogs --------------------------------------------------------------------------

// Reads the file's lines as ParseAclText lists them, with a warning box over `owner` for
// each refused line and for a file that exists but cannot be read; returns their number.
int ReadAclFileLines(DialogHandle owner, const char* path, AclEntryTable* table,
                     std::vector<ListLine>& lines);
// Reads the file into list control `list` of the dialog (warning boxes for refused lines
// and unreadable files); returns the number of lines it added.
int LoadAclIntoList(DialogHandle dialog, uint32_t list, const char* path, AclEntryTable* table);
// Reads selected item `index` of File Manager: its path, its file of the kind the user
// chooses (the kind dialog runs for a directory) and whether it is a directory. Returns 1,
// or -1 when the object cannot be used.
int BuildObjectAclPath(DialogHandle owner, int index, char* objectPath, char* aclPath,
                       int* isDirectory);
// WriteAclLines with its messages shown; true when the file was saved.
bool WriteAclFile(DialogHandle owner, const char* path, AclKind kind,
                  const std::vector<std::string>& lines);

enum class BrowseState : uint8_t { Ticked, Unticked, Disabled };
BrowseState ReadBrowseMarker(DialogHandle dialog, const char* directory);
// Applies a three-state box's state (0 unticked, 1 ticked, 2 mixed: no change).
void SetBrowseMarker(DialogHandle owner, const char* directory, uint32_t boxState);

// All lines of a list control, in order.
std::vector<std::string> ListLines(DialogHandle dialog, uint32_t list);
