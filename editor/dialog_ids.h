// The control numbers of the editor's dialogs, as their procedures and the scripts that
// drive them name them, and the icon of the removal confirmation.
#pragma once

#include <cstdint>

enum : uint32_t {
  kRemoveIcon = 118,
  // "EDITSECURITY"
  kEditList = 1000, kEditContextHelp = 1001, kEditType = 1003, kEditMethod = 1004,
  kEditName = 1005, kEditNameLabel = 1006, kEditAdd = 1008, kEditDelete = 1009,
  kEditModify = 1010, kEditPrepend = 1011, kEditReplace = 1012, kEditPrompt = 1013,
  kEditBrowse = 1014, kEditAppend = 1019, kEditUp = 1027, kEditDown = 1028,
  kEditListLabel = 1031, kEditUrl = 1042, kEditUrlLabel = 1043, kEditHostLabel = 1044,
  kEditMethodLabel = 1045, kEditHost = 1058, kEditFlush = 1064,
  // "CHOOSEACLTYPE"
  kKindText = 1028, kKindGlobal = 1029, kKindHelp = 1030, kKindVirtualPath = 1031,
  kKindBrowse = 1032,
  // "DELETEACL", "DELCONFIRM", "DELETEACLTYPE"
  kRemoveDirectory = 1069, kRemoveNames = 1070, kRemoveHelp = 1072, kRemoveStatus = 1073,
  kConfirmObject = 1074, kConfirmYesToAll = 1075, kConfirmNo = 1076,
  kRemoveKindGlobal = 1076, kRemoveKindVirtualPath = 1077, kRemoveKindBrowse = 1078,
  kRemoveKindHelp = 1079, kRemoveKindText = 1080,
  // "MERGEACL"
  kMergeFront = 1011, kMergeReplace = 1012, kMergeEnd = 1019, kMergeList = 1032,
  kMergeObject = 1033, kMergeKind = 1034, kMergeHelp = 1036, kMergeSkip = 1038,
  // "FINDFILES", "FINDINFO", "FINDRESULTS"
  kFindGlobal = 1019, kFindVirtualPath = 1020, kFindBrowse = 1021, kFindFile = 1022,
  kFindStart = 1023, kFindHelp = 1024, kFindSubdirectories = 1026,
  kSearchFor = 1067, kSearchFrom = 1068, kSearchDirectories = 1069, kSearchObjects = 1070,
  kResultsLabel = 1059, kResultsList = 1060, kResultsHelp = 1061, kResultsEdit = 1062,
  kResultsTest = 1063, kResultsRemove = 1064, kResultsView = 1088,
  // "ViewACL"
  kViewLabel = 1081, kViewList = 1082, kViewHelp = 1083, kViewEdit = 1084, kViewTest = 1085,
  kViewRemove = 1086, kViewPrevious = 1087, kViewNext = 1088,
  // "TESTACL"
  kTestResults = 1050, kTestUser = 1051, kTestMethod = 1052, kTestHost = 1053,
  kTestRun = 1054, kTestHelp = 1055, kTestUseVirtualPath = 1056, kTestClear = 1057,
  kTestEdit = 1058,
};

// Merge placements, as "MERGEACL" returns them.
constexpr intptr_t kPlaceFront = 1011;
constexpr intptr_t kPlaceEnd = 1019;
constexpr intptr_t kPlaceReplace = 1012;
constexpr intptr_t kPlaceSkip = 1038;
