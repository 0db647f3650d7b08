// The job's own record, for job/ and the tests that drive its insides. The
// installer never sees it: it has job.h's API (Job_Progress, Job_Pause ...).
#pragma once

#include "job/job.h"
#include "job/validator.h"
#include "job/xzindex.h"

struct Resume;

// A process the job no longer needs but still sees end (Job_Retire): stopped
// beside the steps, TERM at once and KILL after its grace; one that must
// finish (Job_Leave: the board's sync) is never signalled, only reaped.
struct Retired {
    Process process;  // pid 0: a free slot
    ProcessStop stop;
    int leave;
};
constexpr int JOB_RETIRED_SLOTS = 8;

struct Job {
    JobPhase phase;
    double phaseStart;
    double now;             // the time of the step being taken, as its caller gave it
    double pausedAt;        // Job_Pause's time; 0 while running
    JobFailure failure;     // what kind of failure message tells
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
    uint64_t writtenBytes;  // the writer's count
    uint64_t verifyBytes;   // read back so far
    double downloadStart;
    double verifyStart;
    double lastActivity;    // when the log or the count last moved
    double progressSince;   // the window of too little progress: its start
    uint64_t progressFrom;  // and the writer's count then
    int cardBusy;           // the count stands still while the writer is in the card's I/O

    // probe and small fetches
    Process probe;
    Process decodeProbe;  // the board's xz asked what it can (Decode_ProbeStart)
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
    Retired retired[JOB_RETIRED_SLOTS];  // stepped by every Job_Step, whatever the phase
    double (*clock)();    // the read-back's work budget (JobSettings' clock)

    // the failure to tell, once stopped
    char message[WGET_LINE_SIZE];
    int wipeCard;         // the card holds something that must not boot

    Resume* resume;       // picking up a broken download (resume.cpp); null before the pipeline
    Validator validator;  // of the archive the stream began with (validator.cpp)
};

// Moves *process into the job's retired set (the original reset, free for
// another start) and begins its stop at job->now: TERM now, KILL grace
// seconds on, no more waiting a grace after that. Job_Free stops what is
// left at once.
void Job_Retire(Job* job, Process* process, double grace);
// A child the job does not wait for and never stops: reaped once it ends
// (Job_Free waits a moment for it, and no longer).
void Job_Leave(Job* job, Process* process);
// 1 while the retired process pid is still being stopped (its wait not given up).
int Job_Retiring(const Job* job, int32_t pid);

// A broken download picked up where it broke (resume.cpp). Resume_Start
// reads the image's xz index beside the pipeline's start; Resume_Poll takes
// what it brought. The resume decides and job.cpp carries it out (the phase
// and the clocks are the job's):
// - Resume_TryFailed: a failure the job may get over by fetching again (a
//   stall, a try that failed): RESUME_REFETCH when taken over (the stream
//   goes on until the writer has what came), else RESUME_NONE.
// - Resume_Check, once the writer has what came: RESUME_WAIT when the stream
//   broke and a try follows after a pause.
// - Resume_Step, in the pause: RESUME_TRY once the try's pipeline runs,
//   RESUME_GIVE_UP when it could not start (the text in job->message).
// Resume_Response sees a try's response line. Resume_Partial: a try
// fetched the archive from past its start, so no digest of it as served
// could be taken. Resume_Shift moves its clocks on by a pause's length.
enum ResumeAction { RESUME_NONE, RESUME_REFETCH, RESUME_WAIT, RESUME_TRY, RESUME_GIVE_UP };
void Resume_Start(Job* job);
void Resume_Poll(Job* job);
ResumeAction Resume_TryFailed(Job* job, JobFailure kind, const char* message);
ResumeAction Resume_Check(Job* job);
ResumeAction Resume_Step(Job* job);
void Resume_Response(Job* job, const char* line);
int Resume_Partial(const Job* job);
void Resume_Shift(Job* job, double held);
// The coming try: in how many seconds from now, its number, how many there may be.
void Resume_Next(const Job* job, double now, double* seconds, int* number, int* most);
void Resume_Stop(Job* job);
void Resume_Free(Job* job);

// Each process of the pipeline's group that runs program (its name as the
// kernel keeps it): its pid and state letter (R, S, D ...) to fn.
void Pipeline_Members(const Job* job, const char* program, void (*fn)(int pid, char state, void* context),
                      void* context);

// Where a resumed try starts: at the xz block that holds the first byte the
// card lacks (written: the writer's count), or over from the start, for an
// image with no index to be had (xz null) or of one block, or a signed list
// that vouches for the archive as served only (its digest cannot be taken
// up midway).
enum ResumeStart { RESUME_AT_BLOCK, RESUME_ONE_BLOCK, RESUME_NO_INDEX, RESUME_WHOLE_ARCHIVE };
struct ResumeFrom {
    ResumeStart start;
    uint64_t packed;  // the archive's byte to fetch from
    uint64_t from;    // the image's byte it decodes to
};
ResumeFrom Resume_Choose(const XzBlocks* xz, uint64_t written, const ListCheck* list);

// The pipeline's head, the first one's and every resumed try's: wget from
// the archive's byte startPos (with wgetOptions, "" none) into wget's log,
// the archive's digest stage (digest), then the decoder, each group leaving
// its status in dir. The caller frees it.
char* Pipeline_Head(const char* serverHost, const char* serverPath, const char* archiveName, const char* dir,
                    uint64_t startPos, const char* wgetOptions, bool digest, const char* decode);
