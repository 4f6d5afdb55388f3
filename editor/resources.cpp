// The editor's resources: the one string table of its messages and captions, the "&Wendrake"
// menu "KORAXMenu", icon 118, and the layouts of its dialogs (each fits an 80x24 terminal;
// the control numbers are the ones the dialogs' procedures use).
#include "editor/editor.h"

#include "editor/dialog_ids.h"

namespace {

// Positions are written in character cells and turned into dialog units here: 4 across
// and 8 down make one cell of the terminal.
constexpr int16_t X(int cells) { return int16_t(cells * 4); }
// One terminal row is 8 units, so Y(18), the button row of EDITSECURITY, becomes 144. The product
// is worked out as int and then narrowed to int16_t, which holds for up to 4095 rows here and 8191
// cells in X. Heights of drop-down controls are not space kept free in the layout: kEditType
// starts at row 8 and is 6 rows high, though kEditNameLabel already begins at row 9. Such a height
// has to cover the opened list as well, so cutting it to one row to match its neighbours would
// leave no room for the choices.
constexpr int16_t Y(int rows) { return int16_t(rows * 8); }

// Numbering starts again in each dialog: kLabel + 1 is 16385 in EDITSECURITY and in TESTACL alike,
// so a number is unique only among the controls of one template. Text that a procedure has to
// change or switch off gets its own constant instead, as kEditNameLabel does. The constants from
// dialog_ids.h must stay clear of this range, or two controls of one dialog would answer to the
// same number. A label with an access key stands directly before its field, because in
// Windows-style dialogs the key moves the focus to the next control that can take it; keep the two
// together when rows are moved.
constexpr uint32_t kLabel = 0x4000;   // first number of labels the procedures never name

const StringResource kStrings[] = {
    {1, "Add Wendrake Access Control to the selected objects (file or directories)"},
    {2, "Remove Wendrake Access Control from the selected objects (files or directories)"},
    {3, "Change the Wendrake Access Control associated with the selected objects (files or directories)"},
    {6, "Tell Wendrake to reload it's ACL cache. This ensures any changes will take affect."},
    {7, "Show the Wendrake Access Control associated with the selected objects (files or directories)"},
    {8, "Start the Control Panel Applet to configure the Wendrake Server"},
    {kTextCaption, "Wendrake Access Control Editor"},
    {kTextMenuName, "&Wendrake"},
    {kTextMenuHelp, "Find, remove, test or edit Wendrake Access Control on the selected objects (files and/or directories)"},
    {kTextHelpTest, "Test the Wendrake Access Control associated with the selected objects (files or directories)"},
    {kTextHelpEdit, "Add or change the Wendrake Access Control associated with the selected objects (files or directories)"},
    {kTextHelpView, "Show the Wendrake Access Control associated with the selected objects (files or directories)"},
    {kTextHelpRemove, "Remove Wendrake Access Control from the selected objects (files or directories)"},
    {kTextHelpFind, "Find objects (files and/or directories) with Wendrake Access control"},
    {kTextHelpFlush, "Tell the Wendrake Server to flush the Access Control cache"},
    {kTextHelpConfigure, "Start the Control Panel Applet to configure the Wendrake Server"},
    {kTextNoWaitCursor, "Could not create wait cursor; error is %s"},
    {kTextNoHelpCursor, "Could not create help cursor; error is %s"},
    {kTextNoMenu, "Could not create menu; error is %s"},
    {kTextNoSystemDirectory, "Couldn't get system directory, using C:\\WINDOWS\\SYSTEM32; error is %s"},
    {kTextCannotStartApplet, "Cannot start the Control Panel Applet, error is %s"},
    {kTextServiceNotContacted, "The %s Service cannot be contacted, error is %s"},
    {kTextServiceNotInState, "The %s service is not in the expected state"},
    {kTextCannotTranslate, "Cannot translate error %d"},
    {kTextCurrentAccessControl, "Current %s Access Control:"},
    {kTextNewAccessControl, "New Access Control:"},
    {kTextEntryCountCaption, "%d Access Control entr%s for "},
    {kTextEntryOne, "y"},
    {kTextEntryMany, "ies"},
    {kTextDirectoryWord, "directory "},
    {kTextFileWord, "file "},
    {kTextMultipleObjects, "multiple Wendrake Objects"},
    {kTextNoTableMemory, "Not enough memory to load current Access Control List"},
    {kTextUnknownDirectoryKind, "Unknown type of Access Control on a directory requested"},
    {kTextCannotBuildAclName, "Cannot build ACL filename for %s"},
    {kTextNoEntrySelected, "No entry is selected"},
    {kTextUnsupportedHeader, "%s is an unsupported Header type"},
    {kTextUnsupportedMethod, "%s is an unsupported Method"},
    {kTextSelectHeader, "Please select a header type"},
    {kTextEnterUrl, "Please enter a redirection URL"},
    {kTextSelectMethod, "Please select a method"},
    {kTextEnterName, "Please enter a valid User/Group name"},
    {kTextEnterHost, "Please enter a valid host name"},
    {kTextCannotConvertHost, "Cannot convert %s into an IP Address string, error is %d"},
    {kTextNotExistAddAnyway, "%s %s does not exist; add anyway?"},
    {kTextGroupWord, "Group"},
    {kTextUserWord, "User"},
    {kTextEntryExists, "This entry already exists"},
    {kTextNoGrowMemory, "Not enough memory to add new Access Control entries"},
    {kTextRemoveRedirection, "Are you sure you want to remove the URL redirection?"},
    {kTextDeleteEntry, "Are you sure you want to delete this Access Control entry for %s on %s?"},
    {kTextCannotReplaceRedirection, "You cannot replace a redirection ACL with a normal ACL"},
    {kTextChangeRedirection, "Are you sure you want to change the URL redirection?"},
    {kTextModifyEntry, "Are you sure you want to modify this Access Control entry for %s on %s?"},
    {kTextModifiedEntryExists, "This Access Control entry already exists"},
    {kTextNoAclEntrySelected, "No Access Control entry is selected"},
    {kTextCannotGetEntry, "Cannot get selected Access Control entry"},
    {kTextCannotDeleteEntry, "Cannot delete selected Access Control entry"},
    {kTextEmptyListQuestion, "There are no Access Control entries specified so any access to %s will be rejected. If you want to remove all Access Control, use the Remove Access Control menu item. Do you want to continue?"},
    {kTextCannotGetFileAttributes, "Cannot get file attributes for %s, error is %s"},
    {kTextGroupName, "Group Name:"},
    {kTextUserName, "User Name:"},
    {kTextContextHelp, "Context &Help"},
    {kTextEndHelp, "End &Help"},
    {kTextUserSuffix, " (user)"},
    {kTextGroupSuffix, " (group)"},
    {kTextKindChoiceStart, "The directory specified, %s, can have multiple types of Access Control (Browse, "},
    {kTextKindVirtualPath, "Virtual Path, "},
    {kTextKindGlobal, "Global, "},
    {kTextKindBrowse, "Browse, "},
    {kTextKindChoiceEnd, "). Please select the type to view, edit or create."},
    {kTextCannotOpenRegistry, "Cannot open registry, error is %s. Using default directory %s"},
    {kTextChooseTitle, "Choose ACL Type for "},
    {kTextRemovingAcls, "Removing ACLs for %s"},
    {kTextNoDeletionMemory, "Cannot allocate memory for ACL deletion list"},
    {kTextCannotGetAttributes, "Cannot get attributes for %s, error is %s"},
    {kTextRemoveIncomplete, "Unable to remove Access Control on all selected Objects"},
    {kTextRemoveIncompleteCaption, "Operation not fully completed"},
    {kTextRemoveKindStart, "The directory specified, %s, has multiple types of Access Control ("},
    {kTextRemoveKindEnd, "). Please select the types to remove."},
    {kTextRemoveKindTitle, "Choose ACL Type to Remove for "},
    {kTextCannotUnhide, "Cannot set file %s unhidden, error is %s"},
    {kTextCannotDelete, "Cannot delete file %s, error is %s. Access Control is still enabled"},
    {kTextFileProtected, "The Access Control file (%s) is protected"},
    {kTextFileUnreadable, "The Access Control file (%s) cannot be read"},
    {kTextNoColon, "Malformed ACL entry (no colon found). Ignoring..."},
    {kTextSecondRedirection, "One redirection URL already found, %s ignored..."},
    {kTextBadHeader, "Malformed ACL entry; %s is not a valid header. Ignoring..."},
    {kTextNoComma, "Malformed ACL entry (no comma found). Ignoring..."},
    {kTextBadMethod, "Malformed ACL entry; %s is not a valid method. Ignoring..."},
    {kTextStarGroup, "Malformed ACL entry (* is not a valid group name). Ignoring..."},
    {kTextEntryAlreadyListed, "This entry (%s:\t%s,%s,%s) already exists"},
    {kTextCannotCreateAclDirectory, "Cannot create %s directory so cannot save ACL entries"},
    {kTextCannotOpenForWriting, "Cannot open %s for writing so cannot save ACL entries"},
    {kTextCannotHide, "Cannot set %s to be a hidden file"},
    {kTextCannotDeleteMarker, "Cannot delete %s, Directory Browsing still disabled"},
    {kTextCannotCreateMarker, "Cannot create%s, Directory Browsing still enabled"},
    {kTextSearchFor, "Objects with "},
    {kTextSearchFlagGlobal, "Global, "},
    {kTextSearchFlagVirtualPath, "Virtual Path, "},
    {kTextSearchFlagBrowse, "Browse, "},
    {kTextSearchFlagFile, "File, "},
    {kTextSearchForEnd, " Access Control"},
    {kTextCannotCreateThread, "Cannot create thread, error is %s"},
    {kTextCannotKillThread, "Cannot kill thread %d, error is %s"},
    {kTextNothingFound, "No objects with access control found"},
    {kTextObjectsFound, "%d Object%s Found"},
    {kTextViewTitle, "Viewing Access Control for %s"},
    {kTextTestTitle, "Test Wendrake Access Control for "},
    {kTextTestMultiple, "multiple Wendrake Objects"},
    {kTextEnterValidName, "Please enter a valid User/Group name"},
    {kTextNoWildcards, "Wildcards are not allowed in a Host name for Access Control testing"},
    {kTextUnknownHost, "%s is an unknown host name, error is %d"},
    {kTextInvalidHost, "%s is not a valid address or host name, error is %d"},
    {kTextCurrentKindAccessControl, "Current %s Access Control:"},
    {kTextWordGlobal, "Global"},
    {kTextWordVirtualPath, "Virtual Path"},
    {kTextWordBrowse, "Browse"},
    {kTextWordFile, "File"},
};

// The picture is the three characters "(!)", which fit the icon control of DELCONFIRM: it is 4
// cells wide from cell 1, and the question beside it starts at cell 6. That control refers to its
// icon by the text "118", while this row uses kRemoveIcon, so the two must stay the same number or
// the dialog will ask for an icon that is not listed here. kEditorResources passes the length of
// this table as a plain 1; a second icon goes unnoticed until that count is raised too.
const IconResource kIcons[] = {{kRemoveIcon, "(!)"}};

// The first field is the depth: the popup is at 0 and the rows at 1 after it are its entries, so
// the order of the rows sets both the nesting and what the user sees. Separators have command 0
// and a null text, so code that walks the table must look at the flags before it uses the text.
// All commands but kCommandConfigure start grayed and have to be enabled at run time before they
// can be chosen. The access keys T, E, V, R, F, C and W differ from one another; a new entry needs
// a letter outside that set.
const MenuItemTemplate kMenuItems[] = {
    {0, 0, "&Wendrake", kMenuPopup},
    {1, kCommandTest, "&Test Access Control...", kMenuGrayed},
    {1, kCommandEdit, "&Edit Access Control...", kMenuGrayed},
    {1, kCommandView, "&View Access Control...", kMenuGrayed},
    {1, kCommandRemove, "&Remove Access Control...", kMenuGrayed},
    {1, kCommandFind, "&Find Objects...", kMenuGrayed},
    {1, 0, nullptr, kMenuSeparator},
    {1, kCommandFlush, "Flush Server ACL &Cache", kMenuGrayed},
    {1, 0, nullptr, kMenuSeparator},
    {1, kCommandConfigure, "Configure &Wendrake...", 0},
};
// The number field is 0, as it is in each dialog template, so "KORAXMenu" is what identifies this
// menu and its spelling must agree with the code that loads it. The item count is taken from the
// array, 10 rows with the popup and both separators included, and follows by itself when entries
// are added to kMenuItems. The row keeps only a pointer to that array, which is static and so
// lasts as long as this table does.
const MenuTemplate kMenus[] = {{0, "KORAXMenu", kMenuItems, sizeof kMenuItems / sizeof kMenuItems[0]}};

// "EDITSECURITY": the rule list on top, the fields of one rule below it, then the buttons.
const ControlTemplate kEditControls[] = {
    {kEditListLabel, ControlKind::StaticText, "", X(0), Y(0), X(62), Y(1), 0},
    {kEditList, ControlKind::ListBox, nullptr, X(0), Y(1), X(64), Y(7), 0},
    {kEditUp, ControlKind::PushButton, "&Up", X(65), Y(2), X(11), Y(1), 0},
    {kEditDown, ControlKind::PushButton, "Do&wn", X(65), Y(4), X(11), Y(1), 0},
    {kLabel + 1, ControlKind::StaticText, "T&ype of Access:", X(0), Y(8), X(19), Y(1), 0},
    {kEditType, ControlKind::DropDownList, nullptr, X(19), Y(8), X(16), Y(6), 0},
    {kEditMethodLabel, ControlKind::StaticText, "Access Me&thod:", X(38), Y(8), X(15), Y(1), 0},
    {kEditMethod, ControlKind::DropDownList, nullptr, X(53), Y(8), X(9), Y(5), 0},
    {kEditNameLabel, ControlKind::StaticText, "User Name:", X(0), Y(9), X(19), Y(1), 0},
    {kEditName, ControlKind::DropDownCombo, nullptr, X(19), Y(9), X(34), Y(8), 0},
    {kEditHostLabel, ControlKind::StaticText, "Remote &IP Address:", X(0), Y(10), X(19), Y(1), 0},
    {kEditHost, ControlKind::DropDownCombo, nullptr, X(19), Y(10), X(34), Y(6), 0},
    {kEditUrlLabel, ControlKind::StaticText, "Redirect to &URL:", X(0), Y(11), X(19), Y(1), kStyleDisabled},
    {kEditUrl, ControlKind::Edit, nullptr, X(19), Y(11), X(57), Y(1), kStyleDisabled},
    {kEditAdd, ControlKind::DefaultButton, "&Add", X(0), Y(13), X(10), Y(1), kStyleDisabled},
    {kEditDelete, ControlKind::PushButton, "&Delete", X(11), Y(13), X(11), Y(1), kStyleDisabled},
    {kEditModify, ControlKind::PushButton, "&Modify", X(23), Y(13), X(11), Y(1), kStyleDisabled},
    {kEditBrowse, ControlKind::ThreeStateCheckBox, "Enable &Browsing", X(36), Y(13), X(20), Y(1), 0},
    {kEditFlush, ControlKind::CheckBox, "&Flush ACL Cache", X(57), Y(13), X(19), Y(1), 0},
    {kLabel + 2, ControlKind::GroupBox, "Multiple Object Editing", X(0), Y(14), X(76), Y(4), 0},
    {kEditPrepend, ControlKind::RadioButton, "Pr&epend New ACLs", X(2), Y(15), X(26), Y(1), kStyleGroup},
    {kEditAppend, ControlKind::RadioButton, "Appe&nd New ACLs", X(30), Y(15), X(26), Y(1), 0},
    {kEditReplace, ControlKind::RadioButton, "&Replace Old ACLs", X(2), Y(16), X(26), Y(1), 0},
    {kEditPrompt, ControlKind::RadioButton, "&Prompt for Each File ", X(30), Y(16), X(28), Y(1), 0},
    {kIdOk, ControlKind::PushButton, "&OK", X(34), Y(18), X(8), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "&Cancel", X(43), Y(18), X(12), Y(1), 0},
    {kEditContextHelp, ControlKind::PushButton, "Context &Help", X(56), Y(18), X(18), Y(1), 0},
};

// "CHOOSEACLTYPE": the explanation, the three kinds, the buttons.
const ControlTemplate kKindControls[] = {
    {kKindText, ControlKind::StaticText, "", X(0), Y(0), X(62), Y(4), 0},
    {kKindGlobal, ControlKind::RadioButton, "&Global Access Control", X(2), Y(5), X(36), Y(1), kStyleGroup | kStyleDisabled},
    {kKindVirtualPath, ControlKind::RadioButton, "&Virtual Path Access Control", X(2), Y(6), X(36), Y(1), kStyleDisabled},
    {kKindBrowse, ControlKind::RadioButton, "&Browse Access Control", X(2), Y(7), X(36), Y(1), kStyleDisabled},
    {kIdOk, ControlKind::DefaultButton, "OK", X(14), Y(9), X(10), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "Cancel", X(26), Y(9), X(10), Y(1), 0},
    {kKindHelp, ControlKind::PushButton, "&Help", X(38), Y(9), X(10), Y(1), 0},
};

// "DELETEACL": what is removed and where, the progress line, the buttons.
const ControlTemplate kRemoveControls[] = {
    {kLabel + 1, ControlKind::StaticText, "Remove ACLs for:", X(0), Y(0), X(19), Y(1), 0},
    {kRemoveNames, ControlKind::Edit, nullptr, X(19), Y(0), X(46), Y(2), kStyleMultiLine | kStyleReadOnly},
    {kLabel + 2, ControlKind::StaticText, "Current Directory:", X(0), Y(3), X(19), Y(1), 0},
    {kRemoveDirectory, ControlKind::Edit, nullptr, X(19), Y(3), X(46), Y(1), kStyleReadOnly},
    {kRemoveStatus, ControlKind::StaticText, "", X(0), Y(5), X(65), Y(1), 0},
    {kIdOk, ControlKind::DefaultButton, "OK", X(16), Y(7), X(10), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "Cancel", X(28), Y(7), X(10), Y(1), 0},
    {kRemoveHelp, ControlKind::PushButton, "&Help", X(40), Y(7), X(10), Y(1), 0},
};

// "DELCONFIRM": the question with its icon, the four answers.
const ControlTemplate kConfirmControls[] = {
    {kLabel + 1, ControlKind::Icon, "118", X(1), Y(0), X(4), Y(1), 0},
    {kLabel + 2, ControlKind::StaticText, "Remove Access Control for:", X(6), Y(0), X(40), Y(1), 0},
    {kConfirmObject, ControlKind::StaticText, "", X(6), Y(1), X(58), Y(2), 0},
    {kIdOk, ControlKind::DefaultButton, "&Yes", X(4), Y(4), X(10), Y(1), 0},
    {kConfirmYesToAll, ControlKind::PushButton, "Yes to &All", X(16), Y(4), X(16), Y(1), 0},
    {kConfirmNo, ControlKind::PushButton, "&No", X(34), Y(4), X(10), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "&Cancel", X(46), Y(4), X(12), Y(1), 0},
};

// "DELETEACLTYPE": the explanation and a box for each kind found.
const ControlTemplate kRemoveKindControls[] = {
    {kRemoveKindText, ControlKind::StaticText, "", X(0), Y(0), X(62), Y(4), 0},
    {kRemoveKindGlobal, ControlKind::CheckBox, "&Global Access Control", X(2), Y(5), X(36), Y(1), kStyleDisabled},
    {kRemoveKindVirtualPath, ControlKind::CheckBox, "&Virtual Path Access Control", X(2), Y(6), X(36), Y(1), kStyleDisabled},
    {kRemoveKindBrowse, ControlKind::CheckBox, "&Browse Access Control", X(2), Y(7), X(36), Y(1), kStyleDisabled},
    {kIdOk, ControlKind::DefaultButton, "OK", X(14), Y(9), X(10), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "Cancel", X(26), Y(9), X(10), Y(1), 0},
    {kRemoveKindHelp, ControlKind::PushButton, "&Help", X(38), Y(9), X(10), Y(1), 0},
};

// "MERGEACL": the object, its kind, the combined list and the placements.
const ControlTemplate kMergeControls[] = {
    {kLabel + 1, ControlKind::StaticText, "Object name:", X(0), Y(0), X(14), Y(1), 0},
    {kMergeObject, ControlKind::Edit, nullptr, X(14), Y(0), X(60), Y(1), kStyleReadOnly},
    {kLabel + 2, ControlKind::StaticText, "ACL Type:", X(0), Y(1), X(14), Y(1), 0},
    {kMergeKind, ControlKind::Edit, nullptr, X(14), Y(1), X(60), Y(1), kStyleReadOnly},
    {kLabel + 3, ControlKind::StaticText, "Combined Access Control:", X(0), Y(3), X(30), Y(1), 0},
    {kMergeList, ControlKind::ListBox, nullptr, X(0), Y(4), X(74), Y(8), kStyleMultipleSelection},
    {kMergeFront, ControlKind::RadioButton, "Place In &Front", X(0), Y(13), X(22), Y(1), kStyleGroup},
    {kMergeEnd, ControlKind::RadioButton, "Place At &End", X(24), Y(13), X(22), Y(1), 0},
    {kMergeReplace, ControlKind::RadioButton, "&Replace Existing", X(48), Y(13), X(24), Y(1), 0},
    {kIdOk, ControlKind::DefaultButton, "&Accept", X(10), Y(15), X(12), Y(1), 0},
    {kMergeSkip, ControlKind::PushButton, "&Skip", X(24), Y(15), X(10), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "&Cancel", X(36), Y(15), X(12), Y(1), 0},
    {kMergeHelp, ControlKind::PushButton, "&Help", X(50), Y(15), X(10), Y(1), 0},
};

// "FINDFILES": where to start and what to look for.
const ControlTemplate kFindControls[] = {
    {kLabel + 1, ControlKind::StaticText, "Start &From:", X(0), Y(0), X(13), Y(1), 0},
    {kFindStart, ControlKind::Edit, nullptr, X(13), Y(0), X(55), Y(1), 0},
    {kFindGlobal, ControlKind::CheckBox, "&Global Access Control", X(2), Y(2), X(34), Y(1), kStyleDisabled},
    {kFindVirtualPath, ControlKind::CheckBox, "&Virtual Path Access Control", X(2), Y(3), X(34), Y(1), kStyleDisabled},
    {kFindBrowse, ControlKind::CheckBox, "&Browse Access Control", X(2), Y(4), X(34), Y(1), kStyleDisabled},
    {kFindFile, ControlKind::CheckBox, "F&ile Access Control", X(2), Y(5), X(34), Y(1), kStyleDisabled},
    {kFindSubdirectories, ControlKind::CheckBox, "S&earch subdirectories", X(38), Y(2), X(28), Y(1), 0},
    {kIdOk, ControlKind::DefaultButton, "OK", X(16), Y(7), X(10), Y(1), 0},
    {kIdCancel, ControlKind::PushButton, "Cancel", X(28), Y(7), X(10), Y(1), 0},
    {kFindHelp, ControlKind::PushButton, "&Help", X(40), Y(7), X(10), Y(1), 0},
};

// "FINDINFO": what is searched, from where, and the two counters.
const ControlTemplate kSearchControls[] = {
    {kLabel + 1, ControlKind::StaticText, "Search for:", X(0), Y(0), X(16), Y(1), 0},
    {kSearchFor, ControlKind::StaticText, "", X(16), Y(0), X(52), Y(2), 0},
    {kLabel + 2, ControlKind::StaticText, "Starting From:", X(0), Y(2), X(16), Y(1), 0},
    {kSearchFrom, ControlKind::StaticText, "", X(16), Y(2), X(52), Y(1), 0},
    {kLabel + 3, ControlKind::StaticText, "Directories read:", X(0), Y(4), X(18), Y(1), 0},
    {kSearchDirectories, ControlKind::StaticText, "0", X(18), Y(4), X(10), Y(1), 0},
    {kLabel + 4, ControlKind::StaticText, "Objects found:", X(34), Y(4), X(16), Y(1), 0},
    {kSearchObjects, ControlKind::StaticText, "0", X(50), Y(4), X(10), Y(1), 0},
    {kIdCancel, ControlKind::DefaultButton, "Cancel", X(28), Y(6), X(12), Y(1), 0},
};

// "FINDRESULTS": the objects found and what can be done with one.
const ControlTemplate kResultsControls[] = {
    {kResultsLabel, ControlKind::StaticText, "", X(0), Y(0), X(40), Y(1), 0},
    {kResultsList, ControlKind::ListBox, nullptr, X(0), Y(1), X(76), Y(12), 0},
    {kResultsView, ControlKind::DefaultButton, "&View ACLs...", X(0), Y(14), X(16), Y(1), kStyleDisabled},
    {kResultsEdit, ControlKind::PushButton, "&Edit ACLs...", X(16), Y(14), X(16), Y(1), kStyleDisabled},
    {kResultsTest, ControlKind::PushButton, "&Test ACLs..", X(32), Y(14), X(15), Y(1), kStyleDisabled},
    {kResultsRemove, ControlKind::PushButton, "&Remove ACLs", X(47), Y(14), X(16), Y(1), kStyleDisabled},
    {kIdOk, ControlKind::PushButton, "&Close", X(20), Y(16), X(12), Y(1), 0},
    {kResultsHelp, ControlKind::PushButton, "&Help", X(36), Y(16), X(10), Y(1), 0},
};

// "ViewACL": the rules of one object and the way to the others.
const ControlTemplate kViewControls[] = {
    {kViewLabel, ControlKind::StaticText, "", X(0), Y(0), X(60), Y(1), 0},
    {kViewList, ControlKind::ListBox, nullptr, X(0), Y(1), X(76), Y(10), 0},
    {kViewEdit, ControlKind::DefaultButton, "&Edit ACLs...", X(0), Y(12), X(16), Y(1), 0},
    {kViewTest, ControlKind::PushButton, "&Test ACLs..", X(17), Y(12), X(15), Y(1), 0},
    {kViewRemove, ControlKind::PushButton, "&Remove ACLs", X(33), Y(12), X(16), Y(1), kStyleDisabled},
    {kViewPrevious, ControlKind::PushButton, "<--  &Previous Object", X(0), Y(14), X(25), Y(1), kStyleDisabled},
    {kViewNext, ControlKind::PushButton, "&Next Object  -->", X(26), Y(14), X(22), Y(1), kStyleDisabled},
    {kIdOk, ControlKind::PushButton, "&Close", X(50), Y(14), X(11), Y(1), 0},
    {kViewHelp, ControlKind::PushButton, "&Help", X(62), Y(14), X(10), Y(1), 0},
};

// "TESTACL": who asks, how and from where; one result line per object tested.
const ControlTemplate kTestControls[] = {
    {kLabel + 1, ControlKind::StaticText, "&User/Group:", X(0), Y(0), X(14), Y(1), 0},
    {kTestUser, ControlKind::DropDownCombo, nullptr, X(14), Y(0), X(30), Y(8), 0},
    {kLabel + 2, ControlKind::StaticText, "&Method:", X(46), Y(0), X(9), Y(1), 0},
    {kTestMethod, ControlKind::DropDownList, nullptr, X(55), Y(0), X(9), Y(4), 0},
    {kLabel + 3, ControlKind::StaticText, "H&ost:", X(0), Y(1), X(14), Y(1), 0},
    {kTestHost, ControlKind::DropDownCombo, nullptr, X(14), Y(1), X(30), Y(6), 0},
    {kTestUseVirtualPath, ControlKind::CheckBox, "Use &Virtual Path if applicable", X(14), Y(2), X(36), Y(1), 0},
    {kLabel + 4, ControlKind::StaticText, "Results:", X(0), Y(3), X(14), Y(1), 0},
    {kTestResults, ControlKind::ListBox, nullptr, X(0), Y(4), X(76), Y(11), kStyleMultipleSelection},
    {kTestRun, ControlKind::DefaultButton, "&Test Access", X(0), Y(16), X(15), Y(1), kStyleDisabled},
    {kTestEdit, ControlKind::PushButton, "&Edit Access...", X(16), Y(16), X(18), Y(1), 0},
    {kTestClear, ControlKind::PushButton, "Clear &Results", X(35), Y(16), X(17), Y(1), 0},
    {kIdOk, ControlKind::PushButton, "&Close", X(53), Y(16), X(10), Y(1), 0},
    {kTestHelp, ControlKind::PushButton, "&Help", X(64), Y(16), X(10), Y(1), 0},
};

// Builds one DialogTemplate from a size in cells. The control count comes from sizeof, so the last
// argument must be the name of an array: a pointer would compile as well but give a wrong count.
// CHOOSEACLTYPE, for example, is given as 62 by 10 and becomes 248 by 80 units with 7 controls.
// Nothing derives the size from the controls, so whoever moves or widens one must adjust width and
// height by hand. The values fill the fields by position, which ties the macro to the order of the
// members in DialogTemplate.
#define DIALOG(name, title, width, height, controls) \
  {0, name, title, X(width), Y(height), controls, sizeof controls / sizeof controls[0]}

// Each width is the right edge of the dialog's widest row and each height is one more than its
// last button row: in EDITSECURITY the &Up button ends at 65 + 11 = 76 and the &OK row is 18,
// hence 76 by 19. That is the tallest one and leaves 5 of the terminal's 24 rows for a frame.
// Titles ending in "for " are beginnings that need an object's name after them; kStrings holds the
// same openings for that purpose, so a change of wording belongs in both places. Each template has
// exactly one DefaultButton, which in EDITSECURITY is &Add and not &OK.
const DialogTemplate kDialogs[] = {
    DIALOG("EDITSECURITY", "Access Control entries", 76, 19, kEditControls),
    DIALOG("CHOOSEACLTYPE", "Choose ACL Type for ", 62, 10, kKindControls),
    DIALOG("DELETEACL", "Remove Access Control", 65, 8, kRemoveControls),
    DIALOG("DELCONFIRM", "Confirm Access Control Removal", 64, 5, kConfirmControls),
    DIALOG("DELETEACLTYPE", "Choose ACL Type to Remove for ", 62, 10, kRemoveKindControls),
    DIALOG("MERGEACL", "Merge Access Control", 74, 16, kMergeControls),
    DIALOG("FINDFILES", "Find Objects with Access Control", 68, 8, kFindControls),
    DIALOG("FINDINFO", "Searching Disk", 68, 7, kSearchControls),
    DIALOG("FINDRESULTS", "Search Results", 76, 17, kResultsControls),
    DIALOG("ViewACL", "Viewing Access Control for ", 76, 15, kViewControls),
    DIALOG("TESTACL", "Test Wendrake Access Control for ", 76, 17, kTestControls),
};

}  // namespace

