// The server's metrics: counters kept per thread by one call in the code that owns each
// event, summed only when the page is asked for, and the page itself, answered at the
// MetricsUrl to the MetricsClients in the text exposition format monitoring servers scrape.
#pragma once

#include <cstdint>

struct Connection;
enum class CacheOutcome;   // server/proxy/proxy.h

// ---- Start and page ---------------------------------------------------------------------

// Turns counting on when the settings name a metrics URL (one beginning with "/"), and
// reports the page (or a URL that cannot be one) to the event log. Called by the start
// after the settings are loaded and before any connection thread runs. While counting is
// off every hook below returns at once.
void StartMetrics();

// Answers the request when it is a GET of the metrics URL from a permitted client: the
// page with 200 is sent and *result gets the writers' result. False when the request is
// not for the page (counting off, another URL or method, a client the list does not
// permit): the caller answers it as if there were no page.
[[nodiscard]] bool AnswerMetricsRequest(Connection* connection, const char* url, uint32_t* result);

// ---- Hooks: one call where each event happens -------------------------------------------

// The connection thread: the request line has been read (the request's clock starts), and
// the request's log line is written (it is counted with its method, status, body bytes,
// listener and front, and its duration).
void NoteRequestStart();
void CountRequest(const Connection* connection);

// Access control refused a request with this status (401 challenge, 403 by a client
// list, 404 for a list that cannot be read).
void CountAccessDenied(int statusCode);

// The access-control cache was flushed.
void CountAclCacheFlush();

// How a program started for a request (a CGI program, an include command, the search)
// ended.
enum class ProgramEnd { Ok, Failed, TimedOut };
void CountProgram(ProgramEnd end);

// The proxy's choice for one request it hands to a gateway: the URL's scheme ("http",
// "gopher", "ftp"), whether caching is on, and the cache lookup's outcome. Counted as a
// hit, a fill (stored as it is relayed), a miss (caching is on but the request may not use
// the cache, or no entry could be made) or a bypass (caching is off).
void CountProxyRequest(const char* scheme, bool cachingEnabled, CacheOutcome outcome);

// A transaction log line was written.
void CountLogLine();

// An event of this type (kEventError, kEventWarning, kEventInformation) was reported.
void CountEvent(uint16_t type);
