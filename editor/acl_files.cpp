// The editor's access-control file access: the strict reader (every refused line is one
// warning), the entry table, the writer that renames a finished file into place, the
// file that belongs to an object, and the "NoBrowse" marker.
#include "editor/acl_files.h"

#include <cctype>
#include <cstring>
#include <new>

#include "common/access_list.h"
#include "common/registry_values.h"
#include "common/settings.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

// The temporary file a new list is written to, beside the one it replaces. Its name holds
// "$KORAX$", which the server refuses in every URL, so it is never served.
constexpr const char* kTemporaryName = "$KORAX$.NEW";
// Read in pieces: a whole file is small, and a line is never longer than a few pieces.
constexpr size_t kReadChunk = 4096;
// The reader splits at the line feed, and CleanLine drops the carriage return as white space, so
// files with either kind of line end read the same.
constexpr const char* kLineEnd = "\r\n";

// Compared without regard to case. The redirection header is not among them because ParseAclText
// handles it earlier, with a syntax of its own.
const char* const kRuleHeaders[] = {"Allow-user", "Reject-user", "Allow-group", "Reject-group"};
// "*" is listed because ParseAclText puts it in place of an empty method, and a saved line must be
// accepted when it is read again.
const char* const kMethods[] = {"GET", "POST", "HEAD", "*"};

// Fills a message of the editor's text table. Four texts are passed whatever the message uses, the
// unused ones being empty, so a message may hold at most four "%s" and no other kind of
// placeholder.
std::string Format(uint32_t format, const char* a = "", const char* b = "", const char* c = "",
                   const char* d = "") {
  char text[kMessageCapacity];
  TextAssignFormat(text, sizeof text, EditorText(format), a, b, c, d);
  return text;
}

// A fixed set, where isspace would depend on the locale and need a cast for characters above 127.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The line as the editor judges it: no white space anywhere, "!" and then ";" start comments.
// A zero byte ends the line, as it does for the server's reader: the fields are kept as
// texts that end there, so whatever followed would be shown and saved differently.
std::string CleanLine(const std::string& raw) {
  // For example, "Allow-user: GET, bob, * ; staff" becomes "Allow-user:GET,bob,*". White space
  // inside a field goes too, so "my host" is read as "myhost".
  std::string line;
  for (char c : raw) {
    if (c == '\0') break;
    if (!IsWhiteSpace(c)) line += c;
  }
  // A line that is only a comment becomes empty, and ParseAclText passes over it without a
  // warning.
  size_t bang = line.find('!');
  if (bang != std::string::npos) line.resize(bang);
  size_t semicolon = line.find(';');
  if (semicolon != std::string::npos) line.resize(semicolon);
  return line;
}

// The casts keep tolower within its defined range, since a plain char above 127 may be negative.
bool BeginsWithNoCase(const std::string& text, const char* prefix) {
  size_t length = strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool IsKnownMethod(const char* method) {
  for (const char* known : kMethods) {
    if (EqualsNoCase(method, known)) return true;
  }
  return false;
}

// Splits the text into lines of at most kAclReadPiece characters, as the file is read.
std::vector<std::string> SplitPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The line feed stays with its piece, so start always moves on, and a last line without one is
    // still returned.
    size_t stop = end == std::string::npos ? text.size() : end + 1;
    // The rest of an over-long line becomes a piece of its own and is judged as a separate line,
    // usually ending in a warning for its missing colon.
    if (stop - start > kAclReadPiece) stop = start + kAclReadPiece;
    pieces.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return pieces;
}

// A field of the line, cut to its width as the server's reader cuts its fields.
void TakeField(char* field, size_t capacity, const std::string& text) {
  // The count leaves room for the terminator: with a capacity of 8, a text of 7 characters is kept
  // whole and one of 8 is cut to 7.
  TextAssignCounted(field, capacity, text.c_str(), text.size() < capacity ? text.size() : capacity - 1);
}

