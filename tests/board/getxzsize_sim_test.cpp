// getxzsize.sh against the simulator's image server: the size must equal what
// xz itself lists for every layout of file, it must fetch only a few KiB, and
// anything that is not a whole xz file must print nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/board/xzcraft.h"
#include "tests/support/shell.h"

namespace {

const char* URL_BASE = "http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/";

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

std::string Served(const std::string& name) { return Env("SIM_IMAGES") + "/" + name; }

std::string ProbeSize(const std::string& name)
{
    return Shell_Output("/home/root/xzsize/getxzsize.sh " + std::string(URL_BASE) + name);
}

// Body bytes the server sent for one file, from the access log.
long long BytesFetched(const std::string& name)
{
    std::ifstream log(Env("SIM_LOG"));
    std::string line;
    long long total = 0;
    std::string needle = std::string(" /software/ysp2_lb_qrk4w/orvel-070/") + name + " ";
    while (std::getline(log, line)) {
        if (line.find(needle) == std::string::npos)
            continue;
        size_t at = line.find(" body=");
        if (at != std::string::npos)
            total += atoll(line.c_str() + at + 6);
    }
    return total;
}

class GetXzSize : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(Env("SIM_IMAGES").empty()) << "run inside sim/sandbox";
    }
};

struct SizeCase {
    const char* name;
    const char* mkimage;  // options of sim/mkimage
};

TEST_F(GetXzSize, EqualsXzListForEveryLayoutWhileFetchingLittle)
{
    const SizeCase cases[] = {
        {"empty.xz", "--size 0"},
        {"tiny.xz", "--size 3000"},  // smaller than one tail window
        {"single.xz", "--size 5M --seed 2"},
        {"odd.xz", "--size 3333337 --seed 3"},
        {"multi.xz", "--size 6M --layout multi --block-size 256K --seed 4"},
        {"manyblocks.xz", "--size 16M --layout multi --block-size 16K --random 5 --seed 5"},
        {"concat2.xz", "--size 2M --layout concat --streams 2 --seed 6"},
        {"concat5.xz", "--size 5M --layout concat --streams 5 --seed 7"},
    };
    for (const SizeCase& c : cases) {
        std::string path = Served(c.name);
        ASSERT_EQ(system((Env("SIM_ROOT") + "/mkimage " + c.mkimage + " " + path).c_str()), 0)
            << c.name;
        std::string listed =
            Shell_Output("xz --robot --list " + path + " | awk '$1 == \"totals\" { print $5 }'");
        ASSERT_FALSE(listed.empty()) << c.name;
        EXPECT_EQ(ProbeSize(c.name), listed) << c.name;
        // Each stream costs about one 4 KiB window (its header with the tail
        // of the stream before it; plus its index when that is larger): a
        // few KiB, never the image.
        EXPECT_LE(BytesFetched(c.name), 24 * 1024) << c.name;
    }
}

TEST_F(GetXzSize, InstallerProbeTextKeepsTheSizeAsLastLine)
{
    std::string out = Shell_Output("/home/root/xzsize/getxzsize.sh " + std::string(URL_BASE) +
                          "android-4.2.2.xz | tail -n1");
    std::string listed =
        Shell_Output("xz --robot --list " + Env("SIM_IMAGES") + "/android-4.2.2.xz | awk '$1 == \"totals\" { print $5 }'");
    EXPECT_EQ(out, listed);
}

