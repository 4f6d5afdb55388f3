// What the parts of the access-control editor share: the one EditorState record, the
// access-control kinds, the command, dialog, control and message numbers of the library's
// resources, and the helpers every dialog uses to speak (message boxes, cursors, help).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/access_tester.h"   // AclKind

#include "platform/text/text.h"
#include "platform/ui/ui.h"

// An NT path, as the File Manager and the access-control files use them.
constexpr size_t kEditorPathCapacity = 260;
// FormatLastError's shared text: the system's message for a code.
constexpr size_t kErrorTextCapacity = 256;
// A message box's text: the longest format with a path or two filled in.
constexpr size_t kMessageCapacity = 1024;


// The state every editor dialog shares; one per loaded library.
struct EditorState {
  ModuleHandle instance;
  DialogHandle fileManagerWindow;
  uint32_t menuDelta;
  MenuHandle menuBar;           // the loaded "KORAXMenu"; its first popup is `menu`
  MenuHandle menu;
  char helpFile[kEditorPathCapacity];
  char objectPath[kEditorPathCapacity];
  int isDirectory;
  int selectionCount;
  int focus;
  int kindGlobal, kindVirtualPath, kindBrowse;
  char aclPath[kEditorPathCapacity];
  int helpMode;
  int flushChoice;
  char errorText[kErrorTextCapacity];
  // The data directory the kind dialog last read; the tester's Global file lies in it.
  char dataDirectory[kEditorPathCapacity];
};

extern EditorState gEditor;

// Commands of the "&Wendrake" menu and the toolbar (File Manager adds menuDelta).
enum : uint32_t {
  kCommandRemove = 2, kCommandEdit = 3, kCommandFind = 4, kCommandTest = 5,
  kCommandFlush = 6, kCommandView = 7, kCommandConfigure = 8,
};

// ---- Resources (resources.cpp) --------------------------------------------------------------

// The library's resource table: dialogs by name, the string table, icon 118, "KORAXMenu".
extern const ModuleResources kEditorResources;

// The text of string `number` of the table ("" when there is none).
const char* EditorText(uint32_t number);

// String numbers: 1 to 8 are the toolbar's help strings; messages and captions follow.
enum : uint32_t {
  kTextCaption = 20, kTextMenuName, kTextMenuHelp,
  kTextHelpTest, kTextHelpEdit, kTextHelpView, kTextHelpRemove, kTextHelpFind,
  kTextHelpFlush, kTextHelpConfigure,
  kTextNoWaitCursor, kTextNoHelpCursor, kTextNoMenu, kTextNoSystemDirectory,
  kTextCannotStartApplet, kTextServiceNotContacted, kTextServiceNotInState,
  kTextCannotTranslate,
  // The editing dialog.
  kTextCurrentAccessControl, kTextNewAccessControl, kTextEntryCountCaption, kTextEntryOne,
  kTextEntryMany, kTextDirectoryWord, kTextFileWord, kTextMultipleObjects,
  kTextNoTableMemory, kTextUnknownDirectoryKind, kTextCannotBuildAclName,
  kTextNoEntrySelected, kTextUnsupportedHeader, kTextUnsupportedMethod,
  kTextSelectHeader, kTextEnterUrl, kTextSelectMethod, kTextEnterName, kTextEnterHost,
  kTextCannotConvertHost, kTextNotExistAddAnyway, kTextGroupWord, kTextUserWord,
  kTextEntryExists, kTextNoGrowMemory, kTextRemoveRedirection, kTextDeleteEntry,
  kTextCannotReplaceRedirection, kTextChangeRedirection, kTextModifyEntry,
  kTextModifiedEntryExists, kTextNoAclEntrySelected, kTextCannotGetEntry,
  kTextCannotDeleteEntry, kTextEmptyListQuestion, kTextCannotGetFileAttributes,
  kTextGroupName, kTextUserName, kTextContextHelp, kTextEndHelp, kTextUserSuffix,
  kTextGroupSuffix,
  // Kinds, removal and merge.
  kTextKindChoiceStart, kTextKindVirtualPath, kTextKindGlobal, kTextKindBrowse,
  kTextKindChoiceEnd, kTextCannotOpenRegistry, kTextChooseTitle, kTextRemovingAcls,
  kTextNoDeletionMemory, kTextCannotGetAttributes, kTextRemoveIncomplete,
  kTextRemoveIncompleteCaption, kTextRemoveKindStart, kTextRemoveKindEnd,
  kTextRemoveKindTitle, kTextCannotUnhide, kTextCannotDelete,
  // File access.
  kTextFileProtected, kTextFileUnreadable, kTextNoColon, kTextSecondRedirection,
  kTextBadHeader, kTextNoComma, kTextBadMethod, kTextStarGroup, kTextEntryAlreadyListed,
  kTextCannotCreateAclDirectory, kTextCannotOpenForWriting, kTextCannotHide,
  kTextCannotDeleteMarker, kTextCannotCreateMarker,
  // Finding.
  kTextSearchFor, kTextSearchFlagGlobal, kTextSearchFlagVirtualPath, kTextSearchFlagBrowse,
  kTextSearchFlagFile, kTextSearchForEnd, kTextCannotCreateThread, kTextCannotKillThread,
  kTextNothingFound, kTextObjectsFound,
  // Viewing and testing.
  kTextViewTitle, kTextTestTitle, kTextTestMultiple, kTextEnterValidName, kTextNoWildcards,
  kTextUnknownHost, kTextInvalidHost, kTextCurrentKindAccessControl, kTextWordGlobal, kTextWordVirtualPath, kTextWordBrowse,
  kTextWordFile,
};

