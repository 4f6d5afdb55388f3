// CONTROL, the Control Panel: finds the applet libraries ("*.cpl") of the system directory,
// asks each through CPlApplet what it holds, and opens the one named on the command line,
// or lists them all in a dialog to choose from.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosts/cpl.h"
#include "platform/hosts/host_windows.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"

namespace {

// The program makes a single pass: main loads the libraries into a Panel, opens one applet or runs
// the dialog, and unloads everything before it returns. An Applet names its library by index, and
// a list row names its applet by index in its item data, so neither vector may be reordered while
// the Panel is in use. A library hears CPL_INIT, CPL_GETCOUNT and a CPL_NEWINQUIRE per applet,
// then a CPL_DBLCLK per opening, and last a CPL_STOP per applet and one CPL_EXIT before dlclose.
constexpr uint32_t kPanelDialog = 1;
constexpr uint32_t kAppletList = 101;
constexpr uint32_t kAppletInfo = 102;
constexpr uint32_t kOpenButton = kIdOk;
constexpr uint32_t kCloseButton = kIdCancel;
constexpr uint32_t kNoAppletText = 1;
constexpr uint32_t kNoAppletsText = 2;
constexpr uint32_t kCaptionText = 3;

const ControlTemplate kPanelControls[] = {
    {103, ControlKind::StaticText, "&Applets:", 8, 0, 120, 8, 0},
    {kAppletList, ControlKind::ListBox, nullptr, 8, 8, 224, 64, 0},
    {kAppletInfo, ControlKind::StaticText, "", 8, 80, 224, 8, 0},
    {kOpenButton, ControlKind::DefaultButton, "&Open", 56, 96, 48, 8, 0},
    {kCloseButton, ControlKind::PushButton, "&Close", 136, 96, 48, 8, 0},
};
const DialogTemplate kDialogs[] = {
    {kPanelDialog, nullptr, "Control Panel", 240, 104, kPanelControls,
     sizeof kPanelControls / sizeof kPanelControls[0]},
};
const StringResource kStrings[] = {
    {kNoAppletText, "There is no Control Panel applet named \"%s\"."},
    {kNoAppletsText, "No Control Panel applets were found in the system directory."},
    {kCaptionText, "Control Panel"},
};
// The counts 1 and 3 are written by hand and must follow kDialogs and kStrings.
const ModuleResources kResources = {"CONTROL", kDialogs, 1, kStrings, 3, nullptr, 0, nullptr, 0};

// One applet of a loaded library.
struct Applet {
  // An index and not a pointer, because the libraries vector may move its elements as it grows
  // during loading.
  size_t library;
  // Counts from 0 within its own library, and goes back to it as parameter1.
  int index;
  NewCplInfo info;
};

struct Library {
  std::string fileName;
  // Library has no destructor, so copies share the handle and it must be closed explicitly, once.
  void* handle = nullptr;
  CplAppletFunction entry = nullptr;
};

struct Panel {
  std::vector<Library> libraries;
  std::vector<Applet> applets;
};

bool EndsWithCpl(const char* name) {
  size_t length = strlen(name);
  // Longer than 4 keeps the pointer inside the name and refuses a bare ".cpl"; "a.cpl" passes.
  return length > 4 && EqualsNoCase(name + length - 4, ".cpl");
}

// Loads every applet library of the system directory, in name order, and asks each
// library's applets for their descriptions. A library that refuses CPL_INIT is unloaded.
void LoadApplets(Panel& panel) {
  char directory[kLinuxPathCapacity];
  // A failure here leaves the panel empty, which main handles like a directory without applets.
  if (MapNtPath(kSystemDirectory, directory, sizeof directory) != 0) return;
  struct dirent** entries = nullptr;
  // scandir returns -1 on failure, which skips the loop.
  int count = scandir(directory, &entries, nullptr, alphasort);
  for (int i = 0; i < count; ++i) {
    const char* name = entries[i]->d_name;
    if (EndsWithCpl(name)) {
      std::string path = std::string(directory) + "/" + name;
      Library library;
      library.fileName = name;
      // RTLD_NOW makes an unresolved function fail here and not in the middle of a later call;
      // RTLD_LOCAL keeps the libraries' symbols, such as their equally named exports, apart.
      library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library.handle == nullptr) {
        fprintf(stderr, "CONTROL: cannot load %s: %s\n", name, dlerror());
      } else {
        library.entry = reinterpret_cast<CplAppletFunction>(dlsym(library.handle, kCplAppletExport));
        // A library without the export is closed uncalled, and one that refuses gets no further
        // message, not even CPL_EXIT.
        if (library.entry == nullptr || library.entry(nullptr, kCplInit, 0, 0) == 0) {
          dlclose(library.handle);
        } else {
          // The size before push_back is the index this library is about to get. It is kept even
          // when it reports no applets, and then still receives CPL_EXIT.
          size_t which = panel.libraries.size();
          panel.libraries.push_back(library);
          intptr_t applets = library.entry(nullptr, kCplGetCount, 0, 0);
          for (intptr_t a = 0; a < applets; ++a) {
            // The empty braces zero the record, so whatever the applet leaves unfilled reads as an
            // empty string, 0 or null. The call's result is not looked at, so the applet is listed
            // either way.
            Applet applet{which, int(a), {}};
            applet.info.size = sizeof applet.info;
            library.entry(nullptr, kCplNewInquire, a, reinterpret_cast<intptr_t>(&applet.info));
            panel.applets.push_back(applet);
          }
        }
      }
    }
    // scandir allocates each entry separately from the array, so both are freed.
    free(entries[i]);
  }
  free(entries);
}

