// The download-and-write job, as a library of its own: everything that
// fetches an image, writes it onto the card and checks it, with no window and
// no X (it links base only). The installer starts a Job and steps it once per
// pass of its frame loop; a step never waits: it takes what its children and
// descriptors have for it now and says what to wait on until the next one
// (Job_Wants). Start reading at Job_Step (job.cpp).
//
// A job's road: the size probe, the signed digest list and its signature
// (builds with a key), the image's block map where the server has one, the
// pipeline (wget | xzcat | swallow | devkit-write),
// wget's log header, the stream, the stages' word on it, the card's
// read-back, the image's first MiB (held back by the writer until now)
// written and read back, done. Any failure on the way stops every process of
// the job first; only then is the job failed with the text to show. Until
// the commit the card's first MiB at 8 MiB is zero, so a failure, a kill or
// a power cut never leaves a card that boots a half or unverified image.
// A download that breaks (refused, reset, cut, stalled) keeps its writer and
// is fetched again from the xz block it broke in (resume.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/darray.h"
#include "job/values.h"

constexpr int WGET_LINE_SIZE = 256;

// Rate estimate of the progress monitor.
constexpr uint64_t ETA_PRIOR_BYTES = 40000000u;
constexpr double ETA_PRIOR_SECONDS = 10.0;
constexpr uint32_t ETA_FALLBACK = 1500u;

struct WgetLog {
    char line[WGET_LINE_SIZE];  // the line being assembled, not terminated
    int32_t length;
    int32_t overlong;
};

typedef void (*WgetLineFn)(const char* line, void* context);

void WgetLog_Reset(WgetLog* log);
// Appends bytes and hands every line they complete to take, without its
// line feed (or carriage return).
void WgetLog_Feed(WgetLog* log, const char* bytes, size_t count, WgetLineFn take, void* context);

// Bytes received according to a progress line ("  8192K .......... 12% ..."):
// the kibibyte count times 1024; -1 for any other line, and for a count
// whose bytes do not fit in 63 bits.
int64_t WgetLog_Progress(const char* line);
// 1 for a line saying the last data arrived ("100%") or wget finished
// ("written to stdout").
int WgetLog_IsDone(const char* line);
// 1 for a "Length: N ..." line, with N in *length; a length wget calls
// unspecified, or one that is no number of 63 bits, gives INT64_MAX: the end
// then comes from the log's last lines. 0 for any other line.
int WgetLog_Length(const char* line, int64_t* length);

// A byte count at the start of text (a count file, the size probe's output):
// leading blanks, decimal digits, then a line end, blank or the end of text.
// 1 with the value in *bytes; 0 for no digits, a sign, garbage behind the
// digits, or a number past 64 bits: such a count is unknown, never a size.
int Bytes_Parse(const char* text, uint64_t* bytes);

enum WgetHeader {
    WGET_HEADER_OTHER,      // the response line, or anything else
    WGET_HEADER_RESOLVED,   // host name resolved, the connect line follows
    WGET_HEADER_CONNECTED,  // connected, the response line follows
    WGET_HEADER_FAILED,     // message holds the text to show
    WGET_HEADER_NOT_FOUND,  // the server has no such file
};
// Classifies one of the log's first lines (the ones after the URL line).
WgetHeader WgetLog_Header(const char* line, char* message, size_t size);

// Seconds left for the rest of totalBytes after writtenBytes in elapsed
// seconds (whole seconds; a negative one counts as 0), starting from a prior
// rate of 4 MB/s. At most UINT32_MAX.
uint32_t Eta_Estimate(uint64_t totalBytes, uint64_t writtenBytes, double elapsedSeconds);

// What the job was asked to do; the strings are copied.
struct JobSettings {
    const char* serverHost;     // SERVER_HOST
    const char* serverPath;     // "/software/BOARD/TARGET-SET/"
    const char* archiveName;
    const char* decodeCommand;  // the decode stage (Decode_Choose)
    const char* publicKey;      // minisign key line; "" fetches no list
    int verifyCard;             // read the card back after the write
    int requireSigned;          // no signed list, no install
};

