// Prints the shell command the installer's job would run for an archive, so
// the simulator's scripts run the job's own commands rather than a copy.
// Usage: job_command probe ARCHIVE | job_command pipeline ARCHIVE JOBDIR
#include <cstdio>
#include <cstring>

#include "app/installer.h"
#include "app/job.h"

int main(int argc, char** argv) {
    bool probe = argc == 3 && strcmp(argv[1], "probe") == 0;
    bool pipeline = argc == 4 && strcmp(argv[1], "pipeline") == 0 && strlen(argv[3]) < sizeof(Installer::jobDir);
    if (!probe && !pipeline) {
        fprintf(stderr, "usage: job_command probe ARCHIVE | job_command pipeline ARCHIVE JOBDIR\n");
        return 2;
    }
    Installer installer{};
    Installer_Init(&installer);
    Target_Setup(&installer);
    char* command = nullptr;
    if (probe) {
        command = Probe_Command(&installer, argv[2]);
    } else {
        snprintf(installer.jobDir, sizeof installer.jobDir, "%s", argv[3]);
        command = Pipeline_Command(&installer, argv[2]);
    }
    printf("%s\n", command);
    Memory_Free(command);
    DArray_Free(installer.backStack, nullptr);
    return 0;
}
