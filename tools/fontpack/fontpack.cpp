// fontpack GLYPHS OUTPUT: packs the person-readable glyph file into the
// C++ source of FONT_TABLE.
//
// The glyph file holds one block per character:
//
//   glyph 65 A
//    0 ........
//    1 ...##...
//   ...
//   15 ........
//
// 16 numbered rows of 8 columns, '#' ink and '.' blank, column 0 on the left.
// Lines starting with '#' and blank lines are comments. The row range and the
// width of every glyph are fixed by the design grid below; a glyph that leaves
// its rows or whose rightmost ink column is not its width minus 2 is refused,
// as is a missing, duplicate or unknown code. So are a capital, digit or
// accented capital whose ink stops short of the baseline row (12), and two
// letters or digits drawn with the same bits (I and l once were), and a
// stroke one pixel thick (l once was). Nothing is written then, so the build
// stops with the reason.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int ROWS = 16;
constexpr int COLUMNS = 8;
constexpr int ENTRY_BYTES = 1919;

struct Group {
    int value;  // header byte or width
    const char* codes;
};

// Row range of each glyph: header byte, first row in the high nibble.
constexpr Group HEADERS[] = {
    {0x02, "126"},
    {0x03, "34 39 96"},
    {0x0c, "37 192-197 200-207 209-214 217-221"},
    {0x0d, "36 40-41 91 93 123 125 216"},
    {0x0f, "124 222"},
    {0x18, "94"},
    {0x1c, "33 38 48-57 63 65-80 82-90 92 98 100 102 104 107-108 198 226 229 234 237-238 244 251"},
    {0x1d, "81 223"},
    {0x1f, "199 254"},
    {0x2c, "60 62 64 105 224-225 227-228 232-233 235-236 239 241-243 245-246 249-250 252"},
    {0x2d, "47"},
    {0x2f, "106 253 255"},
    {0x3c, "35 116"},
    {0x4b, "208 215 240 247"},
    {0x4d, "42 248"},
    {0x5b, "58"},
    {0x5c, "43 97 99 101 109-111 114-115 117-120 122 230"},
    {0x5d, "59"},
    {0x5f, "103 112-113 121 231"},
    {0x6b, "61"},
    {0x89, "45"},
    {0xbc, "46"},
    {0xbe, "44"},
    {0xef, "95"},
};

// Advance of each glyph, its one blank spacing column included.
constexpr Group WIDTHS[] = {
    {3, "39 44 46 58-59 73 96 105 108 124 237"},
    {4, "49 106 204-205 236"},
    {5, "33 91 93 102 116 123 125 206"},
    {6, "40-41"},
    {7, "34 43 207 238-239"},
    {8, "45 47-48 60-63 66 74 78 88 90 92 97-101 103-104 107 110 112-115 117 121 192-195 197 "
        "199-203 209 223-229 231-235 241 249-255"},
    {9, "35-38 42 50-57 64-65 67-72 75-77 79-87 89 94-95 109 111 118-120 122 126 196 198 208 "
        "210-222 230 240 242-248"},
};

bool HasEntry(int code) { return (code >= 33 && code <= 126) || (code >= 192 && code <= 255); }

constexpr int BASELINE_ROW = 12;

// The four solid triangles stand in 208, 215, 240 and 247.
bool IsTriangle(int code) { return code == 208 || code == 215 || code == 240 || code == 247; }

// Capitals, digits and the accented capitals of Latin-1 stand on the baseline.
bool StandsOnBaseline(int code) {
    return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || (code >= 192 && code <= 222 && !IsTriangle(code));
}

// Letters and digits must each look like themselves.
bool MustBeDistinct(int code) {
    return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') ||
           (code >= 192 && code <= 255 && !IsTriangle(code));
}

// Spreads a group table into value-per-code; -1 where no group names the code.
std::array<int, 256> Spread(const Group* groups, size_t n) {
    std::array<int, 256> out;
    out.fill(-1);
    for (size_t i = 0; i < n; i++) {
        const char* p = groups[i].codes;
        while (*p) {
            char* end;
            long a = strtol(p, &end, 10);
            long b = a;
            if (*end == '-') b = strtol(end + 1, &end, 10);
            for (long c = a; c <= b; c++) out[c] = groups[i].value;
            p = end;
            while (*p == ' ') p++;
        }
    }
    return out;
}

struct Glyph {
    bool seen = false;
    int line = 0;  // of its "glyph" line
    std::array<uint8_t, ROWS> rows{};
};

struct Packer {
    const char* path;
    std::array<Glyph, 256> glyphs;
    int errors = 0;

