// Message boxes: a dialog built for the text, with its icon and buttons, run above its owner
// by the same manager as every dialog, so both backends show and answer it alike.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/ui_internal.h"

namespace {

constexpr uint32_t kBoxIconId = 20;
constexpr uint32_t kBoxTextId = 21;
// The widest text line a box shows before it wraps, so that the box fits 80 columns.
constexpr size_t kBoxTextColumns = 64;
// Dialog units per character cell.
constexpr int kUnitsAcross = 4;
constexpr int kUnitsDown = 8;

// Splits the text at its line breaks and wraps each line at a blank before kBoxTextColumns.
std::vector<std::string> WrapBoxText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // An empty text still yields one empty line, and a break at the very end yields an empty last
  // line, so the result is never empty.
  while (true) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (line.size() > kBoxTextColumns) {
      // The search starts at index 64, so a blank just after 64 full characters still counts. With
      // no blank, or only one at index 0 that would give an empty piece, the line is cut hard: 70
      // letters become 64 and 6.
      size_t cut = line.rfind(' ', kBoxTextColumns);
      if (cut == std::string::npos || cut == 0) cut = kBoxTextColumns;
      lines.push_back(line.substr(0, cut));
      // Only the one blank at the cut is dropped; further blanks open the next line. Each pass
      // removes at least one character, so the loop ends.
      line = line.substr(cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Closes the dialog with the id of the chosen button as its result; the buttons are worked out
// again from boxFlags for each message that needs them.
intptr_t MessageBoxProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == kMessageInitDialog) {
    std::vector<uint32_t> buttons = MessageBoxButtons(dialog->boxFlags);
    SetControlFocus(dialog, buttons[MessageBoxDefaultIndex(dialog->boxFlags)]);
    return 0;
  }
  if (message != kMessageCommand || CommandNotification(wParam) != kNotifyClicked) return 0;
  uint32_t id = CommandControl(wParam);
  std::vector<uint32_t> buttons = MessageBoxButtons(dialog->boxFlags);
  bool offered = std::find(buttons.begin(), buttons.end(), id) != buttons.end();
  // This applies only where Cancel is not among the buttons; where it is, Esc ends the box with
  // kIdCancel like a click.
  if (!offered && id == kIdCancel) {
    // Esc: No where there is no Cancel, OK in a box of OK alone.
    if (std::find(buttons.begin(), buttons.end(), kIdNo) != buttons.end()) id = kIdNo;
    else id = kIdOk;
    offered = true;
  }
  // An id that is not one of the box's buttons leaves it open, yet the click still counts as
  // handled.
  if (offered) EndDialog(dialog, intptr_t(id));
  return 1;
}

}  // namespace

// The order is the order on screen from left to right, and MessageBoxDefaultIndex counts in it.
// Unknown button bits give OK alone, so the list always has a first entry.
std::vector<uint32_t> MessageBoxButtons(uint32_t flags) {
  switch (flags & kBoxButtonMask) {
    case kBoxOkCancel: return {kIdOk, kIdCancel};
    case kBoxYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case kBoxYesNo: return {kIdYes, kIdNo};
    case kBoxYesToAllNoCancel: return {kIdYes, kIdYesToAll, kIdNo, kIdCancel};
    default: return {kIdOk};
  }
}

size_t MessageBoxDefaultIndex(uint32_t flags) {
  // The shift turns the default field into an index from zero: 0x100 gives 1, the second button.
  // In a box of OK alone that is out of range and falls back to 0.
  size_t index = (flags & kBoxDefaultMask) >> 8;
  size_t count = MessageBoxButtons(flags).size();
  return index < count ? index : 0;
}

const char* MessageBoxButtonName(uint32_t id) {
  switch (id) {
    case kIdOk: return "OK";
    case kIdCancel: return "Cancel";
    case kIdYes: return "Yes";
    case kIdNo: return "No";
    case kIdYesToAll: return "YesToAll";
    default: return "?";
  }
}

const char* MessageBoxIconName(uint32_t flags) {
  switch (flags & kBoxIconMask) {
    case kBoxIconError: return "error";
    case kBoxIconQuestion: return "question";
    case kBoxIconWarning: return "warning";
    case kBoxIconInformation: return "information";
    default: return "none";
  }
}

// The captions the buttons show, with the key letters a person presses.
static const char* ButtonCaption(uint32_t id) {
  switch (id) {
    case kIdOk: return "OK";
    case kIdCancel: return "Cancel";
    case kIdYes: return "&Yes";
    case kIdNo: return "&No";
    case kIdYesToAll: return "Yes to &All";
    default: return "?";
  }
}

// Null means no icon: ShowMessageBox then adds no icon control and starts the text further left.
static const char* IconPicture(uint32_t flags) {
  switch (flags & kBoxIconMask) {
    case kBoxIconError: return "(X)";
    case kBoxIconQuestion: return "(?)";
    case kBoxIconWarning: return "/!\\";
    case kBoxIconInformation: return "(i)";
    default: return nullptr;
  }
}

