// The operations a dialog procedure calls on its controls: texts, limits, check states,
// enabling, showing, focus, the default button, and every list operation. They change state
// only; the backend draws from it.
#include <algorithm>

#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

// Returns the first control with this id, so where a dialog repeats an id the later ones cannot be
// reached this way. A null dialog gives null, which lets callers test just the result. The pointer
// leads into the controls vector and holds only while that vector does not grow.
Control* FindControl(Dialog* dialog, uint32_t id) {
  if (dialog == nullptr) return nullptr;
  for (Control& control : dialog->controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

// Takes the letter after the first single "&" and lowers it, so UserHotkey can compare without
// regard to case. "Save && E&xit" gives 'x', because the doubled pair is skipped as a literal
// ampersand. A text without a mark, or with "&" as its last character, gives 0.
char ParseHotkey(const char* text) {
  if (text == nullptr) return 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at != '&') continue;
    if (at[1] == '&') { ++at; continue; }
    char letter = at[1];
    if (letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
    return letter;
  }
  return 0;
}

// Drops each single "&" and turns "&&" into one "&": "Save && E&xit" becomes "Save & Exit". The
// menu search compares texts in this form.
std::string TextWithoutHotkey(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') { plain += '&'; ++i; }
      continue;
    }
    plain += text[i];
  }
  return plain;
}

bool IsListKind(ControlKind kind) {
  return kind == ControlKind::ListBox || kind == ControlKind::DropDownList ||
         kind == ControlKind::DropDownCombo;
}

bool IsButtonKind(ControlKind kind) {
  return kind == ControlKind::PushButton || kind == ControlKind::DefaultButton ||
         kind == ControlKind::CheckBox || kind == ControlKind::ThreeStateCheckBox ||
         kind == ControlKind::RadioButton;
}

bool IsFocusable(const Control& control) {
  // State and style count before the kind, so the answer changes whenever a control is enabled,
  // disabled, shown or hidden. Ask again after such a change instead of keeping an old answer.
  if (!control.enabled || !control.shown || (control.style & kStyleNoFocus) != 0) return false;
  switch (control.kind) {
    case ControlKind::StaticText:
    case ControlKind::Icon:
    case ControlKind::GroupBox:
      return false;
    case ControlKind::Edit:
    case ControlKind::PushButton:
    case ControlKind::DefaultButton:
    case ControlKind::CheckBox:
    case ControlKind::ThreeStateCheckBox:
    case ControlKind::RadioButton:
    case ControlKind::ListBox:
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo:
      return true;
  }
  return false;
}

// Returns the full length of the text, whatever the capacity, so a caller can tell from the result
// whether its buffer was large enough. With a null buffer or no capacity it only measures.
static int CopyOut(const std::string& text, char* buffer, size_t capacity) {
  if (buffer != nullptr && capacity > 0) TextAssignCounted(buffer, capacity, text.data(), text.size());
  return int(text.size());
}

uint32_t SetControlText(DialogHandle dialog, uint32_t id, const char* text) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr) return kErrorControlNotFound;
  control->text = text != nullptr ? text : "";
  if (control->kind == ControlKind::Edit || control->kind == ControlKind::DropDownCombo) {
    control->caret = control->text.size();
  }
  // In an edit or combo field "&" is data, so only the other kinds get a hotkey. It is parsed
  // again because the new label may mark another letter, or none.
  if (control->kind != ControlKind::Edit && control->kind != ControlKind::DropDownCombo) {
    control->hotkey = ParseHotkey(control->text.c_str());
  }
  return 0;
}

int GetControlText(DialogHandle dialog, uint32_t id, char* buffer, size_t capacity) {
  Control* control = FindControl(dialog, id);
  // An unknown control gives -1 and an empty buffer, which keeps it apart from a control whose
  // text is empty and gives 0.
  if (control == nullptr) {
    if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
    return -1;
  }
  // A drop-down list reports the text of its selected row, and an empty text while nothing is
  // selected. A combo box goes on to its own text, since that may be something no row holds.
  if (control->kind == ControlKind::DropDownList) {
    std::string shown = control->selection >= 0 && control->selection < int(control->rows.size())
                            ? control->rows[size_t(control->selection)].text : std::string();
    return CopyOut(shown, buffer, capacity);
  }
  return CopyOut(control->text, buffer, capacity);
}

int GetControlTextLength(DialogHandle dialog, uint32_t id) {
  return GetControlText(dialog, id, nullptr, 0);
}

