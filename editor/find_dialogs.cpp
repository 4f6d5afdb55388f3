// Finding objects with access control: "FINDFILES" asks what and where, "FINDINFO" shows
// the progress of the walk that a worker thread makes through the tree, and "FINDRESULTS"
// lists what was found and opens the other dialogs on a line. The worker never touches a
// dialog: it hands its lines over under a short lock that the dialog's timer drains.
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/access_list.h"
#include "editor/acl_files.h"
#include "editor/dialog_ids.h"
#include "editor/editor.h"
#include "platform/files/files.h"
#include "platform/hosts/fmext.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"

namespace {

constexpr size_t kStartLimit = 259;
constexpr int kListTabStop = 80;
constexpr int kResultsExtent = 1600;
// How often the progress dialog takes the worker's lines and counters.
constexpr uint32_t kDrainTimer = 1;
constexpr uint32_t kDrainIntervalMs = 50;
constexpr uint32_t kStartSearch = kMessageUser + 1;
// A stop request is checked between directory entries, so the worker ends within this.
constexpr uint32_t kStopWaitMs = 5000;
// The walk returns this for a path that does not fit the buffers (a path without "\").
constexpr uint32_t kWalkBadPath = 1;
// Returned when the walk was asked to stop.
constexpr uint32_t kWalkStopped = 1223;   // NT's ERROR_CANCELLED

struct SearchSettings {
  bool global = true, virtualPath = true, browse = true, file = true, subdirectories = true;
  char startFrom[kEditorPathCapacity] = "";
};
SearchSettings gSearch;

// What the worker and the progress dialog share. Both own it, so a worker that cannot be
// stopped in time still finds it after the dialog has gone.
struct SearchWork {
  SearchSettings settings;
  std::vector<std::string> roots;
  CriticalSection lock;                  // guards `found`
  std::vector<std::string> found;        // lines not yet taken by the dialog
  std::atomic<int> directoriesRead{0};
  std::atomic<int> objectsFound{0};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> finished{false};
  Event done;
  // Directories walked, by identity: a symbolic link back up the tree is not entered again.
  std::set<std::pair<uint64_t, uint64_t>> visited;
};

struct WorkerContext {
  std::shared_ptr<SearchWork> work;
};

void Report(SearchWork& work, const std::string& line) {
  CriticalSectionLock hold(work.lock);
  work.found.push_back(line);
  ++work.objectsFound;
}

bool IsMissing(uint32_t result) { return result == kErrorFileNotFound || result == kErrorPathNotFound; }

uint32_t Walk(SearchWork& work, const std::string& given) {
  if (work.stopRequested) return kWalkStopped;
  std::string path = given;
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(path.c_str(), attributes);
  if (result != 0 && !IsMissing(result)) return result;
  bool directory = result == 0 && (attributes & kFileAttributeDirectory) != 0;
  const SearchSettings& settings = work.settings;
  if (!directory) {
    if (!settings.file) return 0;
    char aclPath[kEditorPathCapacity];
    if (!BuildKindAclPath(path.c_str(), AclKind::File, aclPath, sizeof aclPath)) return kWalkBadPath;
    uint32_t found = GetFileAttributesOf(aclPath, attributes);
    if (found == 0) Report(work, path);
    else if (!IsMissing(found)) return found;
    return 0;
  }
  uint64_t volume = 0, index = 0;
  if (GetFileIdentityOf(path.c_str(), volume, index) == 0 && !work.visited.insert({volume, index}).second) return 0;
  ++work.directoriesRead;
  if (path.size() > 1 && path.back() == '\\' && path[path.size() - 2] != ':') path.pop_back();
  std::string line;
  const struct {
    bool wanted;
    AclKind kind;
    uint32_t word;
  } kinds[] = {{settings.global, AclKind::Global, kTextKindGlobal},
               {settings.virtualPath, AclKind::VirtualPath, kTextKindVirtualPath},
               {settings.browse, AclKind::Browse, kTextKindBrowse}};
  for (const auto& kind : kinds) {
    if (!kind.wanted) continue;
    char aclPath[kEditorPathCapacity];
    if (!BuildKindAclPath(path.c_str(), kind.kind, aclPath, sizeof aclPath)) return kWalkBadPath;
    uint32_t found = GetFileAttributesOf(aclPath, attributes);
    if (found == 0) line += EditorText(kind.word);
    else if (!IsMissing(found)) return found;
  }
  std::string base = path.back() == '\\' ? path : path + "\\";
  if (!line.empty()) {
    line.resize(line.size() - 2);   // the last ", "
    Report(work, (base.size() > 3 ? path : base) + " (" + line + ")");
  }
  if (settings.file) {
    std::string folder = base + kAccessFileBaseName + kFileAccessDirectoryExtension;
    DirectoryScan scan;
    uint32_t opened = OpenDirectoryScan(folder.c_str(), scan);
    if (opened == 0) {
      DirectoryEntry entry;
      uint32_t next;
      while ((next = NextDirectoryEntry(scan, entry)) == 0) {
        if (work.stopRequested) return kWalkStopped;
        if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
        Report(work, "  " + (base.size() > 3 ? path : base.substr(0, base.size() - 1)) + "\\" + entry.name);
      }
      if (next != kErrorNoMoreFiles) return next;
    } else if (!IsMissing(opened)) {
      return opened;
    }
  }
  if (!settings.subdirectories) return 0;
  DirectoryScan scan;
  result = OpenDirectoryScan(path.c_str(), scan);
  if (result != 0) return result;
  DirectoryEntry entry;
  while ((result = NextDirectoryEntry(scan, entry)) == 0) {
    if (work.stopRequested) return kWalkStopped;
    if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
    std::string child = base + entry.name;
    if (child.size() >= kEditorPathCapacity) continue;   // beyond what an NT path holds
    uint32_t childAttributes = 0;
    uint32_t read = GetFileAttributesOf(child.c_str(), childAttributes);
    if (read != 0) {
      // A link whose target is gone is passed over; anything else ends the walk.
      if (IsMissing(read)) continue;
      return read;
    }
    if (childAttributes != kFileAttributeDirectory) continue;
    uint32_t walked = Walk(work, child);
    if (walked != 0) return walked;
  }
  return result == kErrorNoMoreFiles ? 0 : result;
}

void SearchWorker(void* context) {
  std::unique_ptr<WorkerContext> owned(static_cast<WorkerContext*>(context));
  SearchWork& work = *owned->work;
  for (const std::string& root : work.roots) {
    if (work.stopRequested) break;
    (void)Walk(work, root);   // an error ends this walk only; the next item is walked
  }
  work.finished = true;
  EventSet(work.done);
}

// ---- "FINDFILES" --------------------------------------------------------------------------------

const uint32_t kKindBoxes[] = {kFindGlobal, kFindVirtualPath, kFindBrowse, kFindFile};

void EnableFindOk(DialogHandle dialog) {
  bool any = false;
  for (uint32_t box : kKindBoxes) any = any || GetCheckState(dialog, box) == 1;
  EnableControl(dialog, kIdOk, any);
}

intptr_t FindProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog: {
      gSearch.global = gSearch.virtualPath = gSearch.browse = gSearch.file = gSearch.subdirectories = true;
      SetEditLimit(dialog, kFindStart, kStartLimit);
      for (uint32_t box : kKindBoxes) EnableControl(dialog, box, true);
      EnableControl(dialog, kFindSubdirectories, true);
      if (gEditor.selectionCount == 1) {
        (void)SetControlText(dialog, kFindStart, gEditor.objectPath);
        if (!gEditor.isDirectory) {
          for (uint32_t box : {kFindBrowse, kFindVirtualPath, kFindGlobal, kFindSubdirectories}) {
            CheckControl(dialog, box, 0);
            EnableControl(dialog, box, false);
          }
          CheckControl(dialog, kFindFile, 1);
          EnableFindOk(dialog);
          return 1;
        }
      } else if (gEditor.selectionCount == 0) {
        // Nothing selected: the search starts from the directory File Manager shows.
        FmsGetDriveInfo drive{};
        SendDialogMessage(gEditor.fileManagerWindow, kFmGetDriveInfo, 0, reinterpret_cast<intptr_t>(&drive));
        drive.path[sizeof drive.path - 1] = '\0';
        (void)SetControlText(dialog, kFindStart, drive.path);
      } else if (gEditor.selectionCount > 1) {
        char first[kEditorPathCapacity];
        uint32_t attributes = 0;
        uint32_t result = GetSelectedItem(0, first, sizeof first) ? GetFileAttributesOf(first, attributes)
                                                                  : kErrorFileNotFound;
        if (result != 0) {
          EndDialog(dialog, 0);
          return 1;
        }
        TextAssign(gEditor.objectPath, first);
        gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0;
        (void)SetControlText(dialog, kFindStart, first);
      }
      for (uint32_t box : kKindBoxes) CheckControl(dialog, box, 1);
      CheckControl(dialog, kFindSubdirectories, 1);
      EnableFindOk(dialog);
      return 1;
    }
    case kMessageCommand: {
      uint32_t control = CommandControl(wParam);
      uint16_t notification = CommandNotification(wParam);
      if (control == kFindStart && notification == kNotifyEditChange) {
        for (uint32_t box : kKindBoxes) EnableControl(dialog, box, true);
        EnableControl(dialog, kFindSubdirectories, true);
        return 1;
      }
      if (notification != kNotifyClicked) return 1;
      switch (control) {
        case kFindGlobal: case kFindVirtualPath: case kFindBrowse: case kFindFile:
          EnableFindOk(dialog);
          return 1;
        case kIdOk:
          gSearch.global = GetCheckState(dialog, kFindGlobal) == 1;
          gSearch.virtualPath = GetCheckState(dialog, kFindVirtualPath) == 1;
          gSearch.browse = GetCheckState(dialog, kFindBrowse) == 1;
          gSearch.file = GetCheckState(dialog, kFindFile) == 1;
          gSearch.subdirectories = GetCheckState(dialog, kFindSubdirectories) == 1;
          GetControlText(dialog, kFindStart, gSearch.startFrom, kStartLimit + 1);
          EndDialog(dialog, 1);
          return 1;
        case kIdCancel: EndDialog(dialog, 0); return 1;
        case kFindHelp: OpenHelp(dialog, kHelpFind); return 1;
        default: return 1;
      }
    }
    case kMessageHelp: OpenHelp(dialog, kHelpFind); return 1;
    case kMessageClose: EndDialog(dialog, 0); return 1;
    default: return 0;
  }
}