const char* ExtensionOf(AclKind kind) {
  switch (kind) {
    case AclKind::Global: return kGlobalAccessExtension;
    case AclKind::VirtualPath: return kVirtualPathAccessExtension;
    case AclKind::Browse: return kBrowseAccessExtension;
    case AclKind::File: return kFileAccessDirectoryExtension;
  }
  return "";
}

// The directory part of a path without its last "\" (for a root "C:\" the "\" stays).
std::string DirectoryOf(const char* path) {
  // "C:\docs\a.htm" gives "C:\docs", and "C:\a.htm" gives "C:\", since a bare "C:" would mean the
  // current directory of that drive.
  const char* last = strrchr(path, '\\');
  if (last == nullptr) return "";
  std::string directory(path, size_t(last - path));
  if (directory.size() == 2 && directory[1] == ':') directory += '\\';
  return directory;
}

std::string JoinPath(const std::string& directory, const char* name) {
  // Adds a "\" only when there is none, which matters for the root form "C:\" that DirectoryOf
  // returns.
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

// On failure text may already hold the pieces read so far, so callers must look at the result
// before using it.
bool ReadWholeAclFile(const char* path, std::string& text, uint32_t& failure) {
  File file;
  // Sharing for writing lets the file be read even while another program has it open for writing.
  failure = OpenFileShared(path, kFileAccessRead, kFileShareRead | kFileShareWrite, kOpenExisting, file);
  if (failure != 0) return false;
  char buffer[kReadChunk];
  for (;;) {
    size_t done = 0;
    failure = ReadFileData(file, buffer, sizeof buffer, done);
    if (failure != 0) return false;
    if (done == 0) break;
    // Appended by count, not as a terminated text, so zero bytes reach CleanLine, which decides
    // what they mean.
    text.append(buffer, done);
  }
  return true;
}

}  // namespace

