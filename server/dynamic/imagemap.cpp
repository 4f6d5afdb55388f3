// Imagemaps: reads the click from the query, reads the map file line by line in bounded
// pieces, tests each region line against the click in file order, keeps the nearest point
// and the default, and tests polygons by their winding number in exact integers.
#include "server/dynamic/imagemap.h"

#include <cstring>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

constexpr size_t kMapLineCapacity = 256;    // 255 characters of a map line and the terminator
constexpr size_t kMapReadCapacity = 4096;   // bytes taken from the map file per read
// The click and the coordinates of points and circles are held to the range of a
// picture coordinate; rectangles and polygons keep what they say, within 32 bits.
constexpr int64_t kPictureMinimum = -32768;
constexpr int64_t kPictureMaximum = 32767;
constexpr int64_t kWordMinimum = INT32_MIN;
constexpr int64_t kWordMaximum = INT32_MAX;
// Digits beyond this magnitude cannot change a value that is held to 32 bits anyway.
constexpr int64_t kMagnitudeCeiling = int64_t{1} << 40;

constexpr const char* kKeywordEnd = " \t";          // the keyword and the default's URL
constexpr const char* kTokenSeparators = "(), \t";   // every other token of a line

// The products of the polygon test need up to 67 bits: a vertex difference needs 33, and
// the doubled distance to a pixel centre one more.
__extension__ typedef __int128 WideProduct;

// ---- The map file, line by line -----------------------------------------------------

struct MapFileReader {
  File file;
  char data[kMapReadCapacity];
  size_t length = 0;     // bytes in data
  size_t position = 0;   // the next byte of data to take
  bool ended = false;
  bool failed = false;
};

enum class LineRead { kLine, kEnd, kFailed };

// The next byte of the file without taking it, refilling the buffer as needed; -1 at the
// end of the file or after a failed read.
int PeekMapByte(MapFileReader& reader) {
  if (reader.position == reader.length) {
    if (reader.ended || reader.failed) return -1;
    size_t done = 0;
    if (ReadFileData(reader.file, reader.data, sizeof reader.data, done) != 0) {
      reader.failed = true;
      return -1;
    }
    if (done == 0) {
      reader.ended = true;
      return -1;
    }
    reader.length = done;
    reader.position = 0;
  }
  return static_cast<unsigned char>(reader.data[reader.position]);
}

// Reads the next line into line (kMapLineCapacity bytes) without its line break: up to
// the next line feed, or 255 characters when the line is longer, so that the rest of a
// long line comes back as the next line. A carriage return before the line feed is
// dropped before it counts, as a file read in text mode never shows it.
LineRead ReadMapLine(MapFileReader& reader, char* line) {
  size_t length = 0;
  bool tookAny = false;
  while (length < kMapLineCapacity - 1) {
    int c = PeekMapByte(reader);
    if (c < 0) break;
    ++reader.position;
    tookAny = true;
    if (c == '\n') break;
    if (c == '\r' && PeekMapByte(reader) == '\n') continue;
    line[length++] = static_cast<char>(c);
  }
  line[length] = '\0';
  if (reader.failed) return LineRead::kFailed;
  return tookAny ? LineRead::kLine : LineRead::kEnd;
}

// ---- Tokens and numbers -------------------------------------------------------------

struct Token {
  const char* text = nullptr;
  size_t length = 0;
};

// Skips separators at cursor and takes the token up to the next one. False at the end of
// the line.
bool NextToken(const char*& cursor, const char* separators, Token& token) {
  cursor += std::strspn(cursor, separators);
  if (*cursor == '\0') return false;
  token.text = cursor;
  token.length = std::strcspn(cursor, separators);
  cursor += token.length;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional sign and decimal digits at the start of text, stopping at the first
// other character, and holds the value to minimum..maximum. False when no digit follows
// the sign: then the text holds no number at all.
bool ReadNumber(const char* text, int64_t minimum, int64_t maximum, int64_t& value) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!IsDigit(*text)) return false;
  int64_t magnitude = 0;
  for (; IsDigit(*text); ++text) {
    if (magnitude < kMagnitudeCeiling) magnitude = magnitude * 10 + (*text - '0');
  }
  value = negative ? -magnitude : magnitude;
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  return true;
}

// Reads count numbers from the next tokens of the line into values. False when the line
// ends first or a token holds no number.
bool ReadNumberTokens(const char*& cursor, int64_t minimum, int64_t maximum, int64_t* values,
                      size_t count) {
  Token token;
  for (size_t i = 0; i < count; ++i) {
    if (!NextToken(cursor, kTokenSeparators, token)) return false;
    if (!ReadNumber(token.text, minimum, maximum, values[i])) return false;
  }
  return true;
}

