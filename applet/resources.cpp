// The applet's resources: its dialog templates (laid out for an 80x24 terminal, one
// character cell being 4 dialog units across and 8 down), its string table with every
// message of the applet, and its icon.
#include "applet/applet.h"

namespace {

// Positions in character cells, turned into dialog units.
constexpr int16_t X(int cells) { return int16_t(cells * 4); }
// The products are worked out as int and cut to 16 bits, which loses nothing at terminal size: the
// last cell of an 80x24 screen gives X(80) = 320 and Y(24) = 192.
constexpr int16_t Y(int rows) { return int16_t(rows * 8); }
// Equal to Y(1). Controls that are one line high take it as their height, while list boxes,
// multi-line fields, the combo and the group box give theirs as Y(n).
constexpr int16_t kRow = 8;   // one line

using K = ControlKind;

// The array length is deduced from the reference, so a row added to a control table is counted
// without further edits, and passing a bare pointer does not compile. It accepts control tables
// only, which is why kAppletResources works out its other counts with sizeof.
template <size_t N> constexpr size_t Count(const ControlTemplate (&)[N]) { return N; }

// Each row gives id, kind, text, left, top, width, height and style. The directory field, for
// example, starts at X(20) = 80 and is X(54) = 216 units wide, so it ends at 296 of the dialog's
// 300. A label with an access key stands directly before its field, because in Windows dialogs the
// key moves the focus to the next control that can take it. The 21 letters marked with & all
// differ, which leaves J, K, Q, Y and Z for a new control. The state line starts empty and is
// filled by ServiceStateDisplay, which also enables the service buttons by their ids.
const ControlTemplate kMainControls[] = {
    {kMainDirectoryLabel, K::StaticText, "Data D&irectory:", X(1), Y(0), X(18), kRow, 0},
    {kMainDirectory, K::Edit, nullptr, X(20), Y(0), X(54), kRow, 0},
    {kMainPortLabel, K::StaticText, "TCP/IP P&ort:", X(1), Y(1), X(18), kRow, 0},
    {kMainPort, K::Edit, nullptr, X(20), Y(1), X(10), kRow, 0},
    {kMainFileNameLabel, K::StaticText, "Default File &Name:", X(33), Y(1), X(19), kRow, 0},
    {kMainDefaultFileName, K::Edit, nullptr, X(53), Y(1), X(21), kRow, 0},
    {kMainBrowsing, K::CheckBox, "Permit Directory Bro&wsing", X(1), Y(2), X(34), kRow, 0},
    {kMainDns, K::CheckBox, "Enable DNS &Lookup", X(38), Y(2), X(30), kRow, 0},
    {kMainLogging, K::CheckBox, "Log HTTP Transa&ctions", X(1), Y(3), X(34), kRow, 0},
    {kMainLogDirectoryLabel, K::StaticText, "Log File Dir&ectory:", X(1), Y(4), X(19), kRow, 0},
    {kMainLogDirectory, K::Edit, nullptr, X(20), Y(4), X(54), kRow, 0},
    {kServiceStateText, K::StaticText, "", X(1), Y(6), X(40), kRow, 0},
    {kMainStart, K::PushButton, "&Start", X(1), Y(7), X(10), kRow, 0},
    {kMainStop, K::PushButton, "S&top", X(12), Y(7), X(10), kRow, 0},
    {kMainPause, K::PushButton, "&Pause", X(23), Y(7), X(11), kRow, 0},
    {kMainResume, K::PushButton, "&Resume", X(35), Y(7), X(12), kRow, 0},
    {kMainFlush, K::PushButton, "&Flush ACL Cache", X(48), Y(7), X(20), kRow, 0},
    {kMainAccessControl, K::PushButton, "&Access Control...", X(1), Y(9), X(21), kRow, 0},
    {kMainProxy, K::PushButton, "Pro&xy Server...", X(23), Y(9), X(19), kRow, 0},
    {kMainMime, K::PushButton, "&MIME Mapping...", X(43), Y(9), X(19), kRow, 0},
    {kMainUsers, K::PushButton, "&Users...", X(1), Y(10), X(12), kRow, 0},
    {kMainGroups, K::PushButton, "&Groups...", X(14), Y(10), X(13), kRow, 0},
    {kMainVirtualPaths, K::PushButton, "&Virtual Paths...", X(28), Y(10), X(20), kRow, 0},
    {kMainOk, K::DefaultButton, "OK", X(1), Y(12), X(8), kRow, 0},
    {kMainCancel, K::PushButton, "Cancel", X(10), Y(12), X(10), kRow, 0},
    {kMainDefaults, K::PushButton, "&Defaults", X(21), Y(12), X(12), kRow, 0},
    {kMainAbout, K::PushButton, "A&bout...", X(34), Y(12), X(12), kRow, 0},
    {kMainHelp, K::PushButton, "&Help", X(47), Y(12), X(9), kRow, 0},
};

// The icon row carries a number as its text where the other rows have a caption. OK is centred: 13
// cells, 8 for the button and 13 again make the width of 34 given in kDialogs. The product name
// and version are spelled out here and again in kStrings under kTextProductName, kTextAppletName
// and kTextVersion, so a new version number has to be entered in both tables.
const ControlTemplate kAboutControls[] = {
    {kAboutIcon, K::Icon, "1000", X(2), Y(1), X(4), kRow, 0},
    {kAboutText, K::StaticText, "Wendrake Version 1.0", X(8), Y(1), X(24), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(13), Y(3), X(8), kRow, 0},
};

// MIME mapping: the extension list on the left, the icon list on the right.
enum : uint32_t {
  // Ids for the labels alone. They lie well away from the plain numbers 107 to 110 and 802 to 811
  // of the other controls in kMimeControls, so no two of these controls answer to the same id.
  kExtensionsLabel = 1251, kIconsLabel = 1252, kMimeTypeLabel = 1253, kIconUrlLabel = 1254,
  kDefaultIconLabel = 1255, kFolderIconLabel = 1256,
};
// The dialog has two columns, cells 1 to 38 and 39 to 74, and below them two full-width icon
// fields in rows 11 and 12. The left list is eight rows high with its buttons under it; the right
// one stops after six to leave rows 7 and 8 for the fields of an entry. The access keys differ
// throughout: H belongs to "Change Mapping", so Help uses P, and L marks "Delete Mapping" because
// D belongs to the icon list's Delete. Both lists are sorted, so a row's position does not tell
// when it was added.
const ControlTemplate kMimeControls[] = {
    {kExtensionsLabel, K::StaticText, "&Extensions:", X(1), Y(0), X(20), kRow, 0},
    {107, K::ListBox, nullptr, X(1), Y(1), X(36), Y(8), kStyleSorted},
    {108, K::PushButton, "&New Mapping...", X(1), Y(9), X(18), kRow, 0},
    {110, K::PushButton, "De&lete Mapping", X(20), Y(9), X(18), kRow, 0},
    {109, K::PushButton, "C&hange Mapping...", X(1), Y(10), X(21), kRow, 0},
    {kIconsLabel, K::StaticText, "&Icons:", X(39), Y(0), X(20), kRow, 0},
    {802, K::ListBox, nullptr, X(39), Y(1), X(36), Y(6), kStyleSorted},
    {kMimeTypeLabel, K::StaticText, "MIME &Type:", X(39), Y(7), X(11), kRow, 0},
    {804, K::Edit, nullptr, X(51), Y(7), X(24), kRow, 0},
    {kIconUrlLabel, K::StaticText, "Icon &URL:", X(39), Y(8), X(11), kRow, 0},
    {805, K::Edit, nullptr, X(51), Y(8), X(24), kRow, 0},
    {806, K::PushButton, "&Set", X(39), Y(9), X(8), kRow, 0},
    {807, K::PushButton, "&Delete", X(48), Y(9), X(11), kRow, 0},
    {kDefaultIconLabel, K::StaticText, "De&fault Icon URL:", X(1), Y(11), X(19), kRow, 0},
    {808, K::Edit, nullptr, X(21), Y(11), X(54), kRow, 0},
    {kFolderIconLabel, K::StaticText, "F&older Icon URL:", X(1), Y(12), X(19), kRow, 0},
    {811, K::Edit, nullptr, X(21), Y(12), X(54), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(14), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(14), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "Hel&p", X(21), Y(14), X(9), kRow, 0},
};

// The combo is eight rows high in a dialog of only four. As with a Windows combo box, that height
// includes the opened list; the closed field takes just row 1, so it does not cover the buttons in
// row 3. kDialogs titles this dialog "New mapping", and kStrings holds both that text and "Change
// mapping".
const ControlTemplate kMappingControls[] = {
    {118, K::StaticText, "Filename &Extension:", X(1), Y(0), X(21), kRow, 0},
    {117, K::Edit, nullptr, X(23), Y(0), X(11), kRow, 0},
    {119, K::StaticText, "&MIME Type:", X(1), Y(1), X(21), kRow, 0},
    {104, K::DropDownCombo, nullptr, X(23), Y(1), X(36), Y(8), 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(3), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(3), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(3), X(9), kRow, 0},
};

// The list fills cells 1 to 24, the labels start at 27 and the fields at 45, ending at 65 of 66.
// Both the password field 405 and its verification 1040 carry kStylePassword; without the style on
// either one, the typed password would be readable on the screen. Labels have ids of their own
// from 410 up, apart from the controls they describe, so that a label can be addressed without
// touching its field.
const ControlTemplate kUsersControls[] = {
    {410, K::StaticText, "&Users:", X(1), Y(0), X(20), kRow, 0},
    {403, K::ListBox, nullptr, X(1), Y(1), X(24), Y(6), kStyleSorted},
    {411, K::StaticText, "User&name:", X(27), Y(1), X(17), kRow, 0},
    {404, K::Edit, nullptr, X(45), Y(1), X(20), kRow, 0},
    {412, K::StaticText, "&Password:", X(27), Y(2), X(17), kRow, 0},
    {405, K::Edit, nullptr, X(45), Y(2), X(20), kRow, kStylePassword},
    {413, K::StaticText, "&Verify Password:", X(27), Y(3), X(17), kRow, 0},
    {1040, K::Edit, nullptr, X(45), Y(3), X(20), kRow, kStylePassword},
    {406, K::PushButton, "&Set", X(27), Y(5), X(8), kRow, 0},
    {407, K::PushButton, "&Delete", X(36), Y(5), X(11), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(8), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(8), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(8), X(9), kRow, 0},
};

// The arrangement follows the users dialog: a sorted list on the left, the entry field at cell 45,
// and the closing buttons in row 8 of nine. The field's label takes W as its access key because N
// belongs to the New button and G to the list. The three action buttons share row 3 and end at
// cell 62, inside the width of 64.
const ControlTemplate kGroupsControls[] = {
    {310, K::StaticText, "&Groups:", X(1), Y(0), X(20), kRow, 0},
    {301, K::ListBox, nullptr, X(1), Y(1), X(24), Y(6), kStyleSorted},
    {311, K::StaticText, "Ne&w group name:", X(27), Y(1), X(17), kRow, 0},
    {305, K::Edit, nullptr, X(45), Y(1), X(18), kRow, 0},
    {302, K::PushButton, "&New", X(27), Y(3), X(8), kRow, 0},
    {303, K::PushButton, "&Members...", X(36), Y(3), X(14), kRow, 0},
    {304, K::PushButton, "&Delete", X(51), Y(3), X(11), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(8), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(8), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(8), X(9), kRow, 0},
};

// Two lists of equal size stand on either side of the transfer buttons. The left one covers cells
// 1 to 24, the buttons 26 to 39 and the right one 41 to 64, with one free cell between neighbours,
// in a dialog 66 cells wide. Widening a list therefore means moving everything to its right and
// raising the width in kDialogs.
const ControlTemplate kMembersControls[] = {
    {610, K::StaticText, "&Members", X(1), Y(0), X(20), kRow, 0},
    {102, K::ListBox, nullptr, X(1), Y(1), X(24), Y(7), kStyleSorted},
    {603, K::PushButton, "&Add >>>", X(26), Y(2), X(14), kRow, 0},
    {604, K::PushButton, "<<< &Remove", X(26), Y(4), X(14), kRow, 0},
    {611, K::StaticText, "&Non-members", X(41), Y(0), X(20), kRow, 0},
    {602, K::ListBox, nullptr, X(41), Y(1), X(24), Y(7), kStyleSorted},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(9), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(9), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(9), X(9), kRow, 0},
};