// ---- "FINDINFO" ---------------------------------------------------------------------------------

// The worker is joined before the dialog ends: its code lives in this library, which File
// Manager may unload as soon as the command returns. The walk recurses once per directory
// level, and a path of at most 260 characters holds at most 130 levels, well within the
// standard thread's stack.
struct ProgressState {
  std::vector<std::string>* results;     // the lines taken so far, for the results list
  std::shared_ptr<SearchWork> work;
  std::thread worker;
  bool started = false;
};

void DrainFound(DialogHandle dialog, ProgressState& state) {
  std::vector<std::string> lines;
  {
    CriticalSectionLock hold(state.work->lock);
    lines.swap(state.work->found);
  }
  state.results->insert(state.results->end(), lines.begin(), lines.end());
  (void)SetControlText(dialog, kSearchDirectories, std::to_string(state.work->directoriesRead.load()).c_str());
  (void)SetControlText(dialog, kSearchObjects, std::to_string(state.work->objectsFound.load()).c_str());
}

void StopSearch(DialogHandle dialog, ProgressState& state) {
  KillDialogTimer(dialog, kDrainTimer);
  if (state.started) {
    state.work->stopRequested = true;
    if (EventWait(state.work->done, kStopWaitMs) == kWaitSignalled) {
      state.worker.join();
    } else {
      // A walk stuck in one call (a dead mount) cannot be waited for; it finds the stop
      // request when that call returns, and owns its share of the walk state until then.
      char text[kMessageCapacity];
      TextAssignFormat(text, sizeof text, EditorText(kTextCannotKillThread), 0, FormatLastError(kWaitTimedOut));
      ShowWarning(dialog, text);
      state.worker.detach();
    }
    state.started = false;
  }
  EndDialog(dialog, -1);
}