TEST_F(GetXzSize, PrintsNothingForWhatIsNotAWholeXzFile)
{
    std::string good = Served("rescue.xz");
    struct Case {
        const char* name;
        std::string make;  // shell command that creates the served file
    };
    const Case cases[] = {
        {"missing.xz", "true"},
        {"random.xz", "head -c 100000 /dev/urandom > " + Served("random.xz")},
        {"text.xz", "printf 'not an image\\n' > " + Served("text.xz")},
        {"zeros.xz", "head -c 8192 /dev/zero > " + Served("zeros.xz")},
        {"truncated.xz", "head -c 500000 " + good + " > " + Served("truncated.xz")},
        {"trailing.xz", "{ cat " + good + "; printf 'junk'; } > " + Served("trailing.xz")},
        {"padfirst.xz", "{ head -c 4 /dev/zero; cat " + good + "; } > " + Served("padfirst.xz")},
        {"flipped.xz", "cp " + good + " " + Served("flipped.xz") +
                           " && printf 'Q' | dd of=" + Served("flipped.xz") +
                           " bs=1 seek=$(($(stat -c %s " + good + ") - 20)) conv=notrunc 2>/dev/null"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(system(c.make.c_str()), 0) << c.name;
        EXPECT_EQ(ProbeSize(c.name), "") << c.name;
    }
}

// A damaged footer that claims a 16 GiB index (in a sparse 17 GiB file) must
// fail at once, not fetch the claimed index.
TEST_F(GetXzSize, FooterClaimingAHugeIndexFetchesLittle)
{
    std::string path = Served("huge.xz");
    std::string make =
        "truncate -s 17G " + path + " && /usr/bin/python3 -c '"
        "import struct, sys, zlib\n"
        "body = struct.pack(\"<I\", 0xFFFFFFFF) + bytes([0, 4])\n"
        "footer = struct.pack(\"<I\", zlib.crc32(body)) + body + b\"YZ\"\n"
        "f = open(sys.argv[1], \"r+b\"); f.seek(-12, 2); f.write(footer)' " + path;
    ASSERT_EQ(system(make.c_str()), 0);
    EXPECT_EQ(ProbeSize("huge.xz"), "");
    EXPECT_LE(BytesFetched("huge.xz"), 8192);
    unlink(path.c_str());
}

// Sizes past 32 bits end to end, through real Range requests past 4 GiB: a
// sparse file of two made-up streams, the first with a 4 GiB block area.
TEST_F(GetXzSize, SizesAndOffsetsPastFourGiB)
{
    xzcraft::File file;
    file.Stream({{(1ull << 32) + 1, (1ull << 32) + 1}});
    file.Stream({{8, (1ull << 32) - 1}, {8, 64ull << 30}});
    std::string path = Served("past4g.xz");
    ASSERT_TRUE(file.Write(path));
    EXPECT_EQ(ProbeSize("past4g.xz"), std::to_string((1ull << 33) + (64ull << 30)) + "\n");
    EXPECT_LE(BytesFetched("past4g.xz"), 8192);
    unlink(path.c_str());
}

// Files that used to keep the probe busy for minutes must end well within
// the installer's wait: 64000 empty streams (2 MB) give 0, and a file of
// nothing but zeros (sparse, 8 GiB) gives nothing. The bound is generous;
// it is there to catch a hang, not to time the probe.
TEST_F(GetXzSize, ManyEmptyStreamsAndZerosEndInTime)
{
    std::string one = Served("one-empty.xz");
    ASSERT_EQ(system(("xz -c </dev/null >" + one).c_str()), 0);
    std::string oneBytes = Shell_Output("cat " + one);
    ASSERT_EQ(oneBytes.size(), 32u);
    std::string many;
    for (int i = 0; i < 64000; i++)
        many += oneBytes;
    std::string path = Served("empties.xz");
    {
        std::ofstream out(path, std::ios::binary);
        out << many;
    }
    std::string zeros = Served("allzeros.xz");
    ASSERT_EQ(system(("truncate -s 8G " + zeros).c_str()), 0);
    struct Case {
        const char* name;
        const char* size;
    };
    const Case cases[] = {{"empties.xz", "0\n"}, {"allzeros.xz", ""}};
    for (const Case& c : cases) {
        std::string out = Shell_Output("timeout 20 /home/root/xzsize/getxzsize.sh " + std::string(URL_BASE) + c.name +
                                "; echo \"status $?\"");
        std::string want = std::string(c.size) + (c.size[0] ? "status 0\n" : "status 1\n");
        EXPECT_EQ(out, want) << c.name << " (status 124: still running after 20 s)";
    }
    EXPECT_LE(BytesFetched("allzeros.xz"), 4 << 20);
    unlink(one.c_str());
    unlink(path.c_str());
    unlink(zeros.c_str());
}

TEST_F(GetXzSize, PrintsNothingWhenTheServerCannotBeReached)
{
    ASSERT_EQ(system("simctl fault refuse"), 0);
    std::string out = ProbeSize("rescue.xz");
    ASSERT_EQ(system("simctl fault none"), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ProbeSize("rescue.xz"), "3145728\n");
}

} // namespace

namespace {

// A full temporary directory is said on stdout, not passed off as a server
// that gave no size; with room again the size comes as before.
TEST_F(GetXzSize, SaysSoWhenItsTemporaryDirectoryIsFull)
{
    ASSERT_EQ(system("mkdir -p /mnt/fulltmp && mount -t tmpfs -o size=64k full /mnt/fulltmp"
                     " && dd if=/dev/zero of=/mnt/fulltmp/fill bs=4k 2>/dev/null; true"), 0);
    std::string probe = "/home/root/xzsize/getxzsize.sh " + std::string(URL_BASE) + "rescue.xz";
    EXPECT_EQ(Shell_Output("TMPDIR=/mnt/fulltmp " + probe), "getxzsize: no space left in /mnt/fulltmp\n");
    EXPECT_EQ(Shell_Output("ls /mnt/fulltmp | grep -c getxzsize"), "0\n") << "left its directory";
    ASSERT_EQ(system("rm -f /mnt/fulltmp/fill"), 0);
    EXPECT_EQ(Shell_Output("TMPDIR=/mnt/fulltmp " + probe), "3145728\n");
    system("umount /mnt/fulltmp");
}

// Stopped with TERM while a server holds its request, it ends at once and
// takes its directory with it.
TEST_F(GetXzSize, TermEndsItAndItsDirectoryGoes)
{
    // the server says when it listens and when it holds the probe's request,
    // so that a loaded machine's slow start is waited for, not raced
    std::string out = Shell_Output(
        "rm -rf /tmp/getxzsize.*; d=$(mktemp -d); "
        "python3 -c 'import socket, sys, time\n"
        "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((\"127.0.0.1\", 8097)); s.listen(4); open(sys.argv[1] + \"/listening\", \"w\").close()\n"
        "held = s.accept(); open(sys.argv[1] + \"/held\", \"w\").close(); time.sleep(30)' $d & server=$!; "
        "for i in $(seq 600); do [ -e $d/listening ] && break; sleep 0.05; done; "
        "setsid /home/root/xzsize/getxzsize.sh http://127.0.0.1:8097/rescue.xz & probe=$!; "
        "for i in $(seq 600); do [ -e $d/held ] && break; sleep 0.05; done; "
        "echo before=$(ls -d /tmp/getxzsize.* 2>/dev/null | wc -l); kill -TERM -$probe; wait $probe; "
        "echo status=$?; echo after=$(ls -d /tmp/getxzsize.* 2>/dev/null | wc -l); kill $server; rm -rf $d");
    EXPECT_EQ(out, "before=1\nstatus=1\nafter=0\n");
}

} // namespace
