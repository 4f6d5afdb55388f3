// Imagemaps: the click read from the query, map files of every line kind read in file
// order (regions first come first, nearest points, defaults), the line format with its
// long-line pieces, and the polygon point test with its edge rule and winding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/dynamic/imagemap.h"
#include "tests/server/support/data_directory_fixture.h"

namespace {

// Looks clicks up in map files through ResolveImagemap and tests the polygon rule beneath it
// through PointInPolygon. Most tests are tables: CheckMapCases writes each map to the same file
// and resolves one click in it, and CheckPolygonCases tries points inside and outside a list of
// vertices. The first half follows the order and format of map lines, then come long lines, long
// files and unreadable ones. The polygon tests need no file; they fix which pixels an edge owns,
// so that neighbouring regions neither overlap nor leave gaps.
constexpr const char* kMapPath = "maps\\test.map";   // as dispatch names it: NT form, relative

// One map file, one click and the URL it must give.
struct MapCase {
  const char* name;
  std::string map;
  const char* query;
  // Empty when the map gives no answer.
  std::string expected;
};

class ImagemapTest : public DataDirectoryTest {
 protected:
  void CheckMapCases(const std::vector<MapCase>& cases) {
    for (const MapCase& row : cases) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Resolve(row.map, row.query), row.expected);
    }
  }

  // Writes the map file and looks the query up in it.
  std::string Resolve(const std::string& map, const char* query) {
    // The file is replaced on each call, so a case sees its own lines and none of the case before.
    // kMapPath names this same file with a backslash.
    Write("maps/test.map", map);
    return Lookup(kMapPath, query);
  }

  static std::string Lookup(const char* path, const char* query) {
    char result[kImagemapUrlCapacity];
    // Filled with something other than zeros, so that an empty answer proves ResolveImagemap wrote
    // the terminating NUL itself.
    std::memset(result, 'x', sizeof result);
    ResolveImagemap(path, query, result, sizeof result);
    return result;
  }
};


// ---- The click ------------------------------------------------------------------------