intptr_t ProgressProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  ProgressState* state = reinterpret_cast<ProgressState*>(message == kMessageInitDialog ? lParam : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog: {
      SetDialogData(dialog, lParam);
      std::string what = EditorText(kTextSearchFor);
      const SearchSettings& settings = state->work->settings;
      if (settings.global) what += EditorText(kTextSearchFlagGlobal);
      if (settings.virtualPath) what += EditorText(kTextSearchFlagVirtualPath);
      if (settings.browse) what += EditorText(kTextSearchFlagBrowse);
      if (settings.file) what += EditorText(kTextSearchFlagFile);
      if (!what.empty() && what.back() == ' ') what.pop_back();
      if (!what.empty() && what.back() == ',') what.pop_back();
      what += EditorText(kTextSearchForEnd);
      (void)SetControlText(dialog, kSearchFor, what.c_str());
      (void)SetControlText(dialog, kSearchFrom, settings.startFrom);
      TextAssign(gEditor.objectPath, settings.startFrom);
      // The dialog is drawn before the work begins.
      PostDialogMessage(dialog, kStartSearch, 0, 0);
      return 1;
    }
    case kStartSearch: {
      WorkerContext* context = new WorkerContext{state->work};
      try {
        state->worker = std::thread(SearchWorker, context);
      } catch (const std::system_error&) {
        delete context;
        ShowWarningFormat(dialog, kTextCannotCreateThread, FormatLastError(kErrorNotEnoughMemory));
        return 1;
      }
      state->started = true;
      (void)SetDialogTimer(dialog, kDrainTimer, kDrainIntervalMs);
      return 1;
    }
    case kMessageTimer:
      if (uint32_t(wParam) != kDrainTimer) return 1;
      {
        bool finished = state->work->finished;
        DrainFound(dialog, *state);
        if (finished) {
          KillDialogTimer(dialog, kDrainTimer);
          state->worker.join();
          state->started = false;
          EndDialog(dialog, state->work->objectsFound.load());
        }
      }
      return 1;
    case kMessageCommand:
      if (CommandControl(wParam) == kIdCancel && CommandNotification(wParam) == kNotifyClicked) StopSearch(dialog, *state);
      return 1;
    case kMessageClose:
      StopSearch(dialog, *state);
      return 1;
    default: return 0;
  }
}

