// makeicons ICON-DIRECTORY [MAP-DIRECTORY]: writes the icons that the server's built-in
// icon table names (default, folder, text, binary, image, sound, movie) as small GIF
// images drawn from character pictures, and with a second folder the sample site's
// clickable picture, shapes.gif, whose shapes are rasterised here to match its map file.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 20;
constexpr int kHeight = 22;

// One character per pixel; each character names a colour of the palette below.
struct Icon {
  const char* fileName;
  const char* rows[kHeight];
};

struct PaletteColour {
  char key;
  uint8_t red, green, blue;
};

constexpr PaletteColour kPalette[] = {
    {'.', 0xFF, 0xFF, 0xFF},   // background (transparent)
    {'#', 0x00, 0x00, 0x00},   // outline
    {'w', 0xFF, 0xFF, 0xFF},   // paper
    {'g', 0x80, 0x80, 0x80},   // shade
    {'y', 0xF0, 0xC0, 0x40},   // folder
    {'b', 0x20, 0x40, 0xC0},   // blue
    {'r', 0xC0, 0x20, 0x20},   // red
    {'e', 0x20, 0xA0, 0x40},   // green
};
constexpr int kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// The GIF's colour table holds 2^(kColourBits) entries, the unused ones black.
constexpr int kColourBits = 3;
// Codes of 8 bits: a minimum code size of 7 and a clear code often enough that the
// decoder's table never grows past 8-bit codes, so every pixel is one byte of data.
constexpr int kMinimumCodeSize = 7;
constexpr uint8_t kClearCode = 1 << kMinimumCodeSize;
constexpr uint8_t kEndCode = kClearCode + 1;
constexpr int kPixelsBetweenClears = 120;

