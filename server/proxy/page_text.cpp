// Text from origin servers made safe for the gateways' HTML pages.
#include "server/proxy/page_text.h"

#include "platform/text/text.h"

void AppendPageText(char* page, size_t capacity, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '<': TextAppend(page, capacity, "&lt;"); break;
      case '>': TextAppend(page, capacity, "&gt;"); break;
      case '&': TextAppend(page, capacity, "&amp;"); break;
      default: TextAppendCounted(page, capacity, c, 1); break;
    }
  }
}
