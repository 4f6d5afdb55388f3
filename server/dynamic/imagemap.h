// Imagemaps: the click of a clickable picture, sent as the query "x,y", looked up in a
// map file of regions (circles, rectangles, polygons), nearest points and a default; and
// the point test of a polygon region under the non-zero winding rule.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kImagemapUrlCapacity = 1024;   // 1023 characters of the region's URL
constexpr size_t kPolygonVertexLimit = 99;      // a polygon line with more matches nothing

// One vertex of a polygon region, in picture pixels (x to the right, y downwards).
struct ImagemapPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// Looks the click of query ("x,y": each coordinate an optional sign and decimal digits,
// read up to the first other character and held to -32768..32767) up in the map file at
// mapPath (an NT or Linux path; a relative one is taken from the current directory) and
// writes the URL it names into result (capacity bytes, the caller's; cut to fit):
//   - the URL of the first circle, rectangle or polygon line that contains the click;
//   - otherwise the URL of the last "default" line or of the last point line that was
//     nearest so far, whichever came later in the file;
//   - otherwise, and when the query lacks a coordinate, the file cannot be opened or
//     cannot be read to its end, the empty text: the map file is then served itself.
// The file is read in lines of at most 255 characters; a longer line is taken as several
// lines of 255 characters and the rest. Lines that make no sense are passed over. query
// and mapPath may be nullptr (an empty result).
void ResolveImagemap(const char* mapPath, const char* query, char* result, size_t capacity);

// True when the pixel at (x, y) belongs to the polygon region of the count vertices
// (closed from the last vertex back to the first) under the non-zero winding rule. The
// pixel is the unit square whose top-left corner is (x, y) and it belongs to the region
// when its centre (x + 1/2, y + 1/2) does; a centre that lies exactly on an edge counts
// as lying an infinitely small step to its right (towards larger x). So a polygon that
// traces the rectangle from (x1, y1) to (x2, y2) holds the pixels x1 <= x < x2 and
// y1 <= y < y2: its left and top edges are inside, its right and bottom edges outside;
// and of two polygons that share an edge, a pixel centred on it belongs to exactly one.
// Fewer than three vertices hold no pixel. Exact for all 32-bit coordinates.
[[nodiscard]] bool PointInPolygon(int32_t x, int32_t y, const ImagemapPoint* vertices,
                                  size_t count);
