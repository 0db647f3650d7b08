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

// Rate estimate of the progress monitor.
constexpr uint64_t ETA_PRIOR_BYTES = 40000000u;
constexpr double ETA_PRIOR_SECONDS = 10.0;
constexpr uint32_t ETA_FALLBACK = 1500u;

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

struct BlockMap;
struct CardVerify;
struct Resume;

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
    int mapName;          // the name the map is asked for under (BlockMap_Name)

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

    // stopping a failed pipeline (or the probe): TERM, then KILL, then no more waiting
    ProcessStop stop;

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
// could be taken.
void Resume_Start(Job* job);
void Resume_Poll(Job* job);
int Resume_TryFailed(Job* job, const char* message);
int Resume_Check(Job* job);
void Resume_Step(Job* job);
int Resume_Failed(const Job* job);
void Resume_Response(Job* job, const char* line);
int Resume_Partial(const Job* job);
void Resume_Stop(Job* job);
void Resume_Free(Job* job);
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

// The pipeline's decode stage: xzcat on every core with a memory cap where
// the board's xz decodes in threads, else plain xzcat (decode.cpp).
uint64_t Decode_MemoryCap();
void Decode_Choose(char* command, size_t size, uint64_t memoryCap);

