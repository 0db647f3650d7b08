// The values the installer, the job, our board programs and the tests must
// agree on, in one place: a change here reaches every one of them.
#pragma once

#include <cstdint>

// The card and where the image goes on it. The device is a build setting
// (CARD_DEVICE), handed to the job library as a compile definition.
#ifdef DEVKIT_CARD_DEVICE
#define JOB_CARD_DEVICE DEVKIT_CARD_DEVICE
#else
#define JOB_CARD_DEVICE "/dev/mmcblk0"
#endif
constexpr const char* CARD_DEVICE = JOB_CARD_DEVICE;
// The image goes 8 MiB into the card.
constexpr uint64_t CARD_OFFSET = 8388608;
// The stream's digest is also taken at every whole MARK_BYTES, so a read-back
// can tell where the card first differs.
constexpr uint64_t MARK_BYTES = 4 << 20;
// The image's first bytes, held back until the rest is on the card (and read
// back), so that no failure, kill or power cut leaves a card that boots a
// half or unverified image.
constexpr uint64_t HELD_BYTES = 1 << 20;

// The board's shared names in /tmp: swallow's and wget's, the announcement.
constexpr const char* LATEST_FILE = "/tmp/latest.txt";
constexpr const char* PROGRESS_PIPE = "/tmp/progress";
constexpr const char* COUNT_FILE = "/tmp/progress.log";
constexpr const char* SWALLOW_END_FILE = "/tmp/8M";
// swallow's status when the stream passed whole but a side file (the count,
// the end) could not be written: the card's stream is not in question.
constexpr int SWALLOW_SIDE_FILES_LOST = 3;

// The job's own files live in a private directory made from this template.
constexpr const char* JOB_DIR_TEMPLATE = "/tmp/devkit-job.XXXXXX";
constexpr int JOB_DIR_SIZE = 32;
constexpr const char* JOB_DIGEST_FILE = "digest";
constexpr const char* JOB_LIST_FILE = "SHA256SUMS";
constexpr const char* JOB_SIGNATURE_FILE = "SHA256SUMS.minisig";
constexpr const char* JOB_FINISH_FILE = "time_finish";
// The archive as it came from the server, digested on its way to xzcat by
// a stage of our own: "BYTES HEX" once the stream has ended.
constexpr const char* JOB_ARCHIVE_FILE = "archive";
constexpr const char* DIGEST_PROGRAM = "devkit-digest";
// The image's block map, once checked: the writer writes by it (-m).
constexpr const char* JOB_MAP_FILE = "blockmap";
// The writer's (board/devkit-write.cpp): its count (count.tmp renamed over
// it), the held bytes, and its input after a resume (a pipe the job makes).
constexpr const char* JOB_COUNT_FILE = "count";
constexpr const char* JOB_COUNT_SPARE_FILE = "count.tmp";
constexpr const char* JOB_HEAD_FILE = "head";
constexpr const char* JOB_INPUT_FILE = "input";
constexpr const char* WRITER_PROGRAM = "devkit-write";
// The writer's words: on its standard output "written BYTES" once the stream
// is on the card and "committed" once the first MiB is; on its control
// descriptor the job's "commit", or "resume FROM" for a broken download.
constexpr const char* WRITER_WRITTEN_WORD = "written";
constexpr const char* WRITER_COMMITTED_WORD = "committed";
constexpr const char* WRITER_COMMIT_WORD = "commit";
constexpr const char* WRITER_RESUME_WORD = "resume";
constexpr const char* WRITER_RESTART_WORD = "restart";
// The writer's exit statuses.
constexpr int WRITER_EXIT_COMMITTED = 0;
constexpr int WRITER_EXIT_IO = 1;        // the card would not take it
constexpr int WRITER_EXIT_USAGE = 2;     // the card (or the map) could not be opened
constexpr int WRITER_EXIT_FILES = 3;     // the job's directory would not take its files
constexpr int WRITER_EXIT_NOT_COMMITTED = 4;
constexpr int WRITER_EXIT_MAP = 5;       // the stream does not match its block map
// A broken download's index read: wget's response headers and the file's tail.
constexpr const char* JOB_INDEX_HEAD_FILE = "index.head";
constexpr const char* JOB_INDEX_TAIL_FILE = "index.tail";
// The decoder of a resumed try that starts at an xz block (board/xzblocks.cpp).
constexpr const char* XZBLOCKS_PROGRAM = "xzblocks";

// One installer at a time: the lock is held by the installer and every
// process of its job, so a job left behind keeps the next one out.
constexpr const char* JOB_LOCK_FILE = "/run/devkit-installer.lock";

// wget's tries and time-outs: one try, 3 s for the name, 7 s to connect.
#define JOB_WGET_TRIES "-t 1 --dns-timeout=3 --connect-timeout=7"
// The small fetches before the write (the list and its signature).
constexpr uint64_t LIST_LIMIT = 64 << 10;
constexpr uint64_t SIGNATURE_LIMIT = 4096;
constexpr double FETCH_SECONDS = 10.0;
constexpr double PROBE_SECONDS = 20.0;

// The highest serial of a signed list the installer has accepted, so that an
// older list cannot be replayed (a build setting, LIST_SERIAL_FILE).
#ifdef DEVKIT_LIST_SERIAL_FILE
#define JOB_LIST_SERIAL_FILE DEVKIT_LIST_SERIAL_FILE
#else
#define JOB_LIST_SERIAL_FILE "/var/lib/devkit-installer/list-serial"
#endif
constexpr const char* LIST_SERIAL_FILE = JOB_LIST_SERIAL_FILE;