// Replaces whatever the table held with empty slots. Running out of memory becomes an error code
// here, so no exception reaches the dialogs.
uint32_t CreateEntryTable(AclEntryTable& table) {
  try {
    table.slots.assign(kEntryTableInitialSlots, AclEntry{});
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  return 0;
}

// Adds the new slots at the end, so slot numbers already stored with list rows stay valid.
// Pointers and references into the table do not, since the storage may move. If memory runs out,
// the old slots remain as they were.
uint32_t GrowEntryTable(AclEntryTable& table) {
  try {
    table.slots.resize(table.slots.size() + kEntryTableGrowth, AclEntry{});
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  return 0;
}

// An empty host marks a free slot. The first one is reported through freeSlot even when a match
// follows further on, so callers must check the return value before using it. With no match and no
// free slot, both are -1.
int FindEntry(const AclEntryTable& table, const char* header, const char* method,
              const char* name, const char* host, int* freeSlot) {
  if (freeSlot != nullptr) *freeSlot = -1;
  for (size_t i = 0; i < table.slots.size(); ++i) {
    const AclEntry& entry = table.slots[i];
    if (entry.host[0] == '\0') {
      if (freeSlot != nullptr && *freeSlot < 0) *freeSlot = int(i);
      continue;
    }
    if (EqualsNoCase(entry.header, header) && EqualsNoCase(entry.method, method) &&
        EqualsNoCase(entry.name, name) && EqualsNoCase(entry.host, host)) {
      return int(i);
    }
  }
  return -1;
}

bool IsRuleHeader(const char* header) {
  for (const char* known : kRuleHeaders) {
    if (EqualsNoCase(header, known)) return true;
  }
  return false;
}

// The form that is both shown and saved. The tab and spaces are for the reader's eye only, since
// CleanLine removes them when the line is read again.
std::string RuleLine(const char* header, const char* method, const char* name, const char* host) {
  return std::string(header) + ":\t" + method + ", " + name + ", " + host;
}

std::string RedirectionLine(const char* header, const char* url) {
  return std::string(header) + ":\t" + url;
}

int ParseAclText(const std::string& text, AclEntryTable* table, std::vector<ListLine>& lines,
                 std::vector<std::string>& warnings) {
  int count = 0;
  for (const std::string& piece : SplitPieces(text)) {
    // Comments and white space go before the line is split, so a colon or comma inside a comment
    // is not taken for a separator.
    std::string line = CleanLine(piece);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      warnings.push_back(EditorText(kTextNoColon));
      continue;
    }
    std::string header = line.substr(0, colon), rest = line.substr(colon + 1);
    if (EqualsNoCase(header.c_str(), kRedirectHeader)) {
      bool present = false;
      // A listed redirection has the URL behind its header, hence the comparison of beginnings.
      // The first redirection wins, and a later one only gives a warning.
      for (const ListLine& listed : lines) present = present || BeginsWithNoCase(listed.text, header.c_str());
      if (present) {
        warnings.push_back(Format(kTextSecondRedirection, rest.c_str()));
      } else {
        // The listed line is the one saved, with a tab after the colon: the URL is cut so
        // that the saved line fits one piece and reads back whole.
        size_t room = kAclReadPiece - RedirectionLine(header.c_str(), "").size();
        if (rest.size() > room) rest.resize(room);
        // Placed at the front whatever its position in the file, and marked with kRedirectionItem,
        // not a slot number, because it has no entry in the table.
        lines.insert(lines.begin(), ListLine{RedirectionLine(header.c_str(), rest.c_str()), kRedirectionItem});
        ++count;
      }
      continue;
    }
    if (!IsRuleHeader(header.c_str())) {
      warnings.push_back(Format(kTextBadHeader, header.c_str()));
      continue;
    }
    size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      warnings.push_back(EditorText(kTextNoComma));
      continue;
    }
    std::string method = rest.substr(0, comma);
    // An empty method passes this check and becomes "*" below; only a method that is given but
    // unknown is refused.
    if (!method.empty() && !IsKnownMethod(method.c_str())) {
      warnings.push_back(Format(kTextBadMethod, method.c_str()));
      continue;
    }
    // Both commas are required even when the fields around them are empty. Any further comma stays
    // in the host, so "GET,bob,a,b" gives the host "a,b".
    size_t second = rest.find(',', comma + 1);
    if (second == std::string::npos) {
      warnings.push_back(EditorText(kTextNoComma));
      continue;
    }
    std::string name = rest.substr(comma + 1, second - comma - 1);
    std::string host = rest.substr(second + 1);
    // "Allow-user:,," thus becomes "Allow-user", "*", "*", "*". Filling in the host is also what
    // keeps the entry from looking like a free slot in the table.
    if (method.empty()) method = "*";
    if (name.empty()) name = "*";
    if (host.empty()) host = "*";
    if (name == "*" && header.find("group") != std::string::npos) {
      warnings.push_back(EditorText(kTextStarGroup));
      continue;
    }
    AclEntry entry{};
    TakeField(entry.header, sizeof entry.header, header);
    TakeField(entry.method, sizeof entry.method, method);
    TakeField(entry.name, sizeof entry.name, name);
    TakeField(entry.host, sizeof entry.host, host);
    // Without a table there is no check for duplicates, and the rows carry 0, which must not be
    // used as a slot number.
    if (table == nullptr) {
      lines.push_back(ListLine{RuleLine(entry.header, entry.method, entry.name, entry.host), 0});
      ++count;
      continue;
    }
    int freeSlot = -1;
    // Compares the fields as cut to their width, so two long names that differ only beyond it
    // count as the same entry.
    if (FindEntry(*table, entry.header, entry.method, entry.name, entry.host, &freeSlot) >= 0) {
      warnings.push_back(Format(kTextEntryAlreadyListed, entry.header, entry.method, entry.name, entry.host));
      continue;
    }
    if (freeSlot < 0) {
      // The size before growing is the index of the first slot that growing adds.
      freeSlot = int(table->slots.size());
      if (GrowEntryTable(*table) != 0) {
        warnings.push_back(EditorText(kTextNoGrowMemory));
        // Leaves the loop instead of going to the next line: the rest of the file is not read, and
        // the count covers what was listed so far.
        break;
      }
    }
    table->slots[size_t(freeSlot)] = entry;
    // The row carries its slot number, which ties the line in the list to its entry in the table.
    lines.push_back(ListLine{RuleLine(entry.header, entry.method, entry.name, entry.host), freeSlot});
    ++count;
  }
  return count;
}