// The list spans the full width, since a row has to show a name together with its path. Name and
// path are edited below it in one line: the name field ends at cell 28, the second label starts at
// 30, and the path field runs from 37 to 71 in a dialog of 72. The message under
// kTextVirtualPathTilde tells the user that a name begins with a tilde.
const ControlTemplate kVirtualPathsControls[] = {
    {510, K::StaticText, "Virtual &paths:", X(1), Y(0), X(20), kRow, 0},
    {501, K::ListBox, nullptr, X(1), Y(1), X(70), Y(6), kStyleSorted},
    {511, K::StaticText, "&Name:", X(1), Y(8), X(6), kRow, 0},
    {504, K::Edit, nullptr, X(8), Y(8), X(20), kRow, 0},
    {512, K::StaticText, "P&ath:", X(30), Y(8), X(6), kRow, 0},
    {505, K::Edit, nullptr, X(37), Y(8), X(34), kRow, 0},
    {502, K::PushButton, "&Set", X(1), Y(9), X(8), kRow, 0},
    {503, K::PushButton, "&Delete", X(10), Y(9), X(11), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(11), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(11), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(11), X(9), kRow, 0},
};

// The group box starts in row 1 and is five rows high, so its frame takes rows 1 and 5 and the
// three client fields fit in rows 2 to 4; another field inside needs a taller box and a shift of
// everything below. The two cache buttons have named ids because ServiceStateDisplay enables them
// only while the service is running. Help uses L here, as H already marks "HTTP Services".
const ControlTemplate kProxyControls[] = {
    {701, K::CheckBox, "&Enable Proxy Server", X(1), Y(0), X(30), kRow, 0},
    {702, K::GroupBox, "Permitted Clients", X(1), Y(1), X(70), Y(5), 0},
    {710, K::StaticText, "&HTTP Services:", X(3), Y(2), X(17), kRow, 0},
    {703, K::Edit, nullptr, X(21), Y(2), X(48), kRow, 0},
    {711, K::StaticText, "G&opher Services:", X(3), Y(3), X(17), kRow, 0},
    {704, K::Edit, nullptr, X(21), Y(3), X(48), kRow, 0},
    {712, K::StaticText, "&FTP Services:", X(3), Y(4), X(17), kRow, 0},
    {705, K::Edit, nullptr, X(21), Y(4), X(48), kRow, 0},
    {713, K::StaticText, "&URLs Not Served:", X(1), Y(6), X(20), kRow, 0},
    {706, K::Edit, nullptr, X(1), Y(7), X(70), Y(4), kStyleMultiLine},
    {707, K::PushButton, "C&aching...", X(1), Y(12), X(14), kRow, 0},
    {708, K::PushButton, "&Gopher Icons...", X(16), Y(12), X(19), kRow, 0},
    {kPurgeProxyCache, K::PushButton, "&Purge Proxy Cache", X(1), Y(13), X(21), kRow, 0},
    {kDeleteProxyCache, K::PushButton, "&Delete Proxy Cache", X(23), Y(13), X(22), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(15), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(15), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "He&lp", X(21), Y(15), X(9), kRow, 0},
};

