// WINFILE's two panes: the directory tree over the drives of the system root, expanded along
// the directory shown, and the file list of that directory with its sizes, dates and
// attributes; the status line and the script's record of what is shown.
#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/hosts/winfile/winfile.h"

namespace {

// A status line or a row: wider than the file list's 53 columns by far.
constexpr size_t kRowCapacity = 512;

// Entries are appended, so the caller passes an empty vector. False comes back with the system
// error code only when the path can't be mapped or the scan can't be opened; an empty directory
// succeeds with no entries.
bool ReadEntries(const std::string& directory, bool showHidden, bool directoriesOnly,
                 std::vector<FileEntry>& entries, uint32_t& error) {
  char linux[kLinuxPathCapacity];
  error = MapNtPath(directory.c_str(), linux, sizeof linux);
  if (error != 0) return false;
  DirectoryScan scan;
  error = OpenDirectoryScan(linux, scan);
  if (error != 0) return false;
  DirectoryEntry entry;
  while (NextDirectoryEntry(scan, entry) == 0) {
    if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
    bool isDirectory = (entry.attributes & kFileAttributeDirectory) != 0;
    if (directoriesOnly && !isDirectory) continue;
    // Either attribute alone hides an entry: a system file without the hidden bit stays out until
    // hidden files are shown.
    if (!showHidden && (entry.attributes & (kFileAttributeHidden | kFileAttributeSystem)) != 0) continue;
    FileEntry shown;
    shown.name = entry.name;
    shown.directory = isDirectory;
    shown.size = entry.size;
    shown.lastWrite = entry.lastWrite;
    shown.attributes = entry.attributes;
    entries.push_back(std::move(shown));
  }
  // Directories come first, then names without regard to case. This order becomes the row order of
  // the lists, so a row number indexes the entries directly.
  std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.directory != b.directory) return a.directory;
    return CompareNoCase(a.name.c_str(), b.name.c_str()) < 0;
  });
  error = 0;
  return true;
}

// A drive root keeps its trailing backslash and other normalised directories have none: "C:\" and
// "WORK" give "C:\WORK", while "C:\WORK" and "A" give "C:\WORK\A".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

// The drive letters of the system root, in order.
std::vector<char> DriveLetters() {
  std::vector<char> letters;
  char drives[kLinuxPathCapacity];
  if (GetSystemRootFilePath("drives", drives, sizeof drives) != 0) return letters;
  DIR* directory = opendir(drives);
  if (directory == nullptr) return letters;
  while (struct dirent* entry = readdir(directory)) {
    char letter = entry->d_name[0];
    // Only names of exactly one letter count, which also drops "." and "..".
    if (entry->d_name[1] == '\0' && ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
      letters.push_back(char(letter >= 'a' ? letter - 'a' + 'A' : letter));
    }
  }
  closedir(directory);
  std::sort(letters.begin(), letters.end());
  // Directories "c" and "C" can both exist on Linux and both become 'C' here. std::unique drops
  // only neighbours, so the sort has to come first.
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return letters;
}

