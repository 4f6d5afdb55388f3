// What the toolkit's files share among themselves: the copy engine that the progress
// dialog drives, and the progress it reports back.
#pragma once

#include <cstddef>

#include "platform/ui/ui.h"

// The longest destination text the edit dialog takes: an NT path and its terminator.
constexpr size_t kEditTextCapacity = 260;

// Runs the copy list; `progress` is the progress dialog, or nullptr when nothing is shown.
int RunCopyList(DialogHandle progress);
// Shows how far the copy is (nothing when progress is nullptr).
void ShowCopyProgress(DialogHandle progress, size_t done, size_t total, const char* name);