// This is the largest dialog: its 78 by 17 cells leave two columns and seven rows of an 80x24
// screen, so there is hardly room to widen it. The fields in rows 4, 8 and 12 are three rows high
// and need kStyleMultiLine to hold several lines; the next label starts in the row right after
// each of the first two. "Mb" and "Minutes Past Midnight" carry no access key, as they only give
// the unit of the field before them.
const ControlTemplate kCachingControls[] = {
    {1001, K::CheckBox, "&Enable Proxy Caching ", X(1), Y(0), X(30), kRow, 0},
    {1010, K::StaticText, "Cache &Directory:", X(1), Y(1), X(17), kRow, 0},
    {1002, K::Edit, nullptr, X(19), Y(1), X(56), kRow, 0},
    {1011, K::StaticText, "Max Cache &Size:", X(1), Y(2), X(17), kRow, 0},
    {1003, K::Edit, nullptr, X(19), Y(2), X(7), kRow, 0},
    {1012, K::StaticText, "Mb", X(27), Y(2), X(3), kRow, 0},
    {1013, K::StaticText, "P&urge Cache at:", X(32), Y(2), X(16), kRow, 0},
    {1004, K::Edit, nullptr, X(49), Y(2), X(6), kRow, 0},
    {1014, K::StaticText, "Minutes Past Midnight", X(56), Y(2), X(21), kRow, 0},
    {1015, K::StaticText, "Lifetime of Unread Cache Files", X(1), Y(3), X(40), kRow, 0},
    {1005, K::Edit, nullptr, X(1), Y(4), X(50), Y(3), kStyleMultiLine},
    {1016, K::StaticText, "Defa&ult:", X(53), Y(4), X(9), kRow, 0},
    {1006, K::Edit, nullptr, X(62), Y(4), X(15), kRow, 0},
    {1017, K::StaticText, "Maximum Lifetime of Cache Files", X(1), Y(7), X(40), kRow, 0},
    {1007, K::Edit, nullptr, X(1), Y(8), X(50), Y(3), kStyleMultiLine},
    {1018, K::StaticText, "Defaul&t:", X(53), Y(8), X(9), kRow, 0},
    {1008, K::Edit, nullptr, X(62), Y(8), X(15), kRow, 0},
    {1019, K::StaticText, "Don't &Cache URLs:", X(1), Y(11), X(20), kRow, 0},
    {1009, K::Edit, nullptr, X(1), Y(12), X(76), Y(3), kStyleMultiLine},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(16), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(16), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(16), X(9), kRow, 0},
};

