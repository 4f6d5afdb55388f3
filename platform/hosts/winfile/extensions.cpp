// WINFILE's extensions: loading the libraries registered under the AddOns key, the events it
// sends them (load, unload, menus, toolbar, help strings, selection changes, refresh), and
// the File Manager messages they send back.
#include <dlfcn.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/hosts/winfile/winfile.h"

namespace {

// A library path as the AddOns key holds it: a name in the system directory, or a path.
constexpr size_t kLibraryCapacity = 260;
// The toolbar row: the cells inside the window's frame (its 312 units), and the fewest a button needs to
// show its brackets and a cut caption ("[ T~ ]").
constexpr int kToolbarRowCells = 78;
constexpr int kToolbarButtonLeastCells = 6;
constexpr int kUnitsPerCell = 4;   // dialog units across a cell
constexpr int kToolbarButtonHeight = 8;

// Turns a registered name into a Linux path. A bare name is looked for in the system directory,
// while one holding a slash, backslash or colon is taken as a path. An empty result means the path
// could not be mapped.
std::string LibraryPath(const std::string& library) {
  std::string nt = library;
  if (library.find_first_of("\\/:") == std::string::npos) nt = std::string(kSystemDirectory) + "\\" + library;
  char linux[kLinuxPathCapacity];
  if (MapNtPath(nt.c_str(), linux, sizeof linux) != 0) return "";
  // The name may be written in any letter case, as on NT.
  std::string path = linux;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    char actual[kFileNameCapacity];
    // Replaces the last part alone by its spelling on disk. When no entry matches, the path stays
    // as it was and dlopen reports the failure.
    if (FindNameInDirectory(path.substr(0, slash).c_str(), path.c_str() + slash + 1, actual,
                            sizeof actual) == 0) {
      path = path.substr(0, slash + 1) + actual;
    }
  }
  return path;
}

// A toolbar button's caption: the first word of its menu item's text ("Test" for "&Test
// Access Control..."), without its "&" and dots; the command's number when it has none.
std::string ToolbarCaption(FileManager& manager, size_t extension, uint32_t command) {
  Extension& loaded = manager.extensions[extension];
  char text[kLibraryCapacity];
  std::string caption;
  if (GetMenuCommandText(loaded.popup, loaded.delta + command, text, sizeof text) > 0) {
    for (const char* at = text; *at != '\0' && *at != ' ' && *at != '\t'; ++at) {
      if (*at != '&' && *at != '.') caption += *at;
    }
  }
  if (caption.empty()) caption = std::to_string(command);
  return caption;
}

// Places the toolbar's buttons side by side, each as wide as its whole caption while the row
// has room; the first that finds less gets what is left (its caption cut with a mark), and
// those after it stay hidden.
void LayOutToolbar(FileManager& manager) {
  int column = 0;
  for (size_t slot = 0; slot < manager.toolbar.size(); ++slot) {
    uint32_t id = kToolbarFirst + uint32_t(slot);
    char caption[kLibraryCapacity];
    (void)GetControlText(manager.dialog, id, caption, sizeof caption);
    int cells = std::min(TextCells(caption) + 4, kToolbarRowCells - column);
    bool shown = cells >= kToolbarButtonLeastCells;
    if (shown) {
      MoveControl(manager.dialog, id, column * kUnitsPerCell, 0, cells * kUnitsPerCell, kToolbarButtonHeight);
      column += cells;
    }
    ShowControl(manager.dialog, id, shown);
  }
}