TEST_F(ImagemapTest, ReadsTheClickLikeTheBrowserSendsIt) {
  // Each number is an optional sign and digits, held to -32768 to 32767. What follows the digits
  // is passed over up to the comma, so "1.9,2.9" is 1, 2. A missing digit, a second sign or a
  // leading space makes the whole click absent.
  struct Row {
    const char* query;
    bool present;
    // Both 0 in the rows without a click, so the rectangle then lies at (0, 0) and would catch a
    // bad query read as zeros.
    int x, y;
  } rows[] = {
      {"12,34", true, 12, 34},
      {"-5,+7", true, -5, 7},
      {"99999,3", true, 32767, 3},
      {"3,-40000", true, 3, -32768},
      {"123456789012345678901234567890,1", true, 32767, 1},
      {"-123456789012345678901234567890,1", true, -32768, 1},
      {"12abc,5x", true, 12, 5},
      {"1.9,2.9", true, 1, 2},
      {"0012,007", true, 12, 7},
      {"12,34,56", true, 12, 34},
      {"12,34 56", true, 12, 34},
      {"5 ,6", true, 5, 6},
      {"12,", false, 0, 0},
      {",5", false, 0, 0},
      {"12", false, 0, 0},
      {"", false, 0, 0},
      {"a,b", false, 0, 0},
      {"+,5", false, 0, 0},
      {"-,5", false, 0, 0},
      {"5,--6", false, 0, 0},
      {" 5,6", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    // A one-pixel rectangle at the expected click, and a default that any other click
    // gets: an absent coordinate must give neither.
    std::string map = "default /elsewhere.htm\nrect " + std::to_string(row.x) + " " +
                      std::to_string(row.y) + " " + std::to_string(row.x) + " " +
                      std::to_string(row.y) + " /exact.htm\n";
    // An absent click gives nothing at all, although the map has a default.
    EXPECT_EQ(Resolve(map, row.query), row.present ? "/exact.htm" : "");
  }
  // A null query is treated like one without a click.
  EXPECT_EQ(Resolve("default /elsewhere.htm\n", nullptr), "");
}

// ---- Which line answers -------------------------------------------------------------

TEST_F(ImagemapTest, TakesTheFirstRegionThenTheLaterOfDefaultAndNearestPoint) {
  // A region answers at once, wherever it stands. Failing that, defaults and points overwrite one
  // result in file order, a point only if it is at least as near as the nearest so far. For the
  // click 5,3 both points are at squared distance 25 + 9 = 34, so the later wins. A point without
  // URL still sets the nearest distance: at 5,5 it is 2 from the click 6,6, so the far point
  // cannot replace /d.htm.
  CheckMapCases({
      {"the rectangle comes first and wins",
       "rect 0 0 10 10 /a.htm\ncircle 5 5 3 /b.htm\n", "5,5", "/a.htm"},
      {"the circle comes first and wins",
       "circle 5 5 3 /b.htm\nrect 0 0 10 10 /a.htm\n", "5,5", "/b.htm"},
      {"a region after points and defaults still wins",
       "default /d.htm\npoint 5 5 /p.htm\nrect 0 0 10 10 /r.htm\n", "5,5", "/r.htm"},
      {"no region holds the click: the default",
       "default /d.htm\nrect 0 0 10 10 /r.htm\n", "50,50", "/d.htm"},
      {"a point after the default wins",
       "default /d.htm\npoint 90 90 /p.htm\n", "5,5", "/p.htm"},
      {"a default after the point wins",
       "point 90 90 /p.htm\ndefault /d.htm\n", "5,5", "/d.htm"},
      {"the later of two defaults",
       "default /first.htm\ndefault /second.htm\n", "5,5", "/second.htm"},
      {"the nearest point, wherever it stands",
       "point 0 0 /near.htm\npoint 50 50 /far.htm\n", "4,4", "/near.htm"},
      {"a nearer point later in the file",
       "point 50 50 /far.htm\npoint 0 0 /near.htm\n", "4,4", "/near.htm"},
      {"of two equally near points the later",
       "point 0 0 /first.htm\npoint 10 0 /second.htm\n", "5,3", "/second.htm"},
      {"the same point twice: the later",
       "point 7 7 /first.htm\npoint 7 7 /second.htm\n", "7,7", "/second.htm"},
      {"a point without URL is nearest but keeps the result",
       "default /d.htm\npoint 5 5\npoint 90 90 /far.htm\n", "6,6", "/d.htm"},
      {"a point without URL that is not nearest changes nothing",
       "point 5 5 /near.htm\npoint 90 90\n", "6,6", "/near.htm"},
      {"a nearer point after a point without URL",
       "point 90 90\npoint 5 5 /near.htm\n", "6,6", "/near.htm"},
      {"a point equally near as one without URL, later: taken",
       "point 0 0\npoint 10 0 /later.htm\n", "5,0", "/later.htm"},
      {"neither region, default nor point", "rect 0 0 10 10 /r.htm\n", "50,50", ""},
      {"an empty map file", "", "5,5", ""},
      {"a URL with a fragment is the map's answer like any",
       "rect 0 0 10 10 /a.htm#part\n", "5,5", "/a.htm#part"},
      {"a URL that is not local", "default http://elsewhere.example/x.htm\n", "5,5",
       "http://elsewhere.example/x.htm"},
  });
}

// Rectangles include their four edges but are not turned round when the corners are swapped.
// Circles compare squares: 3,4 gives 9 + 16 = 25, on a radius of 5, and 4,4 gives 32, outside it;
// the sign of the radius drops out.
TEST_F(ImagemapTest, TestsCirclesAndRectanglesWithTheirEdges) {
  // Clicks, circle centres and points are held to the 16-bit range, rectangle corners are not: the
  // click 99999 becomes 32767, left of a rectangle that starts at 40000. With radius 100000 the
  // far corner is at squared distance 2 * 65535 * 65535, about 8.6 thousand million, below the 10
  // thousand million of the radius and already too large for 32 bits.
  CheckMapCases({
      {"rectangle corner (0, 0)", "rect 0 0 10 20 /r\ndefault /no\n", "0,0", "/r"},
      {"rectangle corner (10, 20)", "rect 0 0 10 20 /r\ndefault /no\n", "10,20", "/r"},
      {"right of the rectangle", "rect 0 0 10 20 /r\ndefault /no\n", "11,20", "/no"},
      {"below the rectangle", "rect 0 0 10 20 /r\ndefault /no\n", "10,21", "/no"},
      {"left of the rectangle", "rect 0 0 10 20 /r\ndefault /no\n", "-1,5", "/no"},
      {"negative corners", "rect -20 -20 -10 -10 /r\ndefault /no\n", "-15,-10", "/r"},
      {"a rectangle from right to left", "rect 10 0 0 10 /r\ndefault /no\n", "5,5", "/no"},
      {"a rectangle from bottom to top", "rect 0 10 10 0 /r\ndefault /no\n", "5,5", "/no"},
      {"a one-pixel rectangle", "rect 3 4 3 4 /r\ndefault /no\n", "3,4", "/r"},
      {"rectangle corners beyond the click's range are kept",
       "rect 40000 0 50000 10 /r\ndefault /no\n", "99999,5", "/no"},
      {"a rectangle reaching past the click's range",
       "rect 30000 0 50000 10 /r\ndefault /no\n", "99999,5", "/r"},
      {"on the circle", "circle 0 0 5 /c\ndefault /no\n", "3,4", "/c"},
      {"just outside the circle", "circle 0 0 5 /c\ndefault /no\n", "4,4", "/no"},
      {"a radius with a sign", "circle 0 0 -5 /c\ndefault /no\n", "-3,-4", "/c"},
      {"a radius of 0 holds its centre", "circle 7 7 0 /c\ndefault /no\n", "7,7", "/c"},
      {"a centre beyond the click's range is held to it",
       "circle 99999 0 1 /c\ndefault /no\n", "40000,0", "/c"},
      {"a radius beyond the click's range",
       "circle -32768 -32768 100000 /c\ndefault /no\n", "32767,32767", "/c"},
      {"a huge radius squared without overflow",
       "circle 0 0 99999999999999 /c\ndefault /no\n", "-32768,32767", "/c"},
      {"point coordinates are held to the click's range",
       "point 99999 0 /held.htm\npoint 32000 0 /near.htm\n", "32767,0", "/held.htm"},
  });
}

// ---- The line format ----------------------------------------------------------------

TEST_F(ImagemapTest, ReadsKeywordsTokensAndCommentsAsTheFormatSays) {
  // Put first in most maps, so a line that is not understood shows up as /no. A region wins over
  // it from any place, but a point wins because it stands later.
  const std::string noDefault = "default /no\n";
  // Parentheses and commas separate tokens like blanks, but the keyword needs a space or tab after
  // it, so "rect(0,0)" is unknown. The two kinds of URL end differently: a default keeps "?x,(y)"
  // up to the blank, while a region's URL stops at the comma in "?x,y".
  CheckMapCases({
      {"long keywords in capitals", noDefault + "RECTANGLE 0 0 10 10 /r\n", "5,5", "/r"},
      {"short keywords, mixed case", noDefault + "Rect 0 0 10 10 /r\n", "5,5", "/r"},
      {"circ", noDefault + "cIrC 5 5 1 /c\n", "5,5", "/c"},
      {"circle", noDefault + "Circle 5 5 1 /c\n", "5,5", "/c"},
      {"poly", noDefault + "POLY 0 0 10 0 10 10 /p\n", "8,2", "/p"},
      {"polygon", noDefault + "Polygon 0 0 10 0 10 10 /p\n", "8,2", "/p"},
      {"pnt", noDefault + "PNT 5 5 /p\n", "90,90", "/p"},
      {"point", noDefault + "Point 5 5 /p\n", "90,90", "/p"},
      {"def", "rect 0 0 1 1 /r\nDEF /d\n", "90,90", "/d"},
      {"a keyword is a whole word", noDefault + "rectangles 0 0 10 10 /r\nrec 0 0 10 10 /r\n",
       "5,5", "/no"},
      {"the keyword ends only at a space or tab", noDefault + "rect(0,0) (10,10) /r\n", "5,5",
       "/no"},
      {"pairs in parentheses", noDefault + "rect (0,0) (10,10) /r\n", "5,5", "/r"},
      {"commas alone", noDefault + "rect 0,0,10,10,/r\n", "5,5", "/r"},
      {"tabs", noDefault + "rect\t0\t0\t10\t10\t/r\n", "5,5", "/r"},
      {"leading spaces and tabs", noDefault + " \t  rect 0 0 10 10 /r\n", "5,5", "/r"},
      {"a comment", noDefault + "#rect 0 0 10 10 /r\n", "5,5", "/no"},
      {"an indented comment", noDefault + "  \t# rect 0 0 10 10 /r\n", "5,5", "/no"},
      {"a comment that names a default", "default /d\n# default /comment\n", "5,5", "/d"},
      {"lines ended by CR LF", "rect 0 0 10 10 /r\r\ndefault /d\r\n", "50,50", "/d"},
      {"a CR LF line that matches", "rect 0 0 10 10 /r\r\n", "5,5", "/r"},
      {"the last line without a line break", noDefault + "rect 0 0 10 10 /r", "5,5", "/r"},
      {"the default's URL ends only at a space or tab",
       "default /cgi/a.exe?x,(y) trailing\n", "5,5", "/cgi/a.exe?x,(y)"},
      {"a region's URL ends at any separator", "rect 0 0 10 10 /a.htm?x,y\n", "5,5",
       "/a.htm?x"},
  });
}

// A bad line is dropped by itself, and the lines before and after it still count.
TEST_F(ImagemapTest, PassesOverLinesThatMakeNoSense) {
  const std::string noDefault = "default /no\n";
  // The rectangle of words is clicked at 0,0 because words read as zeros would hold just that
  // pixel. In the row with the NUL the length 18 is given, as the string would otherwise end after
  // the 14 characters before the NUL; the URL behind it is not seen, so the rectangle has none.
  CheckMapCases({
      {"a rectangle without URL", noDefault + "rect 0 0 10 10\n", "5,5", "/no"},
      {"a rectangle with three numbers", noDefault + "rect 0 0 10 /r\n", "5,5", "/no"},
      {"a rectangle of words", noDefault + "rect a b c d /r\n", "0,0", "/no"},
      {"a circle without URL", noDefault + "circle 5 5 3\n", "5,5", "/no"},
      {"a circle without radius", noDefault + "circle 5 5\n", "5,5", "/no"},
      {"a bare keyword", noDefault + "circle\nrect\npoly\npoint\n", "5,5", "/no"},
      {"a default without URL keeps the one before", "default /d\ndefault\n", "5,5", "/d"},
      {"a point of words is no point", "default /d\npoint a b /p\n", "5,5", "/d"},
      {"a point of one number is no point", "default /d\npoint 5 /p\n", "5,5", "/d"},
      {"an unknown keyword", noDefault + "square 0 0 10 10 /s\n", "5,5", "/no"},
      {"words and bytes", noDefault + "hello world\n\x01\x02\xff\xfe\n(((,,,)))\n\n\t\n",
       "5,5", "/no"},
      {"a NUL byte ends the line's text", noDefault + std::string("rect 0 0 10 10\0/r\n", 18),
       "5,5", "/no"},
      {"good lines after bad ones", "rect x\npoly 1\ncircle ,,,\nrect 0 0 10 10 /r\n", "5,5",
       "/r"},
  });
}

// The first token that does not begin with a digit ends the vertices and is the URL, so "-1"
// leaves a polygon without vertices.
TEST_F(ImagemapTest, ReadsPolygonVerticesWhileTokensBeginWithADigit) {
  const std::string noDefault = "default /no\n";
  const std::string star = "poly 80 100 106 181 37 131 123 131 54 181 /star\n";
  // With an odd last coordinate the whole line is passed over. If just that number were dropped,
  // the triangle (0,0) (10,0) (10,10) would hold 5,5, whose centre lies on its left edge, and the
  // answer would be /p.
  CheckMapCases({
      {"inside a square", noDefault + "poly 0 0 10 0 10 10 0 10 /p\n", "5,5", "/p"},
      {"its left edge is inside", noDefault + "poly 0 0 10 0 10 10 0 10 /p\n", "0,5", "/p"},
      {"its right edge is not", noDefault + "poly 0 0 10 0 10 10 0 10 /p\n", "10,5", "/no"},
      {"vertices in parentheses", noDefault + "poly (0,0) (10,0) (10,10) /p\n", "8,2", "/p"},
      {"an odd number of coordinates", noDefault + "poly 0 0 10 0 10 10 0 /p\n", "5,5",
       "/no"},
      {"no URL after the vertices", noDefault + "poly 0 0 10 0 10 10 0 10\n", "5,5", "/no"},
      {"no vertices", noDefault + "poly /p\n", "0,0", "/no"},
      {"a sign ends the vertices and is taken as the URL",
       noDefault + "poly -1 0 10 0 10 10 /p\n", "5,5", "/no"},
      {"a vertex token read to its first non-digit",
       noDefault + "poly 0x 0 10y 0 10 10z 0 10 /p\n", "5,5", "/p"},
      {"the centre of a pentagram winds twice", noDefault + star, "80,145", "/star"},
      {"a tip of the pentagram", noDefault + star, "80,110", "/star"},
      {"between two tips", noDefault + star, "60,110", "/no"},
      {"the first polygon that holds the click",
       noDefault + "poly 0 0 10 0 10 10 0 10 /first\npoly 0 0 20 0 20 20 0 20 /second\n",
       "5,5", "/first"},
  });
}

// ---- Long lines and long files ------------------------------------------------------

// A polygon line of exactly `vertices` vertices, all of one digit, so its length is
// 5 + 4 * vertices before the URL: a square from (0, 0) to (9, 9) whose last corner is
// repeated to make up the count.
std::string PolygonLine(size_t vertices, const std::string& url) {
  // Begins with three vertices, so a count below 3 still gives three. Each further one adds the
  // four characters " 0 9". Repeating a corner adds edges of no length, which leave the square as
  // it is.
  std::string line = "poly 0 0 9 0 9 9";
  for (size_t i = 3; i < vertices; ++i) line += " 0 9";
  return line + " " + url;
}

// A line longer than 255 characters is read as several lines, each beginning afresh with its own
// keyword.
TEST_F(ImagemapTest, ReadsALongLineAsPiecesOf255Characters) {
  const std::string longUrl = "/" + std::string(300, 'u');
  const std::string rectangle = "rect 0 0 10 10 ";
  // The text before the URL takes 15 characters, which leaves 240 of the URL in the first piece.
  std::string pieceUrl = longUrl.substr(0, 255 - rectangle.size());
  // With the "#" before it the comment fills 255 characters, so the rectangle after it begins a
  // new piece and is no longer a comment.
  const std::string padding(254, '-');
  // The numbers are chosen to end on the limit: "default /" and 246 letters make 255, as do "rect
  // 0 0 10 10 /" and 239. A polygon of 62 vertices takes 5 + 4 * 62 = 253, leaving two characters,
  // so "/pq" is cut to "/p". With 99 vertices the first piece has no room for a URL and the next
  // starts with numbers instead of a keyword.
  CheckMapCases({
      {"a URL cut where the line's first piece ends", rectangle + longUrl + "\n", "5,5",
       pieceUrl},
      {"the rest of a long comment is a line of its own",
       "#" + padding + "rect 0 0 10 10 /r\n", "5,5", "/r"},
      {"the rest of a long default is a line of its own",
       "default /" + std::string(246, 'd') + "default /tail\n", "5,5", "/tail"},
      {"a line of exactly 255 characters", "rect 0 0 10 10 /" + std::string(239, 'r') + "\n" +
       "default /d\n", "50,50", "/d"},
      {"a line of exactly 255 characters and CR LF",
       "rect 0 0 10 10 /" + std::string(239, 'r') + "\r\ndefault /d\r\n", "50,50", "/d"},
      {"the most vertices one line holds", PolygonLine(62, "/p") + "\ndefault /no\n", "4,4",
       "/p"},
      {"their URL cut by the line's end", PolygonLine(62, "/pq") + "\ndefault /no\n", "4,4",
       "/p"},
      {"99 vertices do not fit in one line", PolygonLine(99, "/p") + "\ndefault /no\n", "4,4",
       "/no"},
      {"nor do 100", PolygonLine(100, "/p") + "\ndefault /no\n", "4,4", "/no"},
  });
  // Ties the rows with 62 vertices to the limit: if the helper's line changed in length, they
  // would no longer test it.
  ASSERT_EQ(PolygonLine(62, "/p").size(), 255u);
}

TEST_F(ImagemapTest, ReadsLinesAcrossTheFilesReadPieces) {
  // The matching line and its line break are moved across every position of the boundary
  // where the reader takes its next piece of the file.
  const std::string match = "rect 0 0 10 10 /r\r\n";
  // The match is 19 bytes long, so before runs from 4075 to 4098. At the first value the line ends
  // two bytes short of offset 4096, at the last it begins two bytes after it, and between them the
  // boundary falls on each of its bytes, including between CR and LF.
  for (size_t before = 4096 - match.size() - 2; before <= 4096 + 2; ++before) {
    SCOPED_TRACE(before);
    std::string map;
    while (map.size() + 100 < before) map += "#" + std::string(98, 'c') + "\n";
    // One last comment makes up the exact length. The loop stops at 4000 bytes for these values,
    // so 75 to 98 bytes are missing, enough for the "#" and the line break that are taken off.
    map += "#" + std::string(before - map.size() - 2, 'c') + "\n";
    ASSERT_EQ(map.size(), before);
    map += match + "default /no\n";
    EXPECT_EQ(Resolve(map, "5,5"), "/r");
    // The line after the match must also survive the boundary, and this click reaches it.
    EXPECT_EQ(Resolve(map, "50,50"), "/no");
  }
  // And a long file: the answer is its last line.
  std::string map;
  // The points are equally far from the click, so the later one replaces the result each time;
  // /p1999 therefore shows that the file was read to its last line.
  for (int i = 0; i < 2000; ++i) map += "point 500 500 /p" + std::to_string(i) + "\n";
  EXPECT_EQ(Resolve(map + "rect 0 0 1 1 /last\n", "0,0"), "/last");
  EXPECT_EQ(Resolve(map, "0,0"), "/p1999");
}

// ---- The map file itself -------------------------------------------------------------

TEST_F(ImagemapTest, GivesNothingWithoutAReadableMapFile) {
  Write("maps/test.map", "default /d\n");
  // Makes folder.map a directory, so that a path which exists but is no file can be tried.
  Write("folder.map/inside.txt", "");
  // The first three lookups show that the file can be read under a backslash, a slash and an
  // absolute path. The empty answers after them then come from the path and not from the map.
  EXPECT_EQ(Lookup("maps\\test.map", "5,5"), "/d");
  EXPECT_EQ(Lookup("maps/test.map", "5,5"), "/d");
  EXPECT_EQ(Lookup((dataDirectory + "/maps/test.map").c_str(), "5,5"), "/d");
  EXPECT_EQ(Lookup("maps\\missing.map", "5,5"), "");
  EXPECT_EQ(Lookup("nofolder\\test.map", "5,5"), "");
  EXPECT_EQ(Lookup("folder.map", "5,5"), "");
  // A null path gives an empty answer, like a file that is not there.
  EXPECT_EQ(Lookup(nullptr, "5,5"), "");
}

TEST_F(ImagemapTest, CutsTheURLToTheCallersBuffer) {
  Write("maps/test.map", "default /abcdefgh\n");
  // Room for four characters and the NUL, so "/abcdefgh" is cut to "/abc" and still terminated.
  char small[5];
  ResolveImagemap(kMapPath, "1,1", small, sizeof small);
  EXPECT_STREQ(small, "/abc");
  // Starts with other text, so the empty result must have been written even though no map was
  // found.
  char missing[5] = "full";
  ResolveImagemap("maps\\none.map", "1,1", missing, sizeof missing);
  EXPECT_STREQ(missing, "");
}

// ---- The polygon test ----------------------------------------------------------------

struct PolygonCase {
  const char* name;
  // The last vertex is joined to the first, so a shape need not repeat its starting point.
  std::vector<ImagemapPoint> vertices;
  std::vector<ImagemapPoint> inside;
  std::vector<ImagemapPoint> outside;
};

// The point is printed with a failure, since one case tries many of them.
void CheckPolygonCases(const std::vector<PolygonCase>& cases) {
  for (const PolygonCase& row : cases) {
    SCOPED_TRACE(row.name);
    for (const ImagemapPoint& point : row.inside) {
      EXPECT_TRUE(PointInPolygon(point.x, point.y, row.vertices.data(), row.vertices.size()))
          << point.x << "," << point.y;
    }
    for (const ImagemapPoint& point : row.outside) {
      EXPECT_FALSE(PointInPolygon(point.x, point.y, row.vertices.data(), row.vertices.size()))
          << point.x << "," << point.y;
    }
  }
}

// A click stands for the centre of its pixel, half a unit right of and below its coordinates, and
// a centre exactly on an edge belongs to the shape on its right. In the diamond, pixel (9, 0) has
// its centre (9.5, 0.5) on the upper left edge and is inside, while (10, 0) has (10.5, 0.5) on the
// upper right edge and is outside.
TEST_F(ImagemapTest, PolygonHoldsLeftAndTopEdgesButNotRightAndBottom) {
  // The same points are used for each drawing of the square, so direction, starting corner and
  // extra vertices must not change the answer. The last pixel held is 9, not 10.
  const std::vector<ImagemapPoint> edgePoints = {{0, 0}, {9, 0}, {0, 9}, {9, 9}, {0, 5}, {5, 0}};
  const std::vector<ImagemapPoint> beyond = {{10, 0}, {0, 10}, {10, 10}, {10, 5}, {5, 10},
                                             {-1, 5}, {5, -1}, {-1, -1}};
  CheckPolygonCases({
      {"a square drawn clockwise on the screen", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       edgePoints, beyond},
      {"the same square drawn the other way", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, edgePoints,
       beyond},
      {"the same square from another corner", {{10, 10}, {0, 10}, {0, 0}, {10, 0}}, edgePoints,
       beyond},
      {"a square with a vertex in the middle of each side",
       {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}}, edgePoints, beyond},
      {"the square traced twice winds twice: still inside",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}, edgePoints,
       beyond},
      {"vertices on the click: a diamond's corners",
       {{10, 0}, {20, 10}, {10, 20}, {0, 10}}, {{9, 0}, {0, 10}, {10, 10}, {0, 9}, {9, 19}},
       {{10, 0}, {20, 10}, {10, 20}, {19, 10}, {10, 19}, {-1, 10}}},
      {"a triangle's diagonal: centres on it count as right of it",
       {{0, 0}, {10, 0}, {0, 10}}, {{0, 0}, {4, 4}, {0, 8}, {8, 0}},
       {{4, 5}, {5, 4}, {5, 5}, {9, 0}, {0, 9}, {0, 10}}},
  });
}