enum JobPhase {
    JOB_PROBE,      // the size probe runs
    JOB_LIST,       // fetching SHA256SUMS
    JOB_SIGNATURE,  // fetching its signature
    JOB_MAP,        // fetching the image's block map
    JOB_OPENING,    // the pipeline runs; wget's log not yet opened by wget
    JOB_HEADER,     // the log's first lines: connection, response, length
    JOB_STREAM,     // downloading and writing
    JOB_CHECK,      // the writer has the stream on the card: what every stage says
    JOB_VERIFY,     // reading the card back
    JOB_COMMIT,     // the writer writes the first MiB; the pipeline's last steps
    JOB_HEAD,       // reading the first MiB back
    JOB_STOPPING,   // a failed job's processes are being stopped
    JOB_DONE,
    JOB_FAILED,
    JOB_WAITING,    // the download broke: a pause, then it is fetched again from where it broke
};

// Job_Step's answer.
constexpr int JOB_RUNNING = 0;
constexpr int JOB_SUCCEEDED = 1;
constexpr int JOB_FAILURE = -1;

// What a signed list says of one image, in lower-case hex ("" for none): the
// archive's SHA-256 as served, and the decoded image's as written.
struct ListCheck {
    char archive[65];
    char image[65];
    char serial[24];  // the list's serial, "0" for a list bound to none
};

struct CardVerify;
struct Resume;

// What tells the card written from another put in its place.
struct CardIdentity {
    uint64_t size;
    char serial[32];  // "" where the kernel gives none
    char cid[48];
};

struct Job {
    JobPhase phase;
    double phaseStart;
    char serverHost[256];
    char serverPath[500];
    char archiveName[256];
    char decodeCommand[96];
    char publicKey[128];
    int verifyCard;
    int requireSigned;
    char dir[JOB_DIR_SIZE];  // the job's private directory, "" when none
    CardIdentity card;       // taken at the start, checked again at the end

    // what the screen shows
    uint64_t totalBytes;    // the decoded size; 0 unknown
    uint64_t writtenBytes;  // swallow's count
    uint32_t etaSeconds;
    uint64_t verifyBytes;   // read back so far
    uint32_t verifyEta;
    double downloadStart;
    double verifyStart;
    double lastActivity;    // when the log or the count last moved
    double progressSince;   // the window of too little progress: its start
    uint64_t progressFrom;  // and the writer's count then

    // probe and small fetches
    Process probe;
    char probeText[33];
    int probeBytes;
    Process fetch;
    int fetchFile;
    uint64_t fetchGot;
    uint64_t fetchLimit;
    int fetchCut;
    double fetchDeadline;
    ListCheck list;       // the image's lines in the signed list; "" none
    int listVerified;     // the signed list is in the job's directory
    struct BlockMap* map; // the checked block map the writer writes by; null none

    // the pipeline and its log
    Process pipeline;
    int logFd;            // -1 when not open
    int logEnded;         // wget closed it
    WgetLog wgetLog;
    int headerLines;      // log lines taken by the header so far
    int headerConnected;
    double headerDeadline;
    int64_t logLength;    // -1 until wget's length line
    int64_t logBytes;
    int64_t logNewest;    // newest progress since the log was last taken; 0 none
    int logDone;          // a log line said the download has ended
    double lastDrain;
    double lastCount;
    // the writer: its control pipe (it stops when this closes), its word
    int control;          // write end, -1 when closed
    int lockFd;           // JOB_LOCK_FILE, held while the job lives
    char writerLine[64];  // the writer's unfinished output line
    int writerLineLength;
    int writerDone;       // it said "written": the stream is on the card
    uint64_t writerCount;
    int committed;        // it said "committed"
    double deadline;      // of the phase's wait

    // read-back
    CardVerify* verify;

    // stopping a failed pipeline: TERM, then KILL, then no more waiting
    double termAt;
    double killAt;
    double giveUpAt;

    // the failure to tell, once stopped
    char message[WGET_LINE_SIZE];
    int wipeCard;         // the card holds something that must not boot

    Resume* resume;       // picking up a broken download (resume.cpp); null before the pipeline
};

