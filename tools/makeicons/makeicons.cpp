// makeicons DIRECTORY: writes the icons that the server's built-in icon table names
// (default, folder, text, binary, image, sound, movie) as small GIF images, drawn here
// from character pictures so that the suite ships no image it did not make itself.
#include <cstdint>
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

void PutWord(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> EncodeGif(const Icon& icon) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutWord(out, kWidth);
  PutWord(out, kHeight);
  out.push_back(0x80 | (kColourBits - 1));   // a global colour table of 2^kColourBits
  out.push_back(0);                          // background colour
  out.push_back(0);                          // no aspect ratio
  for (int i = 0; i < (1 << kColourBits); ++i) {
    const PaletteColour colour = i < kPaletteSize ? kPalette[i] : PaletteColour{' ', 0, 0, 0};
    out.insert(out.end(), {colour.red, colour.green, colour.blue});
  }
  // Colour 0 is transparent, so the icons sit on any page colour.
  out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00});
  out.push_back(0x2C);
  PutWord(out, 0);
  PutWord(out, 0);
  PutWord(out, kWidth);
  PutWord(out, kHeight);
  out.push_back(0);
  out.push_back(kMinimumCodeSize);

  std::vector<uint8_t> codes;
  int sinceClear = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (sinceClear == 0) codes.push_back(kClearCode);
      codes.push_back(static_cast<uint8_t>(ColourIndex(icon.rows[y][x])));
      sinceClear = (sinceClear + 1) % kPixelsBetweenClears;
    }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeicons DIRECTORY\n");
    return 1;
  }
  for (const Icon& icon : kIcons) {
    const std::string path = std::string(argv[1]) + "/" + icon.fileName;
    const std::vector<uint8_t> gif = EncodeGif(icon);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(gif.data(), 1, gif.size(), file) == gif.size();
    // The close writes what the stream still buffers, so its failure is a failed write too.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "makeicons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