const Icon kIcons[] = {
    {"default.gif",
     {"....................", "..###########.......", "..#wwwwwwwww##......", "..#wwwwwwwww#w#.....",
      "..#wwwwwwwww####....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....",
      "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....",
      "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....",
      "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..##############g...",
      "...gggggggggggggg...", "...................."}},
    {"folder.gif",
     {"....................", "....................", "....................", "....................",
      "..#####.............", ".#yyyyy#............", "#yyyyyyy##########..", "#yyyyyyyyyyyyyyyy#..",
      "#yyyyyyyyyyyyyyyy#g.", "#yyyyyyyyyyyyyyyy#g.", "#yyyyyyyyyyyyyyyy#g.", "#yyyyyyyyyyyyyyyy#g.",
      "#yyyyyyyyyyyyyyyy#g.", "#yyyyyyyyyyyyyyyy#g.", "#yyyyyyyyyyyyyyyy#g.", "#yyyyyyyyyyyyyyyy#g.",
      "#yyyyyyyyyyyyyyyy#g.", "##################g.", ".gggggggggggggggggg.", "....................",
      "....................", "...................."}},
    {"text.gif",
     {"....................", "..###########.......", "..#wwwwwwwww##......", "..#w#######w#w#.....",
      "..#wwwwwwwww####....", "..#w##########w#....", "..#wwwwwwwwwwww#....", "..#w########www#....",
      "..#wwwwwwwwwwww#....", "..#w##########w#....", "..#wwwwwwwwwwww#....", "..#w#########ww#....",
      "..#wwwwwwwwwwww#....", "..#w##########w#....", "..#wwwwwwwwwwww#....", "..#w######wwwww#....",
      "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..##############g...",
      "...gggggggggggggg...", "...................."}},
    {"binary.gif",
     {"....................", "..###########.......", "..#wwwwwwwww##......", "..#wbwwbbwwb#w#.....",
      "..#bbwbwwbwbb###....", "..#wbwbwwbwwbww#....", "..#wbwwbbwwwbww#....", "..#wwwwwwwwwwww#....",
      "..#bbwwbwwbbwww#....", "..#wbwbbwbwwbww#....", "..#wbwwbwbwwbww#....", "..#wbwwbwwbbwww#....",
      "..#wwwwwwwwwwww#....", "..#wbwwbbwwbwww#....", "..#bbwbwwbwbbww#....", "..#wbwbwwbwwbww#....",
      "..#wbwwbbwwwbww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..##############g...",
      "...gggggggggggggg...", "...................."}},
    {"image.gif",
     {"....................", "....................", "....................", ".##################.",
      ".#bbbbbbbbbbbbbbbb#.", ".#bbbbbbbbbbbyybbb#.", ".#bbbbbbbbbbyyyybb#.", ".#bbbbbbbbbbyyyybb#.",
      ".#bbbbbbbbbbbyybbb#.", ".#bbbbbwbbbbbbbbbb#.", ".#bbbbwwwbbbbbbbbb#.", ".#bbbwwwwwbbbbbbbb#.",
      ".#bbwwwwwwwbbbebbb#.", ".#bwwwwwwwwweeeeeb#.", ".#eeeeeeeeeeeeeeee#.", ".#eeeeeeeeeeeeeeee#.",
      ".#eeeeeeeeeeeeeeee#.", ".##################g", "..gggggggggggggggggg", "....................",
      "....................", "...................."}},
    {"sound.gif",
     {"....................", "....................", "..........##........", "..........###.......",
      "..........#.##......", "..........#..##.....", "..........#...#.....", "..........#...#.....",
      "..........#..#......", "..........#.........", "..........#.........", "..........#.........",
      "..........#.........", "......#####.........", ".....######.........", "....#######.........",
      "....######..........", ".....####...........", "....................", "....................",
      "....................", "...................."}},
    {"movie.gif",
     {"....................", "..##############....", "..#w#gggggggg#w#....", "..###gggggggg###....",
      "..#w#gggggggg#w#....", "..###gggggggg###....", "..#w#gggggggg#w#....", "..##############....",
      "..#w#rrrrrrrr#w#....", "..###rrrrrrrr###....", "..#w#rrrrrrrr#w#....", "..###rrrrrrrr###....",
      "..#w#rrrrrrrr#w#....", "..##############....", "..#w#bbbbbbbb#w#....", "..###bbbbbbbb###....",
      "..#w#bbbbbbbb#w#....", "..###bbbbbbbb###....", "..#w#bbbbbbbb#w#....", "..##############....",
      "....................", "...................."}},
    // The Gopher gateway's icons: items of an unknown type, and searches.
    {"noentry.gif",
     {"....................", "....................", ".......######.......", ".....##rrrrrr##.....",
      "....#rrrrrrrrrr#....", "...#rrrrrrrrrrrr#...", "..#rrrrrrrrrrrrrr#..", "..#rrrrrrrrrrrrrr#..",
      ".#rrrrrrrrrrrrrrrr#.", ".#rrwwwwwwwwwwwwrr#.", ".#rrwwwwwwwwwwwwrr#.", ".#rrwwwwwwwwwwwwrr#.",
      ".#rrrrrrrrrrrrrrrr#.", "..#rrrrrrrrrrrrrr#..", "..#rrrrrrrrrrrrrr#..", "...#rrrrrrrrrrrr#...",
      "....#rrrrrrrrrr#....", ".....##rrrrrr##.....", ".......######.......", "....................",
      "....................", "...................."}},
    {"query.gif",
     {"....................", "..###########.......", "..#wwwwwwwww##......", "..#wwwwwwwww#w#.....",
      "..#wwwwbbbbw####....", "..#wwwbbwwbbwww#....", "..#wwwbbwwbbwww#....", "..#wwwwwwwbbwww#....",
      "..#wwwwwwbbwwww#....", "..#wwwwwbbwwwww#....", "..#wwwwwbbwwwww#....", "..#wwwwwbbwwwww#....",
      "..#wwwwwwwwwwww#....", "..#wwwwwbbwwwww#....", "..#wwwwwbbwwwww#....", "..#wwwwwwwwwwww#....",
      "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..#wwwwwwwwwwww#....", "..##############g...",
      "...gggggggggggggg...", "...................."}},
};

