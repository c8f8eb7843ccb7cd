// Never a cut message taken for whole: a mailbox that shrinks between the
// reading that found a message and the copy of it, or while a split reads
// it, fails the copy, and no file carries the message's name; one that
// shrinks while it is listed or counted fails the reading, after the rows
// of the messages before the cut.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace xmbox_reader_test {
namespace {

// Three messages of 8 KiB each: with a 1 KiB module buffer every copy
// reads the file again.
std::string ThreeMessages() {
    std::string box;
    for (char c : {'a', 'b', 'c'}) {
        box += "From " + std::string(1, c) + "@example.org Mon Jan  1 00:00:00 2024\n";
        box += "Subject: " + std::string(1, c) + "\n\n";
        for (int line = 0; line < 128; ++line) box += std::string(63, c) + "\n";
        box += "\n";
    }
    return box;
}

xmbox::ReaderOptions SmallBuffer() {
    xmbox::ReaderOptions o = Options();
    o.bufferKib = 1;
    return o;
}

void ExpectChanged(const std::function<void()> &copy, const std::string &what) {
    try {
        copy();
        ADD_FAILURE() << "copied whole: " << what;
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
        EXPECT_EQ(std::string(e.what()).substr(std::string(e.what()).find(": ") + 2),
                  what + ": the mailbox changed or ended while it was being read");
    }
}

TEST(CopyCheck, AMessageCutAfterItWasFoundIsNotCopied) {
    std::string dir = FreshDirectory("copy-check-cut");
    std::string path = dir + "/box.mbox";
    std::string box = ThreeMessages();
    WriteFile(path, box);
    xmbox::Reader reader = xmbox::Reader::open(path, SmallBuffer());
    std::vector<xmbox::Message> listed;
    for (const xmbox::Message &m : reader) listed.push_back(m);
    ASSERT_EQ(listed.size(), 3u);
    std::string first = reader.messageBytes(1);

    // The mailbox loses its end, half of message 2 with it.
    std::filesystem::resize_file(path, listed[1].start + 1000);
    EXPECT_EQ(reader.messageBytes(1), first);  // wholly before the cut
    ExpectChanged([&] { reader.messageBytes(2); }, "message 2");
    ExpectChanged([&] { reader.extractToFile(2, dir + "/2.eml"); }, "message 2");
    ExpectChanged([&] { reader.messageBytes(3); }, "message 3");
    std::string sink;
    xmbox::StringSink range(sink);
    ExpectChanged(
        [&] { reader.extractRange(listed[1].start, listed[1].end, range); },
        "range " + std::to_string(listed[1].start) + " to " + std::to_string(listed[1].end));
    EXPECT_EQ(Inventory(dir), std::vector<std::string>{"box.mbox"});
}

// The split finds message 2, the mailbox is cut in its middle, and the
// split copies message 1 whole and refuses message 2.
TEST(CopyCheck, ASplitOfAMailboxCutUnderItKeepsWholeFilesOnly) {
    std::string dir = FreshDirectory("copy-check-split");
    std::string path = dir + "/box.mbox";
    std::string box = ThreeMessages();
    WriteFile(path, box);
    uint64_t secondStart = box.find("From b@");
    xmbox::ReaderOptions o = SmallBuffer();
    bool cut = false;
    o.progress = [&](const xmbox::Progress &p) {
        if (!p.copying && p.messages == 2 && !cut) {
            cut = true;
            std::filesystem::resize_file(path, secondStart + 2000);
        }
        return true;
    };
    xmbox::Reader reader = xmbox::Reader::open(path, o);
    ExpectChanged([&] { reader.split(dir + "/out"); }, "message 2");
    EXPECT_TRUE(cut);
    EXPECT_EQ(Inventory(dir + "/out"), std::vector<std::string>{"000001.eml"});
    xmbox::Reader whole = xmbox::Reader::openMemory(box.data(), box.size(), "m", Options());
    EXPECT_EQ(ReadFile(dir + "/out/000001.eml"), whole.messageBytes(1));
}

// Many messages of 8 KiB, read a KiB at a time and cut in chunks of 64
// KiB for the parallel reading: the readings hold a few chunks at most,
// far short of where the mailbox is cut.
std::string ManyMessages(int count) {
    std::string box;
    for (int n = 1; n <= count; ++n) {
        box += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::to_string(n) +
               "\n\n";
        for (int line = 0; line < 128; ++line) box += std::string(63, 'x') + "\n";
        box += "\n";
    }
    return box;
}

class CutWhileRead : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CutWhileRead, TheListingSaysTheMailboxChanged) {
    std::string dir = FreshDirectory("copy-check-list-" + std::to_string(GetParam()));
    std::string path = dir + "/box.mbox";
    const int kMessages = 400;
    std::string box = ManyMessages(kMessages);
    WriteFile(path, box);
    uint64_t cut = box.find("Subject: 300\n") + 1000;
    xmbox::ReaderOptions o = SmallBuffer();
    o.jobs = GetParam();
    o.chunkBytes = 64 * 1024;
    bool wasCut = false;
    o.progress = [&](const xmbox::Progress &p) {
        if (!p.copying && p.messages == 10 && !wasCut) {
            wasCut = true;
            std::filesystem::resize_file(path, cut);
        }
        return true;
    };
    xmbox::Reader reader = xmbox::Reader::open(path, o);
    uint64_t listed = 0;
    try {
        for (const xmbox::Message &m : reader) {
            ++listed;
            EXPECT_EQ(m.number, listed);
            EXPECT_EQ(m.subject, std::to_string(listed));
            EXPECT_LT(m.end, cut);
        }
        ADD_FAILURE() << "listed to the end: " << listed << " messages";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
        EXPECT_EQ(std::string(e.what()),
                  path + ": the mailbox changed while it was being read");
    }
    EXPECT_TRUE(wasCut);
    EXPECT_GE(listed, 10u);
    EXPECT_LT(listed, 300u);

    // A count of what is left is no count of the mailbox either.
    xmbox::ReaderOptions plain = SmallBuffer();
    plain.jobs = GetParam();
    plain.chunkBytes = 64 * 1024;
    xmbox::Reader counting = xmbox::Reader::open(path, plain);
    std::filesystem::resize_file(path, box.find("Subject: 200\n") + 10);
    try {
        uint64_t count = counting.count();
        ADD_FAILURE() << "counted " << count;
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::input);
        EXPECT_EQ(std::string(e.what()),
                  path + ": the mailbox changed while it was being read");
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, CutWhileRead, ::testing::Values(1u, 2u, 4u));

}  // namespace
}  // namespace xmbox_reader_test