// A broken download picked up where it broke (resume.cpp). Resume_Start
// reads the image's xz index beside the pipeline's start; Resume_Poll takes
// what it brought. Resume_TryFailed: a failure the job may get over by
// fetching again (a stall, a try that failed): 1 when taken over. Resume_Check,
// once the writer has what came: 1 when the stream broke and a try follows
// (JOB_WAITING). Resume_Step runs the pause and starts the try;
// Resume_Failed says a try could not start (the text in job->message).
// Resume_Response sees a try's response line. Resume_Partial: a try
// fetched the archive from past its start, so no digest of it as served
// could be taken. Resume_Note: what the pause waits for, for the screen
// ("" when the job is not pausing).
void Resume_Start(Job* job);
void Resume_Poll(Job* job);
int Resume_TryFailed(Job* job, const char* message);
int Resume_Check(Job* job);
void Resume_Step(Job* job);
int Resume_Failed(const Job* job);
void Resume_Response(Job* job, const char* line);
int Resume_Partial(const Job* job);
void Resume_Note(const Job* job, double now, char* note, size_t size);
void Resume_Stop(Job* job);
void Resume_Free(Job* job);
// The blocks of an xz file that is one stream, each one's first byte in the
// file and in the image, and the stream's check type.
struct XzBlocks {
    uint32_t count;
    uint64_t* packed;
    uint64_t* unpacked;
    int check;
};
// From the file's tail as the server sent it: its response headers (a 206
// whose Content-Range ends at the file's end) and the last tailBytes, of
// imageBytes decoded (0: unknown). False (nothing kept) for a tail that is
// not whole, a damaged footer or index, or a file of more than one stream.
bool XzBlocks_Parse(const char* headers, const uint8_t* tail, uint64_t tailBytes, uint64_t imageBytes, XzBlocks* blocks);
void XzBlocks_Free(XzBlocks* blocks);

// Makes the job and starts its first phase; never null. A job that cannot
// start at all comes back failed, with its message (Job_Step says so).
Job* Job_Start(const JobSettings* settings);
// One non-blocking step: JOB_RUNNING, JOB_SUCCEEDED, or JOB_FAILURE with the
// text to show in job->message; every process of the job has ended by then.
int Job_Step(Job* job);
// Starts stopping whatever runs (TERM, then KILL after a grace), beside the
// caller's loop: Job_Step goes on and answers JOB_FAILURE with message once
// all of it is gone. The writer stops at once (its control pipe closes)
// and never writes the image's first MiB; a card whose first MiB was being
// written is wiped. Job_Free after it stops what is left at once.
void Job_Cancel(Job* job, const char* message);
// Releases the job, stopping what still runs; accepts null.
void Job_Free(Job* job);
// The descriptors the job waits on (at most max, into fds) and the longest
// wait before it must be stepped again (seconds, into *timeout). Returns the
// count of descriptors.
int Job_Wants(const Job* job, int* fds, int max, double* timeout);
// Waits until the job has something for its next step: one of its
// descriptors, or its timeout, at most limit seconds. For drivers without a
// frame loop of their own (tests, benchmarks).
void Job_Wait(const Job* job, double limit);
// 1 while the job's writer is still writing the stream.
int Job_WriterRunning(const Job* job);
// The log's read end, opened without waiting for a writer (a pipeline that
// died before wget started must not hold the job): never through a link,
// and only a pipe; -1 otherwise.
int Job_OpenLog();
// The phase's name, for the console and the tests.
const char* Job_PhaseName(JobPhase phase);

// What the size probe says when /tmp could not be moved onto its own tmpfs.
constexpr const char* PROBE_REMOUNT_FAILED = "/tmp could not be moved onto a tmpfs of its own";
// The commands the job runs, formatted as it runs them (the caller frees):
// the size probe, and the pipeline writing its stage status files to dir.
char* Job_ProbeCommand(const char* serverHost, const char* serverPath, const char* archiveName);
// control is the descriptor the writer is told to watch.
char* Job_PipelineCommand(const JobSettings* settings, const char* dir, int control);
// The pipeline's stages; each leaves its exit status in dir/status.NAME, so
// a failure anywhere is seen although the shell reports only the last stage.
constexpr int JOB_STAGES = 4;
extern const char* const JOB_STAGE_NAMES[JOB_STAGES];  // wget, xzcat, swallow, write
// Why a pipeline failed, from its stages' status files (the first `stages`
// of them) and the shell's exit code (-1: not looked at): "" when they all
// succeeded and the counts agree with each other and (a known size) with the
// image's size.
void Job_Verdict(const char* dir, int stages, int shellCode, uint64_t totalBytes, uint64_t writerCount,
                 char* message, size_t size);