// Rebuilds the tree from nothing. Each row added is paired at once with its full path in
// treePaths, because the window turns a selected row into a directory by that index alone.
void FillTree(FileManager& manager) {
  DialogHandle dialog = manager.dialog;
  ListResetContent(dialog, kTreeList);
  manager.treePaths.clear();
  int selected = -1;
  // The comparison with the upper-case drive letters works because ShowDirectory stores a
  // normalised directory first.
  char currentDrive = manager.directory.empty() ? 'C' : manager.directory[0];
  for (char letter : DriveLetters()) {
    std::string root = std::string(1, letter) + ":\\";
    ListAddString(dialog, kTreeList, root.c_str());
    manager.treePaths.push_back(root);
    if (root == manager.directory) selected = int(manager.treePaths.size()) - 1;
    if (letter != currentDrive) continue;
    // The path below the root, one component at a time, each level's directories listed.
    std::vector<std::string> components;
    // Skips the three characters of "C:\". "C:\WORK\NOTES" leaves "WORK\NOTES", split into WORK
    // and NOTES; a root leaves nothing, so only its first level is listed.
    std::string rest = manager.directory.size() > 3 ? manager.directory.substr(3) : "";
    size_t start = 0;
    while (start < rest.size()) {
      size_t end = rest.find('\\', start);
      components.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Lists the level below `parent` at `depth`, descending into the next component.
    struct Level {
      // Depth counts from 1, so depth 1 is matched against components[0]. For "C:\WORK\NOTES",
      // depth 1 lists the root, depth 2 lists WORK and depth 3 lists NOTES; there depth exceeds
      // the two components and the descent ends. Descending straight after a row is added puts its
      // children directly beneath it.
      static void Fill(FileManager& manager, const std::string& parent, size_t depth,
                       const std::vector<std::string>& components, int& selected) {
        std::vector<FileEntry> children;
        uint32_t error = 0;
        // A level that can't be read adds no rows, and the rest of the tree is still built.
        if (!ReadEntries(parent, manager.showHidden, true, children, error)) return;
        for (const FileEntry& child : children) {
          std::string path = JoinPath(parent, child.name);
          std::string row = std::string(depth * 2, ' ') + child.name;
          ListAddString(manager.dialog, kTreeList, row.c_str());
          manager.treePaths.push_back(path);
          if (path == manager.directory) selected = int(manager.treePaths.size()) - 1;
          if (depth <= components.size() && depth >= 1 && child.name == components[depth - 1]) {
            Fill(manager, path, depth + 1, components, selected);
          }
        }
      }
    };
    Level::Fill(manager, root, 1, components, selected);
  }
  // Stays -1 when no row matches the directory, for example when it is hidden and hidden files are
  // not shown.
  ListSetSelection(dialog, kTreeList, selected);
  // Keeps up to eight rows of context above the selection: row 20 puts row 12 at the top, row 5
  // puts row 0 there.
  if (selected >= 0) ListSetTopIndex(dialog, kTreeList, std::max(0, selected - 8));
}

// Four columns parted by tabs, which the window's tab stops align: name, size or <DIR>, date,
// attribute letters. A read-only archive file ends in "ra".
std::string FormatEntry(const FileEntry& entry) {
  char row[kRowCapacity];
  TextAssign(row, sizeof row, entry.name.c_str());
  if (entry.directory) TextAppend(row, sizeof row, "\t<DIR>");
  else TextAppendFormat(row, sizeof row, "\t%llu", static_cast<unsigned long long>(entry.size));
  CalendarTime when;
  // If the time can't be converted the date is left blank, but its tab is still written so that
  // the attributes stay in their own column.
  if (FileTimeToLocalCalendar(entry.lastWrite, when) == 0) {
    TextAppendFormat(row, sizeof row, "\t%02u/%02u/%04u %02u:%02u", when.month, when.day, when.year,
                     when.hour, when.minute);
  } else {
    TextAppend(row, sizeof row, "\t");
  }
  TextAppend(row, sizeof row, "\t");
  if (entry.attributes & kFileAttributeReadOnly) TextAppend(row, sizeof row, "r");
  if (entry.attributes & kFileAttributeHidden) TextAppend(row, sizeof row, "h");
  if (entry.attributes & kFileAttributeSystem) TextAppend(row, sizeof row, "s");
  if (entry.attributes & kFileAttributeArchive) TextAppend(row, sizeof row, "a");
  return row;
}

void FillList(FileManager& manager) {
  DialogHandle dialog = manager.dialog;
  // Redrawing is off while the rows are replaced and must be turned on again afterwards.
  SetControlRedraw(dialog, kFileList, false);
  ListResetContent(dialog, kFileList);
  for (const FileEntry& entry : manager.entries) {
    // Index -1 appends, keeping row i on entries[i], as EntryPath and the selection loops expect.
    ListInsertString(dialog, kFileList, -1, FormatEntry(entry).c_str());
  }
  SetControlRedraw(dialog, kFileList, true);
}

}  // namespace