// Measures the wrapped text, lays out icon, text and buttons in cells, turns cells into dialog
// units and runs the dialog until it is answered. A null text or caption counts as empty.
int ShowMessageBox(DialogHandle owner, const char* text, const char* caption, uint32_t flags) {
  std::string body = text != nullptr ? text : "";
  std::vector<std::string> lines = WrapBoxText(body);
  size_t textColumns = 0;
  for (const std::string& line : lines) textColumns = std::max(textColumns, line.size());
  std::string wrapped;
  for (size_t i = 0; i < lines.size(); ++i) wrapped += (i > 0 ? "\n" : "") + lines[i];

  const char* picture = IconPicture(flags);
  // The icon starts at cell 2 and is 4 cells wide, so text beside it starts at 6.
  int textLeft = picture != nullptr ? 6 : 2;    // cells
  std::vector<uint32_t> buttons = MessageBoxButtons(flags);
  size_t defaultIndex = MessageBoxDefaultIndex(flags);
  int buttonsWidth = 0;
  for (uint32_t id : buttons) {
    // Each button is its caption plus 6 cells, followed by a gap of 2. OK and Cancel take 10 + 14
    // = 24.
    buttonsWidth += int(TextWithoutHotkey(ButtonCaption(id)).size()) + 6 + 2;
  }
  int widthCells = std::max(textLeft + int(textColumns) + 2, buttonsWidth + 2);
  widthCells = std::max(widthCells, int((caption != nullptr ? strlen(caption) : 0) + 6));
  int textRows = int(lines.size());
  // A blank row, the text, a blank row, the button row and a row below it: three lines of text
  // give 7 rows, with the buttons in row 5.
  int heightCells = 1 + textRows + 1 + 1 + 1;

  std::vector<ControlTemplate> controls;
  if (picture != nullptr) {
    controls.push_back({kBoxIconId, ControlKind::StaticText, picture, 2 * kUnitsAcross,
                        1 * kUnitsDown, 4 * kUnitsAcross, kUnitsDown, 0});
  }
  // The body is shown as written: a "&" in it is no key letter.
  controls.push_back({kBoxTextId, ControlKind::Edit, nullptr, int16_t(textLeft * kUnitsAcross),
                      int16_t(1 * kUnitsDown), int16_t(int(textColumns + 1) * kUnitsAcross),
                      int16_t(textRows * kUnitsDown), kStyleMultiLine | kStyleReadOnly |
                      kStyleNoTabStop | kStyleDisabled});
  // buttonsWidth includes a gap after the last button, and the 1 added makes up for half of it.
  // With 44 cells and OK and Cancel, x is 11, the buttons end at 33, and 11 cells remain on either
  // side.
  int x = (widthCells - buttonsWidth) / 2 + 1;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // This width must match the one summed into buttonsWidth, or the row is no longer centred.
    int cells = int(TextWithoutHotkey(ButtonCaption(buttons[i])).size()) + 6;
    controls.push_back({buttons[i], i == defaultIndex ? ControlKind::DefaultButton
                                                      : ControlKind::PushButton,
                        ButtonCaption(buttons[i]), int16_t(x * kUnitsAcross),
                        int16_t((1 + textRows + 1) * kUnitsDown), int16_t(cells * kUnitsAcross),
                        int16_t(kUnitsDown), 0});
    x += cells + 2;
  }
  DialogTemplate source{0, "message box", caption != nullptr ? caption : "",
                        int16_t(widthCells * kUnitsAcross), int16_t(heightCells * kUnitsDown),
                        controls.data(), controls.size()};
  DialogManager& manager = Manager();
  Dialog* capture = manager.capture;   // a box answers the keyboard even in help mode
  manager.capture = nullptr;
  // The text goes in after the build: a template's edit starts empty.
  struct Texts {
    // The wrapped text is for display, while the text as the caller gave it goes to boxText. Both
    // point into strings of this call, which outlive the run.
    const char* shown;
    const char* given;
  } texts{wrapped.c_str(), body.c_str()};
  struct Filler {
    static intptr_t Procedure(DialogHandle dialog, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) {
      if (message == kMessageInitDialog) {
        const Texts* given = reinterpret_cast<const Texts*>(lParam);
        (void)SetControlText(dialog, kBoxTextId, given->shown);
        dialog->boxText = given->given;
      }
      // Initialisation goes on to the common procedure too, which sets the focus on the default
      // button.
      return MessageBoxProcedure(dialog, message, wParam, lParam);
    }
  };
  intptr_t answer = RunDialogFromTemplate(owner != nullptr ? owner->module : nullptr, &source, owner,
                                          &Filler::Procedure, reinterpret_cast<intptr_t>(&texts),
                                          DialogRole::MessageBox, flags);
  manager.capture = capture;
  // A failed run gives 0 in place of a button id.
  return answer < 0 ? 0 : int(answer);
}