TEST_F(ImagemapTest, PolygonsSharingAnEdgeClaimEachPixelOnce) {
  // Two triangles that split a square along each diagonal: every pixel of the square
  // belongs to exactly one of them, and the four triangles around the centre likewise.
  const std::vector<std::vector<std::vector<ImagemapPoint>>> tilings = {
      {{{0, 0}, {10, 0}, {0, 10}}, {{10, 0}, {10, 10}, {0, 10}}},
      {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 10}, {0, 10}}},
      {{{0, 0}, {10, 0}, {5, 5}}, {{10, 0}, {10, 10}, {5, 5}}, {{10, 10}, {0, 10}, {5, 5}},
       {{0, 10}, {0, 0}, {5, 5}}},
      {{{0, 0}, {7, 0}, {3, 10}, {0, 10}}, {{7, 0}, {10, 0}, {10, 10}, {3, 10}}},
  };
  for (size_t t = 0; t < tilings.size(); ++t) {
    SCOPED_TRACE(t);
    // From -1 to 10 the loops go one pixel beyond the square on each side, where no tile may claim
    // anything.
    for (int y = -1; y <= 10; ++y) {
      for (int x = -1; x <= 10; ++x) {
        int claims = 0;
        // Counting the claims finds both faults: 0 would be a gap along a shared edge and 2 an
        // overlap.
        for (const std::vector<ImagemapPoint>& tile : tilings[t]) {
          claims += PointInPolygon(x, y, tile.data(), tile.size()) ? 1 : 0;
        }
        // The square runs from 0 up to but not including 10, as the edge rule gives for its right
        // and bottom sides.
        bool inSquare = x >= 0 && x < 10 && y >= 0 && y < 10;
        EXPECT_EQ(claims, inSquare ? 1 : 0) << x << "," << y;
      }
    }
  }
}

