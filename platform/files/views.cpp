// Read-only mapped views of open files: any offset, the page-aligned start mapped below
// it, and a length that never reaches past the end of the file.
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/files/file_status.h"
#include "platform/text/text.h"

// Each view keeps two ranges: the whole pages given to mmap and munmap, and the caller's bytes
// inside them. MapFileView fills both, a move hands them over and empties the source, and
// UnmapFileView, which the destructor also runs, clears them, so each mapping is released once.
// The mapping outlives the descriptor, so the file may be closed while a view is in use.
MappedView::~MappedView() { UnmapFileView(*this); }

MappedView::MappedView(MappedView&& other) noexcept
    : data(other.data), length(other.length), mappingStart(other.mappingStart),
      mappingLength(other.mappingLength) {
  other.data = nullptr;
  other.length = 0;
  other.mappingStart = nullptr;
  other.mappingLength = 0;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    UnmapFileView(*this);
    data = other.data;
    length = other.length;
    mappingStart = other.mappingStart;
    mappingLength = other.mappingLength;
    other.data = nullptr;
    other.length = 0;
    other.mappingStart = nullptr;
    other.mappingLength = 0;
  }
  return *this;
}

void UnmapFileView(MappedView& view) {
  if (view.mappingStart != nullptr) munmap(view.mappingStart, view.mappingLength);
  view.data = nullptr;
  view.length = 0;
  view.mappingStart = nullptr;
  view.mappingLength = 0;
}

uint32_t MapFileView(const File& file, uint64_t offset, size_t length, MappedView& view) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  const int flags = fcntl(file.descriptor, F_GETFL);
  if (flags < 0) return ErrorFromErrno(errno);
  // mmap needs a readable descriptor even for PROT_READ.
  if ((flags & O_ACCMODE) == O_WRONLY) return kErrorAccessDenied;
  uint64_t size = 0;
  uint32_t result = GetFileSizeOf(file, size);
  if (result != kErrorSuccess) return result;
  if (offset > size) return kErrorInvalidParameter;

  // Failures above leave the caller's old view intact; from here on it is gone, even if mmap then
  // fails.
  UnmapFileView(view);
  const uint64_t available = size - offset;
  const uint64_t wanted = (length == 0 || length > available) ? available : length;
  // mmap rejects a zero length, so an offset exactly at the end succeeds with an empty view.
  if (wanted == 0) return kErrorSuccess;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // mmap takes only page-aligned offsets. With 4096-byte pages, offset 5000 and 100 bytes wanted,
  // alignedStart is 4096, lead 904 and mappingLength 1004.
  const uint64_t alignedStart = offset - offset % page;
  const uint64_t lead = offset - alignedStart;
  if (wanted > SIZE_MAX - lead) return kErrorNotEnoughMemory;
  const size_t mappingLength = static_cast<size_t>(wanted + lead);
  void* start = mmap(nullptr, mappingLength, PROT_READ, MAP_SHARED, file.descriptor,
                     static_cast<off_t>(alignedStart));
  if (start == MAP_FAILED) return ErrorFromErrno(errno);
  view.mappingStart = start;
  view.mappingLength = mappingLength;
  view.data = static_cast<const char*>(start) + lead;
  view.length = static_cast<size_t>(wanted);
  return kErrorSuccess;
}
