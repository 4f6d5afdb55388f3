// Rows of two texts in the applet's list boxes (see dialog_rows.h).
#include "applet/dialog_rows.h"

#include <cstring>

#include "platform/text/text.h"

// Cuts, reads and searches list rows that hold two texts in one string. SplitRow cuts at the first
// separator, so "a=b=c" split at '=' gives "a" and "b=c". FindRowByKey scans through ReadRow,
// which turns a failed read into an empty row.
void SplitRow(const char* row, char separator, char* first, size_t firstCapacity, char* second,
              size_t secondCapacity) {
  const char* split = strchr(row, separator);
  if (split == nullptr) {
    TextAssign(first, firstCapacity, row);
    TextAssign(second, secondCapacity, "");
    return;
  }
  TextAssignCounted(first, firstCapacity, row, size_t(split - row));
  TextAssign(second, secondCapacity, split + 1);
}

int FindRowByKey(DialogHandle dialog, uint32_t id, const char* key, char separator, int except) {
  size_t keyLength = strlen(key);
  int count = ListGetCount(dialog, id);
  for (int index = 0; index < count; ++index) {
    if (index == except) continue;
    char row[kRowCapacity];
    ReadRow(dialog, id, index, row, sizeof row);
    // The separator must follow at once, so key "txt" does not match a row starting "txtx".
    if (CompareNoCaseCounted(row, key, keyLength) == 0 && row[keyLength] == separator) return index;
  }
  return -1;
}

void ReadRow(DialogHandle dialog, uint32_t id, int index, char* row, size_t capacity) {
  if (ListGetText(dialog, id, index, row, capacity) < 0 && capacity > 0) row[0] = '\0';
}