void UnloadApplets(Panel& panel, DialogHandle window) {
  // Every applet gets CPL_STOP, opened or not, and all of them do before the first library is told
  // to exit.
  for (const Applet& applet : panel.applets) {
    panel.libraries[applet.library].entry(window, kCplStop, applet.index, applet.info.appletData);
  }
  for (Library& library : panel.libraries) {
    library.entry(window, kCplExit, 0, 0);
    dlclose(library.handle);
  }
  // The records must not outlive the libraries, since info.icon may point into one of them.
  panel.libraries.clear();
  panel.applets.clear();
}

void OpenApplet(Panel& panel, const Applet& applet, DialogHandle window) {
  panel.libraries[applet.library].entry(window, kCplDblclk, applet.index, applet.info.appletData);
}

void ShowInfo(DialogHandle dialog, Panel& panel) {
  int row = ListGetSelection(dialog, kAppletList);
  const char* text = "";
  if (row >= 0) {
    size_t index = size_t(ListGetItemData(dialog, kAppletList, row));
    // Also catches a negative item data, which becomes a huge size_t.
    if (index < panel.applets.size()) text = panel.applets[index].info.info;
  }
  (void)SetControlText(dialog, kAppletInfo, text);
}

intptr_t PanelProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Panel* panel = reinterpret_cast<Panel*>(GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog: {
      // The Panel arrives only with this message; storing it as the dialog's data lets later
      // messages find it.
      panel = reinterpret_cast<Panel*>(lParam);
      SetDialogData(dialog, lParam);
      const int stops[] = {100};
      ListSetTabStops(dialog, kAppletList, stops, 1);
      for (size_t i = 0; i < panel->applets.size(); ++i) {
        const NewCplInfo& info = panel->applets[i].info;
        // A std::string cannot be built from a null pointer, so a missing icon becomes three
        // blanks.
        std::string row = std::string(info.icon != nullptr ? info.icon : "   ") + " " + info.name;
        // The row's item data is set at the position returned here, so the applet is found by its
        // index whatever place the list gives the row.
        int at = ListAddString(dialog, kAppletList, row.c_str());
        (void)ListSetItemData(dialog, kAppletList, at, intptr_t(i));
      }
      if (!panel->applets.empty()) ListSetSelection(dialog, kAppletList, 0);
      ShowInfo(dialog, *panel);
      return 1;
    }
    case kMessageCommand: {
      uint32_t control = CommandControl(wParam);
      uint16_t notification = CommandNotification(wParam);
      if (control == kAppletList && notification == kNotifySelectionChange) {
        ShowInfo(dialog, *panel);
        return 1;
      }
      if ((control == kOpenButton && notification == kNotifyClicked) ||
          (control == kAppletList && notification == kNotifyDoubleClick)) {
        int row = ListGetSelection(dialog, kAppletList);
        if (row >= 0) {
          size_t index = size_t(ListGetItemData(dialog, kAppletList, row));
          // The dialog stays open afterwards, so applets can be opened one after another.
          if (index < panel->applets.size()) OpenApplet(*panel, panel->applets[index], dialog);
        }
        return 1;
      }
      if (control == kCloseButton && notification == kNotifyClicked) {
        EndDialog(dialog, kIdCancel);
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// With a null insert the string is shown as it stands, so a string containing "%s" needs an
// insert.
void ShowString(uint32_t number, const char* insert) {
  // The longest message of the table with an applet name of the command line in it.
  constexpr size_t kMessageCapacity = 512;
  char format[kMessageCapacity], text[kMessageCapacity], caption[kMessageCapacity];
  LoadStringResource(&kResources, number, format, sizeof format);
  LoadStringResource(&kResources, kCaptionText, caption, sizeof caption);
  TextAssign(text, sizeof text, format);
  if (insert != nullptr) TextAssignFormat(text, sizeof text, format, insert);
  ShowMessageBox(nullptr, text, caption, kBoxOk | kBoxIconInformation);
}

}  // namespace

int main(int argc, char** argv) {
  // Held for the whole run, so that an installer sees a Control Panel open; several may run.
  int presence = TakeHostLock(HostWindow::ControlPanel);
  Panel panel;
  LoadApplets(panel);
  int status = 0;
  if (argc > 1) {
    // "CONTROL Wendrake": the applet of that name, or of that library file ("korax.cpl").
    std::string wanted = argv[1];
    // Joining with single spaces lets a name of several words be typed without quotes: the
    // arguments Date and Time give "Date Time".
    for (int i = 2; i < argc; ++i) wanted += std::string(" ") + argv[i];
    const Applet* chosen = nullptr;
    for (const Applet& applet : panel.applets) {
      if (EqualsNoCase(applet.info.name, wanted.c_str())) { chosen = &applet; break; }
    }
    // File names are tried only after no applet's own name matched. Index 0 picks the library's
    // first applet, and a library without applets cannot match.
    for (const Applet& applet : panel.applets) {
      if (chosen == nullptr && applet.index == 0 &&
          EqualsNoCase(panel.libraries[applet.library].fileName.c_str(), wanted.c_str())) {
        chosen = &applet;
      }
    }
    if (chosen != nullptr) {
      OpenApplet(panel, *chosen, nullptr);
    } else {
      ShowString(kNoAppletText, wanted.c_str());
      status = 1;
    }
  } else if (panel.applets.empty()) {
    ShowString(kNoAppletsText, nullptr);
    status = 1;
  } else {
    if (RunDialog(&kResources, kPanelDialog, nullptr, PanelProcedure, reinterpret_cast<intptr_t>(&panel)) < 0) {
      status = 1;
    }
  }
  UnloadApplets(panel, nullptr);
  // A presence of -1 means the lock was not obtained, which does not stop the run. Closing it last
  // keeps the lock until the applets are unloaded.
  if (presence >= 0) close(presence);
  return status;
}