void SetEditLimit(DialogHandle dialog, uint32_t id, size_t limit) {
  // UserType applies the limit, and 0 means none there. Text already in the control, or set by
  // SetControlText, is not shortened.
  if (Control* control = FindControl(dialog, id)) control->limit = limit;
}

void CheckControl(DialogHandle dialog, uint32_t id, uint32_t state) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr) return;
  // State 2 belongs to three-state boxes; on other kinds it becomes 1. Values above 2 become 1 on
  // every kind.
  if (state == 2 && control->kind != ControlKind::ThreeStateCheckBox) state = 1;
  control->checkState = state > 2 ? 1 : state;
}

uint32_t GetCheckState(DialogHandle dialog, uint32_t id) {
  Control* control = FindControl(dialog, id);
  return control != nullptr ? control->checkState : 0;
}

void CheckRadioButton(DialogHandle dialog, uint32_t first, uint32_t last, uint32_t id) {
  if (dialog == nullptr) return;
  for (Control& control : dialog->controls) {
    // Every control in the id range is written, whatever its kind, so the range must cover just
    // the one group. With first 10, last 12 and id 11 the states become 0, 1, 0; an id outside the
    // range clears them all.
    if (control.id >= first && control.id <= last) control.checkState = control.id == id ? 1 : 0;
  }
}

// Moves the focus off a control that can no longer hold it, to the next one that can.
static void KeepFocusUsable(Dialog* dialog) {
  Control* focused = FindControl(dialog, dialog->focus);
  if (focused == nullptr || IsFocusable(*focused)) return;
  // The control has already left the tab order, so UserTab does not find the current focus there
  // and goes to the first stop.
  UserTab(dialog, false);
  Control* now = FindControl(dialog, dialog->focus);
  // With no tab stop left, UserTab changes nothing. Focus 0 then means that no control has it, and
  // no notification is sent for this step.
  if (now != nullptr && !IsFocusable(*now)) dialog->focus = 0;
}

void EnableControl(DialogHandle dialog, uint32_t id, bool enabled) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr) return;
  control->enabled = enabled;
  if (!enabled) control->dropped = false;
  // The flag must already be changed here, because KeepFocusUsable reads it through IsFocusable.
  // The move can send focus notifications, so the dialog procedure may run before this returns.
  if (!enabled && dialog->focus == id) KeepFocusUsable(dialog);
}

bool IsControlEnabled(DialogHandle dialog, uint32_t id) {
  Control* control = FindControl(dialog, id);
  return control != nullptr && control->enabled;
}

void ShowControl(DialogHandle dialog, uint32_t id, bool shown) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr) return;
  control->shown = shown;
  if (!shown && dialog->focus == id) KeepFocusUsable(dialog);
}

void MoveControl(DialogHandle dialog, uint32_t id, int x, int y, int width, int height) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr) return;
  control->x = x;
  control->y = y;
  control->width = width;
  control->height = height;
}

bool IsControlShown(DialogHandle dialog, uint32_t id) {
  Control* control = FindControl(dialog, id);
  return control != nullptr && control->shown;
}

void SetControlFocus(DialogHandle dialog, uint32_t id) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr || dialog->focus == id) return;
  // Going through UserFocus gives a focus set by the program the same notifications as one moved
  // by the user.
  UserFocus(dialog, id);
}

uint32_t GetFocusControl(DialogHandle dialog) { return dialog != nullptr ? dialog->focus : 0; }

void SetDefaultButton(DialogHandle dialog, uint32_t id) {
  if (dialog == nullptr) return;
  // Demoting first leaves at most one default button, and makes the current default a push button
  // that can be chosen again. An id that is unknown or names another kind leaves the dialog
  // without a default.
  for (Control& control : dialog->controls) {
    if (control.kind == ControlKind::DefaultButton) control.kind = ControlKind::PushButton;
  }
  Control* chosen = FindControl(dialog, id);
  if (chosen != nullptr && chosen->kind == ControlKind::PushButton) {
    chosen->kind = ControlKind::DefaultButton;
  }
}

void SetControlRedraw(DialogHandle dialog, uint32_t id, bool redraw) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr) return;
  control->redraw = redraw;
  if (redraw) RefreshDialogs();
}

// ---- Lists ----------------------------------------------------------------------------

static Control* FindList(DialogHandle dialog, uint32_t id) {
  Control* control = FindControl(dialog, id);
  // A control that is not a list gives null just as an unknown id does, so the list operations
  // cover both cases with one test.
  return control != nullptr && IsListKind(control->kind) ? control : nullptr;
}

