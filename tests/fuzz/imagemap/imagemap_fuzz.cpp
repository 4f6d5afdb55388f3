// Imagemap files and clicks: any map file with any query, and the polygon test, which
// must not depend on where the vertex list starts, on its direction, or on where the
// picture lies (the winding rule is exact for all 32-bit coordinates).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/dynamic/imagemap.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr const char* kMapName = "fuzzed.map";
constexpr size_t kResultSlack = 16;   // bytes after the result that must stay untouched

void CheckPolygon(FuzzInput& input) {
  size_t count = input.TakeByte() % 12;
  std::vector<ImagemapPoint> vertices(count);
  for (ImagemapPoint& vertex : vertices) {
    vertex.x = static_cast<int32_t>(input.TakeNumber());
    vertex.y = static_cast<int32_t>(input.TakeNumber());
  }
  int32_t x = static_cast<int32_t>(input.TakeNumber());
  int32_t y = static_cast<int32_t>(input.TakeNumber());
  bool inside = PointInPolygon(x, y, vertices.data(), vertices.size());
  if (count < 3 && inside) abort();
  for (size_t shift = 1; shift < count; ++shift) {
    std::vector<ImagemapPoint> rotated(vertices.begin() + static_cast<long>(shift), vertices.end());
    rotated.insert(rotated.end(), vertices.begin(), vertices.begin() + static_cast<long>(shift));
    if (PointInPolygon(x, y, rotated.data(), rotated.size()) != inside) abort();
  }
  std::vector<ImagemapPoint> reversed(vertices.rbegin(), vertices.rend());
  if (PointInPolygon(x, y, reversed.data(), reversed.size()) != inside) abort();
  // Moved by a small offset where nothing overflows, the answer stays.
  int32_t dx = static_cast<int8_t>(input.TakeByte());
  int32_t dy = static_cast<int8_t>(input.TakeByte());
  auto fits = [](int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; };
  bool movable = fits(int64_t{x} + dx) && fits(int64_t{y} + dy);
  std::vector<ImagemapPoint> moved = vertices;
  for (ImagemapPoint& vertex : moved) {
    movable = movable && fits(int64_t{vertex.x} + dx) && fits(int64_t{vertex.y} + dy);
    vertex.x += movable ? dx : 0;
    vertex.y += movable ? dy : 0;
  }
  if (movable && PointInPolygon(x + dx, y + dy, moved.data(), moved.size()) != inside) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(FuzzFolder("maps").c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t kind = input.TakeByte();
  if (kind % 4 == 0) {
    CheckPolygon(input);
    return 0;
  }
  std::string query(input.TakeUntil('\n'));
  query = query.substr(0, query.find('\0'));
  size_t capacity = 1 + input.TakeByte() * 8;
  if (!WriteFuzzFile(kMapName, input.TakeRest())) abort();
  std::string result(capacity + kResultSlack, '\x7F');
  ResolveImagemap(kMapName, query.c_str(), result.data(), capacity);
  if (strnlen(result.data(), capacity) == capacity) abort();
  for (size_t i = capacity; i < result.size(); ++i)
    if (result[i] != '\x7F') abort();
  return 0;
}
