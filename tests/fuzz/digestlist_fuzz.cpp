// libFuzzer target for DigestList_Find: any bytes a server sends as
// SHA256SUMS give found, not found or refused, never a crash or a read past
// the list; a digest found is 64 lower-case hex digits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "job/digestlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input in a buffer of exactly its size, so a read past it is seen.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) memcpy(text.get(), data, size);
    static const char* const names[] = {"ubuntu-12.04.xz", "rescue.xz", "a"};
    for (const char* name : names) {
        char hex[65];
        memset(hex, 'x', sizeof hex);
        int found = DigestList_Find(text.get(), size, name, hex);
        if (found < -1 || found > 1) abort();
        if (found == 1) {
            if (strlen(hex) != 64) abort();
            for (int i = 0; i < 64; i++)
                if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f'))) abort();
        }
    }
    return 0;
}