int ColourIndex(char key) {
  for (int i = 0; i < kPaletteSize; ++i) {
    if (kPalette[i].key == key) return i;
  }
  return 0;
}

// A picture as the encoder takes it: one palette index per pixel, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  const PaletteColour* palette = nullptr;
  int paletteSize = 0;
  int colourBits = 0;          // the colour table holds 2^colourBits entries
  bool transparentBackground = false;   // colour 0 shows the page behind the picture
};

void PutWord(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> EncodeGif(const Picture& picture) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutWord(out, picture.width);
  PutWord(out, picture.height);
  out.push_back(static_cast<uint8_t>(0x80 | (picture.colourBits - 1)));   // global colour table
  out.push_back(0);                          // background colour
  out.push_back(0);                          // no aspect ratio
  for (int i = 0; i < (1 << picture.colourBits); ++i) {
    const PaletteColour colour =
        i < picture.paletteSize ? picture.palette[i] : PaletteColour{' ', 0, 0, 0};
    out.insert(out.end(), {colour.red, colour.green, colour.blue});
  }
  if (picture.transparentBackground) {
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00});
  }
  out.push_back(0x2C);
  PutWord(out, 0);
  PutWord(out, 0);
  PutWord(out, picture.width);
  PutWord(out, picture.height);
  out.push_back(0);
  out.push_back(kMinimumCodeSize);

  std::vector<uint8_t> codes;
  int sinceClear = 0;
  for (uint8_t pixel : picture.pixels) {
    if (sinceClear == 0) codes.push_back(kClearCode);
    codes.push_back(pixel);
    sinceClear = (sinceClear + 1) % kPixelsBetweenClears;
  }
  codes.push_back(kEndCode);
  for (size_t start = 0; start < codes.size(); start += 255) {
    const size_t length = codes.size() - start < 255 ? codes.size() - start : 255;
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), codes.begin() + start, codes.begin() + start + length);
  }
  out.push_back(0);      // end of the image data
  out.push_back(0x3B);   // trailer
  return out;
}

// Colour 0 of the icons is transparent, so they sit on any page colour.
Picture IconPicture(const Icon& icon) {
  Picture picture{kWidth, kHeight, {}, kPalette, kPaletteSize, kColourBits, true};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      picture.pixels.push_back(static_cast<uint8_t>(ColourIndex(icon.rows[y][x])));
    }
  }
  return picture;
}

// ---- The clickable picture of the sample site -----------------------------------------
// Every shape is filled by the rule the server tests the click with, so that the
// picture and samples/site/maps/shapes.map agree pixel for pixel: a rectangle holds its
// corners, a circle the pixels whose squared distance from the centre is at most the
// squared radius, a polygon the pixels whose centres it winds around (non-zero), a centre
// on an edge counting as just right of it. A dot's tile is the part of the picture nearer
// to that dot than to any other point of the map, so its edge belongs to the dot.

constexpr int kMapWidth = 320;
constexpr int kMapHeight = 200;

// Places in the palette below; each dot has a colour of its own, and its tile a lighter one.
constexpr uint8_t kMapBackground = 0;
constexpr uint8_t kMapRectangle = 1;
constexpr uint8_t kMapCircle = 2;
constexpr uint8_t kMapStar = 3;
constexpr uint8_t kMapFirstDot = 4;
constexpr uint8_t kMapFirstTile = 7;

constexpr PaletteColour kMapPalette[] = {
    {' ', 0xF4, 0xF0, 0xE4},   // background
    {' ', 0x30, 0x60, 0xC0},   // rectangle
    {' ', 0xC8, 0x30, 0x30},   // circle
    {' ', 0xE8, 0xB0, 0x20},   // star
    {' ', 0x20, 0x90, 0x40},   // dots
    {' ', 0x80, 0x40, 0xA0},
    {' ', 0xE0, 0x70, 0x10},
    {' ', 0xD4, 0xEC, 0xD8},   // the dots' tiles, lighter
    {' ', 0xE6, 0xD8, 0xEE},
    {' ', 0xF8, 0xDE, 0xC8},
};
constexpr int kMapPaletteSize = sizeof kMapPalette / sizeof kMapPalette[0];
constexpr int kMapColourBits = 4;

