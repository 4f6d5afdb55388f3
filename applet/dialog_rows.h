// Rows of two texts split by a tab or a sign, as the applet's list boxes show them: the
// helpers that split a row and find a row by its first part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/ui.h"

// The longest row of the applet's lists: an icon URL or a directory with its key.
constexpr size_t kRowCapacity = 1200;

// Copies the part of `row` before the first `separator` into `first` and the rest after
// it into `second` (empty when there is no separator). Both cut to their capacities.
void SplitRow(const char* row, char separator, char* first, size_t firstCapacity, char* second,
              size_t secondCapacity);

// The first row of list `id`, other than `except`, that begins with `key` followed by
// `separator` (ASCII case ignored); -1 when none.
int FindRowByKey(DialogHandle dialog, uint32_t id, const char* key, char separator, int except);

// The text of row `index` of list `id` into `row` ("" when there is none).
void ReadRow(DialogHandle dialog, uint32_t id, int index, char* row, size_t capacity);
