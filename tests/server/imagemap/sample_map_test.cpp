// The sample site's clickable picture and its map file agree: makeicons draws
// shapes.gif, a plain GIF decoder reads it back, and every pixel is looked up in
// samples/site/maps/shapes.map, which must name the page of what is drawn there.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/dynamic/imagemap.h"
#include "tests/support/temp_root.h"

extern char** environ;

namespace {

struct DecodedGif {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;   // palette indices, row by row
};

// Decodes the first image of a GIF with a global colour table, as any browser would
// (LZW codes that grow from the minimum code size, clear and end codes). False when the
// data is not such a GIF.
bool DecodeGif(const std::string& data, DecodedGif& gif) {
  auto byte = [&data](size_t at) { return static_cast<uint8_t>(data[at]); };
  if (data.size() < 13 || data.compare(0, 6, "GIF89a") != 0) return false;
  gif.width = byte(6) | byte(7) << 8;
  gif.height = byte(8) | byte(9) << 8;
  size_t at = 13;
  if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);
  while (at < data.size() && byte(at) == 0x21) {   // extensions: skip their blocks
    at += 2;
    while (at < data.size() && byte(at) != 0) at += byte(at) + 1u;
    ++at;
  }
  if (at + 11 > data.size() || byte(at) != 0x2C) return false;
  at += 10;
  const int minimumCodeSize = byte(at++);
  std::vector<uint8_t> codes;
  while (at < data.size() && byte(at) != 0) {
    size_t length = byte(at);
    if (at + 1 + length > data.size()) return false;
    codes.insert(codes.end(), data.begin() + at + 1, data.begin() + at + 1 + length);
    at += length + 1;
  }
  const int clearCode = 1 << minimumCodeSize;
  std::vector<std::vector<uint8_t>> table;
  int codeSize = minimumCodeSize + 1;
  std::vector<uint8_t> previous;
  auto reset = [&]() {
    table.assign(clearCode + 2, {});
    for (int i = 0; i < clearCode; ++i) table[i] = {static_cast<uint8_t>(i)};
    codeSize = minimumCodeSize + 1;
    previous.clear();
  };
  reset();
  size_t bit = 0;
  while (bit + codeSize <= codes.size() * 8) {
    int code = 0;
    for (int i = 0; i < codeSize; ++i, ++bit) code |= ((codes[bit / 8] >> (bit % 8)) & 1) << i;
    if (code == clearCode) {
      reset();
      continue;
    }
    if (code == clearCode + 1) break;
    std::vector<uint8_t> entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[code];
    } else if (code == static_cast<int>(table.size()) && !previous.empty()) {
      entry = previous;
      entry.push_back(previous[0]);
    } else {
      return false;
    }
    if (!previous.empty() && table.size() < 4096) {
      std::vector<uint8_t> added = previous;
      added.push_back(entry[0]);
      table.push_back(added);
      if (table.size() == (1u << codeSize) && codeSize < 12) ++codeSize;
    }
    gif.pixels.insert(gif.pixels.end(), entry.begin(), entry.end());
    previous = entry;
  }
  return gif.pixels.size() == static_cast<size_t>(gif.width) * gif.height;
}

TEST(SampleMapTest, EveryPixelOfThePictureAnswersWithItsShapesPage) {
  TempRoot root;
  const std::string program = BuiltProgramDirectory() + "/makeicons";
  const std::string icons = root.Below("icons"), maps = root.Below("maps");
  ASSERT_TRUE(WriteWholeFile(icons + "/.keep", "") && WriteWholeFile(maps + "/.keep", ""));
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(icons.c_str()),
                  const_cast<char*>(maps.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  DecodedGif gif;
  ASSERT_TRUE(DecodeGif(ReadWholeFile(maps + "/shapes.gif"), gif));
  ASSERT_EQ(gif.width, 320);
  ASSERT_EQ(gif.height, 200);
  // The picture's colours, by their place in its palette: background, rectangle,
  // circle, star, the three dots, and the three dots' tiles.
  const std::map<uint8_t, std::string> pages = {
      {0, "/maps/nowhere.htm"},      {1, "/maps/rectangle.htm"},
      {2, "/maps/circle.htm"},       {3, "/maps/star.htm"},
      {4, "/maps/point-green.htm"},  {5, "/maps/point-purple.htm"},
      {6, "/maps/point-orange.htm"}, {7, "/maps/point-green.htm"},
      {8, "/maps/point-purple.htm"}, {9, "/maps/point-orange.htm"},
  };
  const std::string mapPath = std::string(WENDRAKE_SOURCE_DIR) + "/samples/site/maps/shapes.map";
  std::map<std::string, int> seen;
  int wrong = 0;
  for (int y = 0; y < gif.height; ++y) {
    for (int x = 0; x < gif.width; ++x) {
      const uint8_t colour = gif.pixels[y * gif.width + x];
      ASSERT_EQ(pages.count(colour), 1u) << x << "," << y;
      const std::string query = std::to_string(x) + "," + std::to_string(y);
      char url[kImagemapUrlCapacity];
      ResolveImagemap(mapPath.c_str(), query.c_str(), url, sizeof url);
      ++seen[url];
      if (url != pages.at(colour) && ++wrong <= 10) {
        ADD_FAILURE() << "pixel " << query << " shows " << pages.at(colour) << ", map says "
                      << url;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(seen.size(), 7u);   // every page is reached
}

}  // namespace