bool LoadOneExtension(FileManager& manager, const std::string& name, const std::string& library) {
  if (manager.extensions.size() >= kFmExtensionLimit) return false;
  std::string path = LibraryPath(library);
  void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string line = "extension \"" + name + "\" not loaded: " + (path.empty() ? library : std::string(dlerror()));
    RecordUiLine(line.c_str());
    return false;
  }
  FmExtensionFunction entry = reinterpret_cast<FmExtensionFunction>(dlsym(handle, kFmExtensionExport));
  if (entry == nullptr) {
    dlclose(handle);
    return false;
  }
  Extension extension;
  extension.name = name;
  extension.library = library;
  extension.handle = handle;
  extension.entry = entry;
  extension.delta = kExtensionDeltaBase + kExtensionDeltaStep * uint32_t(manager.extensions.size());
  FmsLoad load{};
  load.size = sizeof load;
  load.menuDelta = extension.delta;
  if (entry(manager.dialog, kFmEventLoad, reinterpret_cast<intptr_t>(&load)) == 0) {
    RecordUiLine(("extension \"" + name + "\" refused to load").c_str());
    dlclose(handle);
    return false;
  }
  load.menuName[sizeof load.menuName - 1] = '\0';
  extension.menuName = load.menuName;
  extension.popup = load.menu;
  size_t index = manager.extensions.size();
  manager.extensions.push_back(extension);
  if (extension.popup != nullptr) {
    OffsetMenuCommands(extension.popup, extension.delta);
    (void)InsertMenuPopup(GetDialogMenu(manager.dialog), kExtensionMenuPosition + index,
                          extension.menuName.c_str(), extension.popup);
  }
  FmsToolbarLoad toolbar{};
  toolbar.size = sizeof toolbar;
  if (entry(manager.dialog, kFmEventToolbarLoad, reinterpret_cast<intptr_t>(&toolbar)) != 0 &&
      toolbar.buttons != nullptr) {
    for (uint16_t b = 0; b < toolbar.buttonCount; ++b) {
      const ExtButton& button = toolbar.buttons[b];
      manager.extensions[index].buttons.push_back(button);
      if (button.command == 0 || manager.toolbar.size() >= kToolbarSlots) continue;
      uint32_t slot = kToolbarFirst + uint32_t(manager.toolbar.size());
      manager.toolbar.push_back(ToolbarSlot{index, button.command});
      (void)SetControlText(manager.dialog, slot, ToolbarCaption(manager, index, button.command).c_str());
    }
    LayOutToolbar(manager);
  }
  RecordUiLine(("extension \"" + name + "\" loaded").c_str());
  return true;
}

}  // namespace

// Reads all the values and closes the key before loading anything, so no extension code runs
// during the enumeration. A missing key simply means no extensions.
void LoadExtensions(FileManager& manager) {
  HKEY key = nullptr;
  if (RegOpenKey(kLocalMachine, kFileManagerAddOnsKey, kKeyRead, &key) != 0) return;
  std::vector<std::pair<std::string, std::string>> found;
  for (uint32_t index = 0;; ++index) {
    char name[kRegistryKeyNameCapacity];
    uint32_t nameLength = sizeof name;
    char data[kLibraryCapacity] = {};
    // Keeps one byte back for the ending zero, as registry data may come without one.
    uint32_t dataSize = sizeof data - 1;
    uint32_t result = RegEnumValue(key, index, name, &nameLength, nullptr, data, &dataSize);
    if (result == kErrorNoMoreItems) break;
    // One unreadable value is skipped; the loop still moves on to the next index.
    if (result != 0) continue;
    data[dataSize < sizeof data ? dataSize : sizeof data - 1] = '\0';
    found.emplace_back(name, data);
  }
  RegCloseKey(key);
  for (const auto& [name, library] : found) LoadOneExtension(manager, name, library);
}

// Undoes the loads from last to first. For each extension the order is fixed: take its menu out,
// tell it to unload, then close the library, because the unload code lives in that library.
void UnloadExtensions(FileManager& manager) {
  MenuHandle bar = GetDialogMenu(manager.dialog);
  // The test comes before the decrement, so the unsigned index runs from size - 1 to 0 and an
  // empty list is skipped.
  for (size_t i = manager.extensions.size(); i-- > 0;) {
    Extension& extension = manager.extensions[i];
    // The menu goes back to the extension before it is told to unload (it destroys it then).
    if (extension.popup != nullptr) {
      // Looks for the popup by its handle, since its position in the bar may differ from the one
      // it was inserted at.
      for (size_t position = 0; position < GetMenuItemCount(bar); ++position) {
        if (GetSubMenu(bar, position) == extension.popup) {
          (void)RemoveMenuPopup(bar, position);
          break;
        }
      }
    }
    extension.entry(manager.dialog, kFmEventUnload, 0);
    dlclose(extension.handle);
  }
  // Has to come before the clear below, which loses the number of slots in use.
  for (size_t slot = 0; slot < manager.toolbar.size(); ++slot) {
    ShowControl(manager.dialog, kToolbarFirst + uint32_t(slot), false);
  }
  manager.toolbar.clear();
  manager.extensions.clear();
  // It may name a popup that an extension has just destroyed.
  manager.openedPopup = nullptr;
}

// Calls the extensions in load order and ignores their answers. The list must not change during
// the loop, which is one reason a reload is posted instead of run at once.
void SendEventToExtensions(FileManager& manager, uint16_t event, intptr_t parameter) {
  for (Extension& extension : manager.extensions) extension.entry(manager.dialog, event, parameter);
}

