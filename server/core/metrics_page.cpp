// The metrics page: the start that turns counting on, the check that a request is a GET
// of the metrics URL from a permitted client, and the page in the text exposition format
// (version 0.0.4): every family on every page, the counters summed over all threads.
#include <cstring>
#include <memory>
#include <new>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/connection_thread.h"
#include "server/core/event_report.h"
#include "server/core/metrics.h"
#include "server/core/metrics_counters.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/proxy/proxy.h"
#include "server/resources/http_messages.h"
#include "server/resources/names.h"

namespace {

// Builds a monitoring page as text in memory and sends it as one response. AnswerMetricsRequest
// tests the request and calls SendMetricsPage, where WritePage takes one sum of the per-thread
// counters and passes it through the family writers, which append to a shared Page. Connection and
// process figures are read live instead of from that sum. StartMetrics must have switched
// gMetricsCounting on before, since that flag gates both the counting hooks and the page.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
// The page at its largest: every request series that can be counted (two listeners, two
// fronts, four methods, 31 codes, about 110 bytes each) and the other families, 60 KB in
// all, with room to spare.
constexpr size_t kMetricsPageCapacity = 128 * 1024;
// The status line and headers before the page.
constexpr size_t kMetricsHeadRoom = 512;

constexpr const char* kListenerLabels[kMetricsListenerSlots] = {"http", "https"};
constexpr const char* kFrontLabels[kMetricsFrontSlots] = {"none", "trusted"};
// Indexed by the slots MethodSlot gives: the method code itself from kMethodGet to kMethodPost,
// and 0 for everything else. The order must follow those codes, or counts appear under the wrong
// method.
constexpr const char* kMethodLabels[kMetricsMethodSlots] = {"other", "GET", "HEAD", "POST"};
constexpr const char* kProgramLabels[kMetricsProgramSlots] = {"ok", "failed", "timed_out"};
constexpr const char* kSchemeLabels[kMetricsSchemeSlots] = {"http", "gopher", "ftp"};
// Must keep the slot order that CountProxyRequest writes. Its CacheOutcome::Bypass with caching on
// lands in slot 1, "miss"; slot 3, "bypass", is used only when caching is off.
constexpr const char* kCacheLabels[kMetricsCacheSlots] = {"hit", "miss", "fill", "bypass"};
constexpr const char* kEventTypeLabels[kMetricsEventSlots] = {"error", "warning", "information"};

// A text buffer under construction. No length is kept: the terminating zero marks the end, so text
// must hold a valid string before the first append.
struct Page {
  char* text;
  size_t capacity;
};

// Opens a family. The exposition format wants these two lines ahead of the family's samples and
// the samples kept together, so a writer calls this once and then appends its samples before
// opening the next family.
void Family(Page& page, const char* name, const char* type, const char* help) {
  TextAppendFormat(page.text, page.capacity, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// Appends one sample line. labels is either empty or the complete label set with its braces,
// because it is placed directly behind the name.
void Sample(Page& page, const char* name, const char* labels, uint64_t value) {
  TextAppendFormat(page.text, page.capacity, "%s%s %llu\n", name, labels,
                   static_cast<unsigned long long>(value));
}

// For values with a fraction. Seventeen significant digits are enough to give back the same double
// when the text is parsed.
void SampleReal(Page& page, const char* name, const char* labels, double value) {
  TextAppendFormat(page.text, page.capacity, "%s%s %.17g\n", name, labels, value);
}

// Walks all label combinations, 2 x 2 x 4 x 31 = 496, and writes only those that have counted
// something. For example, listener 0, front 0, method 1, status 1 becomes listener "http", front
// "none", method "GET", code "200".
void WriteRequests(Page& page, const MetricsTotals& totals) {
  constexpr const char* kName = "wendrake_requests_total";
  Family(page, kName, "counter", "Requests answered, by listener, front, method and status code.");
  bool any = false;
  char labels[160];
  for (int listener = 0; listener < kMetricsListenerSlots; ++listener) {
    for (int front = 0; front < kMetricsFrontSlots; ++front) {
      for (int method = 0; method < kMetricsMethodSlots; ++method) {
        for (int status = 0; status < kMetricsStatusSlots; ++status) {
          const uint64_t count = totals.requests[listener][front][method][status];
          if (count == 0) continue;
          any = true;
          // The last status slot has no number in kMetricsStatusCodes, so it keeps this text and
          // the table is not read past its end.
          char code[16] = "other";
          if (status < kMetricsKnownStatusCodes) {
            TextAssignFormat(code, sizeof code, "%d", kMetricsStatusCodes[status]);
          }
          TextAssignFormat(labels, sizeof labels, "{listener=\"%s\",front=\"%s\",method=\"%s\",code=\"%s\"}",
                           kListenerLabels[listener], kFrontLabels[front], kMethodLabels[method], code);
          Sample(page, kName, labels, count);
        }
      }
    }
  }
  // Before the first request the family still shows the series it will count first.
  if (!any) Sample(page, kName, "{listener=\"http\",front=\"none\",method=\"GET\",code=\"200\"}", 0);
}

void WriteResponseBytes(Page& page, const MetricsTotals& totals) {
  constexpr const char* kName = "wendrake_response_bytes_total";
  Family(page, kName, "counter", "Body bytes sent to clients, as the transaction log counts them.");
  char labels[96];
  for (int listener = 0; listener < kMetricsListenerSlots; ++listener) {
    for (int front = 0; front < kMetricsFrontSlots; ++front) {
      TextAssignFormat(labels, sizeof labels, "{listener=\"%s\",front=\"%s\"}", kListenerLabels[listener],
                       kFrontLabels[front]);
      Sample(page, kName, labels, totals.responseBytes[listener][front]);
    }
  }
}

// Turns separate bucket counts into the cumulative ones a histogram needs. Blocks count a request
// in one bucket only: 3 ms exceeds the bound 0.0025 but not 0.005, so it goes into bucket 3. Here
// bucket counts of 3, 2, 0 are written as 3, 5, 5.
void WriteDuration(Page& page, const MetricsTotals& totals) {
  Family(page, "wendrake_request_duration_seconds", "histogram",
         "Time from the request line read to the request's log line.");
  uint64_t cumulative = 0;
  char labels[48];
  for (int bucket = 0; bucket < kMetricsDurationBuckets; ++bucket) {
    cumulative += totals.durationBuckets[bucket];
    // There is one bucket more than there are bounds; the last one takes whatever exceeds 300
    // seconds and has no entry in kMetricsDurationBounds.
    if (bucket < kMetricsDurationBuckets - 1) {
      TextAssignFormat(labels, sizeof labels, "{le=\"%g\"}", kMetricsDurationBounds[bucket]);
    } else {
      TextAssign(labels, "{le=\"+Inf\"}");
    }
    Sample(page, "wendrake_request_duration_seconds_bucket", labels, cumulative);
  }
  SampleReal(page, "wendrake_request_duration_seconds_sum", "",
             static_cast<double>(totals.durationNanoseconds) / 1e9);
  // After the loop the running total covers every bucket, so the count equals the +Inf bucket even
  // if threads were counting while the sum was taken.
  Sample(page, "wendrake_request_duration_seconds_count", "", cumulative);
}

// Gauges of the present moment, asked from the connection threads' own counts. Each call reads
// anew, so "active" and "serving" can differ when a connection comes or goes between them.
void WriteConnections(Page& page) {
  Family(page, "wendrake_connections_active", "gauge", "Connections accepted and not yet logged.");
  Sample(page, "wendrake_connections_active", "", CountConnectionsInFlight());
  constexpr const char* kName = "wendrake_connection_threads";
  Family(page, kName, "gauge", "Connection threads by what they do.");
  Sample(page, kName, "{state=\"accepting\"}", CountAcceptingThreads());
  Sample(page, kName, "{state=\"serving\"}", CountConnectionsInFlight());
  Sample(page, kName, "{state=\"parked\"}", CountParkedThreads(gConnectionThreads));
}

// A family with one label whose values are the slots of `counts`.
template <size_t N>
void WriteLabelled(Page& page, const char* name, const char* help, const char* label,
                   const char* const (&values)[N], const uint64_t (&counts)[N]) {
  // N is deduced from both arrays, so label and count tables of different lengths do not compile.
  // Their order is not checked: values[slot] must name what counts[slot] holds.
  Family(page, name, "counter", help);
  char labels[64];
  for (size_t slot = 0; slot < N; ++slot) {
    TextAssignFormat(labels, sizeof labels, "{%s=\"%s\"}", label, values[slot]);
    Sample(page, name, labels, counts[slot]);
  }
}

void WriteAccessAndPrograms(Page& page, const MetricsTotals& totals) {
  // Same order as kMetricsDeniedCodes, by which CountAccessDenied chooses the slot.
  const char* codes[kMetricsDeniedSlots] = {"401", "403", "404"};
  WriteLabelled(page, "wendrake_access_denied_total", "Requests refused by access control or a client list.",
                "code", codes, totals.accessDenied);
  Family(page, "wendrake_acl_cache_flushes_total", "counter", "Flushes of the access-control cache.");
  Sample(page, "wendrake_acl_cache_flushes_total", "", totals.aclCacheFlushes);
  WriteLabelled(page, "wendrake_programs_total", "Programs started for requests, by how they ended.", "result",
                kProgramLabels, totals.programs);
}

// All 12 combinations are written, zeros included, so each series exists before its first request.
void WriteProxy(Page& page, const MetricsTotals& totals) {
  constexpr const char* kName = "wendrake_proxy_requests_total";
  Family(page, kName, "counter", "Proxy requests handed to a gateway, by scheme and cache outcome.");
  char labels[64];
  for (int scheme = 0; scheme < kMetricsSchemeSlots; ++scheme) {
    for (int cache = 0; cache < kMetricsCacheSlots; ++cache) {
      TextAssignFormat(labels, sizeof labels, "{scheme=\"%s\",cache=\"%s\"}", kSchemeLabels[scheme],
                       kCacheLabels[cache]);
      Sample(page, kName, labels, totals.proxyRequests[scheme][cache]);
    }
  }
}

void WriteLogs(Page& page, const MetricsTotals& totals) {
  Family(page, "wendrake_log_lines_total", "counter", "Lines written to the transaction log.");
  Sample(page, "wendrake_log_lines_total", "", totals.logLines);
  WriteLabelled(page, "wendrake_events_total", "Events reported to the event log, by type.", "type",
                kEventTypeLabels, totals.events);
  char labels[64];
  TextAssignFormat(labels, sizeof labels, "{version=\"%s\"}", kServerVersion);
  Family(page, "wendrake_build_info", "gauge", "The server's version.");
  // The value is a constant 1; the information is in the version label.
  Sample(page, "wendrake_build_info", labels, 1);
}

// The process figures; a figure that cannot be read shows as 0.
void WriteProcess(Page& page) {
  ProcessFigures figures{};
  (void)GetProcessFigures(&figures);
  Family(page, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  SampleReal(page, "process_cpu_seconds_total", "", figures.cpuSeconds);
  Family(page, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  Sample(page, "process_resident_memory_bytes", "", figures.residentBytes);
  Family(page, "process_open_fds", "gauge", "Number of open file descriptors.");
  Sample(page, "process_open_fds", "", figures.openHandles);
  Family(page, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
  Sample(page, "process_max_fds", "", figures.handleLimit);
  Family(page, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
  SampleReal(page, "process_start_time_seconds", "", figures.startTime);
}

void WritePage(Page& page) {
  // The buffer comes from new without initialisation, and every append needs a string to continue.
  page.text[0] = '\0';
  // Left uninitialised here because SumMetricsCounters zeroes it first. If the allocation fails,
  // the page stays an empty string.
  MetricsTotals* totals = new (std::nothrow) MetricsTotals;
  if (totals == nullptr) return;
  // The block list's lock is held only during this call, not while the text is formatted. All
  // counter families below use this one sum.
  SumMetricsCounters(totals);
  WriteRequests(page, *totals);
  WriteResponseBytes(page, *totals);
  WriteDuration(page, *totals);
  WriteConnections(page);
  WriteAccessAndPrograms(page, *totals);
  WriteProxy(page, *totals);
  WriteLogs(page, *totals);
  WriteProcess(page);
  delete totals;
}

// The URL as received names the page: its path (the text before any "?") is the setting.
bool IsMetricsUrl(const char* url) {
  // With the setting "/metrics", both "/metrics" and "/metrics?a=1" match, while "/metrics/" and
  // "/Metrics" do not. Reading url[length] relies on the comparison before it, which proves that
  // url has at least that many characters.
  const char* page = gServerSettings.metricsUrl;
  const size_t length = std::strlen(page);
  return std::strncmp(url, page, length) == 0 && (url[length] == '\0' || url[length] == '?');
}

// The page is finished before the headers are written, because Content-length needs its size. The
// request asking for the page is not yet in its own counts, as CountRequest runs when the log line
// is written.
uint32_t SendMetricsPage(Connection* connection) {
  std::unique_ptr<char[]> body(new (std::nothrow) char[kMetricsPageCapacity]);
  // Holds headers and page together, hence the extra head room; it must live until the flush.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMetricsPageCapacity + kMetricsHeadRoom]);
  if (body == nullptr || buffer == nullptr) return SendErrorResponse(connection, 500, kMsgOutOfMemory);
  Page page{body.get(), kMetricsPageCapacity};
  WritePage(page);
  const size_t length = std::strlen(page.text);
  ResponseOutput output = StartResponseOutput(connection, buffer.get(), kMetricsPageCapacity + kMetricsHeadRoom);
  OutputStandardHeaders(output, 200, kMetricsContentType);
  // The second line end in this text is the blank line that closes the headers, so it has to be
  // the last header written.
  if (connection->protocolVersion == kProtocolHttp10) {
    char head[64];
    TextAssignFormat(head, sizeof head, "Content-length: %zu\r\n\r\n", length);
    OutputText(output, head);
  }
  OutputBytes(output, page.text, length);
  // Body bytes only, without the headers; CountRequest later adds this figure to the response
  // bytes.
  connection->bytesSent = static_cast<uint32_t>(length);
  return FlushResponseOutput(output);
}

}  // namespace

void StartMetrics() {
  const ServerSettings& settings = gServerSettings;
  // Off first, so both early returns leave counting disabled.
  gMetricsCounting.store(false);
  if (settings.metricsUrl[0] == '\0') return;
  if (settings.metricsUrl[0] != '/') {
    LogEvent(kEventWarning, kEventMetricsUrlInvalid, settings.metricsUrl);
    return;
  }
  gMetricsCounting.store(true);
  // Reported after counting is on, so this event, once written to the log, is itself counted as
  // "information". The warning above is reported while counting is off and is not.
  LogEvent(kEventInformation, kEventMetricsServed, settings.metricsUrl, settings.metricsClients);
}

bool AnswerMetricsRequest(Connection* connection, const char* url, uint32_t* result) {
  // The flag comes first because it also vouches for the setting: counting is on only with a URL
  // that begins with "/", so IsMetricsUrl never compares against an empty one. The null test must
  // likewise precede IsMetricsUrl. HEAD is not answered here.
  if (!gMetricsCounting.load(std::memory_order_relaxed) || url == nullptr ||
      connection->methodCode != kMethodGet || !IsMetricsUrl(url) ||
      !ClientAddressPermitted(connection, gServerSettings.metricsClients)) {
    return false;
  }
  *result = SendMetricsPage(connection);
  // True even if sending failed; the failure is in *result, and the caller must not answer the
  // request again.
  return true;
}
