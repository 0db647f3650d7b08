// The decode stage in whole jobs, in the simulator against the real xz:
// every image layout through the threaded stage, and the fall-backs to one
// thread (an xz that refuses -T, a memory cap too tight for a second thread)
// still write the image.
#include <unistd.h>

#include <string>

#include "job/values.h"
#include "tests/app/job_fixture.h"

namespace {

using DecodeTest = JobTest;

// Serves a generated image under the Ubuntu entry's name while it lives.
struct Served {
    std::string link = std::string(getenv("SIM_IMAGES")) + "/ubuntu-12.04.xz";
    std::string saved = link + ".saved";
    explicit Served(const std::string& options) {
        EXPECT_EQ(Sim("mv " + link + " " + saved), 0);
        EXPECT_EQ(Sim("\"$SIM_ROOT\"/mkimage --size 20M+12345 " + options + " " + link), 0) << options;
    }
    ~Served() { Sim("mv " + saved + " " + link); }
};

// An xz of before threaded decoding: it knows no -T and no thread memory cap.
void OldXz_Install() {
    Sim("mkdir -p /dev/shm/oldxz && cat > /dev/shm/oldxz/xzcat <<'EOF'\n"
        "#!/bin/sh\n"
        "for a in \"$@\"; do case $a in -T*|--memlimit-mt*) echo \"xzcat: unknown option $a\" >&2; exit 1;; esac; done\n"
        "exec /usr/bin/xzcat \"$@\"\n"
        "EOF\n"
        "chmod +x /dev/shm/oldxz/xzcat");
}

TEST_F(DecodeTest, EveryLayoutAndEveryFallBackWritesTheImage) {
    OldXz_Install();
    struct Case {
        const char* name;
        const char* layout;
        bool oldXz;
        uint64_t cap;            // 0: a quarter of the RAM, as the installer takes it
        const char* command;     // what the stage is, up to its cap
    } cases[] = {
        {"one block", "--layout single", false, 0, "xzcat -T0 --memlimit-mt-decompress="},
        {"many blocks", "--layout multi --block-size 1M", false, 0, "xzcat -T0 --memlimit-mt-decompress="},
        {"many streams", "--layout concat --streams 4", false, 0, "xzcat -T0 --memlimit-mt-decompress="},
        {"an xz without threads", "--layout multi --block-size 1M", true, 0, "xzcat"},
        {"a cap of one byte", "--layout multi --block-size 1M", false, 1, "xzcat -T0 --memlimit-mt-decompress=1"},
    };
    std::string path = getenv("PATH");
    for (const Case& c : cases) {
        Served served(c.layout);
        if (c.oldXz) setenv("PATH", ("/dev/shm/oldxz:" + path).c_str(), 1);
        installer.decodeCommand[0] = 0;
        if (c.cap) Decode_Choose(installer.decodeCommand, sizeof installer.decodeCommand, c.cap);
        std::string head = Card_Prepare();
        // a failed job's dialog is answered and told, rather than waited on
        DialogAnswerer answerer(&installer);
        JobRun run = Job(0, 60);
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(answerer.Answered(), std::vector<std::string>{}) << c.name << ": the job failed";

        std::string command = installer.decodeCommand;
        if (c.oldXz || c.cap) {
            EXPECT_EQ(command, c.command) << c.name;
        } else {
            EXPECT_EQ(command.rfind(c.command, 0), 0u) << c.name << ": " << command;
        }
        EXPECT_EQ(run.endState, STATE_REBOOT_OFFER) << c.name << ": " << installer.jobError;
        std::string raw = Image_Raw("ubuntu-12.04.xz");
        EXPECT_EQ(raw.size(), (20u << 20) + 12345) << c.name;
        std::string card = File_Text(CARD_DEVICE);
        ASSERT_GE(card.size(), head.size() + raw.size()) << c.name;
        EXPECT_TRUE(card.compare(0, head.size(), head) == 0) << c.name << ": the first 8 MiB were touched";
        EXPECT_TRUE(card.compare(head.size(), raw.size(), raw) == 0) << c.name << ": the image differs";
    }
}

TEST(DecodeChoose, TheCapIsAQuarterOfTheRam) {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(Decode_MemoryCap(), uint64_t(pages) * uint64_t(size) / 4);
    char command[96];
    Decode_Choose(command, sizeof command, 5ull << 30);
    EXPECT_STREQ(command, "xzcat -T0 --memlimit-mt-decompress=5368709120") << "this machine's xz is 5.4 or later";
}

}  // namespace
