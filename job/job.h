// The download-and-write job, as a library of its own: everything that
// fetches an image, writes it onto the card and checks it, with no window and
// no X (it links base only). The installer starts a Job and steps it once per
// pass of its frame loop; a step never waits: it takes what its children and
// descriptors have for it now and says what to wait on until the next one
// (Job_Wants). The caller gives every step the time, and every limit is
// reckoned from it; the one real time a step reads is the read-back's work
// budget, from the settings' clock. A child the job no longer needs (a HEAD
// or an index read past its time, a try's stale pipeline) is stopped beside
// the steps, TERM and then KILL after a grace in the steps' times; the
// board's sync at the end is left to finish, reaped but never signalled.
// Only Job_Free, and the drivers for tools (Job_Wait, Decode_Choose), wait.
// The caller reads one snapshot of the job's progress (Job_Progress) and
// pauses, continues or cancels it.
//
// Start reading here, then job.cpp (Job_Step, its phases, carrying out what
// is decided). The record itself is job/record.h, for job/ and its tests.
// The decisions are pure functions beside the processes: progress.cpp (the
// snapshot, the estimates and the bar, the stall limits), pipeline.cpp (the
// commands and the verdict over the stages), resume.cpp (a broken download:
// the xz index, which block a try starts at, the tries). Around them:
// decode.cpp (the decode stage), fetch.cpp (the small capped fetches),
// wgetlog.cpp (wget's log), verify.cpp (the read-back), blockmap.cpp and
// mapload.cpp (block maps), digestlist.cpp, listserial.cpp and signature.cpp
// (the signed list), card.cpp. What the job, our board programs and the
// tests agree on is job/values.h.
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
//
// What the job reads and checks has headers of its own: the wget log
// (wgetlog.h), the card (card.h), the digest list, its serial and signature
// (digestlist.h, listserial.h, signature.h), block maps (blockmap.h,
// mapload.h), the xz index (xzindex.h), small fetches (fetch.h), the
// read-back (verify.h) and decimal counts (number.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/darray.h"
#include "job/card.h"
#include "job/digestlist.h"
#include "job/values.h"
#include "job/wgetlog.h"

