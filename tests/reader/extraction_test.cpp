// Copying messages out through the C++ API: by number and by range, to
// every kind of sink, with or without the iteration, into files named
// only when complete, and the split to a directory and to a Maildir.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdio>
#include <set>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace xmbox_reader_test {
namespace {

// show 14 of the README, checked by hand against the sample.
const char kSampleMessage14[] =
    "From: Sam Okafor <sam@harbor-street.example>\n"
    "To: makers@harbor-street.example\n"
    "Subject: Re: Booking rules\n"
    "Date: Thu, 7 Mar 2024 16:20:31 +0000\n"
    "\n"
    "Sounds good. One question below.\n"
    "\n"
    "From April on, please book machines in slots of at most two hours.\n"
    "\n"
    "Does that include the sewing machines?\n";

// Every message of a mailbox as a reader copies it out, untouched by any
// iteration.
std::vector<std::string> Messages(const std::string &path, xmbox::ReaderOptions o = Options()) {
    xmbox::Reader reader = xmbox::Reader::open(path, o);
    std::vector<std::string> out;
    for (uint64_t n = 1, count = reader.count(); n <= count; ++n)
        out.push_back(reader.messageBytes(n));
    return out;
}

TEST(Extraction, TheSampleMessageOfTheReadme) {
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
    std::string text = reader.messageBytes(14);
    EXPECT_EQ(text.substr(0, sizeof kSampleMessage14 - 1), kSampleMessage14);
    EXPECT_EQ(text.find_first_not_of('\n', sizeof kSampleMessage14 - 1), std::string::npos);
}

// Each sink takes the same bytes.
TEST(Extraction, EverySinkTakesTheSameBytes) {
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
    std::string expected = reader.messageBytes(18);
    ASSERT_FALSE(expected.empty());

    std::vector<char> vector;
    xmbox::VectorSink vectorSink(vector);
    reader.extract(18, vectorSink);
    EXPECT_EQ(std::string(vector.begin(), vector.end()), expected);

    std::string called;
    xmbox::CallbackSink callback([&](std::string_view b) { called.append(b); });
    reader.extract(18, callback);
    EXPECT_EQ(called, expected);

    std::string path = FreshDirectory("fd-sink") + "/out.eml";
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0666);
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0666);
#endif
    ASSERT_GE(fd, 0);
    xmbox::FdSink fdSink(fd, "out.eml");
    reader.extract(18, fdSink);
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    EXPECT_EQ(ReadFile(path), expected);

    // The message's byte range copies the same lines.
    xmbox::Message m;
    uint64_t start = 0, end = 0;
    xmbox::Reader again = xmbox::Reader::open(SamplePath(), Options());
    while (again.next(m)) {
        if (m.number == 18) start = m.start, end = m.end;
    }
    xmbox::StringSink range;
    again.extractRange(start, end, range);
    EXPECT_EQ(range.str(), expected);
}

class CopyEveryFixture : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(
    Mailboxes, CopyEveryFixture, ::testing::ValuesIn(FixtureMailboxes()), [](const auto &info) {
        std::string n = fs::path(info.param).stem().string();
        std::replace_if(
            n.begin(), n.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

// A message copies out alike right after the iteration gave it, before
// the iteration reached it, long after, in windows, in any order.
TEST_P(CopyEveryFixture, EveryOrderCopiesTheSameBytes) {
    const std::string path = GetParam();
    std::vector<std::string> expected = Messages(path);

    xmbox::Reader during = xmbox::Reader::open(path, Options());
    xmbox::Message m;
    while (during.next(m)) EXPECT_EQ(during.messageBytes(m.number), expected[m.number - 1]);
    for (uint64_t n = expected.size(); n >= 1; --n)
        EXPECT_EQ(during.messageBytes(n), expected[n - 1]) << "after, " << n;

    xmbox::Reader backwards = xmbox::Reader::open(path, Options());
    for (uint64_t n = expected.size(); n >= 1; --n)
        EXPECT_EQ(backwards.messageBytes(n), expected[n - 1]) << "backwards, " << n;

    uint64_t largest = 0;
    for (const std::string &e : expected) largest = std::max<uint64_t>(largest, e.size());
    xmbox::ReaderOptions windows = Options();
    windows.windowBytes = largest * 2 + 400;
    EXPECT_EQ(Messages(path, windows), expected);
}

TEST_P(CopyEveryFixture, SplitWritesEveryMessage) {
    const std::string path = GetParam();
    std::vector<std::string> expected = Messages(path);
    std::string dir = FreshDirectory("split-" + fs::path(path).stem().string());
    xmbox::Reader reader = xmbox::Reader::open(path, Options());
    reader.split(dir + "/plain");
    std::vector<std::string> files;
    for (size_t n = 1; n <= expected.size(); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.eml", n);
        files.push_back(name);
        EXPECT_EQ(ReadFile(dir + "/plain/" + name), expected[n - 1]) << name;
    }
    EXPECT_EQ(Inventory(dir + "/plain"), files);

    // A Maildir: each message under a unique name in new/, nothing left
    // in tmp/, cur/ there and empty.
    reader.split(dir + "/box", {false, true});
    std::multiset<std::string> delivered;
    size_t names = 0;
    for (const auto &e : fs::directory_iterator(dir + "/box/new")) {
        delivered.insert(ReadFile(e.path().string()));
        ++names;
    }
    EXPECT_EQ(delivered, std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(names, expected.size());
    EXPECT_TRUE(fs::is_empty(dir + "/box/tmp"));
    EXPECT_TRUE(fs::is_empty(dir + "/box/cur"));
}

TEST(Extraction, FilesAreNamedOnlyWhenComplete) {
    std::string dir = FreshDirectory("files");
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
    reader.extractToFile(3, dir + "/3.eml");
    EXPECT_EQ(ReadFile(dir + "/3.eml"), reader.messageBytes(3));
    // An existing name is refused, and stays as it was, unless forced.
    try {
        reader.extractToFile(4, dir + "/3.eml");
        ADD_FAILURE() << "replaced without force";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::output);
        EXPECT_EQ(std::string(e.what()), dir + "/3.eml: already exists (--force replaces it)");
    }
    EXPECT_EQ(ReadFile(dir + "/3.eml"), reader.messageBytes(3));
    reader.extractToFile(4, dir + "/3.eml", true);
    EXPECT_EQ(ReadFile(dir + "/3.eml"), reader.messageBytes(4));
    reader.extractRangeToFile(0, 56, dir + "/range.eml");
    EXPECT_EQ(ReadFile(dir + "/range.eml"), ReadFile(SamplePath()).substr(0, 56));
    EXPECT_EQ(Inventory(dir), (std::vector<std::string>{"3.eml", "range.eml"}));
}

// Splitting again refuses the first existing name without force, and
// leaves every file whole.
TEST(Extraction, SplitRefusesExistingNamesUnlessForced) {
    std::string dir = FreshDirectory("split-again");
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
    reader.split(dir);
    WriteFile(dir + "/000001.eml", "mine");
    EXPECT_THROW(reader.split(dir), xmbox::Error);
    EXPECT_EQ(ReadFile(dir + "/000001.eml"), "mine");
    reader.split(dir, {true, false});
    EXPECT_EQ(ReadFile(dir + "/000001.eml"), reader.messageBytes(1));
    EXPECT_EQ(Inventory(dir).size(), 37u);
}

}  // namespace
}  // namespace xmbox_reader_test
