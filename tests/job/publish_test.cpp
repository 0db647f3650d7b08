// tools/publish-images on two small raw images, one sparse and one without
// holes: the archives decode to the images in blocks the board can decode
// in parallel, the maps parse and list exactly the images' data, every
// SHA256SUMS line checks with sha256sum -c, and the signature verifies with
// minisign and with the installer's own verifier. Names no board asks for
// are warned of, and a key with a password is signed with only when the
// password can be had. Needs xz-utils, bmap-tools and minisign
// (tools/deps.sh installs them).
#include "job/job.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/installer.h"
#include "job/blockmap.h"
#include "job/digestlist.h"
#include "job/signature.h"
#include "tests/support/digest.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace {

const std::string TOOL = DEVKIT_SOURCE_DIR "/tools/publish-images";
const char* const DIR = "/software/ysp2_lb_qrk4w/orvel-070/";

// The command's standard output and error, and its exit status in *status.
std::string Said(const std::string& command, int* status = nullptr) {
    return Shell_Output(command + " 2>&1", status);
}

std::string List_Digest(const std::string& list, const char* name) {
    char hex[65] = "";
    EXPECT_EQ(DigestList_Find(list.data(), list.size(), name, hex), 1) << name;
    return hex;
}

struct Extent {
    uint64_t offset, length;
};

// A raw image of size bytes, holes but where extents hold pattern bytes.
void Image_Write(const std::string& path, uint64_t size, const std::vector<Extent>& extents) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), off_t(size)), 0);
    for (const Extent& e : extents) {
        std::string bytes(e.length, '\0');
        for (uint64_t i = 0; i < e.length; i++) bytes[i] = char((e.offset + i) * 131 % 255 + 1);
        ASSERT_EQ(fseeko(f, off_t(e.offset), SEEK_SET), 0);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    fclose(f);
}

class PublishImages : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xz", "bmaptool", "minisign", "sha256sum"})
            ASSERT_EQ(system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
                << tool << " is missing: tools/deps.sh installs xz-utils, bmap-tools and minisign";
        char pattern[] = "/tmp/publish-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        work = pattern;
        raw = work + "/raw";
        www = work + "/www";
        ASSERT_EQ(mkdir(raw.c_str(), 0755), 0);
        std::string out = Said("minisign -G -W -p " + work + "/key.pub -s " + work + "/key.sec");
        ASSERT_TRUE(File_Text(work + "/key.pub").size()) << out;
        // A sparse image past one xz block, data at its start, inside and in its short last block.
        Image_Write(raw + "/ubuntu-12.04", 3 * MiB + 1000,
                    {{0, 4096}, {8192, 3 * 4096}, {2 * MiB, 100000}, {3 * MiB, 1000}});
        // No holes: every block is mapped, zeros too.
        Image_Write(raw + "/rescue", 256 * 1024, {{0, 256 * 1024}});
    }
    void TearDown() override {
        if (!work.empty()) Said("rm -rf " + work);
    }
    std::string Publish(const std::string& options, int* status) {
        return Said(TOOL + " --key " + work + "/key.sec --public-key " + work + "/key.pub --dir " + DIR +
                         " --block-size 1MiB " + options + " " + raw + " " + www,
                     status);
    }
    // The same with no terminal: standard input from /dev/null, or as given.
    std::string PublishAlone(const std::string& options, int* status, const std::string& input = "/dev/null") {
        return Publish(options + " <" + input, status);
    }
    static constexpr uint64_t MiB = 1 << 20;
    std::string work, raw, www;
};