// 1 once every one of the first `stages` stages has left its status.
int Job_StagesEnded(const char* dir, int stages);
// The exit status a stage left in dir/status.NAME; -1 when it left none.
int Job_StageStatus(const char* dir, const char* name);
// The archive's digest stage of a keyed build (between wget and the
// decoder): its status name, and 1 once it has left its status.
constexpr const char* DIGEST_STAGE = "digest";
int Job_DigestEnded(const char* dir);
// A count at the start of a file (swallow's, the writer's); 0 when there is none.
uint64_t Count_ReadFile(const char* path);

// The card.
int Card_Present();
// The card's size in bytes (a block device's, or the file's); 0 when unknown.
uint64_t Card_Size();
// Zeroes the first MiB of the image at 8 MiB, so that a card that did not
// keep the image never boots half of it. 0 when done.
int Card_MakeUnbootable();

// The pipeline's decode stage: xzcat on every core with a memory cap where
// the board's xz decodes in threads, else plain xzcat (decode.cpp).
uint64_t Decode_MemoryCap();
void Decode_Choose(char* command, size_t size, uint64_t memoryCap);

// Small fetches with wget, stepped: the body into an open file, at most limit
// bytes, within seconds. Fetch_Step: 0 while running, FETCH_OK, FETCH_ABSENT
// (no byte and no success: no such file, or no answer), FETCH_BROKEN.
enum FetchResult { FETCH_RUNNING, FETCH_OK, FETCH_ABSENT, FETCH_BROKEN };
int Fetch_Start(Process* process, const char* url, double seconds);
FetchResult Fetch_Step(Process* process, int out, uint64_t limit, uint64_t* got, double deadline);

// The digest for name in a sha256sum-format list (lower-case hex into hex);
// 1 found, 0 no line for name, -1 a list that is not one (two lines for the
// name that disagree, a NUL byte) or a name no line can carry. Lines of any
// other form, long ones too, are passed over.
int DigestList_Find(const char* text, size_t length, const char* name, char hex[65]);

// Where a list is for, and what the board has seen before.
struct ListPlace {
    const char* serverPath;  // the board's image directory, "/software/BOARD/TARGET-SET/"
    const char* archiveName;
    const char* serialPath;  // the highest serial accepted so far (LIST_SERIAL_FILE)
};

// The fetched list checked: signed by the key, for this directory, not older
// than the last one accepted, naming the image. 0 with its digests in check
// (a newer serial is then kept in serialPath), -1 with the text to show.
int DigestList_Verify(const char* publicKey, const char* listPath, const char* signaturePath,
                      const ListPlace* place, ListCheck* check, char* message, size_t size);
// The stream against the list, from the digests the job directory holds
// (the digest stage's of the archive, the writer's of the image): 0 when
// every digest the list gives matches, -1 with the text to show.
int DigestList_Match(const ListCheck* check, const char* dir, const char* archiveName, char* message,
                     size_t size);

// Serials are decimal, at most 20 digits; compared as numbers.
constexpr int SERIAL_DIGITS = 20;
int Serial_Compare(const char* a, const char* b);
// The kept serial into serial ("0" when there is no file): 0, or -1 for a
// file that is there but holds no serial.
int ListSerial_Read(const char* path, char serial[24]);
// Keeps serial in path, atomically and readable by root only (its directory
// made when missing): 0, or -1 with errno.
int ListSerial_Store(const char* path, const char* serial);

// 0 when signaturePath is a valid minisign signature of filePath by the key
// (base64 public-key line) whose trusted comment names fileName; else -1.
int Signature_Verify(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                     const char* fileName);
// The same, with the trusted comment into comment (cut to size).
int Signature_VerifyComment(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                            const char* fileName, char* comment, size_t size);

// The read-back of a card written by a block map: only the mapped ranges,
// each against the map's digest; the first bytes again from headPath.
CardVerify* Verify_StartMapped(const struct BlockMap* map, const char* headPath, char* message, size_t size);

// Card verifier: reads [8 MiB, 8 MiB + bytes) of the card back, past the page
// cache, and compares it with the digests the writer took of the stream
// (digestPath: "BYTES HEX" for the whole stream, then one line per whole
// 4 MiB). The image's first bytes are taken from headPath, the writer's held
// ones, since the card has them only after the commit. Null with a message.
CardVerify* Verify_Start(const char* digestPath, const char* headPath, uint64_t bytes, char* message,
                         size_t size);
