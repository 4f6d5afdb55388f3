// The MIME mapping dialog (extension to MIME type, MIME type to icon, the default and
// folder icons) and the small dialog that edits one extension row.
#include <cstring>

#include "applet/applet.h"
#include "applet/dialog_rows.h"
#include "applet/syntax.h"
#include "platform/text/text.h"

namespace {

enum : uint32_t {
  kExtensionList = 107, kNewMapping = 108, kChangeMapping = 109, kDeleteMapping = 110,
  kIconList = 802, kIconMimeType = 804, kIconUrl = 805, kIconSet = 806, kIconDelete = 807,
  kDefaultIcon = 808, kFolderIcon = 811, kMappingExtension = 117, kMappingMimeType = 104,
};

constexpr size_t kMimeFieldLimit = 64;
constexpr size_t kUrlFieldLimit = 1024;
constexpr size_t kExtensionFieldLimit = 9;
constexpr size_t kMappingMimeLimit = 63;
constexpr int kTabStop = 80;              // dialog units: where the second column starts
constexpr int kExtensionListExtent = 500;  // pixels the extension list scrolls sideways
// EnableExtensionButtons turns New off once the list holds this many rows. Changing a row deletes
// it before its successor is added, so the count doesn't grow that way.
constexpr int kMostExtensionRows = 127;   // the default row and 126 extensions
constexpr int kMostIconRows = 124;        // icon slots besides the two fixed ones

// The MIME types offered in the mapping dialog's drop-down, in this order.
constexpr const char* kOfferedMimeTypes[] = {
    "text/html", "text/plain", "text/html; charset=UNICODE-1-1",
    "text/plain; charset=UNICODE-1-1", "text/richtext", "text/tab-separated-values",
    "image/gif", "image/ief", "image/jpeg", "image/tiff", "image/x-bitmap", "audio/basic",
    "audio/wav", "video/mpeg", "video/quicktime", "application/activemessage",
    "application/andrew-inset", "application/applefile", "application/atomicmail",
    "application/dca-rft", "application/dec-dx", "application/mac-binhex40",
    "application/macwriteii", "application/msword", "application/news-message-id",
    "application/news-transmission", "application/octet-string", "application/oda",
    "application/pdf", "application/postscript", "application/remote-printing",
    "application/rtf", "application/slate", "application/wita", "application/wordperfect5.1",
    "application/zip", "multipart/alternative", "multipart/appledouble", "multipart/digest",
    "multipart/mixed", "multipart/parallel", "message/external-body", "message/news",
    "message/partial", "message/rfc822",
};

// What the mapping dialog edits: a row "extension<TAB>MIME type" and its mode.
struct MappingEdit {
  // Input and output at once: the mapping dialog fills its fields from the row and overwrites it
  // on OK, but only after both fields pass their checks. A zeroed row gives an empty dialog, which
  // is how a new mapping starts.
  char row[kRowCapacity];
  // Picks the title and the help topic; whether the extension can be edited depends on the row
  // instead.
  bool newMode;
};

// The tab has to follow the name at once, so an extension that merely begins with the same letters
// isn't taken for the default row. Reading row[length] stays inside the string because strncmp has
// matched that many characters first.
bool IsDefaultRow(const char* row) {
  size_t length = strlen(kDefaultExtensionSlotName);
  return strncmp(row, kDefaultExtensionSlotName, length) == 0 && row[length] == '\t';
}

intptr_t MappingProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // At the opening message the record comes in as the parameter given to RunDialog. It is kept as
  // dialog data there, and later messages get it back from that, so the record has to outlive the
  // dialog.
  MappingEdit* edit = reinterpret_cast<MappingEdit*>(message == kMessageInitDialog ? lParam
                                                                                   : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog: {
      SetDialogData(dialog, lParam);
      char title[kAppletTextCapacity];
      LoadAppletText(edit->newMode ? kTextNewMapping : kTextChangeMapping, title, sizeof title);
      SetDialogTitle(dialog, title);
      SetEditLimit(dialog, kMappingExtension, kExtensionFieldLimit);
      SetEditLimit(dialog, kMappingMimeType, kMappingMimeLimit);
      for (const char* type : kOfferedMimeTypes) ListAddString(dialog, kMappingMimeType, type);
      char extension[kRowCapacity], mimeType[kRowCapacity];
      SplitRow(edit->row, '\t', extension, sizeof extension, mimeType, sizeof mimeType);
      (void)SetControlText(dialog, kMappingExtension, extension);
      (void)SetControlText(dialog, kMappingMimeType, mimeType);
      // The default row can change its MIME type but not its name, because TakeMimeDialog and the
      // delete check recognise it by that name.
      if (IsDefaultRow(edit->row)) EnableControl(dialog, kMappingExtension, false);
      return 1;
    }
    case kMessageHelp:
      ShowAppletHelp(dialog, edit->newMode ? kHelpNewMapping : kHelpChangeMapping);
      return 1;
    case kMessageClose:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  if (CommandNotification(wParam) != kNotifyClicked) return 0;
  switch (CommandControl(wParam)) {
    case kButtonOk: {
      char extension[kRowCapacity], mimeType[kRowCapacity];
      ReadControlText(dialog, kMappingExtension, extension, sizeof extension);
      ReadControlText(dialog, kMappingMimeType, mimeType, sizeof mimeType);
      // The default row skips this check because its name is fixed. For the others, a tab would
      // break the row's two columns, and the leading dot has to be left out: "txt" passes, ".txt"
      // and "tar.gz" are refused. A refusal keeps the dialog open with the focus on the field.
      if (!IsDefaultRow(edit->row) &&
          (extension[0] == '\0' || strpbrk(extension, "\t (.\\") != nullptr)) {
        ShowMessage(dialog, kTextExtensionInvalid, kBoxOk | kBoxIconError);
        SetControlFocus(dialog, kMappingExtension);
        return 1;
      }
      if (!MimeTypeValid(mimeType, false)) {
        ShowMessage(dialog, kTextMimeTypeInvalid, kBoxOk | kBoxIconError);
        SetControlFocus(dialog, kMappingMimeType);
        return 1;
      }
      TextAssignFormat(edit->row, sizeof edit->row, "%s\t%s", extension, mimeType);
      EndDialog(dialog, kButtonOk);
      return 1;
    }
    case kButtonCancel:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kButtonHelp:
      ShowAppletHelp(dialog, edit->newMode ? kHelpNewMapping : kHelpChangeMapping);
      return 1;
    default:
      return 0;
  }
}

// Runs the mapping dialog on edit->row until it is cancelled or names an extension that
// no other row (than `except`) maps; true with the row to store.
bool EditMapping(DialogHandle dialog, MappingEdit* edit, int except) {
  // The row keeps what was typed, so after a duplicate the dialog opens again with the same text
  // to correct. `except` is the row being changed, or -1 for a new one; without it, changing just
  // the MIME type of an extension would report that extension as its own duplicate.
  while (RunDialog(&kAppletResources, kDialogMapping, dialog, MappingProcedure,
                   reinterpret_cast<intptr_t>(edit)) == kButtonOk) {
    char extension[kRowCapacity], mimeType[kRowCapacity];
    SplitRow(edit->row, '\t', extension, sizeof extension, mimeType, sizeof mimeType);
    if (FindRowByKey(dialog, kExtensionList, extension, '\t', except) < 0) return true;
    ShowMessage(dialog, kTextExtensionMapped, kBoxOk | kBoxIconError);
  }
  return false;
}

// Called when the dialog opens and after each command that keeps it open, so the three buttons
// follow the list's count and selection. The row text counts only with a selection, as the index
// is tested first.
void EnableExtensionButtons(DialogHandle dialog) {
  int selected = ListGetSelection(dialog, kExtensionList);
  char row[kRowCapacity];
  ReadRow(dialog, kExtensionList, selected, row, sizeof row);
  EnableControl(dialog, kNewMapping, ListGetCount(dialog, kExtensionList) < kMostExtensionRows);
  EnableControl(dialog, kChangeMapping, selected >= 0);
  EnableControl(dialog, kDeleteMapping, selected >= 0 && !IsDefaultRow(row));
}

// Brings the icon part back to its state with nothing chosen. Dropping the selection matters as
// much as emptying the fields, since SetIcon replaces whatever row is selected.
void ClearIconFields(DialogHandle dialog) {
  (void)SetControlText(dialog, kIconMimeType, "");
  (void)SetControlText(dialog, kIconUrl, "");
  EnableControl(dialog, kIconSet, false);
  EnableControl(dialog, kIconDelete, false);
  ListSetSelection(dialog, kIconList, -1);
}

void FillMimeDialog(DialogHandle dialog) {
  const ServerSettings* settings = CurrentRun().settings;
  SetEditLimit(dialog, kIconMimeType, kMimeFieldLimit);
  SetEditLimit(dialog, kIconUrl, kUrlFieldLimit);
  SetEditLimit(dialog, kDefaultIcon, kUrlFieldLimit);
  SetEditLimit(dialog, kFolderIcon, kUrlFieldLimit);
  const int stops[] = {kTabStop};
  ListSetTabStops(dialog, kExtensionList, stops, 1);
  ListSetTabStops(dialog, kIconList, stops, 1);
  ListSetHorizontalExtent(dialog, kExtensionList, kExtensionListExtent);
  char row[kRowCapacity];
  for (int slot = 0; slot <= kExtensionLastSlot; ++slot) {
    const ExtensionEntry& entry = settings->extensions[slot];
    // Slot 0 is the default row and is listed under its fixed name even when its extension text is
    // empty. The other slots are packed, so the first empty one ends the table; a gap would hide
    // the entries behind it.
    if (slot > 0 && entry.extension[0] == '\0') break;
    TextAssignFormat(row, sizeof row, "%s\t%s", slot == 0 ? kDefaultExtensionSlotName : entry.extension,
                     entry.mimeType);
    ListAddString(dialog, kExtensionList, row);
  }
  // An empty slot ends the icon table too. Its two reserved names go to edit fields of their own,
  // found by name in whatever slot they stand, and don't appear in the list.
  for (int slot = 0; slot <= kIconLastSlot && settings->icons[slot].mimeType[0] != '\0'; ++slot) {
    const IconEntry& entry = settings->icons[slot];
    if (EqualsNoCase(entry.mimeType, kDefaultIconSlotName)) {
      (void)SetControlText(dialog, kDefaultIcon, entry.iconUrl);
    } else if (EqualsNoCase(entry.mimeType, kFolderIconSlotName)) {
      (void)SetControlText(dialog, kFolderIcon, entry.iconUrl);
    } else {
      TextAssignFormat(row, sizeof row, "%s\t%s", entry.mimeType, entry.iconUrl);
      ListAddString(dialog, kIconList, row);
    }
  }
  EnableControl(dialog, kIconSet, false);
  EnableControl(dialog, kIconDelete, false);
  EnableExtensionButtons(dialog);
}

void SetIcon(DialogHandle dialog) {
  if (ListGetCount(dialog, kIconList) >= kMostIconRows) {
    ShowMessage(dialog, kTextTooManyMimeTypes, kBoxOk | kBoxIconError);
    return;
  }
  char mimeType[kRowCapacity], url[kRowCapacity];
  ReadControlText(dialog, kIconMimeType, mimeType, sizeof mimeType);
  ReadControlText(dialog, kIconUrl, url, sizeof url);
  // The reserved names are refused because their icons have separate fields: stored as ordinary
  // rows, they would be sent to those fields by the next FillMimeDialog.
  if (EqualsNoCase(mimeType, kDefaultIconSlotName) || EqualsNoCase(mimeType, kFolderIconSlotName) ||
      !MimeTypeValid(mimeType, true)) {
    ShowMessage(dialog, kTextMimeTypeInvalid, kBoxOk | kBoxIconError);
    SetControlFocus(dialog, kIconMimeType);
    return;
  }
  // A selected row is replaced by the fields' contents; with no selection a row is added. Say
  // "image/gif" is selected and the type is changed to "image/tiff": the search skips the selected
  // row, and if no other row has "image/tiff", the old row goes and the new one comes in.
  int selected = ListGetSelection(dialog, kIconList);
  if (FindRowByKey(dialog, kIconList, mimeType, '\t', selected) >= 0) {
    ShowMessage(dialog, kTextIconDefined, kBoxOk | kBoxIconError);
    SetControlFocus(dialog, kIconMimeType);
    return;
  }
  if (selected >= 0) ListDeleteString(dialog, kIconList, selected);
  char row[kRowCapacity];
  TextAssignFormat(row, sizeof row, "%s\t%s", mimeType, url);
  ListAddString(dialog, kIconList, row);
  ClearIconFields(dialog);
}

// Rebuilds both tables of the working settings from the lists.
void TakeMimeDialog(DialogHandle dialog) {
  ServerSettings* settings = CurrentRun().settings;
  char row[kRowCapacity], first[kRowCapacity], second[kRowCapacity];

  IconEntry* icons = settings->icons;
  // Clearing the table first leaves the slots after the last row empty, and FillMimeDialog needs
  // an empty slot to find the end of a table that isn't full.
  memset(icons, 0, sizeof settings->icons);
  TextAssign(icons[0].mimeType, sizeof icons[0].mimeType, kDefaultIconSlotName);
  ReadControlText(dialog, kDefaultIcon, icons[0].iconUrl, sizeof icons[0].iconUrl);
  TextAssign(icons[1].mimeType, sizeof icons[1].mimeType, kFolderIconSlotName);
  ReadControlText(dialog, kFolderIcon, icons[1].iconUrl, sizeof icons[1].iconUrl);
  // The default and folder icons take slots 0 and 1 even with empty icon texts, so the list's rows
  // begin at 2: the first row lands in slot 2, the fifth in slot 6.
  int slot = 2;
  for (int index = 0; index < ListGetCount(dialog, kIconList) && slot <= kIconLastSlot; ++index) {
    ReadRow(dialog, kIconList, index, row, sizeof row);
    SplitRow(row, '\t', first, sizeof first, second, sizeof second);
    TextAssign(icons[slot].mimeType, sizeof icons[slot].mimeType, first);
    TextAssign(icons[slot].iconUrl, sizeof icons[slot].iconUrl, second);
    ++slot;
  }

  // The default row goes to slot 0 wherever the list sorted it; the others follow in
  // list order.
  ExtensionEntry* extensions = settings->extensions;
  char defaultType[kMimeTypeCapacity];
  // Saved before the table is cleared, so slot 0 keeps its MIME type if the list has no default
  // row; a default row found below overrides it.
  TextAssign(defaultType, sizeof defaultType, extensions[0].mimeType);
  memset(extensions, 0, sizeof settings->extensions);
  TextAssign(extensions[0].extension, sizeof extensions[0].extension, kDefaultExtensionSlotName);
  TextAssign(extensions[0].mimeType, sizeof extensions[0].mimeType, defaultType);
  slot = 1;
  // Unlike the icon loop, this one goes on when the table is full, because the default row may
  // still lie further down. With the rows "gif", default, "txt", slot 1 gets "gif", slot 0 the
  // default's type and slot 2 "txt".
  for (int index = 0; index < ListGetCount(dialog, kExtensionList); ++index) {
    ReadRow(dialog, kExtensionList, index, row, sizeof row);
    SplitRow(row, '\t', first, sizeof first, second, sizeof second);
    if (IsDefaultRow(row)) {
      TextAssign(extensions[0].mimeType, sizeof extensions[0].mimeType, second);
    } else if (slot <= kExtensionLastSlot) {
      TextAssign(extensions[slot].extension, sizeof extensions[slot].extension, first);
      TextAssign(extensions[slot].mimeType, sizeof extensions[slot].mimeType, second);
      ++slot;
    }
  }
  CurrentRun().configurationChanged = true;
}

void ChangeSelectedMapping(DialogHandle dialog) {
  int selected = ListGetSelection(dialog, kExtensionList);
  if (selected < 0) return;
  MappingEdit edit{};
  edit.newMode = false;
  ReadRow(dialog, kExtensionList, selected, edit.row, sizeof edit.row);
  if (!EditMapping(dialog, &edit, selected)) return;
  // Nothing is deleted until the mapping dialog has been accepted. The new row can land at another
  // index than the old one, so the index that ListAddString returns is used to keep the same
  // mapping selected.
  ListDeleteString(dialog, kExtensionList, selected);
  ListSetSelection(dialog, kExtensionList, ListAddString(dialog, kExtensionList, edit.row));
}

intptr_t MimeProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog:
      FillMimeDialog(dialog);
      return 1;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpMime);
      return 1;
    case kMessageClose:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  uint32_t control = CommandControl(wParam);
  uint16_t notification = CommandNotification(wParam);
  if (control == kExtensionList && notification == kNotifyDoubleClick) {
    ChangeSelectedMapping(dialog);
  } else if (control == kIconList && notification == kNotifySelectionChange) {
    char row[kRowCapacity], first[kRowCapacity], second[kRowCapacity];
    ReadRow(dialog, kIconList, ListGetSelection(dialog, kIconList), row, sizeof row);
    SplitRow(row, '\t', first, sizeof first, second, sizeof second);
    (void)SetControlText(dialog, kIconMimeType, first);
    (void)SetControlText(dialog, kIconUrl, second);
    // Enabled after the texts are set, so that this state wins over what the edit-change branch
    // below would choose: a row with an empty icon text can still be deleted.
    EnableControl(dialog, kIconSet, true);
    EnableControl(dialog, kIconDelete, true);
  } else if ((control == kIconMimeType || control == kIconUrl) && notification == kNotifyEditChange) {
    // With both fields filled Delete comes on too, even without a selected row; it then just
    // empties the fields.
    bool both = GetControlTextLength(dialog, kIconMimeType) > 0 && GetControlTextLength(dialog, kIconUrl) > 0;
    EnableControl(dialog, kIconSet, both);
    EnableControl(dialog, kIconDelete, both);
  } else if (notification == kNotifyClicked) {
    switch (control) {
      case kNewMapping: {
        MappingEdit edit{};
        edit.newMode = true;
        if (EditMapping(dialog, &edit, -1))
          ListSetSelection(dialog, kExtensionList, ListAddString(dialog, kExtensionList, edit.row));
        break;
      }
      case kChangeMapping:
        ChangeSelectedMapping(dialog);
        break;
      case kDeleteMapping: {
        int selected = ListGetSelection(dialog, kExtensionList);
        char row[kRowCapacity];
        ReadRow(dialog, kExtensionList, selected, row, sizeof row);
        if (selected >= 0 && !IsDefaultRow(row)) ListDeleteString(dialog, kExtensionList, selected);
        break;
      }
      case kIconSet:
        SetIcon(dialog);
        break;
      case kIconDelete: {
        int selected = ListGetSelection(dialog, kIconList);
        if (selected >= 0) ListDeleteString(dialog, kIconList, selected);
        ClearIconFields(dialog);
        break;
      }
      case kButtonOk:
        // Until now the edits live in the controls alone, so they have to be taken before the
        // dialog ends. OK and Cancel return at once and skip the button update below, which is
        // meant for a dialog that stays open.
        TakeMimeDialog(dialog);
        EndDialog(dialog, kButtonOk);
        return 1;
      case kButtonCancel:
        EndDialog(dialog, kButtonCancel);
        return 1;
      case kButtonHelp:
        ShowAppletHelp(dialog, kHelpMime);
        break;
      default:
        break;
    }
  }
  // A selection change in the extension list has no branch of its own and is handled by this call.
  EnableExtensionButtons(dialog);
  return 1;
}

}  // namespace

// The result isn't passed on: accepted changes show in configurationChanged of the current run.
void RunMimeDialog(DialogHandle owner) {
  RunDialog(&kAppletResources, kDialogMime, owner, MimeProcedure, 0);
}