// The type field gets by with three cells, because a Gopher item type is a single character, and
// the rest of row 9 goes to the MIME type. Rows 9 and 10 hold the fields of one list entry,
// followed by the buttons that act on it, while the default icon in row 12 stands apart from the
// list.
const ControlTemplate kGopherControls[] = {
    {910, K::StaticText, "Gopher &types:", X(1), Y(0), X(20), kRow, 0},
    {901, K::ListBox, nullptr, X(1), Y(1), X(70), Y(7), kStyleSorted},
    {911, K::StaticText, "T&ype:", X(1), Y(9), X(6), kRow, 0},
    {902, K::Edit, nullptr, X(8), Y(9), X(3), kRow, 0},
    {912, K::StaticText, "&MIME Type:", X(13), Y(9), X(11), kRow, 0},
    {903, K::Edit, nullptr, X(25), Y(9), X(46), kRow, 0},
    {913, K::StaticText, "&Icon URL:", X(1), Y(10), X(10), kRow, 0},
    {904, K::Edit, nullptr, X(12), Y(10), X(59), kRow, 0},
    {905, K::PushButton, "&Set", X(1), Y(11), X(8), kRow, 0},
    {906, K::PushButton, "&Delete", X(10), Y(11), X(11), kRow, 0},
    {914, K::StaticText, "De&fault Icon URL:", X(1), Y(12), X(18), kRow, 0},
    {907, K::Edit, nullptr, X(20), Y(12), X(51), kRow, 0},
    {kButtonOk, K::DefaultButton, "OK", X(1), Y(14), X(8), kRow, 0},
    {kButtonCancel, K::PushButton, "Cancel", X(10), Y(14), X(10), kRow, 0},
    {kButtonHelp, K::PushButton, "&Help", X(21), Y(14), X(9), kRow, 0},
};

