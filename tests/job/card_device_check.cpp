// The card's device is a build setting: this program is built with the job's
// sources again and another CARD_DEVICE (a file of the test's own), and every
// part of the job that touches the card must reach that file and nothing
// else: the pipeline's writer, the presence test, the size, the wipe and the
// read-back. Any literal card device left in the job's sources fails too.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "job/job.h"
#include "job/verify.h"
#include "job/card.h"

namespace {

const std::string CARD = TEST_CARD_DEVICE;

void Card_Write(const std::string& bytes) {
    std::ofstream out(CARD, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Card_Read() {
    std::ifstream in(CARD, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CardDevice, TheBuildSettingReachesEveryPartOfTheJob) {
    EXPECT_EQ(std::string(CARD_DEVICE), CARD);
    EXPECT_EQ(std::string(JOB_CARD_DEVICE), CARD);

    JobSettings s = {"127.0.0.1", "/software/b/orvel-070/", "rescue.xz", "xzcat", "", 1, 0};
    char* command = Job_PipelineCommand(&s, "/tmp/devkit-job.abcdef", 7);
    std::string text = command;
    Memory_Free(command);
    EXPECT_NE(text.find(" -c 7 " + CARD + ";"), std::string::npos) << "the writer is not given the card: " << text;
    EXPECT_EQ(text.find("/dev/mmcblk"), std::string::npos) << text;

    unlink(CARD.c_str());
    EXPECT_EQ(Card_Present(), 0);
    EXPECT_EQ(Card_Size(), 0u);

    // 8 MiB of the board's own, then the image's first MiB
    std::string card(CARD_OFFSET + HELD_BYTES + 4096, '\x5a');
    Card_Write(card);
    EXPECT_EQ(Card_Present(), 1);
    EXPECT_EQ(Card_Size(), uint64_t(card.size()));

    // the read-back reads the image's start from this card
    std::string head = std::string(TEST_CARD_DEVICE) + ".head";
    {
        std::ofstream out(head, std::ios::binary | std::ios::trunc);
        out << std::string(HELD_BYTES, '\x5a');
    }
    char message[256] = "";
    CardVerify* v = Verify_StartHead(head.c_str(), Time_Now(), message, sizeof message);
    ASSERT_NE(v, nullptr) << message;
    int result = 0;
    while ((result = Verify_Step(v, Time_Now(), Time_Now, 1.0, message, sizeof message)) == 0) {
    }
    EXPECT_EQ(result, 1) << message;
    Verify_Free(v);
    unlink(head.c_str());

    ASSERT_EQ(Card_MakeUnbootable(), 0);
    std::string after = Card_Read();
    ASSERT_EQ(after.size(), card.size());
    EXPECT_EQ(after.substr(0, CARD_OFFSET), card.substr(0, CARD_OFFSET)) << "the board's 8 MiB were touched";
    EXPECT_EQ(after.substr(CARD_OFFSET, HELD_BYTES), std::string(HELD_BYTES, '\0')) << "the image's start is not wiped";
    unlink(CARD.c_str());
}

// The device is named once, as the default in job/values.h.
TEST(CardDevice, NoOtherCardDeviceInTheJobsSources) {
    std::string dir = std::string(DEVKIT_SOURCE_DIR) + "/job";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int files = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (!name.ends_with(".cpp") && !name.ends_with(".h")) continue;
        files++;
        std::ifstream in(dir + "/" + name);
        std::string line;
        for (int n = 1; std::getline(in, line); n++) {
            if (line.find("/dev/mmcblk") == std::string::npos) continue;
            bool theDefault = name == "values.h" && line == "#define JOB_CARD_DEVICE \"/dev/mmcblk0\"";
            EXPECT_TRUE(theDefault) << name << ":" << n << ": " << line;
        }
    }
    closedir(d);
    EXPECT_GT(files, 5) << "the job's sources were not found in " << dir;
}

}  // namespace
