// The shape of the server's counters, shared by the per-thread blocks that count and the
// page that sums them: every label a family can take, as fixed slots, so that a block is
// one flat record and counting is one add.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The request's method: GET, HEAD, POST, and every other method (or none parsed).
constexpr int kMetricsMethodSlots = 4;
constexpr int kMetricsOtherMethodSlot = 0;
// The listener (plain or HTTPS) and the front (none, or a trusted one relayed the client).
constexpr int kMetricsListenerSlots = 2;
constexpr int kMetricsFrontSlots = 2;

// The status codes counted by their own number: every code the server writes and the
// common ones a program may give; any other counts as "other". Code 0: no status line was
// written (an HTTP/0.9 answer, or a client gone before the answer).
constexpr int kMetricsStatusCodes[] = {0,   200, 201, 202, 204, 206, 301, 302, 303, 304, 307,
                                       308, 400, 401, 403, 404, 405, 408, 409, 410, 411, 413,
                                       414, 415, 429, 500, 501, 502, 503, 504};
constexpr int kMetricsKnownStatusCodes = sizeof kMetricsStatusCodes / sizeof kMetricsStatusCodes[0];
constexpr int kMetricsStatusSlots = kMetricsKnownStatusCodes + 1;   // the last: "other"

// The upper bounds (seconds) of the request duration histogram's buckets, +Inf besides:
// from a small document on loopback to the five minutes a silent client may take.
constexpr double kMetricsDurationBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                             0.05,   0.1,   0.25,   0.5,   1,    2.5,
                                             5,      10,    30,     60,    300};
constexpr int kMetricsDurationBuckets = sizeof kMetricsDurationBounds / sizeof kMetricsDurationBounds[0] + 1;

// Access refusals by status: 401 (challenge), 403 (a client list), 404 (unreadable list).
constexpr int kMetricsDeniedCodes[] = {401, 403, 404};
constexpr int kMetricsDeniedSlots = 3;
constexpr int kMetricsProgramSlots = 3;          // ok, failed, timed_out
constexpr int kMetricsSchemeSlots = 3;           // http, gopher, ftp
constexpr int kMetricsCacheSlots = 4;            // hit, miss, fill, bypass
constexpr int kMetricsEventSlots = 3;            // error, warning, information

// One set of counts. Count is std::atomic<uint64_t> in a thread's block (written by its
// thread alone, read by the page at any time) and uint64_t in the page's sum.
template <typename Count> struct MetricsCounts {
  Count requests[kMetricsListenerSlots][kMetricsFrontSlots][kMetricsMethodSlots][kMetricsStatusSlots];
  Count responseBytes[kMetricsListenerSlots][kMetricsFrontSlots];
  Count durationBuckets[kMetricsDurationBuckets];   // each request in its own bucket only
  Count durationNanoseconds;
  Count accessDenied[kMetricsDeniedSlots];
  Count aclCacheFlushes;
  Count programs[kMetricsProgramSlots];
  Count proxyRequests[kMetricsSchemeSlots][kMetricsCacheSlots];
  Count logLines;
  Count events[kMetricsEventSlots];
};

using MetricsTotals = MetricsCounts<uint64_t>;

// Adds every thread's counts, those of threads that have ended included, into *totals
// (zeroed first). Takes the lock of the block list; the threads count on meanwhile.
void SumMetricsCounters(MetricsTotals* totals);

// Whether the hooks count (set by StartMetrics).
extern std::atomic<bool> gMetricsCounting;