// "c:/work/" becomes "C:\work" and "c:" becomes "C:\". Trailing backslashes are removed only
// beyond three characters, so a root keeps its own. Nothing checks that the directory exists.
std::string NormaliseDirectory(const std::string& path) {
  std::string normal;
  for (char c : path) normal += c == '/' ? '\\' : c;
  if (normal.size() >= 2 && normal[1] == ':') {
    char letter = normal[0];
    if (letter >= 'a' && letter <= 'z') normal[0] = char(letter - 'a' + 'A');
    if (normal.size() == 2) normal += '\\';
  }
  while (normal.size() > 3 && normal.back() == '\\') normal.pop_back();
  return normal;
}

// Reads into a local vector first, so a failure returns its code with the directory, entries and
// panes unchanged. Telling the extensions and recording the state are left to the callers.
uint32_t ShowDirectory(FileManager& manager, const std::string& directory) {
  std::string normal = NormaliseDirectory(directory);
  std::vector<FileEntry> entries;
  uint32_t error = 0;
  if (!ReadEntries(normal, manager.showHidden, false, entries, error)) return error;
  manager.directory = normal;
  manager.entries = std::move(entries);
  // Both fills read the directory and entries from the manager, so these are set beforehand.
  FillTree(manager);
  FillList(manager);
  std::string title = "File Manager - " + normal;
  SetDialogTitle(manager.dialog, title.c_str());
  (void)SetControlText(manager.dialog, kPathText, normal.c_str());
  ShowSelectionStatus(manager);
  return 0;
}

// Remembers the selection by name, since row numbers shift when files come or go. The names are
// gathered before ShowDirectory replaces the entries.
void RefreshDirectory(FileManager& manager) {
  std::vector<std::string> selected;
  for (size_t i = 0; i < manager.entries.size(); ++i) {
    if (ListIsSelected(manager.dialog, kFileList, int(i))) selected.push_back(manager.entries[i].name);
  }
  int caret = ListGetSelection(manager.dialog, kFileList);
  // The argument is the very field ShowDirectory overwrites; it works from its own normalised
  // copy. On failure the old rows and selection remain.
  if (ShowDirectory(manager, manager.directory) != 0) return;
  for (size_t i = 0; i < manager.entries.size(); ++i) {
    if (std::find(selected.begin(), selected.end(), manager.entries[i].name) != selected.end()) {
      (void)ListSetSelected(manager.dialog, kFileList, int(i), true);
    }
  }
  (void)caret;
  // ShowDirectory wrote the status before the selection was restored, so the count is written
  // again.
  ShowSelectionStatus(manager);
}

// A row past the end gives the shown directory itself.
std::string EntryPath(const FileManager& manager, size_t row) {
  if (row >= manager.entries.size()) return manager.directory;
  return JoinPath(manager.directory, manager.entries[row].name);
}

void ShowSelectionStatus(FileManager& manager) {
  char status[kRowCapacity];
  int selected = ListGetSelectedCount(manager.dialog, kFileList);
  // A negative count from the list is shown as 0.
  TextAssignFormat(status, sizeof status, "Selected %d of %zu file(s)", selected < 0 ? 0 : selected,
                   manager.entries.size());
  (void)SetControlText(manager.dialog, kStatusText, manager.statusBar ? status : "");
}

void RecordFileManagerState(const FileManager& manager) {
  if (!IsScriptedUi()) return;
  std::string line = "winfile shown " + std::string("\"") + manager.directory + "\"";
  // Any control but the two lists, a toolbar button included, is recorded as "other".
  uint32_t focus = GetFocusControl(manager.dialog);
  line += focus == kTreeList ? " focus tree" : focus == kFileList ? " focus list" : " focus other";
  line += " selected";
  for (size_t i = 0; i < manager.entries.size(); ++i) {
    if (ListIsSelected(manager.dialog, kFileList, int(i))) line += " \"" + manager.entries[i].name + "\"";
  }
  RecordUiLine(line.c_str());
}
