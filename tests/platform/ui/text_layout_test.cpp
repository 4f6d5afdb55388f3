// How the dialog manager lays a control's text out in character cells, the layout both
// backends share: a text as wide as its cells shows whole "&" and all, a longer one runs on
// into the free cells to its right up to the next shown control (a group box's border, the
// dialog's edge, the room the terminal has), and only what finds no room is cut with the mark.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/ui/ui_internal.h"

namespace {

Control Make(ControlKind kind, const char* text, int column, int row, int cells, int rows = 1) {
  Control control;
  control.kind = kind;
  control.text = text;
  control.x = column * 4;
  control.y = row * 8;
  control.width = cells * 4;
  control.height = rows * 8;
  return control;
}

struct LayoutCase {
  const char* name;
  std::vector<Control> controls;   // the first is laid out
  int widest;                      // the room the backend has
  const char* lines;               // the rows shown, "|" between them
  int width;
  bool cut;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "|") + line;
  return joined;
}

TEST(TextLayout, LabelsShowWholeRunOnOrAreCutWithTheMark) {
  using K = ControlKind;
  Control hidden = Make(K::Edit, "", 12, 0, 10);
  hidden.shown = false;
  const LayoutCase cases[] = {
      {"as wide as its cells, its \"&\" taking none", {Make(K::StaticText, "Log File Dir&ectory:", 1, 0, 19),
       Make(K::Edit, "", 20, 0, 54)}, INT_MAX, "Log File Dir&ectory:", 19, false},
      {"\"&&\" shows one \"&\"", {Make(K::StaticText, "Fish && Chips", 0, 0, 12)}, INT_MAX, "Fish && Chips", 12, false},
      {"runs on up to the next control of its row", {Make(K::StaticText, "Default File &Name:", 0, 0, 10),
       Make(K::Edit, "", 30, 0, 10), Make(K::Edit, "", 12, 1, 10)}, INT_MAX, "Default File &Name:", 30, false},
      {"a hidden control leaves its cells free", {Make(K::StaticText, "A label that runs on", 0, 0, 8), hidden},
       INT_MAX, "A label that runs on", 40, false},
      {"cut where the next control begins", {Make(K::StaticText, "A rather long label", 0, 0, 8),
       Make(K::Edit, "", 12, 0, 10)}, INT_MAX, "A rather lo~", 12, true},
      {"no room at all", {Make(K::StaticText, "&Directory:", 0, 0, 5), Make(K::Edit, "", 5, 0, 10)}, INT_MAX,
       "&Dire~", 5, true},
      {"inside a group box up to its border", {Make(K::StaticText, "Inside the group box", 2, 1, 5),
       Make(K::GroupBox, "Box", 0, 0, 20, 3)}, INT_MAX, "Inside the group~", 17, true},
      {"a group box to its right stops it", {Make(K::StaticText, "Left of the box", 0, 1, 5),
       Make(K::GroupBox, "Box", 10, 0, 20, 3)}, INT_MAX, "Left of t~", 10, true},
      {"the terminal's room", {Make(K::StaticText, "Wider than the frame", 0, 0, 5)}, 10, "Wider tha~", 10, true},
      {"several rows wrap at blanks in its own cells", {Make(K::StaticText, "one two three four", 0, 0, 10, 2)},
       INT_MAX, "one two|three four", 10, false},
      {"several rows run on when its own cells hold too few", {Make(K::StaticText, "alpha beta gamma", 0, 0, 5, 2),
       Make(K::Edit, "", 11, 1, 10)}, INT_MAX, "alpha beta|gamma", 11, false},
      {"a long word breaks where no blank helps", {Make(K::StaticText, "C:\\a\\long\\path", 0, 0, 5, 3),
       Make(K::Edit, "", 5, 0, 10)}, INT_MAX, "C:\\a\\|long\\|path", 5, false},
      {"what no row holds is cut on the last", {Make(K::StaticText, "one two three four five", 0, 0, 9, 2),
       Make(K::Edit, "", 9, 0, 10)}, INT_MAX, "one two|three fo~", 9, true},
      {"a check box's text runs on past its mark", {Make(K::CheckBox, "Enable &DNS Lookup", 0, 0, 10),
       Make(K::Edit, "", 30, 0, 10)}, INT_MAX, "Enable &DNS Lookup", 26, false},
      {"a radio button's text is cut where its neighbour begins", {Make(K::RadioButton, "&Prompt for Each File", 0, 0, 10),
       Make(K::RadioButton, "Next", 12, 0, 10)}, INT_MAX, "&Prompt~", 8, true},
      {"a button does not run on: its caption is cut inside its brackets",
       {Make(K::DefaultButton, "&Open the applet", 0, 0, 18)}, INT_MAX, "&Open the appl~", 14, true},
      {"a button as wide as its caption", {Make(K::PushButton, "&Configure", 0, 0, 13)}, INT_MAX, "&Configure", 9, false},
  };
  for (const LayoutCase& test : cases) {
    SCOPED_TRACE(test.name);
    Dialog dialog;
    dialog.width = 40 * 4;
    dialog.controls = test.controls;
    TextLayout layout = LayOutControlText(&dialog, dialog.controls.front(), test.widest);
    EXPECT_EQ(Joined(layout.lines), test.lines);
    EXPECT_EQ(layout.width, test.width);
    EXPECT_EQ(layout.cut, test.cut);
  }
}

TEST(TextLayout, TextCellsLeaveTheHotkeyMarksOut) {
  EXPECT_EQ(TextCells("Log File Dir&ectory:"), 19);
  EXPECT_EQ(TextCells("Fish && Chips"), 12);
  EXPECT_EQ(TextCells("end&"), 3);
  EXPECT_EQ(TextCells(""), 0);
}

}  // namespace
