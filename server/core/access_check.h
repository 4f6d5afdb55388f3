// Access evaluation: the order in which the global, virtual-path and per-document
// access-control lists decide a request, the rule matcher, and the check for documents
// that do not exist. The parsed lists come from the cache in access_cache.h.
#pragma once

#include <cstdint>

#include "server/core/access_cache.h"
#include "server/core/basic_auth.h"

struct Connection;

// CheckAccess's answers. kAccessHandled means a redirection has already been sent.
constexpr int kAccessProceed = 200;
constexpr int kAccessDenied = 401;
constexpr int kAccessUnreadable = 404;
constexpr int kAccessHandled = 1;

// Decides a request for the local path (relative to the data directory, or absolute for a
// virtual path; "\" separators; empty or ending in "\" for a directory listing): the global
// list, then the virtual path's list, then the document's or directory's own list; the
// first that denies ends the check. Returns one of the answers above; only the document's
// own list may redirect (it sends the redirection itself and returns kAccessHandled).
[[nodiscard]] int CheckAccess(Connection* connection, const char* filePath);

// For a document that does not exist: consults only the document's own list, with the
// user the Connection holds now. Returns non-zero when it has answered (the challenge for a
// denial, or the list's redirection), 0 when the caller is to answer 404 itself.
[[nodiscard]] int CheckMissingDocument(Connection* connection, const char* filePath);

// True when the list allows the request: the first rule whose method, host and name all
// match decides; a list without a matching rule denies. A name-mask rule may look up the
// client's name (once; the Connection keeps it), which can block, so the caller holds no
// lock; CheckAccess itself gives the cache back for that lookup.
[[nodiscard]] bool EvaluateAccessList(const AccessList* list, Connection* connection);