// A point is inside when the outline goes round it a number of times other than zero. The centre
// of the pentagram counts 2, which an even-odd rule would put outside. In the ring the inner
// square takes the 1 back to 0 and makes a hole, and the path between (0, 0) and (10, 10) is
// walked out and back, so it cancels and (9, 9) stays inside.
TEST_F(ImagemapTest, PolygonFollowsTheNonZeroWindingRule) {
  CheckPolygonCases({
      {"a pentagram: its centre winds twice",
       {{80, 100}, {106, 181}, {37, 131}, {123, 131}, {54, 181}},
       {{80, 145}, {80, 105}, {45, 133}, {115, 133}, {60, 175}, {100, 175}, {80, 160}},
       {{60, 110}, {100, 110}, {80, 170}, {80, 185}, {40, 160}, {120, 160}, {80, 99}}},
      {"a ring: the inner square traced the other way is a hole",
       {{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {10, 20}, {20, 20}, {20, 10},
        {10, 10}},
       {{5, 15}, {25, 15}, {15, 5}, {15, 25}, {9, 9}, {20, 15}, {15, 20}},
       {{15, 15}, {10, 10}, {19, 19}, {10, 15}, {30, 15}}},
      {"the inner square traced the same way winds twice: no hole",
       {{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20},
        {10, 10}},
       {{5, 15}, {15, 15}, {10, 10}, {19, 19}}, {{30, 15}, {-1, 15}}},
      {"a bow tie: both lobes, of opposite winding",
       {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {{1, 5}, {8, 5}, {0, 1}, {9, 1}},
       {{5, 1}, {5, 8}, {0, 0}, {10, 5}, {-1, 5}}},
      {"a concave U", {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}},
       {{15, 5}, {5, 25}, {25, 25}, {15, 9}, {9, 29}, {20, 29}},
       {{15, 20}, {15, 10}, {10, 29}, {30, 5}, {19, 29}}},
      {"fewer than three vertices hold nothing", {{0, 0}, {10, 10}}, {}, {{0, 0}, {5, 5}, {4, 5}}},
      {"a single vertex", {{5, 5}}, {}, {{5, 5}}},
      {"vertices on one line", {{0, 0}, {5, 5}, {10, 10}}, {}, {{0, 0}, {5, 5}, {4, 5}}},
  });
  // With a count of 0 the vertices are not needed, so a null pointer is allowed.
  EXPECT_FALSE(PointInPolygon(0, 0, nullptr, 0));
}

TEST_F(ImagemapTest, PolygonIsExactForThe32BitRange) {
  // Edges between these limits are 2^32 - 1 long, more than a 32-bit difference can hold. The edge
  // rule still applies at the limit: kHigh - 1 is the last pixel inside, and kHigh itself is
  // outside.
  constexpr int32_t kLow = INT32_MIN;
  constexpr int32_t kHigh = INT32_MAX;
  CheckPolygonCases({
      {"the whole plane", {{kLow, kLow}, {kHigh, kLow}, {kHigh, kHigh}, {kLow, kHigh}},
       {{0, 0}, {kLow, kLow}, {kHigh - 1, kHigh - 1}, {-32768, 32767}},
       {{kHigh, 0}, {0, kHigh}}},
      // The diagonal from corner to corner is y = x: products of 64 bits would overflow
      // and lose the side of the pixels next to it.
      {"half the plane above its diagonal", {{kLow, kLow}, {kHigh, kHigh}, {kLow, kHigh}},
       {{0, 1}, {-32768, 32767}, {kLow, kLow + 1}, {5, 6}},
       {{0, 0}, {1, 0}, {32767, -32768}, {6, 6}, {6, 5}}},
      {"a sliver far away", {{kLow, kLow}, {kHigh, kLow + 2}, {kHigh, kLow + 4}},
       {{kHigh - 1, kLow + 3}}, {{0, 0}, {kLow, kLow + 1}}},
  });
}

}  // namespace
