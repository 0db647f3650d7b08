// A wget for the job's pipeline (the one with -a LOG): one line into the log,
// then nothing until the job is stopped, so a test can write wget's log into
// the job's pipe itself. Any other wget (the size probe's) is the real one.
// The shell command that puts it in /dev/shm/quietwget, to go first in PATH.
#pragma once

constexpr const char* QUIET_WGET =
    "mkdir -p /dev/shm/quietwget && cat > /dev/shm/quietwget/wget <<'EOF' && chmod +x /dev/shm/quietwget/wget\n"
    "#!/bin/sh\n"
    "prev=; for a in \"$@\"; do [ \"$prev\" = -a ] && log=$a; prev=$a; done\n"
    "[ -n \"$log\" ] || exec /usr/bin/wget \"$@\"\n"
    "echo 'http://127.0.0.1/ (quiet wget)' >> \"$log\"\n"
    "exec sleep 600\n"
    "EOF\n";