// Help contexts of KORAX.HLP that the editor opens.
enum : uint32_t {
  kHelpTest = 79, kHelpEdit = 66, kHelpView = 169, kHelpRemove = 165, kHelpFind = 127,
  kHelpFlush = 186, kHelpConfigure = 204, kHelpMerge = 77, kHelpKinds = 78,
  kHelpResults = 171,
};

// ---- Speaking (extension.cpp) ---------------------------------------------------------------

// A warning box with the editor's caption, owned by `owner` (nullptr: File Manager's window).
void ShowWarning(DialogHandle owner, const char* text);
// The same with a format of the string table filled in.
template <typename... Inserts>
void ShowWarningFormat(DialogHandle owner, uint32_t format, Inserts... inserts) {
  char text[kMessageCapacity];
  TextAssignFormat(text, sizeof text, EditorText(format), inserts...);
  ShowWarning(owner, text);
}
// A Yes/No question with the warning icon and No as the default; true for Yes.
bool AskQuestion(DialogHandle owner, const char* text);
// The system's text for an error code in gEditor's shared buffer ("" for 0; "Cannot
// translate error %d" when the system has none); the next call overwrites it.
const char* FormatLastError(uint32_t code);
// Sets a dialog's title. The scripted backend records titles only as dialogs open, so a
// title changed while the dialog is open is noted in its record too ("title TEXT").
void SetEditorTitle(DialogHandle dialog, const char* title);
// Opens the help file at a context (the help viewer over `owner`).
void OpenHelp(DialogHandle owner, uint32_t context);

// ---- File Manager (extension.cpp) -----------------------------------------------------------

// Reads File Manager's focus and single selection into gEditor (see the Edit command).
// Returns 0 or the code of a selected object whose attributes cannot be read.
[[nodiscard]] uint32_t GetSingleSelection();
// The long name of selected item `index`; false when File Manager has no such item.
bool GetSelectedItem(int index, char* path, size_t capacity);
// Asks the running service to flush its access-control cache, with message boxes over
// `owner` when it cannot be reached or does not settle running.
void FlushServerAclCache(DialogHandle owner);

// Saves and restores the part of gEditor that the view, test and results dialogs change
// while they open another dialog on one object.
struct SavedSelection {
  int selectionCount, focus, isDirectory;
  char objectPath[kEditorPathCapacity];
};
SavedSelection SaveSelection();
void RestoreSelection(const SavedSelection& saved);

// ---- Dialogs --------------------------------------------------------------------------------

// Each runs its dialog modally over `owner` and returns what its Part says.
intptr_t RunEditDialog(DialogHandle owner);                  // "EDITSECURITY"
intptr_t RunKindDialog(DialogHandle owner);                  // "CHOOSEACLTYPE"
intptr_t RunRemoveDialog(DialogHandle owner);                // "DELETEACL"
// "MERGEACL": with the editing dialog and its rule list (list 0: no list, load only);
// fills `present` with the object's present lines.
struct LineList;
intptr_t RunMergeDialog(DialogHandle owner, DialogHandle editor, uint32_t ruleList,
                        LineList* present);
intptr_t RunFindDialog(DialogHandle owner);                  // "FINDFILES"
intptr_t RunResultsDialog(DialogHandle owner);               // "FINDRESULTS"
intptr_t RunViewDialog(DialogHandle owner);                  // "ViewACL"
intptr_t RunTestDialog(DialogHandle owner);                  // "TESTACL"

// The kind dialog and then the editing dialog, as the Edit command runs them on one object.
void EditOneObject(DialogHandle owner);
