// The progress monitor: once per pass of state 3 it steps the job and copies
// what the progress screen shows, so the painter reads the installer only.
#include "app/installer.h"

int Progress_Monitor(Installer* installer) {
    Job* job = installer->job;
    if (!job) return JOB_FAILURE;
    int result = Job_Step(job);
    installer->totalBytes = job->totalBytes;
    installer->writtenBytes = job->writtenBytes;
    installer->etaSeconds = job->etaSeconds;
    installer->verifying = job->phase == JOB_VERIFY;
    installer->verifyBytes = job->verifyBytes;
    installer->verifyEta = job->verifyEta;
    installer->writerBusy = result == JOB_RUNNING && Job_WriterRunning(job);
    return result;
}

int Installer_Wants(const Installer* installer, int* fds, int max, double* timeout) {
    *timeout = -1;
    if (installer->state == STATE_DOWNLOADING && installer->job) return Job_Wants(installer->job, fds, max, timeout);
    if (installer->state == STATE_UPDATING) *timeout = 0.05;
    return 0;
}