// ---- Lines --------------------------------------------------------------------------

enum class MapKeyword { kDefault, kPoint, kCircle, kRectangle, kPolygon };

struct KeywordName {
  const char* longForm;
  const char* shortForm;
  MapKeyword keyword;
};

constexpr KeywordName kKeywordNames[] = {
    {"default", "def", MapKeyword::kDefault},   {"point", "pnt", MapKeyword::kPoint},
    {"circle", "circ", MapKeyword::kCircle},    {"rectangle", "rect", MapKeyword::kRectangle},
    {"polygon", "poly", MapKeyword::kPolygon},
};

bool TokenIs(const Token& token, const char* word) {
  return std::strlen(word) == token.length &&
         CompareNoCaseCounted(token.text, word, token.length) == 0;
}

// The keyword a token names, in either form and any letter case; false for any other word.
bool FindKeyword(const Token& token, MapKeyword& keyword) {
  for (const KeywordName& name : kKeywordNames) {
    if (TokenIs(token, name.longForm) || TokenIs(token, name.shortForm)) {
      keyword = name.keyword;
      return true;
    }
  }
  return false;
}

// The state of one lookup: the click, the nearest point so far, and the caller's result.
struct Lookup {
  int64_t x = 0;
  int64_t y = 0;
  bool pointSeen = false;
  int64_t nearestDistance = 0;   // squared, of the nearest point so far
  char* result = nullptr;
  size_t capacity = 0;
};

void TakeUrl(Lookup& lookup, const Token& url) {
  TextAssignCounted(lookup.result, lookup.capacity, url.text, url.length);
}

bool PointLineApplies(const char* cursor, Lookup& lookup) {
  int64_t point[2];
  if (!ReadNumberTokens(cursor, kPictureMinimum, kPictureMaximum, point, 2)) return false;
  int64_t dx = lookup.x - point[0];
  int64_t dy = lookup.y - point[1];
  int64_t distance = dx * dx + dy * dy;
  // Of equally near points the later one is taken. A point without a URL still counts as
  // the nearest, so that a farther point after it cannot take the click.
  if (lookup.pointSeen && distance > lookup.nearestDistance) return false;
  lookup.pointSeen = true;
  lookup.nearestDistance = distance;
  Token url;
  if (NextToken(cursor, kTokenSeparators, url)) TakeUrl(lookup, url);
  return false;
}

bool CircleLineMatches(const char* cursor, Lookup& lookup) {
  int64_t centre[2];
  int64_t radius = 0;
  Token url;
  if (!ReadNumberTokens(cursor, kPictureMinimum, kPictureMaximum, centre, 2) ||
      !ReadNumberTokens(cursor, kWordMinimum, kWordMaximum, &radius, 1) ||
      !NextToken(cursor, kTokenSeparators, url)) {
    return false;
  }
  int64_t dx = lookup.x - centre[0];
  int64_t dy = lookup.y - centre[1];
  // A radius written with a sign is a radius all the same: only its square counts.
  if (radius * radius < dx * dx + dy * dy) return false;
  TakeUrl(lookup, url);
  return true;
}

bool RectangleLineMatches(const char* cursor, Lookup& lookup) {
  int64_t corners[4];
  Token url;
  if (!ReadNumberTokens(cursor, kWordMinimum, kWordMaximum, corners, 4) ||
      !NextToken(cursor, kTokenSeparators, url)) {
    return false;
  }
  // The corners are taken as written: a rectangle from right to left holds nothing.
  if (lookup.x < corners[0] || lookup.x > corners[2] || lookup.y < corners[1] ||
      lookup.y > corners[3]) {
    return false;
  }
  TakeUrl(lookup, url);
  return true;
}

bool PolygonLineMatches(const char* cursor, Lookup& lookup) {
  ImagemapPoint vertices[kPolygonVertexLimit];
  size_t count = 0;
  Token token;
  bool haveToken = NextToken(cursor, kTokenSeparators, token);
  // Vertex pairs run while tokens begin with a digit; the first other token is the URL.
  // A pair cut short, or a vertex beyond the limit, leaves the line without a meaning.
  while (haveToken && IsDigit(token.text[0])) {
    if (count == kPolygonVertexLimit) return false;
    int64_t x = 0;
    int64_t y = 0;
    ReadNumber(token.text, kWordMinimum, kWordMaximum, x);
    if (!NextToken(cursor, kTokenSeparators, token) || !IsDigit(token.text[0])) return false;
    ReadNumber(token.text, kWordMinimum, kWordMaximum, y);
    vertices[count].x = static_cast<int32_t>(x);
    vertices[count].y = static_cast<int32_t>(y);
    ++count;
    haveToken = NextToken(cursor, kTokenSeparators, token);
  }
  if (!haveToken) return false;
  if (!PointInPolygon(static_cast<int32_t>(lookup.x), static_cast<int32_t>(lookup.y),
                      vertices, count)) {
    return false;
  }
  TakeUrl(lookup, token);
  return true;
}

