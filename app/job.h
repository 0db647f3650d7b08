// What the download job (download.cpp) and its monitor (monitor.cpp) share:
// the pipeline's process and the end of a job that failed.
#pragma once

#include <cstdio>

#include "app/installer.h"

// Each stage of the pipeline leaves its exit status in a file of the job's
// own directory (status.NAME), so a failure anywhere is seen although the
// shell reports only the last stage.
constexpr int JOB_STAGES = 4;
extern const char* const JOB_STAGE_NAMES[JOB_STAGES];  // wget, xzcat, swallow, dd
void Job_StatusPath(const Installer* installer, int stage, char* path, size_t size);
// The job's other files there: swallow's digest, the fetched digest list and
// its signature.
constexpr int JOB_FILE_COUNT = 3;
extern const char* const JOB_FILES[JOB_FILE_COUNT];
// The size probe's and the pipeline's shell commands for one archive, as the
// job runs them (the pipeline's status files go to jobDir); the caller frees.
char* Probe_Command(const Installer* installer, const char* archiveName);
char* Pipeline_Command(Installer* installer, const char* archiveName);
// Removes the job's directory and what the stages left in it.
void Job_DirRemove(Installer* installer);

// Runs command under /bin/sh in a process group of its own, its standard
// output readable from the stream; *pid gets the shell's pid. Null on failure.
FILE* Pipeline_Start(const char* command, int32_t* pid);
// Closes the installer's pipeline stream and reaps its shell, waiting up to
// grace seconds before the whole group is terminated. Returns the shell's
// wait status, -1 when there was none. The log is drained meanwhile, so that
// wget never waits on it.
int Pipeline_Close(Installer* installer, double grace);

// Tells the user that the job failed (and keeps the text in jobError); the
// job has been stopped by then, so nothing runs on while the dialog waits.
void Job_Fail(Installer* installer, const char* message);
// Ends the running job: gives the pipeline grace seconds to end by itself,
// stops it, closes the log, clears the selection and returns to the menu.
void Job_Abort(Installer* installer, double grace);
// Takes in everything the log holds at this moment, without blocking.
size_t Log_Drain(Installer* installer);