// Finds whose range holds the number and takes the delta off: delta + 4 gives command 4. When it
// returns -1, command is left untouched.
int ExtensionOfCommand(const FileManager& manager, uint32_t id, uint32_t& command) {
  for (size_t i = 0; i < manager.extensions.size(); ++i) {
    uint32_t delta = manager.extensions[i].delta;
    if (id >= delta && id < delta + kExtensionDeltaStep) {
      command = id - delta;
      return int(i);
    }
  }
  return -1;
}

int ExtensionOfPopup(const FileManager& manager, MenuHandle popup) {
  for (size_t i = 0; i < manager.extensions.size(); ++i) {
    // The null test is needed because an extension without a menu also stores a null popup.
    if (manager.extensions[i].popup == popup && popup != nullptr) return int(i);
  }
  return -1;
}

std::string ExtensionHelpString(FileManager& manager, size_t extension, int command) {
  // Starts cleared, so an extension that sets no text yields an empty string.
  FmsHelpString help{};
  help.command = command;
  help.menu = manager.extensions[extension].popup;
  manager.extensions[extension].entry(manager.dialog, kFmEventHelpString, reinterpret_cast<intptr_t>(&help));
  help.help[sizeof help.help - 1] = '\0';
  return help.help;
}

// Returns whether the message was one of File Manager's, and sets answer only then. A null
// structure still counts as handled, with answer 0.
bool AnswerFileManagerMessage(FileManager& manager, uint32_t message, uintptr_t wParam,
                              intptr_t lParam, intptr_t& answer) {
  DialogHandle dialog = manager.dialog;
  switch (message) {
    case kFmGetFocus:
      // Focus anywhere but in the tree is reported as the directory window.
      answer = GetFocusControl(dialog) == kTreeList ? kFmFocusTree : kFmFocusDir;
      return true;
    case kFmGetSelCount:
    case kFmGetSelCountLfn: {
      int count = ListGetSelectedCount(dialog, kFileList);
      // A negative count from the list must not reach an extension that loops up to it.
      answer = count < 0 ? 0 : count;
      return true;
    }
    case kFmGetFileSel:
    case kFmGetFileSelLfn: {
      FmsGetFileSel* selection = reinterpret_cast<FmsGetFileSel*>(lParam);
      answer = 0;
      if (selection == nullptr) return true;
      // The index counts selected files only: with rows 1, 4 and 6 selected, a wParam of 1 means
      // row 4. Row i of the list is taken to be manager.entries[i].
      int wanted = int(wParam), seen = 0;
      for (size_t i = 0; i < manager.entries.size(); ++i) {
        if (!ListIsSelected(dialog, kFileList, int(i))) continue;
        if (seen++ != wanted) continue;
        const FileEntry& entry = manager.entries[i];
        TextAssign(selection->name, sizeof selection->name, EntryPath(manager, i).c_str());
        selection->time = entry.lastWrite;
        // A file too large for the 32-bit field is reported at the field's maximum rather than
        // wrapped to a small size.
        selection->size = entry.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(entry.size);
        selection->attributes = uint8_t(entry.attributes & 0xFF);
        answer = 1;
        break;
      }
      return true;
    }
    case kFmGetDriveInfo: {
      FmsGetDriveInfo* drive = reinterpret_cast<FmsGetDriveInfo*>(lParam);
      answer = 0;
      if (drive == nullptr) return true;
      TextAssign(drive->path, sizeof drive->path, manager.directory.c_str());
      drive->volume[0] = '\0';
      drive->share[0] = '\0';
      // Stays 0 when the directory cannot be mapped or measured; the path is still given and the
      // answer is still 1.
      drive->totalSpace = drive->freeSpace = 0;
      char linux[kLinuxPathCapacity];
      struct statvfs space;
      if (MapNtPath(manager.directory.c_str(), linux, sizeof linux) == 0 && statvfs(linux, &space) == 0) {
        // In KiB, as File Manager reports them, held at the largest a 32-bit field takes.
        unsigned long long total = (unsigned long long)space.f_blocks * space.f_frsize / 1024;
        // f_bavail counts the blocks open to ordinary users, without those kept for root. The
        // product is formed in 64 bits before the division.
        unsigned long long free = (unsigned long long)space.f_bavail * space.f_frsize / 1024;
        drive->totalSpace = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(total);
        drive->freeSpace = free > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(free);
      }
      answer = 1;
      return true;
    }
    // Runs before the sender's call returns, so an extension can ask for the new selection right
    // afterwards.
    case kFmRefreshWindows:
      RefreshDirectory(manager);
      answer = 0;
      return true;
    case kFmReloadExtensions:
      // An extension asks from inside its own code: the reload runs once it has returned.
      PostDialogMessage(dialog, kReloadPosted, 0, 0);
      answer = 0;
      return true;
    default:
      return false;
  }
}