// A directory's list lies inside the directory itself. A file's list lies in a folder beside the
// file and bears the file's own name, so the lists of several files in one directory share that
// folder. Returns false when the object path has no "\" or the result does not fit.
bool BuildKindAclPath(const char* objectPath, AclKind kind, char* aclPath, size_t capacity) {
  char name[32];
  TextAssign(name, kAccessFileBaseName);
  TextAppend(name, ExtensionOf(kind));
  if (kind != AclKind::File) {
    return TextAssign(aclPath, capacity, JoinPath(objectPath, name).c_str());
  }
  const char* last = strrchr(objectPath, '\\');
  if (last == nullptr) return false;
  std::string path = JoinPath(DirectoryOf(objectPath), name) + "\\" + (last + 1);
  return TextAssign(aclPath, capacity, path.c_str());
}

// A file has only one kind, so the flags of the kind dialog count for directories alone. They are
// tested in a fixed order, and when none is set, kind is left unchanged.
bool KindOfSelection(bool isDirectory, AclKind& kind) {
  if (!isDirectory) kind = AclKind::File;
  else if (gEditor.kindGlobal) kind = AclKind::Global;
  else if (gEditor.kindVirtualPath) kind = AclKind::VirtualPath;
  else if (gEditor.kindBrowse) kind = AclKind::Browse;
  else return false;
  return true;
}

// The new list is written in full to a temporary file and then renamed over the old one, so a
// failed write leaves the old list in place. The returned code tells whether the list was saved;
// failure holds the text to show, and can be filled even when the code is 0.
uint32_t WriteAclLines(const char* path, AclKind kind, const std::vector<std::string>& lines,
                       std::string& failure) {
  failure.clear();
  std::string directory = DirectoryOf(path);
  if (kind == AclKind::File) {
    uint32_t attributes = 0;
    uint32_t result = GetFileAttributesOf(directory.c_str(), attributes);
    // Tried after any failure to read the attributes. If the folder turns out to exist after all,
    // the work goes on.
    if (result != 0) result = CreateDirectoryAt(directory.c_str());
    if (result != 0 && result != kErrorAlreadyExists) {
      failure = Format(kTextCannotCreateAclDirectory, directory.c_str());
      return result;
    }
    // Hidden replaces its other attributes, whether the folder was new or not; a file
    // system without extended attributes keeps it visible but usable.
    (void)SetFileAttributesOf(directory.c_str(), kFileAttributeHidden);
  }
  // In the same directory as the list, so that the final step is a rename within one volume. The
  // name is fixed, so two saves in one directory at the same time would use the same file.
  std::string temporary = JoinPath(directory, kTemporaryName);
  std::string content;
  for (const std::string& line : lines) content += line + kLineEnd;
  File file;
  // Overwrites a temporary file left by an interrupted save, and shares it with nobody while it is
  // being written.
  uint32_t result = OpenFileShared(temporary.c_str(), kFileAccessWrite, 0, kCreateAlways, file);
  if (result == 0) {
    size_t written = 0;
    result = WriteFileData(file, content.data(), content.size(), written);
    // A write can succeed and still store fewer bytes than asked; treating that as an error keeps
    // a shortened list from replacing a whole one.
    if (result == 0 && written != content.size()) result = kErrorWriteFault;
    // Flushed before the rename, so that the list's name does not come to stand for data that has
    // not yet reached the disk.
    if (result == 0) result = FlushFileToDisk(file);
  }
  // Closed before the delete or the rename, because Windows refuses both while the file is open
  // without sharing.
  CloseFile(file);
  if (result != 0) {
    (void)DeleteFileAt(temporary.c_str());
    failure = Format(kTextCannotOpenForWriting, path);
    return result;
  }
  // Hidden before it takes the list's name, so the list is never seen visible.
  uint32_t hidden = SetFileAttributesOf(temporary.c_str(), kFileAttributeHidden);
  result = MoveFileReplacing(temporary.c_str(), path);
  if (result != 0) {
    (void)DeleteFileAt(temporary.c_str());
    failure = Format(kTextCannotOpenForWriting, path);
    return result;
  }
  // The list is saved at this point, so a failure to hide it yields only a text, and the result
  // stays 0.
  if (hidden != 0) failure = Format(kTextCannotHide, path);
  return 0;
}

