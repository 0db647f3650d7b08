// The highest serial of a signed checksum list the installer has accepted,
// kept in a file of its own (LIST_SERIAL_FILE): a list below it is an older
// one replayed. The file is root's only and replaced whole (a new file beside
// it, synced, renamed over it), so a power cut leaves the old serial or the
// new one, never half of either. A record that anyone but us could have
// written (a file or directory of another owner, or writable by group or
// others) is not taken: whoever could write it could set it back to 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/listserial.h"

namespace {

const char* Serial_Digits(const char* serial) {
    while (serial[0] == '0' && serial[1]) serial++;
    return serial;
}

bool Write_All(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= size_t(n);
    }
    return true;
}

// The directory path is in; false for a path too long to hold.
bool Dir_Of(const char* path, char* dir, size_t size) {
    if (snprintf(dir, size, "%s", path) >= int(size)) return false;
    char* slash = strrchr(dir, '/');
    if (!slash) snprintf(dir, size, ".");
    else if (slash == dir) dir[1] = 0;
    else *slash = 0;
    return true;
}

// Ours (the installer runs as root on the board) and written by us alone.
bool Owned_Safely(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 022) == 0; }

// The file's directory, made for root alone when missing.
int Dir_Ensure(const char* dir) {
    if (mkdir(dir, 0700) == 0 || errno == EEXIST) return 0;
    return -1;
}

}  // namespace

int Serial_Compare(const char* a, const char* b) {
    a = Serial_Digits(a);
    b = Serial_Digits(b);
    size_t la = strlen(a), lb = strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    int c = strcmp(a, b);
    return (c > 0) - (c < 0);
}

bool Serial_Valid(const char* text, size_t length) {
    if (length == 0 || length > size_t(SERIAL_DIGITS)) return false;
    for (size_t i = 0; i < length; i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

ListSerialState ListSerial_Read(const char* path, const char* minimum, char serial[24]) {
    snprintf(serial, 24, "%s", minimum && minimum[0] ? minimum : "0");
    char dir[512];
    if (!Dir_Of(path, dir, sizeof dir)) return LISTSERIAL_UNSAFE;
    struct stat st;
    if (lstat(dir, &st) != 0) return errno == ENOENT ? LISTSERIAL_FRESH : LISTSERIAL_UNSAFE;
    if (!S_ISDIR(st.st_mode) || !Owned_Safely(st)) return LISTSERIAL_UNSAFE;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LISTSERIAL_FRESH : errno == ELOOP ? LISTSERIAL_UNSAFE : LISTSERIAL_DAMAGED;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Owned_Safely(st)) {
        close(fd);
        return LISTSERIAL_UNSAFE;
    }
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return LISTSERIAL_DAMAGED;
    size_t length = size_t(n);
    if (text[length - 1] == '\n') length--;
    if (!Serial_Valid(text, length)) return LISTSERIAL_DAMAGED;
    snprintf(serial, 24, "%.*s", int(length), text);
    return LISTSERIAL_KEPT;
}

int ListSerial_Store(const char* path, const char* serial) {
    char dir[512];
    if (snprintf(dir, sizeof dir, "%s", path) >= int(sizeof dir)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char* slash = strrchr(dir, '/');
    if (slash && slash != dir) {
        *slash = 0;
        if (Dir_Ensure(dir) != 0) return -1;
    }
    char temporary[sizeof dir + 8];
    snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
    int fd = mkstemp(temporary);  // mode 0600
    if (fd < 0) return -1;
    char text[32];
    int length = snprintf(text, sizeof text, "%s\n", Serial_Digits(serial));
    bool ok = Write_All(fd, text, size_t(length)) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temporary, path) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temporary);
        errno = saved;
        return -1;
    }
    if (slash && slash != dir) {
        int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            fsync(d);
            close(d);
        }
    }
    return 0;
}
