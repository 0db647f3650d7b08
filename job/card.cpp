// The card: whether it is there, its size, and wiping the image's start.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/darray.h"
#include "job/card.h"
#include "job/values.h"

// Opens CARD_DEVICE afresh in each function to test for it, measure it or overwrite the image's
// start, keeping no state between calls.
int Card_Present() {
    FILE* card = fopen(CARD_DEVICE, "rb");
    if (!card) return 0;
    File_CloseSynced(card);
    return 1;
}

uint64_t Card_Size() {
    int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t size = 0;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        // fstat gives no usable st_size for a block device, so the kernel is asked by ioctl.
        if (S_ISBLK(st.st_mode)) {
            if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        } else if (S_ISREG(st.st_mode)) {
            size = uint64_t(st.st_size);
        }
    }
    close(fd);
    return size;
}

int Card_MakeUnbootable() {
    int fd = open(CARD_DEVICE, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    static const char zeros[HELD_BYTES] = {};
    ssize_t n = pwrite(fd, zeros, sizeof zeros, off_t(CARD_OFFSET));
    int synced = fsync(fd);
    close(fd);
    // A short write counts as failure, and so does a failed fsync, since written data may still be
    // only in memory.
    return n == ssize_t(sizeof zeros) && synced == 0 ? 0 : -1;
}