// ---- With the dialogs --------------------------------------------------------------------------

int ReadAclFileLines(DialogHandle owner, const char* path, AclEntryTable* table, std::vector<ListLine>& lines) {
  std::string text;
  uint32_t failure = 0;
  if (!ReadWholeAclFile(path, text, failure)) {
    // An object without a list is the normal case, so it counts as an empty one and gives no
    // warning. Other failures also return 0 lines, but after a warning.
    if (failure == kErrorFileNotFound || failure == kErrorPathNotFound) return 0;
    ShowWarning(owner, Format(failure == kErrorAccessDenied ? kTextFileProtected : kTextFileUnreadable, path).c_str());
    return 0;
  }
  std::vector<std::string> warnings;
  int count = ParseAclText(text, table, lines, warnings);
  // Shown only after the whole text has been parsed, one message for each refused line; the
  // accepted lines are already in place.
  for (const std::string& warning : warnings) ShowWarning(owner, warning.c_str());
  return count;
}

int LoadAclIntoList(DialogHandle dialog, uint32_t list, const char* path, AclEntryTable* table) {
  std::vector<ListLine> lines;
  int count = ReadAclFileLines(dialog, path, table, lines);
  // The redirection goes in at the top, above lines already in the list; rules at the end.
  for (const ListLine& line : lines) {
    int row = line.data == kRedirectionItem ? ListInsertString(dialog, list, 0, line.text.c_str())
                                            : ListAddString(dialog, list, line.text.c_str());
    // A negative row means the list box did not take the line, so there is no row to attach the
    // data to.
    if (row >= 0) (void)ListSetItemData(dialog, list, row, line.data);
  }
  return count;
}

int BuildObjectAclPath(DialogHandle owner, int index, char* objectPath, char* aclPath, int* isDirectory) {
  if (!GetSelectedItem(index, objectPath, kEditorPathCapacity)) return -1;
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(objectPath, attributes);
  if (result != 0) {
    ShowWarningFormat(owner, kTextCannotGetAttributes, objectPath, FormatLastError(result));
    return -1;
  }
  bool directory = (attributes & kFileAttributeDirectory) != 0;
  if (directory) {
    // The kind dialog takes its object from gEditor, so the current object is put aside while the
    // dialog runs.
    char savedPath[kEditorPathCapacity];
    TextAssign(savedPath, gEditor.objectPath);
    int savedDirectory = gEditor.isDirectory;
    TextAssign(gEditor.objectPath, objectPath);
    gEditor.isDirectory = 1;
    intptr_t chosen = RunKindDialog(owner);
    // Restored before the result is examined, so that cancelling also leaves the editor on its
    // former object.
    TextAssign(gEditor.objectPath, savedPath);
    gEditor.isDirectory = savedDirectory;
    if (chosen == -1) return -1;
    AclKind kind = AclKind::Browse;
    // Reads the kind flags in gEditor after the dialog has closed; these are not put back with the
    // path.
    if (!KindOfSelection(true, kind)) {
      ShowWarning(owner, EditorText(kTextUnknownDirectoryKind));
      TextAssign(aclPath, kEditorPathCapacity, JoinPath(objectPath, kAccessFileBaseName).c_str());
    } else {
      (void)BuildKindAclPath(objectPath, kind, aclPath, kEditorPathCapacity);
    }
  } else if (!BuildKindAclPath(objectPath, AclKind::File, aclPath, kEditorPathCapacity)) {
    ShowWarningFormat(owner, kTextCannotBuildAclName, objectPath);
  }
  *isDirectory = directory ? 1 : 0;
  return 1;
}