// Applies one line of the map file. True when it is a region that holds the click: its
// URL is then the result and the lookup ends.
bool ApplyMapLine(const char* line, Lookup& lookup) {
  const char* cursor = line + std::strspn(line, kKeywordEnd);
  if (*cursor == '#') return false;
  Token word;
  MapKeyword keyword;
  if (!NextToken(cursor, kKeywordEnd, word) || !FindKeyword(word, keyword)) return false;
  switch (keyword) {
    case MapKeyword::kDefault: {
      Token url;
      if (NextToken(cursor, kKeywordEnd, url)) TakeUrl(lookup, url);
      return false;
    }
    case MapKeyword::kPoint:
      return PointLineApplies(cursor, lookup);
    case MapKeyword::kCircle:
      return CircleLineMatches(cursor, lookup);
    case MapKeyword::kRectangle:
      return RectangleLineMatches(cursor, lookup);
    case MapKeyword::kPolygon:
      return PolygonLineMatches(cursor, lookup);
  }
  return false;
}

// Reads the click of a query: x up to the first ",", y after it. False when either is
// missing.
bool ReadClick(const char* query, Lookup& lookup) {
  if (query == nullptr) return false;
  const char* comma = std::strchr(query, ',');
  if (comma == nullptr) return false;
  return ReadNumber(query, kPictureMinimum, kPictureMaximum, lookup.x) &&
         ReadNumber(comma + 1, kPictureMinimum, kPictureMaximum, lookup.y);
}

// Twice the cross product of the edge from a to b and the way from a to the centre of
// the pixel (x, y), as a sign: positive when the centre lies to the left of the edge seen
// in a frame whose y grows upwards, 0 when it lies on the edge's line.
int SideOfEdge(const ImagemapPoint& a, const ImagemapPoint& b, int32_t x, int32_t y) {
  WideProduct edgeX = int64_t{b.x} - a.x;
  WideProduct edgeY = int64_t{b.y} - a.y;
  WideProduct centreX = 2 * (int64_t{x} - a.x) + 1;
  WideProduct centreY = 2 * (int64_t{y} - a.y) + 1;
  WideProduct cross = edgeX * centreY - centreX * edgeY;
  return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

}  // namespace

void ResolveImagemap(const char* mapPath, const char* query, char* result, size_t capacity) {
  if (result == nullptr || capacity == 0) return;
  result[0] = '\0';
  Lookup lookup;
  lookup.result = result;
  lookup.capacity = capacity;
  if (mapPath == nullptr || !ReadClick(query, lookup)) return;

  MapFileReader reader;
  if (OpenFileShared(mapPath, kFileAccessRead, kFileShareRead, kOpenExisting, reader.file) != 0) {
    return;
  }
  char line[kMapLineCapacity];
  for (;;) {
    switch (ReadMapLine(reader, line)) {
      case LineRead::kLine:
        if (ApplyMapLine(line, lookup)) return;
        break;
      case LineRead::kEnd:
        return;
      case LineRead::kFailed:
        // The lines not read could have held a nearer point or a later default, so what
        // was found so far is not the map's answer: the map file is served instead.
        result[0] = '\0';
        return;
    }
  }
}

bool PointInPolygon(int32_t x, int32_t y, const ImagemapPoint* vertices, size_t count) {
  if (vertices == nullptr || count < 3) return false;
  // The pixel centre's y lies halfway between whole numbers, so it never meets a vertex:
  // each edge is crossed or not, without the special cases of a ray through a corner.
  // The rightward ray from the centre counts edges running to larger y that pass to
  // its right with +1 and edges running back with -1; a centre on an edge is taken as
  // just right of it, which is why an edge with the centre on its line counts for neither.
  int64_t winding = 0;
  for (size_t i = 0; i < count; ++i) {
    const ImagemapPoint& a = vertices[i];
    const ImagemapPoint& b = vertices[i + 1 == count ? 0 : i + 1];
    if (a.y <= y && y < b.y) {
      if (SideOfEdge(a, b, x, y) > 0) ++winding;
    } else if (b.y <= y && y < a.y) {
      if (SideOfEdge(a, b, x, y) < 0) --winding;
    }
  }
  return winding != 0;
}
