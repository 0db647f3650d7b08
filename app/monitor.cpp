// The progress monitor: once per pass of state 3 it follows the pipeline from
// the outside. wget's log (the named pipe) tells of connection errors, a
// missing file, the length and the end of the download; swallow's count file
// drives the bar and the estimate; the end of dd ends the write. A job counts as
// written only when every stage of the pipeline says so, the stream matches
// its signed checksum when the server lists one, and (VERIFY_CARD) the card
// read back matches the stream (verify.cpp), step by step in the passes after.
//
// The log must never hold wget up: every read takes all the pipe has, and
// every pause of a pass is a wait on the pipe that takes in what arrives.
// Lines are assembled across reads and passes (wgetlog.cpp).
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/installer.h"
#include "app/job.h"
#include "build_config.h"

namespace {

constexpr double STALL_SECONDS = 20.0;   // neither log nor count moved
constexpr double ABORT_GRACE = 3.0;      // for a pipeline whose wget has given up
constexpr double FINISH_GRACE = 60.0;    // for the date and the sync behind dd
constexpr const char* COUNT_FILE = "/tmp/progress.log";
constexpr double VERIFY_STEP_SECONDS = 0.25;  // of card reading per pass, then a frame

char chunk[64 * 1024];

bool Writer_Gone(const Installer* installer) { return !Job_WriterRunning(installer); }

void Console_Line(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

void Line_Take(const char* line, void* context) {
    Installer* installer = static_cast<Installer*>(context);
    if (installer->logLength < 0) {
        WgetLog_Length(line, &installer->logLength);
        return;
    }
    if (WgetLog_IsDone(line)) installer->logDone = 1;
    int64_t bytes = WgetLog_Progress(line);
    if (bytes > 0) installer->logNewest = bytes;
}

// Waits up to seconds on the log, taking in whatever arrives.
void Log_Wait(Installer* installer, double seconds) {
    double deadline = Time_Now() + seconds;
    for (;;) {
        Log_Drain(installer);
        double left = deadline - Time_Now();
        if (left <= 0) return;
        if (!installer->progressPipe) {
            Time_Sleep(left);
            return;
        }
        pollfd p = {fileno(installer->progressPipe), POLLIN, 0};
        int n = poll(&p, 1, int(left * 1000.0) + 1);
        if (n > 0 && !(p.revents & POLLIN)) {
            // wget has closed the log: nothing more will come
            left = deadline - Time_Now();
            if (left > 0) Time_Sleep(left);
            return;
        }
    }
}

void Line_Trim(char* line) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
}

// The log's first lines: the URL, then with a host name the resolver's line,
// the connect line and the response line. Returns -1 with the text to show
// when the job failed.
int Header_Check(Installer* installer, char* failure, size_t size) {
    FILE* pipe = installer->progressPipe;
    char line[128] = {};
    if (File_ReadLineTimed(pipe, line, 1.0)) {
        File_ReadLineTimed(pipe, line, 10.0);
        Line_Trim(line);
        snprintf(failure, size, "%s", line[0] ? line : "The download did not start");
        return -1;
    }
    bool connected = false;
    for (int i = 0; i < 3; i++) {
        memset(line, 0, sizeof line);
        int late = File_ReadLineTimed(pipe, line, 10.0);
        if (late && !connected) {
            snprintf(failure, size, "Connection timeout (DNS/network problem?)");
            return -1;
        }
        switch (WgetLog_Header(line, failure, size)) {
        case WGET_HEADER_RESOLVED: break;
        case WGET_HEADER_CONNECTED: connected = true; break;
        case WGET_HEADER_FAILED: return -1;
        case WGET_HEADER_NOT_FOUND: snprintf(failure, size, "File not found (Error 404)"); return -1;
        default: return 0;
        }
        if (late) return 0;
    }
    return 0;
}

// The length line, tried for what is left of 0.2 s since t0 (at least once).
void Length_Find(Installer* installer, double t0) {
    for (;;) {
        Log_Drain(installer);
        if (installer->logLength >= 0 || Time_Now() - t0 >= 0.2) return;
        Log_Wait(installer, 0.01);
    }
}

// Returns 0 when the job goes on, else -1 with the text to show.
int Header_Phase(Installer* installer, char* failure, size_t size) {
    double t0 = Time_Now();
    installer->logBytes = 0;
    if (!installer->logHeaderRead) {
        installer->logHeaderRead = 1;
        if (Header_Check(installer, failure, size) != 0) return -1;
        installer->lastActivity = Time_Now();
    }
    Length_Find(installer, t0);
    return 0;
}

void Log_Phase(Installer* installer) {
    double t0 = Time_Now();
    do {
        Log_Drain(installer);
        if (installer->logDone) {
            Console_Line(" ++++ Download done, syncing ++++");
            installer->logBytes = installer->logLength;
            return;
        }
        if (installer->logNewest > 0) {
            installer->logBytes = installer->logNewest;
            installer->logNewest = 0;
            return;
        }
        if (installer->logBytes > 0 && Writer_Gone(installer)) {
            Console_Line(" ++++ Finished. ++++ : Please reboot.");
            installer->logBytes = installer->logLength;
            return;
        }
        Log_Wait(installer, 0.01);
    } while (Time_Now() - t0 < 0.5);
}

// swallow's count, read from its file directly (swallow renames each new
// count over it, so one read sees one whole number); 0 when there is none.
uint64_t Count_Read() {
    int fd = open(COUNT_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    char text[65];
    ssize_t n = read(fd, text, 64);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    uint64_t v = 0;
    return Bytes_Parse(text, &v) ? v : 0;
}

void Count_Phase(Installer* installer) {
    double t0 = Time_Now();
    do {
        if (uint64_t v = Count_Read()) {
            double elapsed = Time_Now() - installer->downloadStart;
            if (v != installer->writtenBytes) installer->lastActivity = Time_Now();
            installer->writtenBytes = v;
            installer->etaSeconds = Eta_Estimate(installer->totalBytes, v, elapsed);
        }
        if (installer->writtenBytes != 0 && Writer_Gone(installer)) {
            Console_Line(" ++++ Finished. ++++ : Please reboot.");
            installer->writtenBytes = installer->totalBytes;
            return;
        }
        // Once the whole image has passed, only dd's end is awaited: look for
        // it more often (a file test, no process) so the job ends when it does.
        Log_Wait(installer, installer->writtenBytes >= installer->totalBytes ? 0.05 : 0.5);
    } while (Time_Now() - t0 < 1.5);
}

// A stage's recorded exit status; -1 when it left none.
int Stage_Status(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    int status = -1;
    if (fscanf(file, "%d", &status) != 1) status = -1;
    fclose(file);
    return status;
}

// wget ends with 3 (or SIGPIPE) when the stage behind it has gone.
bool Wget_Cut_Off(int status) { return status == 3 || status == 128 + 13; }

// Why the job failed, in message; "" when every stage succeeded, the shell
// too, and the count (when the size is known) is the whole image.
void Job_Verdict(Installer* installer, int shellStatus, char* message, size_t size) {
    int status[JOB_STAGES];
    for (int i = 0; i < JOB_STAGES; i++) {
        char path[64];
        Job_StatusPath(installer, i, path, sizeof path);
        status[i] = Stage_Status(path);
    }
    enum { WGET, XZCAT, SWALLOW, DD };
    static const char* const TEXTS[JOB_STAGES] = {"Download failed (wget status %d)",
                                                  "Image data corrupt (xzcat status %d)",
                                                  "Writing the card failed (swallow status %d)",
                                                  "Writing the card failed (dd status %d)"};
    // The first stage to blame: a card fault breaks the stages before it, a
    // cut download starves the ones behind it.
    int blame = -1;
    if (status[DD] > 0) blame = DD;
    else if (status[SWALLOW] > 0) blame = SWALLOW;
    else if (status[WGET] > 0 && !Wget_Cut_Off(status[WGET])) blame = WGET;
    else if (status[XZCAT] > 0) blame = XZCAT;
    else if (status[WGET] > 0) blame = WGET;
    message[0] = 0;
    if (blame >= 0) {
        snprintf(message, size, TEXTS[blame], status[blame]);
        return;
    }
    for (int i = 0; i < JOB_STAGES; i++) {
        if (status[i] < 0) {
            snprintf(message, size, "Download job ended early (no status from %s)", JOB_STAGE_NAMES[i]);
            return;
        }
    }
    if (!Card_Present()) {
        snprintf(message, size, "The card was taken out during the write");
        return;
    }
    if (shellStatus != 0) {
        snprintf(message, size, "Finishing the write failed (sync)");
        return;
    }
    if (installer->totalBytes == 0) return;
    uint64_t count = Count_Read();
    if (count != installer->totalBytes)
        snprintf(message, size, "Image incomplete: %" PRIu64 " of %" PRIu64 " bytes written", count,
                 installer->totalBytes);
}

void Job_End(Installer* installer, int state) {
    Verify_Free(installer);
    Job_DirRemove(installer);
    if (installer->progressPipe) fclose(installer->progressPipe);
    installer->progressPipe = nullptr;
    installer->state = state;
    installer->selectedIndex = -1;
    installer->logLength = -1;
    installer->logBytes = -1;
}

void Job_Done(Installer* installer) {
    Job_End(installer, CATALOGUE[installer->selectedIndex].offersReboot ? STATE_REBOOT_OFFER : STATE_TAKE_OUT_CARD);
}

// The card holds something that must not boot: its start is wiped first.
void Job_Refuse(Installer* installer, const char* message) {
    Card_MakeUnbootable();
    Job_End(installer, STATE_START);
    Job_Fail(installer, message);
}

// A write that every stage called good: the stream against the signed list,
// then (VERIFY_CARD) the card against the stream, in the passes that follow.
void Job_Check(Installer* installer) {
    char digestPath[64];
    snprintf(digestPath, sizeof digestPath, "%s/digest", installer->jobDir);
    char stream[65];
    bool streamKnown = Stream_Digest(digestPath, stream);
    if (installer->listDigest[0] && (!streamKnown || strcmp(stream, installer->listDigest) != 0)) {
        Job_Refuse(installer, "The image does not match its signed checksum");
        return;
    }
    if (!VERIFY_CARD) {
        Job_Done(installer);
        return;
    }
    char message[WGET_LINE_SIZE];
    if (Verify_Start(installer, digestPath, Count_Read(), message, sizeof message) != 0) {
        Job_Refuse(installer, message);
        return;
    }
    // The download's log is over with its pipeline; only the card is read now.
    installer->logLength = -1;
    installer->logBytes = -1;
    Console_Line(" ++++ Verifying the card ++++");
}

void Verify_Pass(Installer* installer) {
    char message[WGET_LINE_SIZE];
    int result = Verify_Step(installer, VERIFY_STEP_SECONDS, message, sizeof message);
    if (result == 0) return;
    if (result < 0) {
        Job_Refuse(installer, message);
        return;
    }
    Console_Line(" ++++ Card verified ++++");
    Job_Done(installer);
}

void Job_Finish(Installer* installer) {
    system("/bin/sync");
    int shellStatus = Pipeline_Close(installer, FINISH_GRACE);
    char message[WGET_LINE_SIZE];
    Job_Verdict(installer, shellStatus, message, sizeof message);
    if (message[0]) {
        Job_End(installer, STATE_START);
        Job_Fail(installer, message);
        return;
    }
    Job_Check(installer);
}

bool Job_Ended(const Installer* installer) {
    return installer->logBytes >= installer->logLength && Writer_Gone(installer);
}

}  // namespace

size_t Log_Drain(Installer* installer) {
    FILE* pipe = installer->progressPipe;
    if (!pipe) return 0;
    size_t total = 0;
    for (;;) {
        size_t n = fread(chunk, 1, sizeof chunk, pipe);
        WgetLog_Feed(&installer->wgetLog, chunk, n, Line_Take, installer);
        total += n;
        if (n < sizeof chunk) break;
    }
    // glibc keeps end-of-file sticky and shows EAGAIN as an error; forget
    // both so that the next read really reads.
    clearerr(pipe);
    if (total) installer->lastActivity = Time_Now();
    return total;
}

void Job_Fail(Installer* installer, const char* message) {
    snprintf(installer->jobError, sizeof installer->jobError, "%s", message);
    if (installer->screen) Dialog_Run(installer->screen, message, 1, "OK");
}

void Job_Abort(Installer* installer, double grace) {
    Pipeline_Close(installer, grace);
    Job_End(installer, STATE_START);
}

void Progress_Monitor(Installer* installer) {
    if (installer->cardVerify) {
        Verify_Pass(installer);
        return;
    }
    int index = installer->selectedIndex;
    if (index < 0 || index >= CATALOGUE_SIZE) {
        // nothing to watch for: leave as soon as the writer has gone
        if (Job_Ended(installer)) Job_Abort(installer, FINISH_GRACE);
        return;
    }
    char failure[WGET_LINE_SIZE];
    if (installer->logLength < 0 && Header_Phase(installer, failure, sizeof failure) != 0) {
        Job_Abort(installer, ABORT_GRACE);
        Job_Fail(installer, failure);
        return;
    }
    if (installer->logLength >= 0 && installer->logBytes < installer->logLength) Log_Phase(installer);
    if (installer->writtenBytes < installer->totalBytes && installer->totalBytes != 0) Count_Phase(installer);
    if (Job_Ended(installer)) {
        Job_Finish(installer);
        return;
    }
    if (Time_Now() - installer->lastActivity >= STALL_SECONDS) {
        Job_Abort(installer, 0.0);
        Job_Fail(installer, "Download stalled: no data for 20 s");
    }
}