    void Fail(int line, int code, const char* format, const std::string& detail = "") {
        if (line > 0)
            fprintf(stderr, "%s:%d: ", path, line);
        else
            fprintf(stderr, "%s: ", path);
        if (code >= 0) fprintf(stderr, "glyph %d: ", code);
        fprintf(stderr, format, detail.c_str());
        fputc('\n', stderr);
        errors++;
    }
};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Reads the file into glyphs; reports syntax faults.
bool Parse(Packer* packer) {
    FILE* file = fopen(packer->path, "r");
    if (!file) {
        fprintf(stderr, "%s: cannot open\n", packer->path);
        return false;
    }
    char buffer[256];
    int lineNo = 0;
    int code = -1;    // block being read, -1 outside a block
    int nextRow = 0;  // row number expected next in the block
    int blockLine = 0;
    bool skipping = false;  // after a fault, until the next block
    auto closeBlock = [&]() {
        if (code >= 0 && nextRow != ROWS)
            packer->Fail(blockLine, code, "has %s rows, wants 16", std::to_string(nextRow));
        code = -1;
    };
    while (fgets(buffer, sizeof buffer, file)) {
        lineNo++;
        std::string line = Trim(buffer);
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("glyph", 0) == 0) {
            closeBlock();
            skipping = false;
            char* end;
            long c = strtol(line.c_str() + 5, &end, 10);
            if (end == line.c_str() + 5 || !HasEntry(int(c))) {
                packer->Fail(lineNo, -1, "'%s': not a code of the font (33-126, 192-255)", line);
                skipping = true;
                continue;
            }
            Glyph& g = packer->glyphs[c];
            if (g.seen) {
                packer->Fail(lineNo, int(c), "duplicate, first drawn on line %s", std::to_string(g.line));
                skipping = true;
                continue;
            }
            g.seen = true;
            g.line = lineNo;
            code = int(c);
            nextRow = 0;
            blockLine = lineNo;
            continue;
        }
        if (skipping) continue;
        if (code < 0) {
            skipping = true;
            packer->Fail(lineNo, -1, "'%s': row outside a glyph block", line);
            continue;
        }
        char* end;
        long row = strtol(line.c_str(), &end, 10);
        std::string marks = Trim(end);
        if (end == line.c_str() || row != nextRow) {
            packer->Fail(lineNo, code, "row %s out of order or missing", std::to_string(nextRow));
            code = -1;
            skipping = true;
            continue;
        }
        if (marks.size() != COLUMNS || marks.find_first_not_of("#.") != std::string::npos) {
            packer->Fail(lineNo, code, "row '%s' is not 8 marks of '#' and '.'", marks);
            code = -1;
            skipping = true;
            continue;
        }
        uint8_t bits = 0;
        for (int x = 0; x < COLUMNS; x++)
            if (marks[x] == '#') bits |= uint8_t(0x80 >> x);
        packer->glyphs[code].rows[row] = bits;
        nextRow++;
        if (nextRow == ROWS) code = -1;
    }
    closeBlock();
    fclose(file);
    return true;
}

int LowestInkRow(const Glyph& g) {
    int lowest = -1;
    for (int r = 0; r < ROWS; r++)
        if (g.rows[r]) lowest = r;
    return lowest;
}

bool Ink(const Glyph& g, int x, int y) {
    return x >= 0 && x < COLUMNS && y >= 0 && y < ROWS && (g.rows[y] & (0x80 >> x));
}

// Ink with no ink on either side of it across a line running (dx, dy).
bool AloneAcross(const Glyph& g, int x, int y, int dx, int dy) {
    return Ink(g, x, y) && !Ink(g, x - dy, y - dx) && !Ink(g, x + dy, y + dx);
}

// Strokes are two pixels thick. Three pixels in a row or a column, each
// without ink beside it across that line, are a stroke of one: "" when there
// is none, else where the first one starts. A pointed end or a corner is
// shorter than three and passes.
std::string ThinStroke(const Glyph& g) {
    for (int y = 0; y < ROWS; y++)
        for (int x = 0; x < COLUMNS; x++) {
            bool down = true, along = true;
            for (int i = 0; i < 3; i++) {
                down = down && AloneAcross(g, x, y + i, 0, 1);
                along = along && AloneAcross(g, x + i, y, 1, 0);
            }
            if (down) return "column " + std::to_string(x) + ", rows " + std::to_string(y) + "-" + std::to_string(y + 2);
            if (along) return "row " + std::to_string(y) + ", columns " + std::to_string(x) + "-" + std::to_string(x + 2);
        }
    return "";
}

