// xzindex: adds up the uncompressed size of an xz file from its stream
// footers and indexes, given only the pieces of the file fetched so far.
//
//   xzindex FILESIZE DIR
//
// DIR holds pieces of the file, each named OFFSET.bin after its first byte's
// position. Walking back from the end over stream padding, footer, index and
// stream header of every stream, it either prints the total uncompressed size
// and exits 0, or prints "START LAST LENGTH" (a byte range it still needs,
// LAST inclusive as in an HTTP Range header) and exits 10, so getxzsize.sh
// can fetch that range and ask again; a file that is not a valid xz file
// exits 1, bad arguments exit 2.
//
// Each round resumes where the last one stopped: DIR/state keeps the walk's
// position and the sum so far, and pieces wholly past that position are
// removed, since the walk never goes back up. So the work over all rounds is
// linear in what was fetched, and a lookup is a binary search over the few
// pieces left. Where one fetch held several streams (many tiny streams, or
// padding) the next one is twice as big, up to 1 MiB, so a file of 64000
// empty streams takes a dozen rounds, not thousands; a normal image is still
// some 4 KiB per stream.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "job/number.h"
#include "job/xzindex.h"

namespace {

constexpr int EXIT_NEED = 10;
constexpr uint64_t HEADER_BYTES = XZ_HEADER_BYTES;
constexpr uint64_t FOOTER_BYTES = XZ_HEADER_BYTES;
constexpr uint64_t FIRST_WINDOW = 4096;
constexpr uint64_t MAX_WINDOW = 1 << 20;
// Real indexes are a few bytes per block (a 4 GiB image of 1 MiB blocks: about
// 24 KiB); a footer that claims more is damaged and must not make us fetch
// gigabytes.
constexpr uint64_t MAX_INDEX_BYTES = 16 << 20;
// xz itself writes no stream padding; tools that align a file add some KiB at
// most. A longer run of zeros is not an xz file (and a server that answers
// every range with zeros must not keep us walking).
constexpr uint64_t MAX_PADDING_BYTES = 1 << 20;

// A run of the file's bytes that we have; extents never overlap.
struct Extent {
    uint64_t offset;
    std::vector<uint8_t> data;
    uint64_t End() const { return offset + data.size(); }
};

// Where the walk stands between rounds, kept in DIR/state.
struct Walk {
    uint64_t end = 0;      // everything from here to the file's end is summed up
    uint64_t total = 0;    // uncompressed bytes of the streams walked
    uint64_t streams = 0;  // streams walked (padding alone is not an xz file)
    uint64_t window = FIRST_WINDOW;
    uint64_t padding = 0;  // zeros walked since the last stream
};

struct Reader {
    std::vector<Extent> extents;  // sorted by offset
    uint64_t needStart = 0, needEnd = 0;
};

bool File_Read(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Loads the pieces that still matter (those reaching below `below`) and
// removes the others; overlapping pieces are merged into extents.
bool Pieces_Load(Reader* r, const std::string& dir, uint64_t below)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    std::vector<Extent> pieces;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        uint64_t offset;
        const char* rest = Decimal_ReadText(e->d_name, &offset);
        if (!rest || strcmp(rest, ".bin") != 0)
            continue;
        std::string path = dir + "/" + e->d_name;
        if (offset >= below) {
            unlink(path.c_str());
            continue;
        }
        Extent piece{offset, {}};
        if (!File_Read(path, &piece.data)) {
            ok = false;
            break;
        }
        if (piece.data.size() > UINT64_MAX - offset) {
            ok = false;
            break;
        }
        if (piece.End() <= below) {
            pieces.push_back(std::move(piece));
        } else {
            piece.data.resize(size_t(below - offset));
            pieces.push_back(std::move(piece));
        }
    }
    closedir(d);
    if (!ok)
        return false;
    std::sort(pieces.begin(), pieces.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
    for (Extent& p : pieces) {
        if (p.data.empty())
            continue;
        if (!r->extents.empty() && p.offset <= r->extents.back().End()) {
            Extent& last = r->extents.back();
            if (p.End() > last.End())
                last.data.insert(last.data.end(), p.data.begin() + std::ptrdiff_t(last.End() - p.offset), p.data.end());
        } else {
            r->extents.push_back(std::move(p));
        }
    }
    return true;
}

// Copies [at, at + len) out of the extents. When some byte is missing it
// notes the range to fetch, [at - wantBefore, at + len), and fails.
bool Reader_Get(Reader* r, uint64_t at, size_t len, uint8_t* out, uint64_t wantBefore = 0)
{
    auto next = std::upper_bound(r->extents.begin(), r->extents.end(), at,
                                 [](uint64_t pos, const Extent& e) { return pos < e.offset; });
    if (next != r->extents.begin()) {
        const Extent& e = *(next - 1);
        if (at + len <= e.End()) {
            memcpy(out, e.data.data() + (at - e.offset), len);
            return true;
        }
    }
    r->needStart = at > wantBefore ? at - wantBefore : 0;
    r->needEnd = at + len;
    return false;
}

enum Step { STEP_STREAM, STEP_PADDING, STEP_NEED, STEP_BAD };

// One stream (or four bytes of padding) ending at w->end; moves w->end to
// where it begins.
Step Stream_Back(Reader* r, Walk* w)
{
    uint8_t footer[FOOTER_BYTES];
    // Nothing smaller than a header and a footer can end here: a file may
    // not begin with stream padding.
    if (w->end < FOOTER_BYTES + HEADER_BYTES)
        return STEP_BAD;
    if (!Reader_Get(r, w->end - FOOTER_BYTES, FOOTER_BYTES, footer, w->window - FOOTER_BYTES))
        return STEP_NEED;
    if (Xz_Le32(footer + 8) == 0) {
        w->padding += 4;  // stream padding, four zero bytes at a time
        if (w->padding > MAX_PADDING_BYTES)
            return STEP_BAD;
        w->end -= 4;
        return STEP_PADDING;
    }
    uint64_t indexBytes = 0;
    if (!XzFooter_Read(footer, &indexBytes))
        return STEP_BAD;
    if (indexBytes > MAX_INDEX_BYTES || indexBytes > w->end - FOOTER_BYTES - HEADER_BYTES)
        return STEP_BAD;
    uint64_t indexAt = w->end - FOOTER_BYTES - indexBytes;
    std::vector<uint8_t> index(indexBytes);
    if (!Reader_Get(r, indexAt, indexBytes, index.data()))
        return STEP_NEED;
    XzIndex sums;
    if (!XzIndex_Read(index.data(), index.size(), &sums, nullptr, nullptr))
        return STEP_BAD;
    uint64_t blocksBytes = sums.blocksBytes, uncompressed = sums.uncompressed;
    if (blocksBytes > indexAt - HEADER_BYTES)
        return STEP_BAD;
    uint64_t start = indexAt - blocksBytes - HEADER_BYTES;
    uint8_t header[HEADER_BYTES];
    // Fetched with the window below it, which usually holds the footer and
    // index of the stream before: one request per stream.
    if (!Reader_Get(r, start, HEADER_BYTES, header, w->window - HEADER_BYTES))
        return STEP_NEED;
    // The header's magic and its flags, equal to the footer's, confirm that
    // the sizes led to a real stream start.
    if (!XzHeader_Matches(header, footer))
        return STEP_BAD;
    if (w->total > UINT64_MAX - uncompressed)
        return STEP_BAD;
    w->total += uncompressed;
    w->streams++;
    w->padding = 0;
    w->end = start;
    return STEP_STREAM;
}

// The state file: "END TOTAL STREAMS WINDOW PADDING". None yet: a first round.
bool Walk_Load(Walk* w, const std::string& path, uint64_t fileSize)
{
    std::vector<uint8_t> text;
    if (!File_Read(path, &text)) {
        w->end = fileSize;
        return true;
    }
    text.push_back(0);
    const char* p = reinterpret_cast<const char*>(text.data());
    uint64_t* fields[] = {&w->end, &w->total, &w->streams, &w->window, &w->padding};
    for (uint64_t* f : fields) {
        const char* rest = Decimal_ReadText(p, f);
        if (!rest || (*rest != ' ' && *rest != '\n'))
            return false;
        p = rest + 1;
    }
    return w->end <= fileSize && w->window >= FIRST_WINDOW && w->window <= MAX_WINDOW;
}

bool Walk_Save(const Walk& w, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = fprintf(f, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", w.end, w.total,
                      w.streams, w.window, w.padding) > 0;
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t fileSize = 0;
    if (argc != 3 || !Number_Parse(argv[1], &fileSize)) {
        fprintf(stderr, "usage: xzindex FILESIZE DIR\n");
        return 2;
    }
    std::string dir = argv[2], statePath = dir + "/state";
    Walk walk;
    if (!Walk_Load(&walk, statePath, fileSize)) {
        fprintf(stderr, "xzindex: damaged %s\n", statePath.c_str());
        return 1;
    }
    Reader r;
    if (!Pieces_Load(&r, dir, walk.end)) {
        fprintf(stderr, "xzindex: cannot read %s\n", dir.c_str());
        return 2;
    }
    if (fileSize < HEADER_BYTES + FOOTER_BYTES || fileSize % 4 != 0) {
        fprintf(stderr, "xzindex: not an xz file\n");
        return 1;
    }
    // Several streams (or KiB of padding) in what one round had: what is
    // still to be fetched comes in a window twice as big. Normal streams of
    // MiB each, with a few bytes of padding between, keep the first window.
    uint64_t streams = 0, padding = 0;
    bool grown = false;
    while (walk.end > 0) {
        Step s = Stream_Back(&r, &walk);
        if (s == STEP_BAD) {
            fprintf(stderr, "xzindex: not an xz file\n");
            return 1;
        }
        if (s == STEP_NEED)
            break;
        if (s == STEP_STREAM)
            streams++;
        else
            padding += 4;
        if (!grown && (streams >= 2 || padding >= FIRST_WINDOW / 2)) {
            walk.window = std::min(walk.window * 2, MAX_WINDOW);
            grown = true;
        }
    }
    if (walk.end == 0) {
        if (walk.streams == 0) {
            fprintf(stderr, "xzindex: not an xz file\n");
            return 1;
        }
        printf("%" PRIu64 "\n", walk.total);
        return 0;
    }
    if (!Walk_Save(walk, statePath)) {
        fprintf(stderr, "xzindex: cannot write %s\n", statePath.c_str());
        return 1;
    }
    printf("%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", r.needStart, r.needEnd - 1, r.needEnd - r.needStart);
    return EXIT_NEED;
}