TEST_F(PublishImages, WritesArchivesMapsAndASignedList) {
    int status = -1;
    time_t before = time(nullptr);
    std::string out = Publish("", &status);
    time_t after = time(nullptr);
    ASSERT_EQ(status, 0) << out;

    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;  // first and last block
        int xzBlocks;
    };
    const Case cases[] = {
        // 100000 bytes from 2 MiB end inside block 536; the last block holds 1000 bytes.
        {"ubuntu-12.04", {{0, 0}, {2, 4}, {512, 536}, {768, 768}}, 4},
        {"rescue", {{0, 63}}, 1},
    };
    std::string list = File_Text(www + "/SHA256SUMS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name, image = File_Text(raw + "/" + name);
        std::string archive = www + "/" + name + ".xz";
        EXPECT_EQ(Said("xz -dc " + archive + " | cmp - " + raw + "/" + name), "");
        // Each block with its sizes in its header ("cu"): what multi-threaded decoding needs.
        std::string flags = Said("xz --robot -lvv " + archive + " | awk '$1 == \"block\" { printf \"%s \", $13 }'");
        std::string expected;
        for (int i = 0; i < c.xzBlocks; i++) expected += "cu ";
        EXPECT_EQ(flags, expected);

        std::string mapText = File_Text(archive + BLOCKMAP_SUFFIX);
        char message[200];
        BlockMap* map = BlockMap_Parse(mapText.data(), mapText.size(), message, sizeof message);
        ASSERT_TRUE(map) << message;
        EXPECT_EQ(map->imageSize, image.size());
        ASSERT_EQ(map->rangeCount, c.ranges.size());
        for (uint32_t i = 0; i < map->rangeCount; i++) {
            EXPECT_EQ(map->ranges[i].first, c.ranges[i].first) << "range " << i;
            EXPECT_EQ(map->ranges[i].last, c.ranges[i].second) << "range " << i;
            uint64_t start = BlockMap_RangeStart(map, i), end = BlockMap_RangeEnd(map, i);
            EXPECT_EQ(map->ranges[i].sha256, Hex_Of(image.substr(start, end - start))) << "range " << i;
        }
        BlockMap_Free(map);

        // The archive as served, the decoded image and the map, each under its own name.
        EXPECT_EQ(List_Digest(list, (name + ".xz").c_str()), Hex_Of(File_Text(archive)));
        EXPECT_EQ(List_Digest(list, c.name), Hex_Of(image));
        EXPECT_EQ(List_Digest(list, (name + ".xz.bmap").c_str()), Hex_Of(mapText));
        ASSERT_EQ(symlink((raw + "/" + name).c_str(), (www + "/" + name).c_str()), 0);
    }
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6);
    int checked = -1;
    out = Said("cd " + www + " && sha256sum -c --strict SHA256SUMS", &checked);
    EXPECT_EQ(checked, 0) << out;

    // Bound to the board's directory and a serial of UTC time, verified as minisign and the installer do.
    std::string signature = File_Text(www + "/SHA256SUMS.minisig");
    char low[16], high[16];
    strftime(low, sizeof low, "%Y%m%d%H%M%S", gmtime(&before));
    strftime(high, sizeof high, "%Y%m%d%H%M%S", gmtime(&after));
    size_t at = signature.find("trusted comment: file:SHA256SUMS dir:/software/ysp2_lb_qrk4w/orvel-070/ serial:");
    ASSERT_NE(at, std::string::npos) << signature;
    std::string serial = signature.substr(signature.find("serial:", at) + 7, 14);
    EXPECT_TRUE(serial >= low && serial <= high) << serial;
    out = Said("minisign -V -p " + work + "/key.pub -m " + www + "/SHA256SUMS", &checked);
    EXPECT_EQ(checked, 0) << out;
    std::string keyLine = File_Text(work + "/key.pub");
    keyLine = keyLine.substr(keyLine.find('\n') + 1);
    keyLine = keyLine.substr(0, keyLine.find('\n'));
    EXPECT_EQ(Signature_Verify(keyLine.c_str(), (www + "/SHA256SUMS").c_str(), (www + "/SHA256SUMS.minisig").c_str(),
                               "SHA256SUMS"),
              0);
}

