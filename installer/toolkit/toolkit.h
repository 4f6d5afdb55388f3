// The installer's toolkit: the frame with its title and billboard, dialogs by number on the
// dialog manager, the symbol table that carries dialog input and output, the reader of the
// file list "setup.inf" and the copy list with its progress. In unattended mode nothing is
// shown: the operations that need a person are refused and the log goes to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

// ---- Frame ------------------------------------------------------------------------------

// Creates the frame from the command line; `unattended` keeps every dialog away. Returns
// 1 (above 0: go on).
int InitializeFrame(const char* commandLine, bool unattended);
// Prepares installation; true on success.
bool FInitializeInstall();
// The frame's title, shown above every dialog, and the billboard resource it shows.
void SetFrameTitle(const char* title);
bool FSetBitmap(uint32_t bitmapId);
// True when the frame was made for an unattended run.
bool IsUnattendedFrame();
// Ends the toolkit (the frame and the installation); safe to call twice.
void TerminateInstall();
void TerminateFrame();

// ---- Symbols ------------------------------------------------------------------------------
// A symbol holds a list of texts; most hold one.

bool FSetSymbolValue(const char* symbol, const char* value);
// Replaces a symbol's list.
void SetSymbolList(const char* symbol, const std::vector<std::string>& items);
// Copies the first text of a symbol into buffer and returns its length without the
// terminator (0 for a missing symbol). A result >= capacity means it did not fit (the
// buffer then holds the cut text): the caller treats that as a failure.
size_t CbGetSymbolValue(const char* symbol, char* buffer, size_t capacity);
// Item `index` (from 0) of a symbol's list; empty when there is none.
std::string GetSymbolListItem(const char* symbol, size_t index);

// The dialog events, as the installer tells them apart: by the sum of the first two
// characters of the DLGEVENT text.
enum class DialogEvent : uint8_t { Continue, Back, Cancel, Exit, Other };
DialogEvent DialogEventFromText(const char* text);

// ---- Dialogs ------------------------------------------------------------------------------

// Dialog numbers of the toolkit's interface library.
constexpr uint32_t kDialogWelcome = 100;
constexpr uint32_t kDialogUpgradeOptions = 112;
constexpr uint32_t kDialogDestination = 300;
constexpr uint32_t kDialogBadDestination = 6400;
constexpr uint32_t kDialogCloseHosts = 119;
constexpr uint32_t kDialogFinished = 105;
constexpr uint32_t kDialogConfirmQuit = 200;
constexpr uint32_t kDialogFatal = 400;
constexpr uint32_t kDialogHelp = 900;
constexpr uint32_t kDialogCopying = 150;        // ours: the copy list's progress
constexpr uint32_t kBillboardBitmap = 114;

// The interface library's resources (our own wording and layout).
ModuleHandle SetupInterfaceModule();

// Shows dialog `dialogId` with the named procedure ("FInfoDlgProc", "FCheckDlgProc",
// "FEditDlgProc", "FInfo0DlgProc", "FQuitDlgProc") and help dialog `helpId` (0: none);
// the button that closed it is left in DLGEVENT. False when the dialog cannot be shown
// (no such dialog or procedure, an unattended frame, no backend).
bool FDoDialogExt(uint32_t dialogId, const char* procedureName, uint32_t helpId);
// Closes the dialogs just answered. Dialogs here close when answered: always true.
bool FKillNDialogs(int count);

// The wait cursor while the copy list is built; returns the previous shape.
CursorShape HShowWaitCursor();
bool FRestoreCursor(CursorShape previous);

// ---- Log ------------------------------------------------------------------------------------
// What was copied and written, one line each: to the log file once it is opened, and to
// standard output in unattended mode.

void OpenSetupLog(const char* linuxPath);
void SetupLog(const std::string& line);
void CloseSetupLog();

// ---- INF reader -----------------------------------------------------------------------------
// setup.inf is made of "[section]" headers and "TARGET = SOURCE[, FLAG]" lines: the file's
// name where it is installed and its path relative to the source directory. FLAG
// "optional": the source may be absent (a part of the suite that is not built);
// "keep": a target that exists already is left as it is (a data file the server writes).
// Lines starting with ";" are comments.

struct InfFile {
  std::string target;
  std::string source;
  bool optional = false;
  bool keep = false;
};
struct InfSection {
  std::string name;
  std::vector<InfFile> files;
};

// Opens setup.inf from the source directory (a Linux or NT path ending in "\" or "/").
// True when it was read; a malformed line fails the whole file.
bool FOpenInf(const char* sourceDirectory, const char* infName);
// The section of the open file (names compared without case), or nullptr.
const InfSection* FindInfSection(const char* name);
// Reads a whole INF text; for tests and for FOpenInf. Returns 0 or 13 with the line number
// of the first bad line in *badLine.
[[nodiscard]] uint32_t ParseInfText(const std::string& text, std::vector<InfSection>* sections,
                                    unsigned* badLine);

// ---- Copy list ------------------------------------------------------------------------------

// Checks the destination text: not empty, shorter than an NT path, free of the characters
// NT refuses in names, a drive path ("X:\...") or a Linux path ("/..."). True when valid.
bool FValidDir(const char* directory);

void ResetCopyList();
// Adds every file of a section, from the source directory to the target directory (NT or
// Linux paths). False when the section is missing.
bool FAddSectionFilesToCopyList(const char* section, const char* sourceDirectory,
                                const char* targetDirectory);
// The number of files in the copy list.
size_t CopyListSize();

// The results of GrcCopyFilesInCopyList.
constexpr int kGrcOkay = 0;
constexpr int kGrcUserQuit = 48;
constexpr int kGrcCopyFailed = 1;

// Copies everything in the copy list, showing the progress. Every file is first written
// beside its target under a temporary name; only when all are written are they renamed
// into place, so a failed or interrupted copy replaces nothing. A missing optional source
// is skipped with a log line. Programs get mode 0755 and other files 0644, never wider
// than the file they replace. Returns kGrcOkay, kGrcUserQuit (interrupted) or
// kGrcCopyFailed (the reason is logged).
int GrcCopyFilesInCopyList();

// True once an interrupt (Ctrl-C, SIGTERM) asked the installation to stop.
bool SetupInterrupted();
// Catches SIGINT and SIGTERM for the copy, so that it can stop cleanly.
void CatchSetupInterrupts();
