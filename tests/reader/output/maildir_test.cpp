// A Maildir split: where each message goes by its Status: and X-Status:
// fields, the names of its own it has on every split of the same mailbox,
// and what a split run again does with the messages it finds there.
#include "reader/output/maildir.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace xmbox_reader_test {
namespace {

namespace in = xmbox::internal;

struct PlaceCase {
    const char *label;
    const char *status;   // null: no such field
    const char *xStatus;  // null: no such field
    bool cur;
    const char *flags;
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.label; }

// As converters of mailboxes map them: Status R seen (S), O alone old but
// not seen (cur/, no flag); X-Status A replied (R), F flagged (F), D
// deleted (T); flags in ASCII order.
const PlaceCase kPlaces[] = {
    {"no fields", nullptr, nullptr, false, ""},
    {"empty fields", "", "", false, ""},
    {"status old", "O", nullptr, true, ""},
    {"status read", "R", nullptr, true, "S"},
    {"status read and old", "RO", nullptr, true, "S"},
    {"status with blanks", " RO ", nullptr, true, "S"},
    {"replied", nullptr, "A", true, "R"},
    {"flagged", nullptr, "F", true, "F"},
    {"deleted", nullptr, "D", true, "T"},
    {"all, out of order", "OR", "DFA", true, "FRST"},
    {"new, flagged", "", "F", true, "F"},
    {"letters that mean nothing", "NU", "XZ", false, ""},
    {"lowercase is not a flag", "ro", "af", false, ""},
};

class MaildirPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(MaildirPlaces, AsTheFieldsSay) {
    const PlaceCase &c = GetParam();
    std::string status = c.status ? c.status : "", xStatus = c.xStatus ? c.xStatus : "";
    in::MaildirPlace p =
        in::MaildirPlaceOf(c.status ? &status : nullptr, c.xStatus ? &xStatus : nullptr);
    EXPECT_EQ(p.cur, c.cur);
    EXPECT_EQ(p.flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Table, MaildirPlaces, ::testing::ValuesIn(kPlaces));

// Six messages, their places worked out from their fields: 1 new; 2
// Status RO: cur, S; 3 Status O: cur, none; 4 Status R, X-Status AF
// (folded): cur, FRS; 5 "Status: R" in its body only: new; 6 X-Status D,
// CR LF lines: cur, T.
const char kFlagged[] =
    "From a@example.com Mon Jan  1 00:00:00 2024\n"
    "Subject: one\n"
    "\n"
    "first\n"
    "\n"
    "From b@example.com Mon Jan  1 00:00:01 2024\n"
    "Subject: two\n"
    "Status: RO\n"
    "\n"
    "second\n"
    "\n"
    "From c@example.com Mon Jan  1 00:00:02 2024\n"
    "Status: O\n"
    "Subject: three\n"
    "\n"
    "third\n"
    "\n"
    "From d@example.com Mon Jan  1 00:00:03 2024\n"
    "Subject: four\n"
    "Status: R\n"
    "X-Status: A\n"
    " F\n"
    "\n"
    "fourth\n"
    "\n"
    "From e@example.com Mon Jan  1 00:00:04 2024\n"
    "Subject: five\n"
    "\n"
    "Status: R\n"
    "\n"
    "From f@example.com Mon Jan  1 00:00:05 2024\r\n"
    "X-Status: D\r\n"
    "Subject: six\r\n"
    "\r\n"
    "sixth\r\n";

// Where each message is to be, by number: "new" or "cur", and the flags.
const std::vector<std::pair<std::string, std::string>> kWhere = {
    {"new", ""}, {"cur", "S"}, {"cur", ""}, {"cur", "FRS"}, {"new", ""}, {"cur", "T"},
};

struct Way {
    const char *name;
    uint32_t jobs;
    uint64_t chunkBytes;
};

void PrintTo(const Way &w, std::ostream *os) { *os << w.name; }

const Way kWays[] = {{"in order", 1, 0}, {"in tiny chunks", 4, 48}};

class MaildirSplit : public ::testing::TestWithParam<Way> {
  protected:
    void SetUp() override {
        // A directory for each test and way: ctest runs them side by side.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = FreshDirectory("maildir-" + name);
        mailbox_ = dir_ + "/flagged.mbox";
        WriteFile(mailbox_, kFlagged);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    xmbox::Reader Open(const std::string &mailbox) {
        xmbox::ReaderOptions o = Options();
        o.jobs = GetParam().jobs;
        o.chunkBytes = GetParam().chunkBytes;
        return xmbox::Reader::open(mailbox, o);
    }
    void Split(const std::string &mailbox, bool force, bool skip) {
        xmbox::Reader reader = Open(mailbox);
        xmbox::SplitOptions s;
        s.maildir = true;
        s.force = force;
        s.skipExisting = skip;
        reader.split(dir_ + "/box", s);
    }
    // The box's files, "folder/name" to bytes; tmp/ must be empty.
    std::map<std::string, std::string> Box() {
        std::map<std::string, std::string> files;
        EXPECT_TRUE(fs::is_empty(dir_ + "/box/tmp"));
        for (const char *folder : {"new", "cur"}) {
            for (const auto &e : fs::directory_iterator(dir_ + "/box/" + folder)) {
                files[std::string(folder) + "/" + e.path().filename().string()] =
                    ReadFile(e.path().string());
            }
        }
        return files;
    }
    // The names the messages must have: the mark is the one of the names.
    std::map<std::string, std::string> Expected(const std::map<std::string, std::string> &box) {
        std::string mark;
        static const std::regex kName("(new|cur)/X([0-9a-f]{16})\\.N([0-9]+)\\.(.+)");
        std::smatch m;
        if (!box.empty() && std::regex_match(box.begin()->first, m, kName)) mark = m[2];
        std::string host = box.empty() ? "" : std::string(m[4]);
        // The host part ends where the flags begin.
        host = host.substr(0, host.find(in::kMaildirInfoSeparator));
        std::map<std::string, std::string> expected;
        xmbox::Reader reader = Open(mailbox_);
        for (size_t n = 1; n <= kWhere.size(); ++n) {
            const auto &[folder, flags] = kWhere[n - 1];
            std::string name =
                folder + "/X" + mark + ".N00000" + std::to_string(n) + "." + host +
                (folder == "cur" ? std::string(1, in::kMaildirInfoSeparator) + "2," + flags
                                 : "");
            expected[name] = reader.messageBytes(n);
        }
        return expected;
    }

    std::string dir_, mailbox_;
};

TEST_P(MaildirSplit, EachMessageWhereItsFieldsSayUnderANameOfItsOwn) {
    Split(mailbox_, false, false);
    std::map<std::string, std::string> box = Box();
    EXPECT_EQ(box, Expected(box));
    // The same bytes elsewhere give the same names.
    std::string copy = dir_ + "/copy.mbox";
    WriteFile(copy, kFlagged);
    fs::remove_all(dir_ + "/box");
    Split(copy, false, false);
    EXPECT_EQ(Box(), box);
    // A mailbox that grew is another: its messages have other names.
    WriteFile(copy, std::string(kFlagged) +
                        "\r\nFrom g@example.com Mon Jan  1 00:00:06 2024\r\n"
                        "Subject: seven\r\n\r\nseventh\r\n");
    fs::remove_all(dir_ + "/box");
    Split(copy, false, false);
    std::map<std::string, std::string> grown = Box();
    EXPECT_EQ(grown.size(), 7u);
    for (const auto &[name, bytes] : box) EXPECT_EQ(grown.count(name), 0u) << name;
}

TEST_P(MaildirSplit, RunAgainItRefusesKeepsOrReplacesWhatItFinds) {
    Split(mailbox_, false, false);
    const std::map<std::string, std::string> first = Box();
    auto at = [&](size_t n) {  // the name of message n's file in the first split
        std::string tag = ".N00000" + std::to_string(n) + ".";
        for (const auto &[name, bytes] : first)
            if (name.find(tag) != std::string::npos) return name;
        return std::string();
    };
    // A reader has read message 1 (moved to cur/ with S), and flagged
    // message 2; message 3 is gone (expunged, or a split killed before
    // it); message 4 is cut short (a crash after a split that did not
    // sync).
    std::string one = at(1), two = at(2), three = at(3), four = at(4);
    std::string sep(1, in::kMaildirInfoSeparator);
    std::string oneRead = "cur/" + one.substr(4) + sep + "2,S";
    std::string twoFlagged = two.substr(0, two.size() - 1) + "FS";
    fs::rename(dir_ + "/box/" + one, dir_ + "/box/" + oneRead);
    fs::rename(dir_ + "/box/" + two, dir_ + "/box/" + twoFlagged);
    fs::remove(dir_ + "/box/" + three);
    WriteFile(dir_ + "/box/" + four, "Subj");
    std::map<std::string, std::string> read = first;
    read.erase(one);
    read.erase(two);
    read.erase(three);
    read[oneRead] = first.at(one);
    read[twoFlagged] = first.at(two);
    read[four] = "Subj";

    // Neither flag: the first message found there stops it, nothing
    // written.
    try {
        Split(mailbox_, false, false);
        ADD_FAILURE() << "a message there twice";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::output);
        // (Windows joins names with '\\'.)
        auto slashes = [](std::string path) {
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        };
        EXPECT_EQ(slashes(e.what()),
                  slashes(dir_ + "/box/" + oneRead +
                          ": already exists (--skip-existing keeps it, --force replaces it)"));
    }
    EXPECT_EQ(Box(), read);

    // Kept: the whole copies. Messages 3 and 4 are written again, where
    // they were.
    Split(mailbox_, false, true);
    std::map<std::string, std::string> resumed = read;
    resumed[three] = first.at(three);
    resumed[four] = first.at(four);
    EXPECT_EQ(Box(), resumed);

    // Replaced: every message once, where its fields say, the reader's
    // copies gone.
    Split(mailbox_, true, false);
    EXPECT_EQ(Box(), first);
}

INSTANTIATE_TEST_SUITE_P(Ways, MaildirSplit, ::testing::ValuesIn(kWays));

}  // namespace
}  // namespace xmbox_reader_test