// Today's installer takes the line under the archive's name as the decoded
// image's digest; --form decoded writes that, with a serial given.
TEST_F(PublishImages, WritesTodaysFormOnRequest) {
    int status = -1;
    std::string out = Publish("--form decoded --serial 42", &status);
    ASSERT_EQ(status, 0) << out;
    std::string list = File_Text(www + "/SHA256SUMS");
    for (const char* name : {"ubuntu-12.04", "rescue"}) {
        std::string decoded = Hex_Of(File_Text(raw + "/" + name));
        EXPECT_EQ(List_Digest(list, (std::string(name) + ".xz").c_str()), decoded) << name;
        EXPECT_EQ(List_Digest(list, name), decoded) << name;
    }
    EXPECT_NE(File_Text(www + "/SHA256SUMS.minisig")
                  .find("trusted comment: file:SHA256SUMS dir:/software/ysp2_lb_qrk4w/orvel-070/ serial:42\n"),
              std::string::npos);
}

// Each way of publishing, read by the installer's own check: the lines it
// takes for the archive as served and for the decoded image, and the one
// line of an unbound list that may be either's.
TEST_F(PublishImages, TheInstallerReadsEachFormAsItsListMeans) {
    std::string key = work + "/key.sec";
    const std::string bound = std::string("file:SHA256SUMS dir:") + DIR + " serial:7";
    struct Case {
        const char* what;
        std::string publish;  // shell commands, run in www after publish-images
        bool archive, image;  // which digests the installer takes
        const char* either = nullptr;  // or the one line it takes as either's: whose digest it is
    } cases[] = {
        {"--form archive", "true", true, true},
        {"--form decoded", TOOL + " --key " + key + " --dir " + DIR + " --serial 7 --form decoded " + raw + " .",
         false, true},
        {"sha256sum *.xz, bound", "sha256sum *.xz > SHA256SUMS && minisign -S -s " + key + " -m SHA256SUMS -t '" +
                                      bound + "'",
         true, false},
        {"the decoded image's name only, bound",
         "(cd " + raw + " && sha256sum *) > SHA256SUMS && minisign -S -s " + key + " -m SHA256SUMS -t '" + bound + "'",
         false, true},
        {"today's list, unbound",
         "for x in *.xz; do xzcat $x | sha256sum | sed \"s/ -\\$/ $x/\"; done > SHA256SUMS && minisign -S -s " + key +
             " -m SHA256SUMS -t file:SHA256SUMS",
         false, false, "image"},
        {"sha256sum *.xz by hand, unbound",
         "sha256sum *.xz > SHA256SUMS && minisign -S -s " + key + " -m SHA256SUMS </dev/null", false, false, "archive"},
    };
    std::string keyLine = File_Text(work + "/key.pub");
    keyLine = keyLine.substr(keyLine.find('\n') + 1);
    keyLine = keyLine.substr(0, keyLine.find('\n'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        std::string out = Publish("--serial 7", &status);
        ASSERT_EQ(status, 0) << out;
        out = Said("cd " + www + " && " + c.publish + " >/dev/null </dev/null", &status);
        ASSERT_EQ(status, 0) << out;
        std::string serialPath = work + "/state/list-serial";
        ListPlace place = {DIR, "ubuntu-12.04.xz", serialPath.c_str(), "0"};
        ListCheck check;
        char message[256] = "";
        ASSERT_EQ(DigestList_Verify(keyLine.c_str(), (www + "/SHA256SUMS").c_str(),
                                    (www + "/SHA256SUMS.minisig").c_str(), &place, &check, message, sizeof message),
                  0)
            << message;
        std::string archive = Hex_Of(File_Text(www + "/ubuntu-12.04.xz"));
        std::string image = Hex_Of(File_Text(raw + "/ubuntu-12.04"));
        if (c.either) {
            std::string line = std::string(c.either) == "archive" ? archive : image;
            EXPECT_TRUE(check.either);
            EXPECT_EQ(check.archive, line);
            EXPECT_EQ(check.image, line);
            continue;
        }
        EXPECT_FALSE(check.either);
        EXPECT_EQ(check.archive, c.archive ? archive : "");
        EXPECT_EQ(check.image, c.image ? image : "");
        Said("rm -rf " + www + " " + work + "/state");
    }
}

TEST_F(PublishImages, RefusesWhatItCannotPublish) {
    struct Case {
        std::string options;
        const char* message;
    };
    const Case cases[] = {
        {"--serial 2026-12-19", "the serial is digits only"},
        {"--form sha256sum", "--form is archive or decoded"},
        {"--dir software/x", "--dir must be the board's image directory"},
        {"--dir '/software/a b/'", "--dir must be the board's image directory"},
        {"--dir /software/ysp2_lb_qrk4w/orvel-070", "--dir must end in /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status = 0;
        std::string out = Publish(c.options, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(access((www + "/SHA256SUMS").c_str(), F_OK), 0);
    }
}

// An image is published under the name it has; one whose archive is not in
// the catalogue is published too (another build may ask for it), but said,
// with the name it may have been meant to have.
TEST_F(PublishImages, WarnsOfNamesNoBoardAsksFor) {
    struct Case {
        const char* extra;  // a raw image besides ubuntu-12.04 and rescue, or none
        const char* warning;
    } cases[] = {
        {nullptr, nullptr},
        {"ubuntu-12.04.img",
         "publish-images: warning: no board asks for ubuntu-12.04.img.xz: the catalogue's archives are "
         "ubuntu-12.04.xz, android-4.2.2.xz, rescue.xz (for ubuntu-12.04.xz, name the raw image ubuntu-12.04)\n"},
        {"fedora", "publish-images: warning: no board asks for fedora.xz: the catalogue's archives are "
                   "ubuntu-12.04.xz, android-4.2.2.xz, rescue.xz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra ? c.extra : "the catalogue's names only");
        if (c.extra) Image_Write(raw + "/" + c.extra, 4096, {{0, 4096}});
        int status = -1;
        std::string out = Publish("--serial 1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("warning: no board asks for") == std::string::npos, c.warning == nullptr) << out;
        if (c.warning) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
            EXPECT_EQ(access((www + "/" + c.extra + ".xz").c_str(), F_OK), 0);
            unlink((raw + "/" + c.extra).c_str());
        }
        Said("rm -rf " + www);
    }
}

// A key made with a password: without a terminal only --password-file gives
// it, and a missing or wrong one is said before any image is compressed.
TEST_F(PublishImages, AsksForTheKeysPasswordOnlyWhereItCanBeGiven) {
    std::string out = Said("printf 'secret\\nsecret\\n' | minisign -G -f -p " + work + "/key.pub -s " + work +
                            "/key.sec");
    ASSERT_NE(File_Text(work + "/key.sec").find("untrusted comment"), std::string::npos) << out;
    std::ofstream(work + "/right") << "secret\n";
    std::ofstream(work + "/wrong") << "guess\n";
    struct Case {
        std::string options, input;
        int status;
        const char* says;
    } cases[] = {
        {"", "/dev/null", 1,
         "wants a password, and without a terminal minisign cannot ask for it: give it with --password-file FILE"},
        {"--password-file " + work + "/wrong", "/dev/null", 1, "Wrong password for that key"},
        {"--password-file " + work + "/nothing", "/dev/null", 1, "--password-file: cannot read"},
        {"--password-file " + work + "/right", "/dev/null", 0, "SHA256SUMS signed"},
        {"--password-file -", work + "/right", 0, "SHA256SUMS signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " <" + c.input);
        int status = -1;
        out = PublishAlone("--serial 3 " + c.options, &status, c.input);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.status == 0) {
            int checked = -1;
            std::string said = Said("minisign -V -p " + work + "/key.pub -m " + www + "/SHA256SUMS", &checked);
            EXPECT_EQ(checked, 0) << said;
        } else {
            EXPECT_NE(access((www + "/ubuntu-12.04.xz").c_str(), F_OK), 0) << "compressed before the refusal";
        }
        Said("rm -rf " + www);
    }
}

}  // namespace
