// The counting side of the metrics: each thread counts into a block of its own, taken from
// a list under a lock on its first count and handed back to the list when the thread ends,
// for the next new thread to count on into; the page sums every block of the list. A
// count is a plain add of the block's one writer; the page reads the blocks as they are.
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/eventlog/eventlog.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/metrics.h"
#include "server/core/metrics_counters.h"
#include "server/proxy/proxy.h"

std::atomic<bool> gMetricsCounting{false};

namespace {

using Block = MetricsCounts<std::atomic<uint64_t>>;

// A block and its place in the list of every block there is. Blocks are never freed: the
// counts of a thread that ended stay in the sums, and its block serves a later thread.
struct ListedBlock {
  Block counts;
  ListedBlock* next;
  bool inUse;
};

struct BlockList {
  std::mutex lock;
  ListedBlock* first = nullptr;
};
BlockList gBlocks;

// The calling thread's block (null until its first count); trivial, so reaching it costs
// no initialisation check.
thread_local ListedBlock* tBlock = nullptr;
// The steady clock of the request this thread carries, in nanoseconds.
thread_local int64_t tRequestStart = 0;

// Gives the thread's block back to the list when the thread ends.
struct BlockReturn {
  ~BlockReturn() {
    if (tBlock == nullptr) return;
    std::lock_guard<std::mutex> hold(gBlocks.lock);
    tBlock->inUse = false;
    tBlock = nullptr;
  }
};

ListedBlock* TakeBlock() {
  static thread_local BlockReturn giveBack;   // constructed here, on the first count only
  (void)giveBack;
  std::lock_guard<std::mutex> hold(gBlocks.lock);
  for (ListedBlock* block = gBlocks.first; block != nullptr; block = block->next) {
    if (!block->inUse) {
      block->inUse = true;
      return tBlock = block;
    }
  }
  // Value-initialised: every count starts at zero.
  ListedBlock* block = new (std::nothrow) ListedBlock{};
  if (block == nullptr) return nullptr;
  block->inUse = true;
  block->next = gBlocks.first;
  gBlocks.first = block;
  return tBlock = block;
}

// The block to count into, or null while counting is off (or no block could be had).
Block* CountingBlock() {
  if (!gMetricsCounting.load(std::memory_order_relaxed)) return nullptr;
  ListedBlock* block = tBlock != nullptr ? tBlock : TakeBlock();
  return block != nullptr ? &block->counts : nullptr;
}

// The block's one writer adds: no other thread writes it, so no locked instruction.
void Add(std::atomic<uint64_t>& count, uint64_t amount = 1) {
  count.store(count.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int MethodSlot(int32_t methodCode) {
  return methodCode >= kMethodGet && methodCode <= kMethodPost ? methodCode : kMetricsOtherMethodSlot;
}

int StatusSlot(int32_t code) {
  for (int slot = 0; slot < kMetricsKnownStatusCodes; ++slot) {
    if (kMetricsStatusCodes[slot] == code) return slot;
  }
  return kMetricsKnownStatusCodes;
}

int DurationBucket(int64_t nanoseconds) {
  const double seconds = static_cast<double>(nanoseconds) / 1e9;
  int bucket = 0;
  while (bucket < kMetricsDurationBuckets - 1 && seconds > kMetricsDurationBounds[bucket]) ++bucket;
  return bucket;
}

void AddAll(uint64_t& total, const std::atomic<uint64_t>& count) {
  total += count.load(std::memory_order_relaxed);
}
template <typename Total, typename Counted, size_t N>
void AddAll(Total (&totals)[N], const Counted (&counts)[N]) {
  for (size_t i = 0; i < N; ++i) AddAll(totals[i], counts[i]);
}

}  // namespace

void SumMetricsCounters(MetricsTotals* totals) {
  std::memset(totals, 0, sizeof *totals);
  std::lock_guard<std::mutex> hold(gBlocks.lock);
  for (const ListedBlock* listed = gBlocks.first; listed != nullptr; listed = listed->next) {
    const Block& block = listed->counts;
    AddAll(totals->requests, block.requests);
    AddAll(totals->responseBytes, block.responseBytes);
    AddAll(totals->durationBuckets, block.durationBuckets);
    AddAll(totals->durationNanoseconds, block.durationNanoseconds);
    AddAll(totals->accessDenied, block.accessDenied);
    AddAll(totals->aclCacheFlushes, block.aclCacheFlushes);
    AddAll(totals->programs, block.programs);
    AddAll(totals->proxyRequests, block.proxyRequests);
    AddAll(totals->logLines, block.logLines);
    AddAll(totals->events, block.events);
  }
}

void NoteRequestStart() {
  if (gMetricsCounting.load(std::memory_order_relaxed)) tRequestStart = SteadyNanoseconds();
}

void CountRequest(const Connection* connection) {
  Block* block = CountingBlock();
  if (block == nullptr) return;
  const int listener = connection->onSecureListener ? 1 : 0;
  const int front = connection->viaTrustedFront ? 1 : 0;
  Add(block->requests[listener][front][MethodSlot(connection->methodCode)]
                     [StatusSlot(connection->statusCode)]);
  if (connection->bytesSent != kNoByteCount) Add(block->responseBytes[listener][front], connection->bytesSent);
  int64_t elapsed = SteadyNanoseconds() - tRequestStart;
  if (elapsed < 0) elapsed = 0;
  Add(block->durationBuckets[DurationBucket(elapsed)]);
  Add(block->durationNanoseconds, static_cast<uint64_t>(elapsed));
}

void CountAccessDenied(int statusCode) {
  Block* block = CountingBlock();
  if (block == nullptr) return;
  for (int slot = 0; slot < kMetricsDeniedSlots; ++slot) {
    if (kMetricsDeniedCodes[slot] == statusCode) Add(block->accessDenied[slot]);
  }
}

void CountAclCacheFlush() {
  if (Block* block = CountingBlock()) Add(block->aclCacheFlushes);
}

void CountProgram(ProgramEnd end) {
  if (Block* block = CountingBlock()) Add(block->programs[static_cast<int>(end)]);
}

void CountProxyRequest(const char* scheme, bool cachingEnabled, CacheOutcome outcome) {
  Block* block = CountingBlock();
  if (block == nullptr) return;
  // The slots in the page's order: http, gopher, ftp; hit, miss, fill, bypass.
  const int schemeSlot = EqualsNoCase(scheme, "gopher") ? 1 : EqualsNoCase(scheme, "ftp") ? 2 : 0;
  int cacheSlot = 3;
  if (cachingEnabled) {
    switch (outcome) {
      case CacheOutcome::Hit: cacheSlot = 0; break;
      case CacheOutcome::Bypass: cacheSlot = 1; break;
      case CacheOutcome::Fill: cacheSlot = 2; break;
    }
  }
  Add(block->proxyRequests[schemeSlot][cacheSlot]);
}

void CountLogLine() {
  if (Block* block = CountingBlock()) Add(block->logLines);
}

void CountEvent(uint16_t type) {
  Block* block = CountingBlock();
  if (block == nullptr) return;
  const int slot = type == kEventError ? 0 : type == kEventWarning ? 1 : 2;
  Add(block->events[slot]);
}