// The list must not be null. The value -1, used for no selection, is not a valid row.
static bool ValidRow(const Control* list, int index) {
  return index >= 0 && index < int(list->rows.size());
}

int ListAddString(DialogHandle dialog, uint32_t id, const char* text) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || text == nullptr) return kListError;
  size_t at = list->rows.size();
  if ((list->style & kStyleSorted) != 0) {
    // The scan passes rows that compare equal, so duplicates stay in the order they were added.
    // With "b" and "d" present, "c" stops at 1. It relies on the rows being in order already,
    // which ListInsertString does not enforce.
    at = 0;
    while (at < list->rows.size() && CompareNoCase(list->rows[at].text.c_str(), text) <= 0) ++at;
  }
  ListRow row;
  row.text = text;
  list->rows.insert(list->rows.begin() + long(at), std::move(row));
  // Keeps the selection on the same row: with row 2 selected, an insertion at 1 or 2 makes it row
  // 3. No selection, -1, stays as it is.
  if (list->selection >= int(at)) ++list->selection;
  return int(at);
}

int ListInsertString(DialogHandle dialog, uint32_t id, int index, const char* text) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || text == nullptr || index > int(list->rows.size()) || index < -1) {
    return kListError;
  }
  // Index -1 appends, as does an index equal to the row count. The sorted style plays no part
  // here.
  size_t at = index < 0 ? list->rows.size() : size_t(index);
  ListRow row;
  row.text = text;
  list->rows.insert(list->rows.begin() + long(at), std::move(row));
  if (list->selection >= int(at)) ++list->selection;
  return int(at);
}

int ListDeleteString(DialogHandle dialog, uint32_t id, int index) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || !ValidRow(list, index)) return kListError;
  list->rows.erase(list->rows.begin() + index);
  // Deleting the selected row leaves nothing selected. Deleting an earlier one shifts the
  // selection: with row 4 selected, deleting row 1 makes it 3.
  if (list->selection == index) list->selection = -1;
  else if (list->selection > index) --list->selection;
  // Keeps the top row inside the shorter list: with topIndex 2, going from three rows to two gives
  // 1. An emptied list gives 0.
  if (list->topIndex >= int(list->rows.size())) list->topIndex = std::max(0, int(list->rows.size()) - 1);
  return int(list->rows.size());
}

void ListResetContent(DialogHandle dialog, uint32_t id) {
  Control* list = FindList(dialog, id);
  if (list == nullptr) return;
  // Everything that refers to rows is reset with them. Tab stops, the horizontal extent and a
  // combo box's own text stay.
  list->rows.clear();
  list->selection = -1;
  list->topIndex = 0;
  list->scrollColumn = 0;
}

int ListGetCount(DialogHandle dialog, uint32_t id) {
  Control* list = FindList(dialog, id);
  return list != nullptr ? int(list->rows.size()) : kListError;
}

int ListGetText(DialogHandle dialog, uint32_t id, int index, char* buffer, size_t capacity) {
  Control* list = FindList(dialog, id);
  // Emptied before the checks, so a failed call does not leave old contents in the buffer.
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  if (list == nullptr || !ValidRow(list, index)) return kListError;
  return CopyOut(list->rows[size_t(index)].text, buffer, capacity);
}

int ListGetTextLength(DialogHandle dialog, uint32_t id, int index) {
  return ListGetText(dialog, id, index, nullptr, 0);
}

static int FindRow(Control* list, int start, const char* text, bool exact) {
  if (list == nullptr || text == nullptr || list->rows.empty()) return kListError;
  int count = int(list->rows.size());
  // The search begins after start and wraps, so start itself is tried last and repeated calls walk
  // through the matches. With 5 rows and start 3 the order is 4, 0, 1, 2, 3. A start of -1 begins
  // at the top.
  int first = (start < -1 || start >= count) ? 0 : start + 1;
  for (int step = 0; step < count; ++step) {
    int index = (first + step) % count;
    const char* row = list->rows[size_t(index)].text.c_str();
    if (exact ? EqualsNoCase(row, text) : StartsWithNoCase(row, text)) return index;
  }
  return kListError;
}

int ListFindString(DialogHandle dialog, uint32_t id, int start, const char* prefix) {
  return FindRow(FindList(dialog, id), start, prefix, false);
}