struct Vertex {
  int x, y;
};

constexpr int kRectangleLeft = 20, kRectangleTop = 20;
constexpr int kRectangleRight = 119, kRectangleBottom = 89;
constexpr int kCircleX = 190, kCircleY = 60, kCircleRadius = 40;
constexpr Vertex kStar[] = {{80, 100}, {106, 181}, {37, 131}, {123, 131}, {54, 181}};
constexpr Vertex kDots[] = {{200, 160}, {240, 160}, {280, 160}};
constexpr int kDotCount = sizeof kDots / sizeof kDots[0];
constexpr int kDotRadius = 5;          // as drawn; the map's point has no size
constexpr int kTileHalfSide = 20;      // half the spacing of the map's points

// The winding number of a polygon around the centre of pixel (x, y), in doubled
// coordinates so that the half-pixel offset stays an integer.
bool PolygonHoldsPixel(const Vertex* vertices, int count, int x, int y) {
  int winding = 0;
  for (int i = 0; i < count; ++i) {
    const Vertex& a = vertices[i];
    const Vertex& b = vertices[(i + 1) % count];
    const long long side = static_cast<long long>(b.x - a.x) * (2 * (y - a.y) + 1) -
                           static_cast<long long>(2 * (x - a.x) + 1) * (b.y - a.y);
    if (a.y <= y && y < b.y && side > 0) ++winding;
    if (b.y <= y && y < a.y && side < 0) --winding;
  }
  return winding != 0;
}

Picture ShapesPicture() {
  Picture picture{kMapWidth, kMapHeight, {}, kMapPalette, kMapPaletteSize, kMapColourBits, false};
  picture.pixels.assign(kMapWidth * kMapHeight, kMapBackground);
  for (int y = 0; y < kMapHeight; ++y) {
    for (int x = 0; x < kMapWidth; ++x) {
      uint8_t& pixel = picture.pixels[y * kMapWidth + x];
      // Later tiles are drawn over earlier ones: of two equally near dots the later line
      // of the map answers.
      for (int d = 0; d < kDotCount; ++d) {
        const int dx = x - kDots[d].x, dy = y - kDots[d].y;
        if (std::abs(dx) <= kTileHalfSide && std::abs(dy) <= kTileHalfSide) {
          pixel = static_cast<uint8_t>(kMapFirstTile + d);
        }
        if (dx * dx + dy * dy <= kDotRadius * kDotRadius) {
          pixel = static_cast<uint8_t>(kMapFirstDot + d);
        }
      }
      // The regions are drawn over the tiles in the map's order reversed, so that where
      // they overlap the first one shows, as the first one answers the click.
      if (PolygonHoldsPixel(kStar, sizeof kStar / sizeof kStar[0], x, y)) pixel = kMapStar;
      const int cx = x - kCircleX, cy = y - kCircleY;
      if (cx * cx + cy * cy <= kCircleRadius * kCircleRadius) pixel = kMapCircle;
      if (x >= kRectangleLeft && x <= kRectangleRight && y >= kRectangleTop &&
          y <= kRectangleBottom) {
        pixel = kMapRectangle;
      }
    }
  }
  return picture;
}

bool WriteGif(const std::string& path, const Picture& picture) {
  const std::vector<uint8_t> gif = EncodeGif(picture);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(gif.data(), 1, gif.size(), file) == gif.size();
  // The close writes what the stream still buffers, so its failure is a failed write too.
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) std::fprintf(stderr, "makeicons: cannot write %s\n", path.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: makeicons ICON-DIRECTORY [MAP-DIRECTORY]\n");
    return 1;
  }
  for (const Icon& icon : kIcons) {
    if (!WriteGif(std::string(argv[1]) + "/" + icon.fileName, IconPicture(icon))) return 1;
  }
  if (argc == 3 && !WriteGif(std::string(argv[2]) + "/shapes.gif", ShapesPicture())) return 1;
  return 0;
}