bool WriteAclFile(DialogHandle owner, const char* path, AclKind kind, const std::vector<std::string>& lines) {
  std::string failure;
  uint32_t result = WriteAclLines(path, kind, lines, failure);
  // Goes by the text, not the result, so the warning about a list that could not be hidden appears
  // although the function returns true.
  if (!failure.empty()) ShowWarning(owner, failure.c_str());
  return result == 0;
}

BrowseState ReadBrowseMarker(DialogHandle dialog, const char* directory) {
  ScopedKey key;
  uint32_t result = OpenParametersKeyForReading(&key);
  if (result != 0) {
    ShowWarningFormat(dialog, kTextCannotOpenRegistry, FormatLastError(result), kDefaultDataDirectory);
    return BrowseState::Unticked;
  }
  uint32_t enabled = 0;
  // A missing value counts as 0, matching the server's default of browsing switched off. With
  // browsing off for the whole server, the marker is not looked for.
  if (!ReadNumberValue(key.key, "BrowsingEnabled", &enabled) || enabled == 0) return BrowseState::Disabled;
  char found[kFileNameCapacity];
  // The marker forbids browsing, so the box shows the reverse: marker found means unticked, no
  // marker means ticked.
  return FindNameInDirectory(directory, kBrowseMarkerFindName, found, sizeof found) == 0 ? BrowseState::Unticked
                                                                                        : BrowseState::Ticked;
}

// Brings the marker in line with the box: 1 removes it, 0 creates it, and any other state leaves
// the directory as it is.
void SetBrowseMarker(DialogHandle owner, const char* directory, uint32_t boxState) {
  char found[kFileNameCapacity];
  bool present = FindNameInDirectory(directory, kBrowseMarkerFindName, found, sizeof found) == 0;
  if (boxState == 1) {
    // The server finds the marker in any letter case, so whichever spelling is there goes.
    if (!present) return;
    std::string marker = JoinPath(directory, found);
    uint32_t result = DeleteFileAt(marker.c_str());
    // A marker that vanished between the search and the delete is the result wanted, so it gives
    // no warning.
    if (result != 0 && result != kErrorFileNotFound) ShowWarningFormat(owner, kTextCannotDeleteMarker, marker.c_str());
    return;
  }
  if (boxState != 0 || present) return;
  std::string marker = JoinPath(directory, kBrowseMarkerCreateName);
  File file;
  // kCreateNew fails when the file exists, so a marker made by someone else since the search is
  // left alone, and that error is passed over below. The file stays empty, as only its name
  // matters.
  uint32_t result = OpenFileShared(marker.c_str(), kFileAccessRead | kFileAccessWrite, kFileShareRead, kCreateNew, file);
  CloseFile(file);
  if (result == 0) (void)SetFileAttributesOf(marker.c_str(), kFileAttributeHidden);
  else if (result != kErrorFileExists) ShowWarningFormat(owner, kTextCannotCreateMarker, marker.c_str());
}

// Returns the rows in the order shown, ready for WriteAclFile. A row whose length cannot be read
// is left out.
std::vector<std::string> ListLines(DialogHandle dialog, uint32_t list) {
  std::vector<std::string> lines;
  int count = ListGetCount(dialog, list);
  for (int row = 0; row < count; ++row) {
    int length = ListGetTextLength(dialog, list, row);
    if (length < 0) continue;
    // One character more than the text, for the terminator ListGetText writes; the resize below
    // takes it off again so that it does not end up in the saved file.
    std::string text(size_t(length) + 1, '\0');
    ListGetText(dialog, list, row, text.data(), text.size());
    text.resize(size_t(length));
    lines.push_back(text);
  }
  return lines;
}