// ---- "FINDRESULTS" ------------------------------------------------------------------------------

void ActOnLine(DialogHandle dialog, uint32_t action) {
  int row = ListGetSelection(dialog, kResultsList);
  if (row < 0) return;
  char line[kMessageCapacity];
  ListGetText(dialog, kResultsList, row, line, sizeof line);
  const char* start = line;
  while (*start == ' ') ++start;
  std::string path = start;
  size_t blank = path.find(' ');
  if (blank != std::string::npos) path.resize(blank);
  SavedSelection saved = SaveSelection();
  gEditor.selectionCount = 1;
  gEditor.focus = 1;
  TextAssign(gEditor.objectPath, path.c_str());
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(gEditor.objectPath, attributes);
  if (result != 0) {
    ShowWarningFormat(dialog, kTextCannotGetFileAttributes, gEditor.objectPath, FormatLastError(result));
    RestoreSelection(saved);
    return;
  }
  gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0;
  switch (action) {
    case kResultsEdit: EditOneObject(dialog); break;
    case kResultsTest: RunTestDialog(dialog); break;
    case kResultsRemove: RunRemoveDialog(dialog); break;
    default: RunViewDialog(dialog); break;
  }
  RestoreSelection(saved);
}

intptr_t ResultsProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMessageInitDialog: {
      ListSetTabStops(dialog, kResultsList, &kListTabStop, 1);
      ListSetHorizontalExtent(dialog, kResultsList, kResultsExtent);
      const std::vector<std::string>* lines = reinterpret_cast<const std::vector<std::string>*>(lParam);
      for (const std::string& line : *lines) ListAddString(dialog, kResultsList, line.c_str());
      char label[kMessageCapacity];
      int found = int(lines->size());
      TextAssignFormat(label, sizeof label, EditorText(kTextObjectsFound), found, found == 1 ? "" : "s");
      (void)SetControlText(dialog, kResultsLabel, label);
      SetControlFocus(dialog, kResultsList);
      return 0;
    }
    case kMessageCommand: {
      uint32_t control = CommandControl(wParam);
      uint16_t notification = CommandNotification(wParam);
      if (control == kResultsList) {
        if (notification == kNotifySelectionChange) {
          for (uint32_t button : {kResultsView, kResultsEdit, kResultsTest, kResultsRemove}) EnableControl(dialog, button, true);
        } else if (notification == kNotifyDoubleClick) {
          ActOnLine(dialog, kResultsView);
        }
        return 1;
      }
      if (notification != kNotifyClicked) return 1;
      switch (control) {
        case kResultsView: case kResultsEdit: case kResultsTest: case kResultsRemove:
          ActOnLine(dialog, control);
          return 1;
        case kIdOk: case kIdCancel: EndDialog(dialog, 0); return 1;
        case kResultsHelp: OpenHelp(dialog, kHelpResults); return 1;
        default: return 1;
      }
    }
    case kMessageHelp: OpenHelp(dialog, kHelpResults); return 1;
    case kMessageClose: EndDialog(dialog, 0); return 1;
    default: return 0;
  }
}

}  // namespace

intptr_t RunFindDialog(DialogHandle owner) {
  return RunNamedDialog(gEditor.instance, "FINDFILES", owner, FindProcedure, 0);
}

intptr_t RunResultsDialog(DialogHandle owner) {
  // The search runs first, with its progress dialog alone on the screen; the results
  // window opens only when something was found.
  std::vector<std::string> lines;
  ProgressState progress;
  progress.results = &lines;
  progress.work = std::make_shared<SearchWork>();
  progress.work->settings = gSearch;
  progress.work->roots.push_back(gSearch.startFrom);
  // The worker cannot ask File Manager itself (its window belongs to this thread), so the
  // other selected items are read here, before it starts.
  for (int index = 1; index < gEditor.selectionCount; ++index) {
    char path[kEditorPathCapacity];
    if (GetSelectedItem(index, path, sizeof path)) progress.work->roots.push_back(path);
  }
  intptr_t found = RunNamedDialog(gEditor.instance, "FINDINFO", owner, ProgressProcedure,
                                  reinterpret_cast<intptr_t>(&progress));
  if (found < 0) return 0;
  if (found == 0) {
    ShowWarning(owner, EditorText(kTextNothingFound));
    return 0;
  }
  return RunNamedDialog(gEditor.instance, "FINDRESULTS", owner, ResultsProcedure, reinterpret_cast<intptr_t>(&lines));
}
