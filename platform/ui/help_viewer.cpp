// The help viewer: our help files are plain text, one section per context number, and a
// section is shown in a scrollable window that the user closes with Esc or Enter.
//
// Help file format: a line "@NUMBER TITLE" opens the section of that context number; the
// lines up to the next "@" line are its text; lines before the first section and lines that
// begin with "#" are comments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

namespace {

constexpr uint32_t kHelpTextId = 100;
// The viewer's size in cells: it fits an 80x24 terminal with its frame and shadow.
constexpr int kHelpColumns = 72;
constexpr int kHelpRows = 15;

intptr_t HelpViewerProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == kMessageInitDialog) {
    (void)SetControlText(dialog, kHelpTextId, reinterpret_cast<const char*>(lParam));
    SetControlFocus(dialog, kHelpTextId);
    return 0;
  }
  if (message == kMessageCommand && CommandNotification(wParam) == kNotifyClicked &&
      (CommandControl(wParam) == kIdOk || CommandControl(wParam) == kIdCancel)) {
    EndDialog(dialog, kIdOk);
    return 1;
  }
  return 0;
}

// Finds the section; returns false when the file has none of that number.
bool ReadHelpSection(FILE* file, uint32_t context, std::string& title, std::string& text) {
  // One line of a help file: wider lines are read in pieces, which only matters for comments.
  constexpr size_t kHelpLineCapacity = 1024;
  char line[kHelpLineCapacity];
  bool inside = false;
  bool found = false;
  while (fgets(line, sizeof line, file) != nullptr) {
    size_t length = 0;
    while (line[length] != '\0') ++length;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (line[0] == '@') {
      if (inside) break;
      char* end = nullptr;
      unsigned long number = strtoul(line + 1, &end, 10);
      if (end != line + 1 && number == context) {
        inside = found = true;
        while (*end == ' ' || *end == '\t') ++end;
        title = end;
      }
      continue;
    }
    if (!inside || line[0] == '#') continue;
    text += line;
    text += '\n';
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return found;
}

}  // namespace

uint32_t ShowHelp(DialogHandle owner, const char* helpFile, uint32_t context) {
  if (helpFile == nullptr) return kErrorInvalidParameter;
  char path[kLinuxPathCapacity];
  uint32_t mapped = MapNtPath(helpFile, path, sizeof path);
  if (mapped != 0) return mapped;
  if (IsScriptedUi()) {
    char line[kLinuxPathCapacity + 64];
    TextAssignFormat(line, sizeof line, "help %s context %u", QuoteRecordText(helpFile).c_str(),
                     context);
    RecordUiLine(line);
  }
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    RecordUiLine("help file missing");
    return kErrorFileNotFound;
  }
  std::string title, text;
  bool found = ReadHelpSection(file, context, title, text);
  fclose(file);
  if (!found) {
    RecordUiLine("help section missing");
    return kErrorNotFound;
  }
  std::string caption = "Help: " + title;
  constexpr int kUnitsAcross = 4, kUnitsDown = 8;
  ControlTemplate controls[] = {
      {kHelpTextId, ControlKind::Edit, nullptr, 1 * kUnitsAcross, 0, kHelpColumns * kUnitsAcross,
       kHelpRows * kUnitsDown, kStyleMultiLine | kStyleReadOnly},
      {kIdOk, ControlKind::DefaultButton, "OK", (kHelpColumns / 2 - 3) * kUnitsAcross,
       (kHelpRows + 1) * kUnitsDown, 8 * kUnitsAcross, kUnitsDown, 0},
  };
  DialogTemplate source{0, "help", caption.c_str(), (kHelpColumns + 2) * kUnitsAcross,
                        (kHelpRows + 2) * kUnitsDown, controls, 2};
  DialogManager& manager = Manager();
  Dialog* capture = manager.capture;   // the viewer takes keys even in context-help mode
  manager.capture = nullptr;
  intptr_t result = RunDialogFromTemplate(owner != nullptr ? owner->module : nullptr, &source, owner,
                                          &HelpViewerProcedure,
                                          reinterpret_cast<intptr_t>(text.c_str()),
                                          DialogRole::HelpViewer, 0);
  manager.capture = capture;
  return result < 0 ? kErrorInvalidFunction : 0;
}