// The shape rules the grid alone does not hold: capitals and digits reach the
// baseline, strokes are two pixels thick, and no two letters or digits share
// their bits.
void CheckShapes(Packer* packer) {
    for (int code = 0; code < 256; code++) {
        const Glyph& g = packer->glyphs[code];
        if (!HasEntry(code) || !g.seen) continue;
        std::string thin = ThinStroke(g);
        if (!thin.empty()) packer->Fail(g.line, code, "a stroke one pixel thick at %s", thin);
        int lowest = LowestInkRow(g);
        if (StandsOnBaseline(code) && lowest >= 0 && lowest < BASELINE_ROW)
            packer->Fail(g.line, code, "ink stops at row %s",
                         std::to_string(lowest) + ", short of the baseline row " + std::to_string(BASELINE_ROW));
        if (!MustBeDistinct(code) || lowest < 0) continue;
        for (int other = 0; other < code; other++) {
            const Glyph& o = packer->glyphs[other];
            if (HasEntry(other) && o.seen && MustBeDistinct(other) && o.rows == g.rows) {
                packer->Fail(g.line, code, "has the same bits as glyph %s", std::to_string(other));
                break;
            }
        }
    }
}

// Checks every glyph against the design grid.
void Check(Packer* packer, const std::array<int, 256>& headers, const std::array<int, 256>& widths) {
    for (int code = 0; code < 256; code++) {
        if (!HasEntry(code)) continue;
        const Glyph& g = packer->glyphs[code];
        if (!g.seen) {
            packer->Fail(0, code, "missing%s");
            continue;
        }
        int first = headers[code] >> 4, last = headers[code] & 15;
        uint8_t all = 0;
        for (int r = 0; r < ROWS; r++) {
            all |= g.rows[r];
            if (g.rows[r] && (r < first || r > last))
                packer->Fail(g.line, code, "ink in row %s", std::to_string(r) + ", outside rows " +
                                                                 std::to_string(first) + "-" + std::to_string(last));
        }
        if (!all) {
            packer->Fail(g.line, code, "has no ink%s");
            continue;
        }
        int right = 0;
        for (int x = 0; x < COLUMNS; x++)
            if (all & (0x80 >> x)) right = x;
        if (right != widths[code] - 2)
            packer->Fail(g.line, code, "rightmost ink in column %s",
                         std::to_string(right) + ", width " + std::to_string(widths[code]) + " wants column " +
                             std::to_string(widths[code] - 2));
    }
}

bool Write(const Packer& packer, const std::array<int, 256>& headers, const char* outPath) {
    std::string text =
        "// Generated by tools/fontpack from gfx/glyphs.txt; edit the glyphs there.\n"
        "#include \"gfx/surface.h\"\n\n"
        "const uint8_t FONT_TABLE[FONT_TABLE_SIZE] = {\n";
    int bytes = 0;
    for (int code = 0; code < 256; code++) {
        if (!HasEntry(code)) continue;
        int header = headers[code];
        char item[16];
        snprintf(item, sizeof item, "    /* %3d */", code);
        text += item;
        snprintf(item, sizeof item, " 0x%02x,", header);
        text += item;
        bytes++;
        for (int r = header >> 4; r <= (header & 15); r++) {
            snprintf(item, sizeof item, " 0x%02x,", packer.glyphs[code].rows[r]);
            text += item;
            bytes++;
        }
        text += "\n";
    }
    text += "    0x00,\n};\n";
    if (bytes != ENTRY_BYTES) {
        fprintf(stderr, "%s: entries take %d bytes, the table holds %d\n", packer.path, bytes, ENTRY_BYTES);
        return false;
    }
    std::string temp = std::string(outPath) + ".tmp";
    FILE* out = fopen(temp.c_str(), "w");
    if (!out) {
        fprintf(stderr, "%s: cannot write\n", temp.c_str());
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(temp.c_str(), outPath) != 0) {
        fprintf(stderr, "%s: cannot write\n", outPath);
        remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fontpack GLYPHS OUTPUT\n");
        return 2;
    }
    auto headers = Spread(HEADERS, std::size(HEADERS));
    auto widths = Spread(WIDTHS, std::size(WIDTHS));
    Packer packer;
    packer.path = argv[1];
    if (!Parse(&packer)) return 1;
    Check(&packer, headers, widths);
    CheckShapes(&packer);
    if (packer.errors) {
        fprintf(stderr, "%s: %d fault%s, font table not written\n", packer.path, packer.errors,
                packer.errors == 1 ? "" : "s");
        return 1;
    }
    return Write(packer, headers, argv[2]) ? 0 : 1;
}