// What the job was asked to do; the strings are copied.
struct JobSettings {
    const char* serverHost;     // SERVER_HOST
    const char* serverPath;     // "/software/BOARD/TARGET-SET/"
    const char* archiveName;
    const char* decodeCommand;  // the decode stage; null or "": the job chooses it (Decode_ProbeStart)
    const char* publicKey;      // minisign key line; "" fetches no list
    int verifyCard;             // read the card back after the write
    int requireSigned;          // no signed list, no install
    // The one clock a step reads: the read-back's work budget of real time
    // per step (the frame must stay responsive on a slow board). Every limit
    // is reckoned from the steps' times instead. Null: Time_Now.
    double (*clock)() = nullptr;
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

struct BlockMap;
struct CardVerify;
struct Job;  // the job's record is its own (job/record.h): the installer uses this API

// What kind of failure a job's message tells, for whoever must decide on it
// (the resume never fetches again what the server does not have).
enum JobFailure {
    JOB_FAIL_NONE,
    JOB_FAIL_NOT_FOUND,  // the server has no such file
    JOB_FAIL_NETWORK,    // refused, cut, stalled, no answer: fetching again may help
    JOB_FAIL_IMAGE,      // what came is not the image, or not one to trust
    JOB_FAIL_CARD,       // the card would not take it, or went
    JOB_FAIL_BOARD,      // the board's own trouble: processes, files, the lock
    JOB_FAIL_STOPPED,    // the user stopped it
};

// No estimate shown: none measured yet, or the job failed.
constexpr uint32_t ETA_NONE = UINT32_MAX;

// Everything the installer shows of a job, taken at one time.
struct JobProgress {
    JobPhase phase;
    JobFailure failure;     // with JOB_FAILED (and JOB_STOPPING): its kind
    double phaseSeconds;    // since the phase began
    double stillSeconds;    // since wget's log or the writer's count last moved
    uint64_t totalBytes;    // the decoded size; 0 unknown
    uint64_t writtenBytes;  // the writer's count
    uint64_t receivedBytes; // what wget's log says has come
    uint32_t etaSeconds;    // of the write; ETA_NONE none
    // The bar while writing: barDone of barTotal (with a block map each byte
    // by its cost, Map_Cost); the read-back's: verifyBytes of verifyTotal.
    uint64_t barDone;
    uint64_t barTotal;
    int weighed;            // the bar counts by a block map's costs
    uint64_t verifyBytes;
    uint64_t verifyTotal;
    uint32_t verifyEta;     // ETA_NONE until the card has been measured
    double verifySeconds;   // how long the read-back has run; 0 none began
    int writerRunning;      // the writer still writes the stream
    int cardWriting;        // the card, not the network, holds the stream back
    int downloadDone;       // wget's log has the download's end: the rest is the writer's
    // JOB_WAITING: the next try of a broken download, in retrySeconds; it
    // is try retryTry of at most retryTries.
    double retrySeconds;
    int retryTry;
    int retryTries;
    uint64_t writerCount;   // what the writer said it wrote
    const char* message;    // the failure to tell, "" none (the job's own text)
    const char* archiveName;
    const char* serverHost;
    const char* serverPath;
    int verifyCard;
    const char* decodeCommand;  // the decode stage, "" until chosen
};

// Makes the job and starts its first phase at now (Time_Now's clock); never
// null. A job that cannot start at all comes back failed, with its message
// (Job_Step says so).
Job* Job_Start(const JobSettings* settings, double now);
// One non-blocking step at now: JOB_RUNNING, JOB_SUCCEEDED, or JOB_FAILURE
// with the text to show in the progress' message; every process of the job
// has ended by then, or is being stopped (a read given up as the job ended:
// later steps or Job_Free see it go), but for the board's sync. Every limit
// of the job is reckoned from the times its steps are given, so a test may
// step it through them at once. A paused job is not stepped.
int Job_Step(Job* job, double now);
// What the job shows at now.
void Job_Progress(const Job* job, double now, JobProgress* progress);
// While the installer asks the user something the job is not stepped: every
// clock of it (its limits, its estimate's, the resume's pause) stands still
// from Job_Pause to Job_Continue, so the wait is never taken for a stall or
// a silent server.
void Job_Pause(Job* job, double now);
void Job_Continue(Job* job, double now);
// Starts stopping whatever runs (TERM, then KILL after a grace), beside the
// caller's loop: Job_Step goes on and answers JOB_FAILURE with message once
// all of it is gone. The writer stops at once (its control pipe closes)
// and never writes the image's first MiB; a card whose first MiB was being
// written is wiped. Job_Free after it stops what is left at once.
void Job_Cancel(Job* job, const char* message, double now);
// Releases the job, stopping what still runs and waiting for it to go (a
// sync still running is left to finish); accepts null.
void Job_Free(Job* job);
// The descriptors the job waits on (at most max, into fds) and the longest
// wait from now before it must be stepped again (seconds, into *timeout;
// soon while a child it gave up is being stopped). Returns the count of
// descriptors.
int Job_Wants(const Job* job, double now, int* fds, int max, double* timeout);
// Waits until the job has something for its next step: one of its
// descriptors, or its timeout, at most limit seconds. For drivers without a
// frame loop of their own (tests, benchmarks).
void Job_Wait(const Job* job, double limit);
// 1 while the job's writer is still writing the stream.
int Job_WriterRunning(const Job* job);

// The decisions of the job, as pure functions of the facts and a time.

// Rate estimate of the progress monitor.
constexpr uint64_t ETA_PRIOR_BYTES = 40000000u;
constexpr double ETA_PRIOR_SECONDS = 10.0;
constexpr uint32_t ETA_FALLBACK = 1500u;

// Seconds left for the rest of totalBytes after writtenBytes in elapsed
// seconds (whole seconds; a negative one counts as 0), starting from a prior
// rate of 4 MB/s. At most UINT32_MAX.
uint32_t Eta_Estimate(uint64_t totalBytes, uint64_t writtenBytes, double elapsedSeconds);

// The write's estimate from the slower of the card's rate and the network's:
// written of total (the writer's count of the image, or a block map's costs)
// and received of length (wget's bytes of the archive; length 0: unknown),
// both over the download's seconds.
uint32_t Eta_Write(uint64_t total, uint64_t written, uint64_t length, uint64_t received, double seconds);
// The read-back's estimate, from the speed measured on this card; ETA_NONE
// until it has been measured (a second, or 16 MiB read).
uint32_t Verify_Eta(uint64_t totalBytes, uint64_t doneBytes, double seconds);
// With a block map only the mapped bytes go to the card; the ones between
// the ranges pass at the decoder's speed, many times the card's. A hole's
// byte costs a fraction of a mapped one: the cost of the image's first
// offset bytes, in mapped bytes' worth.
uint64_t Map_Cost(const BlockMap* map, uint64_t offset);

// Whether a stream that is not ending moves enough: nothing from the log or
// the count for STALL_SECONDS, or under SLOW_WINDOW_BYTES in a window of
// SLOW_WINDOW_SECONDS (a server that trickles never lets the first pass).
constexpr double STALL_SECONDS = 20.0;
constexpr double SLOW_WINDOW_SECONDS = 60.0;
constexpr uint64_t SLOW_WINDOW_BYTES = 64 << 10;
enum StreamMoves {
    STREAM_MOVING,
    STREAM_NEXT_WINDOW,  // the window passed with enough: the next begins now
    STREAM_SILENT,
    STREAM_TRICKLE,
};
StreamMoves Stream_Judge(double now, double lastActivity, double windowStart, uint64_t windowFrom,
                         uint64_t written);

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
// What the verdict over a pipeline is reckoned from, gathered by its caller
// (Verdict_Gather: the stages' status files, the card, swallow's count).
struct VerdictFacts {
    int stages;                 // the first stages looked at
    int status[JOB_STAGES];     // each one's exit status; -1 left none
    int digest;                 // the archive's digest stage's; -1 none
    int shellCode;              // the shell's exit code; -1 not looked at
    uint64_t totalBytes;        // the image's size; 0 unknown
    uint64_t writerCount;
    uint64_t swallowCount;      // swallow's count file; 0 none
    int cardPresent;
};
// Why a pipeline failed: "" (JOB_FAIL_NONE) when every stage succeeded and
// the counts agree with each other and (a known size) with the image's size.
JobFailure Job_Verdict(const VerdictFacts* facts, char* message, size_t size);
void Verdict_Gather(const char* dir, int stages, int shellCode, uint64_t totalBytes, uint64_t writerCount,
                    VerdictFacts* facts);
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

// The pipeline's decode stage: xzcat on every core with a memory cap where
// the board's xz decodes in threads, else plain xzcat (decode.cpp).
// Decode_Choose finds it out at once (it waits for the probe: for tools);
// a job whose settings name no decoder finds it out beside its size probe,
// stepped: Decode_ProbeStart, then once that probe has ended Decode_Chosen.
uint64_t Decode_MemoryCap();
void Decode_Choose(char* command, size_t size, uint64_t memoryCap);
int Decode_ProbeStart(Process* probe, uint64_t memoryCap);
void Decode_Chosen(const Process* probe, uint64_t memoryCap, char* command, size_t size);

