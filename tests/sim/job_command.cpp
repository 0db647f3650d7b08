// Prints the shell command the installer's job would run for an archive, so
// the simulator's scripts run the job's own commands rather than a copy.
// Usage: job_command probe ARCHIVE | job_command pipeline ARCHIVE JOBDIR [CONTROLFD]
// (the writer's control descriptor, 3 when not given)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/installer.h"
#include "build_config.h"

int main(int argc, char** argv) {
    bool probe = argc == 3 && strcmp(argv[1], "probe") == 0;
    bool pipeline = (argc == 4 || argc == 5) && strcmp(argv[1], "pipeline") == 0 && strlen(argv[3]) < size_t(JOB_DIR_SIZE);
    if (!probe && !pipeline) {
        fprintf(stderr, "usage: job_command probe ARCHIVE | job_command pipeline ARCHIVE JOBDIR [CONTROLFD]\n");
        return 2;
    }
    Installer installer{};
    Installer_Init(&installer);
    Target_Setup(&installer);
    char* command = nullptr;
    if (probe) {
        command = Job_ProbeCommand(SERVER_HOST, installer.serverPath, argv[2]);
    } else {
        Decode_Choose(installer.decodeCommand, sizeof installer.decodeCommand, Decode_MemoryCap());
        JobSettings settings = {SERVER_HOST, installer.serverPath, argv[2], installer.decodeCommand, "", 0, 0};
        command = Job_PipelineCommand(&settings, argv[3], argc == 5 ? atoi(argv[4]) : 3);
    }
    printf("%s\n", command);
    Memory_Free(command);
    DArray_Free(installer.backStack, nullptr);
    return 0;
}