// Each row joins a dialog's id and caption to its size in dialog units and its control table; the
// main dialog, at X(75) by Y(13), is 300 by 104. The size is not derived from the controls, so
// whoever adds a row or widens a control must check that it still fits: the main dialog's lowest
// buttons are in row 12 of 13. Its caption is left empty here. Table and count in a row must name
// the same array, since the compiler does not notice a mismatch.
const DialogTemplate kDialogs[] = {
    {kDialogMain, nullptr, "", X(75), Y(13), kMainControls, Count(kMainControls)},
    {kDialogAbout, nullptr, "About Wendrake", X(34), Y(4), kAboutControls, Count(kAboutControls)},
    {kDialogMime, nullptr, "MIME Mapping Configuration", X(76), Y(15), kMimeControls,
     Count(kMimeControls)},
    {kDialogMapping, nullptr, "New mapping", X(60), Y(4), kMappingControls, Count(kMappingControls)},
    {kDialogUsers, nullptr, "Users Configuration", X(66), Y(9), kUsersControls, Count(kUsersControls)},
    {kDialogGroups, nullptr, "Groups Configuration", X(64), Y(9), kGroupsControls,
     Count(kGroupsControls)},
    {kDialogMembers, nullptr, "Members", X(66), Y(10), kMembersControls, Count(kMembersControls)},
    {kDialogVirtualPaths, nullptr, "Virtual Paths Configuration", X(72), Y(12),
     kVirtualPathsControls, Count(kVirtualPathsControls)},
    {kDialogProxy, nullptr, "Proxy Server Configuration", X(72), Y(16), kProxyControls,
     Count(kProxyControls)},
    {kDialogCaching, nullptr, "Proxy Caching Configuration", X(78), Y(17), kCachingControls,
     Count(kCachingControls)},
    {kDialogGopherIcons, nullptr, "Gopher Icons", X(72), Y(15), kGopherControls,
     Count(kGopherControls)},
};

