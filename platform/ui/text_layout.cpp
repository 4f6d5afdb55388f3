// Where controls and their texts fall on character cells, for both backends: dialog units to
// cells, the cells a text takes without its "&" marks, and the layout of a control's text,
// wrapped at blanks, run on into the free cells to its right, or cut with a mark.
#include <algorithm>

#include "platform/ui/ui_internal.h"

namespace {

constexpr int kUnitsAcross = 4;   // dialog units per character cell, across
constexpr int kUnitsDown = 8;     // and down
constexpr int kButtonFrameCells = 4;   // "[ " and " ]" around a button's caption

bool DrawnOnOneLine(const Control& control) {
  switch (control.kind) {
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo:
    case ControlKind::PushButton:
    case ControlKind::DefaultButton:
    case ControlKind::CheckBox:
    case ControlKind::ThreeStateCheckBox:
    case ControlKind::RadioButton:
      return true;   // a drop-down's height in a template includes its open list
    case ControlKind::Edit:
      return (control.style & kStyleMultiLine) == 0;
    case ControlKind::StaticText:
    case ControlKind::Icon:
    case ControlKind::GroupBox:
    case ControlKind::ListBox:
      return false;
  }
  return false;
}

bool RunsOn(ControlKind kind) {
  return kind == ControlKind::StaticText || kind == ControlKind::CheckBox ||
         kind == ControlKind::ThreeStateCheckBox || kind == ControlKind::RadioButton;
}

// The text's first characters that fill `cells` cells, its "&" marks kept.
std::string FirstCells(const std::string& text, int cells) {
  std::string kept;
  int used = 0;
  for (size_t i = 0; i < text.size() && used < cells; ++i) {
    kept += text[i];
    if (text[i] != '&') {
      ++used;
    } else if (i + 1 < text.size()) {
      kept += text[++i];   // "&&" shows one "&", "&x" shows x
      ++used;
    }
  }
  return kept;
}

// The text cut to `cells` cells, the last being the mark (a blank before it is left out).
std::string CutToCells(const std::string& text, int cells) {
  if (cells <= 0) return "";
  std::string kept = FirstCells(text, cells - 1);
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + kCutMark;
}

// Wraps each line of the text at blanks into lines of at most `width` cells; a line that
// fits stays as written. A word wider than a line is broken where the line ends when
// `breakWords`, else the wrap fails.
bool WrapToCells(const std::string& text, int width, bool breakWords, std::vector<std::string>& lines) {
  lines.clear();
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (TextCells(paragraph.c_str()) <= width) {
      lines.push_back(paragraph);
    } else {
      size_t before = lines.size();
      std::string line;
      size_t at = 0;
      while (at <= paragraph.size()) {
        size_t blank = paragraph.find(' ', at);
        std::string word = paragraph.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? paragraph.size() + 1 : blank + 1;
        if (word.empty()) continue;
        std::string longer = line.empty() ? word : line + " " + word;
        if (TextCells(longer.c_str()) <= width) {
          line = longer;
          continue;
        }
        if (!line.empty()) lines.push_back(line);
        while (TextCells(word.c_str()) > width) {
          if (!breakWords) return false;
          std::string part = FirstCells(word, width);
          lines.push_back(part);
          word = word.substr(part.size());
        }
        line = word;
      }
      if (!line.empty() || lines.size() == before) lines.push_back(line);
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The cells from the control's first text cell to the next shown control on its rows, a
// group box's right border around it, or the dialog's edge.
int RunOnCells(const Dialog* dialog, const Control& control, const CellBox& box, int rows) {
  int right = CellsAcross(dialog->width);
  for (const Control& other : dialog->controls) {
    if (&other == &control || !other.shown) continue;
    CellBox next = ControlCellBox(other);
    bool sharesRows = next.row < box.row + rows && box.row < next.row + next.height;
    if (!sharesRows) continue;
    int border = next.column + next.width - 1;
    if (other.kind == ControlKind::GroupBox && next.column < box.column && box.column < border) {
      right = std::min(right, border);
    } else if (next.column > box.column) {
      right = std::min(right, next.column);
    }
  }
  return right - box.column - TextIndent(control.kind);
}

}  // namespace

int CellsAcross(int units) { return (units + kUnitsAcross - 1) / kUnitsAcross; }
int CellsDown(int units) { return std::max(1, (units + kUnitsDown / 2) / kUnitsDown); }

CellBox ControlCellBox(const Control& control) {
  CellBox box;
  box.row = control.y / kUnitsDown;
  box.column = control.x / kUnitsAcross;
  box.height = DrawnOnOneLine(control) ? 1 : CellsDown(control.height);
  box.width = std::max(1, CellsAcross(control.width));
  return box;
}

int TextCells(const char* text) {
  if (text == nullptr) return 0;
  int cells = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '&') {
      if (at[1] == '\0') break;   // a last "&" marks nothing and shows nothing
      ++at;                        // "&x" shows x, "&&" one "&"
    }
    ++cells;
  }
  return cells;
}

int TextIndent(ControlKind kind) {
  switch (kind) {
    case ControlKind::CheckBox:
    case ControlKind::ThreeStateCheckBox:
    case ControlKind::RadioButton:
      return 4;   // "[x] "
    case ControlKind::PushButton:
    case ControlKind::DefaultButton:
      return 2;   // "[ "
    case ControlKind::StaticText:
    case ControlKind::Icon:
    case ControlKind::GroupBox:
    case ControlKind::Edit:
    case ControlKind::ListBox:
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo:
      return 0;
  }
  return 0;
}

TextLayout LayOutControlText(const Dialog* dialog, const Control& control, int widest) {
  CellBox box = ControlCellBox(control);
  bool isButton = control.kind == ControlKind::PushButton || control.kind == ControlKind::DefaultButton;
  int frame = isButton ? kButtonFrameCells : TextIndent(control.kind);
  int rows = control.kind == ControlKind::StaticText ? box.height : 1;
  TextLayout layout;
  layout.width = std::max(1, std::min(box.width - frame, widest));
  if (WrapToCells(control.text, layout.width, false, layout.lines) && int(layout.lines.size()) <= rows) {
    return layout;
  }
  if (RunsOn(control.kind)) {
    int room = std::min(RunOnCells(dialog, control, box, rows), widest);
    if (room > layout.width) {
      layout.width = room;
      if (WrapToCells(control.text, room, false, layout.lines) && int(layout.lines.size()) <= rows) {
        return layout;
      }
    }
  }
  // No room for the whole text in words: break its long words, and cut what is left over.
  (void)WrapToCells(control.text, layout.width, true, layout.lines);
  if (int(layout.lines.size()) <= rows) return layout;
  std::string last = layout.lines[size_t(rows - 1)];
  for (size_t i = size_t(rows); i < layout.lines.size(); ++i) last += " " + layout.lines[i];
  layout.lines.resize(size_t(rows));
  layout.lines.back() = CutToCells(last, layout.width);
  layout.cut = true;
  return layout;
}
