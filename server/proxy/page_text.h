// Text that the gateways put into their HTML pages from what a server sent them.
#pragma once

#include <cstddef>

// Appends the text with "<", ">" and "&" written as entities, as the server's own
// listings show file names: a name or menu text from an origin never becomes markup.
// Bounded by capacity and always terminated.
void AppendPageText(char* page, size_t capacity, const char* text);