int ListFindStringExact(DialogHandle dialog, uint32_t id, int start, const char* text) {
  return FindRow(FindList(dialog, id), start, text, true);
}

int ListSelectString(DialogHandle dialog, uint32_t id, int start, const char* prefix) {
  Control* list = FindList(dialog, id);
  int index = FindRow(list, start, prefix, false);
  if (index >= 0) ListSetSelection(dialog, id, index);
  return index;
}

int ListSetSelection(DialogHandle dialog, uint32_t id, int index) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || index < -1 || index >= int(list->rows.size())) return kListError;
  // No notification is sent from here, unlike from UserSelectRow, so a procedure can set a row
  // without being called back.
  list->selection = index;
  if ((list->style & kStyleMultipleSelection) != 0) {
    // The marks must agree with the selection: this row becomes the only marked one, and -1
    // matches no row and clears them all.
    for (size_t i = 0; i < list->rows.size(); ++i) list->rows[i].selected = int(i) == index;
  }
  // A combo box shows its own text, so that has to follow the chosen row. Clearing the selection
  // leaves the text alone.
  if (list->kind == ControlKind::DropDownCombo && index >= 0) {
    list->text = list->rows[size_t(index)].text;
    list->caret = list->text.size();
  }
  return index;
}

int ListGetSelection(DialogHandle dialog, uint32_t id) {
  Control* list = FindList(dialog, id);
  if (list == nullptr) return kListError;
  return list->selection;
}

int ListSetSelected(DialogHandle dialog, uint32_t id, int index, bool selected) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || (list->style & kStyleMultipleSelection) == 0) return kListError;
  // Index -1 marks or clears all rows and leaves the selection where it was. A single row also
  // becomes the selection, even when its mark is being removed.
  if (index == -1) {
    for (ListRow& row : list->rows) row.selected = selected;
    return 0;
  }
  if (!ValidRow(list, index)) return kListError;
  list->rows[size_t(index)].selected = selected;
  list->selection = index;
  return 0;
}

bool ListIsSelected(DialogHandle dialog, uint32_t id, int index) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || !ValidRow(list, index)) return false;
  if ((list->style & kStyleMultipleSelection) != 0) return list->rows[size_t(index)].selected;
  return list->selection == index;
}

int ListGetSelectedCount(DialogHandle dialog, uint32_t id) {
  Control* list = FindList(dialog, id);
  if (list == nullptr) return kListError;
  if ((list->style & kStyleMultipleSelection) == 0) return list->selection >= 0 ? 1 : 0;
  int count = 0;
  for (const ListRow& row : list->rows) count += row.selected ? 1 : 0;
  return count;
}

int ListGetSelectedItems(DialogHandle dialog, uint32_t id, int* indexes, size_t capacity) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || indexes == nullptr) return kListError;
  size_t written = 0;
  // Indexes are written in ascending order until the array is full, so the result can be lower
  // than ListGetSelectedCount reports.
  for (size_t i = 0; i < list->rows.size() && written < capacity; ++i) {
    if (ListIsSelected(dialog, id, int(i))) indexes[written++] = int(i);
  }
  return int(written);
}

int ListSetItemData(DialogHandle dialog, uint32_t id, int index, intptr_t data) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || !ValidRow(list, index)) return kListError;
  list->rows[size_t(index)].data = data;
  return 0;
}

intptr_t ListGetItemData(DialogHandle dialog, uint32_t id, int index) {
  Control* list = FindList(dialog, id);
  if (list == nullptr || !ValidRow(list, index)) return kListError;
  return list->rows[size_t(index)].data;
}

void ListSetTabStops(DialogHandle dialog, uint32_t id, const int* stops, size_t count) {
  Control* list = FindList(dialog, id);
  if (list == nullptr) return;
  // A null array makes an empty range whatever the count, and so clears the stops.
  list->tabStops.assign(stops, stops + (stops != nullptr ? count : 0));
}

void ListSetHorizontalExtent(DialogHandle dialog, uint32_t id, int pixels) {
  if (Control* list = FindList(dialog, id)) list->horizontalExtent = pixels < 0 ? 0 : pixels;
}

int ListGetTopIndex(DialogHandle dialog, uint32_t id) {
  Control* list = FindList(dialog, id);
  return list != nullptr ? list->topIndex : kListError;
}

void ListSetTopIndex(DialogHandle dialog, uint32_t id, int index) {
  Control* list = FindList(dialog, id);
  if (list != nullptr && ValidRow(list, index)) list->topIndex = index;
}