// The rows with plain numbers, 1034 to 1039 and 1043 to 1047, belong to the constants in
// applet/syntax.cpp, whose checks return these numbers as their result; renumbering one side alone
// would show a wrong message. Where a text is split over two literals, the compiler joins them
// directly, so the blank or line end at the seam has to be written out. The title format takes two
// strings, in the order of its placeholders. The state texts go into a line of 40 cells, and the
// longest, "Service continue pending", uses 24.
const StringResource kStrings[] = {
    {kTextCaption, "Wendrake Server configuration"},
    {kTextDataDirectoryMissing, "The Data Directory does not exist"},
    {kTextPortInvalid, "The port number is invalid"},
    {kTextExtensionInvalid, "The file extension is invalid"},
    {kTextMimeTypeInvalid, "The MIME type is invalid"},
    {kTextExtensionMapped, "The file extension is already mapped"},
    {kTextFileNameMissing, "You must specify a default file name"},
    {kTextAccessDenied, "Access denied"},
    {kTextLogDirectoryMissing, "The Logging Directory does not exist"},
    {kTextRegistryProblem, "The configuration program encountered a problem\nwhile writing "
                           "configuration information to Windows NT Registry."},
    {kTextFileNameCharacter, "Invalid character in default file name"},
    {kTextServiceUnexpected, "Service did not respond as expected"},
    {kTextUnknownSystemError, "Unknown system error encountered"},
    {kTextUserNameMissing, "User name is missing"},
    {kTextIllegalName, "Illegal characters in name"},
    {kTextPasswordTooLong, "Password is too long"},
    {kTextUserExists, "There is already a user with this name.\nDo you wish to continue?"},
    {kTextOutOfMemory, "Out of memory"},
    {kTextGroupExists, "The group already exists"},
    {kTextGroupTooManyUsers, "The group has too many user names"},
    {kTextTooManyVirtualPaths, "Too many virtual paths"},
    {kTextVirtualPathTilde, "Virtual path name must start with a ~"},
    {kTextPathUnsuitable, "Path does not exist or is unsuitable"},
    {kTextServiceDidNotStart, "The service did not start.\nPlease examine the Application Event "
                              "Log\nfor further information."},
    {kTextAddressMaskSyntax, "Address mask syntax is incorrect"},
    {kTextStopFailed, "Failed to stop the Wendrake Server.\nYou must stop and restart the service "
                      "manually for the changes to take effect."},
    {kTextRestartFailed, "Failed to restart the Wendrake Server.\nYou must restart the service "
                         "manually for the changes to take effect."},
    {kTextRestarted, "The Wendrake Server has been restarted with the new configuration."},
    {kTextTooManyMimeTypes, "Too many MIME types"},
    {kTextIconDefined, "An icon is already defined for that MIME type"},
    {1034, "Invalid URL mask: must contain ://"},
    {1035, "Invalid URL mask: URL type must not contain multiple *"},
    {1036, "Invalid URL mask: host name must not contain multiple *"},
    {1037, "Invalid URL mask: filename part must not contain multiple *"},
    {1038, "Invalid URL mask: no filename part"},
    {1039, "Invalid URL mask: no hostname part"},
    {kTextCacheDirectoryMissing, "The cache directory does not exist"},
    {kTextCacheSizeInvalid, "The cache maximum size is not valid"},
    {kTextPurgeTimeInvalid, "The cache purge time is not valid"},
    {1043, "You must specify a time period"},
    {1044, "Invalid time period"},
    {1045, "Invalid time period units"},
    {1046, "Time period too large"},
    {1047, "Too many URL masks"},
    {kTextLongFileNames, "Cache directory must be on a drive\nwhich supports long filenames."},
    {kTextDeleteCache, "Delete entire cache?"},
    {kTextRestartQuestion, "Some configurations may have changed.\nDo you want to stop and "
                           "restart the\n server for these changes to take effect?"},
    {kTextFileManagerMissing, "Cannot start Microsoft file manager which contains\nthe Wendrake "
                              "access control menus."},
    {kTextPasswordNotVerified, "Your password was not verified, please\nre-enter your password "
                               "and verification."},
    {kTextChangeMapping, "Change mapping"},
    {kTextNewMapping, "New mapping"},
    {kTextStateStopped, "Service stopped"},
    {kTextStateStarting, "Service starting"},
    {kTextStateStopping, "Service stopping"},
    {kTextStateRunning, "Service running"},
    {kTextStateContinuing, "Service continue pending"},
    {kTextStatePausing, "Service pause pending"},
    {kTextStatePaused, "Service paused"},
    {kTextStateUnknown, "Service state unknown"},
    {kTextFlushing, "Flushing cache"},
    {kTextFlushed, "Cache flushed"},
    {kTextPurging, "Purging cache"},
    {kTextPurged, "Cache purged"},
    {kTextDeleting, "Deleting cache"},
    {kTextDeleted, "Cache deleted"},
    {kTextTitleFormat, "%s version %s"},
    {kTextProductName, "Wendrake Server"},
    {kTextVersion, "1.0"},
    {kTextAppletName, "Wendrake"},
    {kTextAppletInfo, "Halvex World Wide Web Wendrake Server"},
    {kTextPasswordPlaceholder, "********************************"},
};

// The icon is drawn as text, and its three characters fit the four cells that the About dialog
// reserves for it.
const IconResource kIcons[] = {{kAppletIcon, "(W)"}};

}  // namespace

// The only object defined outside the unnamed namespace: the tables above are reached through it
// alone. Each table is followed by its number of entries, taken from the array itself so that new
// rows are included, and the closing nullptr and 0 give an empty table.
const ModuleResources kAppletResources = {
    "KORAX.CPL", kDialogs, sizeof kDialogs / sizeof kDialogs[0], kStrings,
    sizeof kStrings / sizeof kStrings[0], kIcons, sizeof kIcons / sizeof kIcons[0], nullptr, 0};
