// The sample File Manager extension "Sample": a menu and toolbar buttons whose commands read
// File Manager's focus and selection, refresh its window, reload the extensions and start the
// Control Panel; a command grayed while nothing is selected; help strings and help on its
// items. It notes every event it receives in the script's record, so the tests see them all.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/hosts/fmext.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"

namespace {

// These are the command numbers before File Manager adds its delta. They come back to
// FMExtensionProc as messages, in the same switch as the kFmEvent values, so a new command must
// not equal an event.
enum : uint32_t {
  kShowSelection = 1, kRefresh = 2, kReload = 3, kNeedsSelection = 4, kConfigure = 5,
  kHelpContext = 40,
};

// The first column is the depth: 0 for the popup, 1 for the items in it. "Needs Selection" starts
// grayed, and FMExtensionProc sets it again whenever a menu opens.
const MenuItemTemplate kMenuItems[] = {
    {0, 0, "&Sample", kMenuPopup},
    {1, kShowSelection, "&Show Selection...", 0},
    {1, kNeedsSelection, "&Needs Selection", kMenuGrayed},
    {1, 0, nullptr, kMenuSeparator},
    {1, kRefresh, "&Refresh Window", 0},
    {1, kReload, "Re&load Extensions", 0},
    {1, kConfigure, "&Configure...", 0},
};
// kFmEventLoad asks for the menu by this name, so both spellings must agree.
const MenuTemplate kMenus[] = {{0, "SampleMenu", kMenuItems, sizeof kMenuItems / sizeof kMenuItems[0]}};
const ModuleResources kResources = {"SAMPLEEXT.DLL", nullptr, 0, nullptr, 0, nullptr, 0, kMenus, 1};

// File Manager is given a pointer to this array, not a copy, so it has to be static. The commands
// are written without the delta.
const ExtButton kButtons[] = {
    {kShowSelection, kShowSelection, 0},
    {0, 0, 0},   // a separator
    {kRefresh, kRefresh, 0},
    {kConfigure, kConfigure, 0},
};

struct SampleExtension {
  // Owns the whole menu; destroyed at unload.
  MenuHandle bar = nullptr;
  // The part of bar that File Manager shows in its own menu bar.
  MenuHandle popup = nullptr;
  // What File Manager added to the command numbers, kept because later events do not repeat it.
  uint32_t delta = 0;
};
SampleExtension extension;   // one per loaded library, as NT's extension state

// The number -1 stands for the popup itself. Null means there is no text, which callers check
// before they copy it or open help.
const char* HelpText(int command) {
  switch (command) {
    case -1: return "Commands of the sample extension";
    case kShowSelection: return "Show the selected files or the directory of the tree";
    case kNeedsSelection: return "A command that needs a selection";
    case kRefresh: return "Read the directory again";
    case kReload: return "Load every extension again";
    case kConfigure: return "Open the sample applet in the Control Panel";
    default: return nullptr;
  }
}

void Note(const std::string& what) { RecordUiLine(("sample extension: " + what).c_str()); }

// The longest selection text a message box shows: a few paths.
constexpr size_t kTextCapacity = 2048;

// With the focus in the tree, shows its directory; otherwise shows the count and then one line per
// selected file. The text is gathered through messages sent to File Manager's window, which have
// answered by the time each call returns.
void ShowSelection(DialogHandle window) {
  intptr_t focus = SendDialogMessage(window, kFmGetFocus, 0, 0);
  intptr_t count = SendDialogMessage(window, kFmGetSelCountLfn, 0, 0);
  char text[kTextCapacity];
  if (focus == kFmFocusTree) {
    FmsGetDriveInfo drive{};
    SendDialogMessage(window, kFmGetDriveInfo, 0, reinterpret_cast<intptr_t>(&drive));
    TextAssignFormat(text, sizeof text, "Tree: %s", drive.path);
  } else {
    TextAssignFormat(text, sizeof text, "%ld selected", long(count));
    for (intptr_t i = 0; i < count; ++i) {
      // Cleared for each file, so a request that fills nothing in does not repeat the file before
      // it. The index counts selected files, not rows of the list.
      FmsGetFileSel file{};
      SendDialogMessage(window, kFmGetFileSelLfn, uintptr_t(i), reinterpret_cast<intptr_t>(&file));
      TextAppendFormat(text, sizeof text, "\n%s (%u bytes)", file.name, file.size);
    }
  }
  ShowMessageBox(window, text, "Sample Extension", kBoxOk | kBoxIconInformation);
}

std::string HelpFile() {
  char directory[kTextCapacity];
  if (GetSystemDirectoryText(directory, sizeof directory) != 0) return "SAMPLE.HLP";
  return std::string(directory) + "\\SAMPLE.HLP";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) intptr_t FMExtensionProc(DialogHandle window, uint16_t message,
                                                                             intptr_t parameter) {
  switch (message) {
    case kFmEventLoad: {
      FmsLoad* load = reinterpret_cast<FmsLoad*>(parameter);
      extension.bar = LoadMenuResource(&kResources, "SampleMenu");
      // The bar holds one popup, at position 0. Without it the load is refused with 0, and File
      // Manager closes the library.
      extension.popup = GetSubMenu(extension.bar, 0);
      if (extension.popup == nullptr) return 0;
      extension.delta = load->menuDelta;
      TextAssign(load->menuName, sizeof load->menuName, "&Sample");
      load->menu = extension.popup;
      load->size = sizeof *load;
      Note("load delta " + std::to_string(load->menuDelta));
      return 1;
    }
    case kFmEventUnload:
      Note("unload");
      // File Manager has taken the popup out of its own bar before this event, so destroying the
      // menu here leaves no dead handle there.
      DestroyMenu(extension.bar);
      // Clears the handles just destroyed, so nothing can use them after this event.
      extension = SampleExtension{};
      return 0;
    case kFmEventInitMenu:
    case kFmEventUserRefresh: {
      intptr_t count = SendDialogMessage(window, kFmGetSelCountLfn, 0, 0);
      // A directory in the tree counts as one selected item, so the command is available there
      // too.
      if (count == 0 && SendDialogMessage(window, kFmGetFocus, 0, 0) == kFmFocusTree) count = 1;
      // The items carry shifted numbers by now, so the delta has to be added to find this one.
      EnableMenuCommand(extension.popup, extension.delta + kNeedsSelection, count != 0);
      Note(std::string(message == kFmEventInitMenu ? "initmenu" : "refresh") + " count " + std::to_string(count));
      return 0;
    }
    case kFmEventSelChange:
      Note("selchange count " + std::to_string(SendDialogMessage(window, kFmGetSelCountLfn, 0, 0)));
      return 1;
    case kFmEventToolbarLoad: {
      FmsToolbarLoad* toolbar = reinterpret_cast<FmsToolbarLoad*>(parameter);
      toolbar->size = sizeof *toolbar;
      toolbar->buttons = kButtons;
      // Counts 4 entries, the separator included, while the bitmap count of 3 leaves it out.
      toolbar->buttonCount = sizeof kButtons / sizeof kButtons[0];
      toolbar->bitmapCount = 3;
      toolbar->bitmap = 0;
      Note("toolbarload");
      return 1;
    }
    case kFmEventHelpString: {
      FmsHelpString* help = reinterpret_cast<FmsHelpString*>(parameter);
      // An unknown command leaves the text as File Manager sent it.
      if (const char* text = HelpText(help->command)) TextAssign(help->help, sizeof help->help, text);
      help->help[sizeof help->help - 1] = '\0';
      Note("helpstring " + std::to_string(help->command));
      return 0;
    }
    // Here the parameter is the command number itself, not a pointer to a structure.
    case kFmEventHelpMenuItem:
      Note("helpmenuitem " + std::to_string(parameter));
      if (HelpText(int(parameter)) != nullptr) (void)ShowHelp(window, HelpFile().c_str(), kHelpContext);
      return 0;
    // From here on the messages are menu and toolbar commands, with the delta already taken off.
    case kShowSelection:
      Note("command show selection");
      ShowSelection(window);
      return 1;
    case kNeedsSelection:
      Note("command needs selection");
      return 1;
    case kRefresh:
      Note("command refresh");
      SendDialogMessage(window, kFmRefreshWindows, 0, 0);
      return 1;
    case kReload:
      Note("command reload");
      // File Manager only posts the reload, so this library stays loaded until the call has
      // returned.
      SendDialogMessage(window, kFmReloadExtensions, 0, 0);
      return 1;
    case kConfigure:
      Note("command configure");
      if (RunProgramOnTerminal("CONTROL Sample") != 0) {
        ShowMessageBox(window, "Cannot start the Control Panel.", "Sample Extension", kBoxOk | kBoxIconWarning);
      }
      return 1;
    default:
      return 1;
  }
}