// This is the single object through which code outside the file reaches the tables, as they are
// all in the unnamed namespace. A const object at namespace scope is private to its file by
// default, so it can be linked from elsewhere only if an extern declaration comes before this
// definition. It holds pointers to static arrays, so there is nothing to free and the tables stay
// valid for the whole run. The dialog and string counts are computed and grow with their arrays,
// but those for icons and menus are written as 1 and must be changed by hand when a row is added.
const ModuleResources kEditorResources = {
    "ZEPHLIN.DLL", kDialogs, sizeof kDialogs / sizeof kDialogs[0], kStrings,
    sizeof kStrings / sizeof kStrings[0], kIcons, 1, kMenus, 1};

// Hands out the text exactly as it is stored: % fields are not filled in and & marks are not
// removed, so formatting is the caller's job. The pointer refers to a string literal, which lives
// as long as the program; callers must neither free it nor write to it, and may keep it without
// copying. The function reads only constant data and changes no state, so calls from several
// threads at once do not need a lock.
const char* EditorText(uint32_t number) {
  // The scan runs from the top for every call, so its cost grows with the table; that suits
  // messages and captions, but a tight loop should fetch its text once and keep the pointer.
  // Taking each row by reference avoids copying it. The loop gets its bounds from the array type
  // of kStrings, so new rows are found without a count to update.
  for (const StringResource& string : kStrings) {
    // Only an exact match counts, and the search ends there: looking up kTextEntryMany gives "ies"
    // and the rows below it are not visited. A second row with the same number could therefore
    // never be returned.
    if (string.number == number) return string.text;
  }
  // An unknown number gives an empty text and not a null pointer, so the result can go straight
  // into a formatting call or a caption. The price is that a wrong number raises no error and
  // shows only as missing words on the screen. The plain numbers jump from 3 to 6, for instance,
  // so 4 and 5 end up here unless one of the kText constants has that value.
  return "";
}