// The card's first bytes at 8 MiB against headPath, after the commit.
CardVerify* Verify_StartHead(const char* headPath, char* message, size_t size);
// Works for up to seconds without waiting on the card: 0 while there is
// more, 1 when the card holds the stream, -1 with the text to show.
int Verify_Step(CardVerify* verify, double seconds, char* message, size_t size);
// Bytes compared so far.
uint64_t Verify_Done(const CardVerify* verify);
void Verify_Free(CardVerify* verify);
// The stream's SHA-256 as the writer recorded it; 0 when there is none.
int Stream_Digest(const char* digestPath, char hex[65]);

// Block maps: bmaptool's XML file beside an image that lists the blocks
// holding data, each run of them with its SHA-256. With one the writer
// writes only the mapped ranges, checks each range's digest as it passes and
// seeks over the rest; the read-back reads only the mapped ranges.
//
// The map is outside input. BlockMap_Parse reads it with expat and takes it
// only whole and consistent: format 1.4 or 2.x (1.4 is 2.0 under its first
// number; 1.0 to 1.3 carry SHA-1 or no checksums and are refused), checksum
// type sha256, the map's own checksum right, the sizes and counts agreeing,
// every range with its digest, sorted, apart and inside the image. What the
// parser cannot see, a range whose data differs from its digest, the writer
// sees as the range passes.
// Maps past this are refused unread: a real one lists some thousands of
// ranges in a few hundred KiB at most.
constexpr size_t BLOCKMAP_SIZE_LIMIT = 1 << 20;
// The name the map has beside an archive, as `bmaptool copy IMAGE` looks for
// it first: IMAGE followed by this.
constexpr const char* BLOCKMAP_SUFFIX = ".bmap";

struct BlockRange {
    uint64_t first;   // first block of the range
    uint64_t last;    // its last block, inclusive
    char sha256[65];  // of the range's bytes in the image, lower-case hex
};

struct BlockMap {
    uint64_t imageSize;     // bytes of the decoded image; below 2^63
    uint32_t blockSize;     // a power of two from 512 to 64 MiB
    uint64_t blocksCount;   // imageSize / blockSize, rounded up
    uint64_t mappedBlocks;  // blocks in all ranges
    uint64_t mappedBytes;   // bytes in all ranges (the last block may be short)
    uint32_t rangeCount;
    BlockRange* ranges;     // rangeCount ranges in the order of the image
    char version[16];       // the format as the map gives it ("2.0")
};

// The map in text[0..length-1], or null with a one-line reason in message
// (cut to size bytes, terminated).
BlockMap* BlockMap_Parse(const char* text, size_t length, char* message, size_t size);
void BlockMap_Free(BlockMap* map);

// The map fetched into mapPath checked for an install: listPath the signed
// list (null: none was verified), which must name mapName with the map's
// digest, or the map is not used (0), or with requireSigned refused; the
// image's size where known (0: unknown). 1 with the map in *map; -1 refused,
// with the text to show.
int BlockMap_Load(const char* mapPath, const char* listPath, const char* mapName, uint64_t imageSize,
                  int requireSigned, BlockMap** map, char* message, size_t size);

// Byte offsets of range index in the image: its first byte and the one past
// its last (the image's end for a range with the last, short block).
uint64_t BlockMap_RangeStart(const BlockMap* map, uint32_t index);
uint64_t BlockMap_RangeEnd(const BlockMap* map, uint32_t index);

enum BlockSpanKind {
    BLOCKSPAN_MAPPED,  // inside range `index`: write it, feed the range's digest
    BLOCKSPAN_HOLE,    // between ranges (or before `index`): seek over it
    BLOCKSPAN_PAST,    // at or past the image's end: the map does not cover it
};

struct BlockSpan {
    BlockSpanKind kind;
    uint64_t end;    // the byte past this span: the range's or the hole's end; UINT64_MAX when past
    uint32_t index;  // the range it is in, or for a hole the next range (rangeCount: none)
};

// Where a stream offset falls, for a writer that goes through the decoded
// image once: it handles the bytes up to span.end the same way, then asks
// again. A mapped span that ends at its range's end completes the range, and
// its digest is due then. Also usable at any offset (binary search).
BlockSpan BlockMap_SpanAt(const BlockMap* map, uint64_t offset);
// Bytes of the mapped ranges before a stream offset.
uint64_t BlockMap_MappedBefore(const BlockMap* map, uint64_t offset);
