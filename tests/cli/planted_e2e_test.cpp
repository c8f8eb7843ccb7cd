// Files the user did not name: the names the command makes inside a
// directory (split's files, extract's NNNNNN.eml, a Maildir's folders)
// are never followed where someone planted a link, and never written in
// place where someone planted a FIFO; only a path the user gave with -o
// is followed. A file replaced keeps what it had: its permission bits,
// and run as root its owner and group.
#include "fixtures.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace xmbox_test {
namespace {

struct Planted {
    std::string dir, mailbox, out;
};

// A mailbox of three messages, an output directory, and beside it a
// file of the user's that links in the directory lead to.
Planted PlantLinks(const std::string &label) {
    Planted p;
    p.dir = FreshDirectory(label);
    p.mailbox = p.dir + "/basic.mbox";
    WriteFile(p.mailbox, BasicFixture().Mailbox());
    p.out = p.dir + "/out";
    fs::create_directories(p.out);
    WriteFile(p.dir + "/victim.txt", "the user's own\n");
    fs::create_symlink("../victim.txt", p.out + "/000001.eml");
    // One that leads nowhere: following it would create a file outside.
    fs::create_symlink("../created.txt", p.out + "/000002.eml");
    return p;
}

void ExpectUntouched(const Planted &p) {
    EXPECT_EQ(ReadFile(p.dir + "/victim.txt"), "the user's own\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.dir + "/created.txt")));
}

class PlantedInSplit : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(PlantedInSplit, ALinkIsReplacedWithForceAndRefusedWithout) {
    Planted p = PlantLinks("planted-split");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"split", p.mailbox, p.out});
    Outcome refused = RunXmbox(args);
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_EQ(refused.err,
              "xmbox: " + p.out + "/000001.eml: already exists (--force replaces it)\n");
    ExpectUntouched(p);
    EXPECT_TRUE(fs::is_symlink(p.out + "/000001.eml"));

    args.push_back("--force");
    Outcome forced = RunXmbox(args);
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectUntouched(p);
    const Fixture f = BasicFixture();
    for (size_t n = 1; n <= 3; ++n) {
        std::string path = p.out + "/" + MessageFile(n);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
        EXPECT_EQ(ReadFile(path), f.messages[n - 1].extracted);
    }
    EXPECT_EQ(ListDirectory(p.out),
              (std::vector<std::string>{MessageFile(1), MessageFile(2), MessageFile(3)}));
}

INSTANTIATE_TEST_SUITE_P(Jobs, PlantedInSplit,
                         ::testing::Values(std::vector<std::string>{"--jobs", "1"},
                                           std::vector<std::string>{"--jobs", "3",
                                                                    "--chunk-bytes", "64"}));

TEST(Planted, ExtractIntoADirectoryNeverFollowsTheNameItMakes) {
    Planted p = PlantLinks("planted-extract");
    Outcome refused = RunXmbox({"extract", p.mailbox, "1", "2", "-o", p.out});
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_EQ(refused.err,
              "xmbox: " + p.out + "/000001.eml: already exists (--force replaces it)\n");
    Outcome forced = RunXmbox({"extract", p.mailbox, "1", "2", "-o", p.out, "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectUntouched(p);
    const Fixture f = BasicFixture();
    EXPECT_FALSE(fs::is_symlink(p.out + "/000001.eml"));
    EXPECT_EQ(ReadFile(p.out + "/000001.eml"), f.messages[0].extracted);
    EXPECT_EQ(ReadFile(p.out + "/000002.eml"), f.messages[1].extracted);
}

// A FIFO planted under a file's name is refused, --force or not, and
// never opened: no one reads it, and the command does not wait.
TEST(Planted, AFifoUnderAFilesNameIsRefusedAndNotWaitedFor) {
    Planted p = PlantLinks("planted-fifo");
    std::string fifo = p.out + "/000003.eml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"split", "--force", p.mailbox, p.out},
          std::vector<std::string>{"extract", p.mailbox, "3", "-o", p.out, "--force"}}) {
        Running command(args);
        Outcome o = command.Finish(60);
        EXPECT_EQ(o.exitCode, 5) << args[0];
        EXPECT_EQ(o.err, "xmbox: " + fifo +
                             ": is not a regular file (a name made in a directory is only "
                             "ever replaced when it is a file or a link)\n");
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    ExpectUntouched(p);
}

class PlantedInMaildir : public ::testing::TestWithParam<std::string> {};

TEST_P(PlantedInMaildir, AFolderThatIsALinkIsRefused) {
    std::string dir = FreshDirectory("planted-maildir");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    std::string box = dir + "/box";
    fs::create_directories(box);
    fs::create_directories(dir + "/elsewhere");
    fs::create_symlink("../elsewhere", box + "/" + GetParam());
    Outcome o = RunXmbox({"split", "--maildir", mailbox, box});
    EXPECT_EQ(o.exitCode, 5);
    EXPECT_EQ(o.err, "xmbox: " + box + "/" + GetParam() +
                         ": is a symbolic link: a Maildir's folders are never followed\n");
    EXPECT_TRUE(ListDirectory(dir + "/elsewhere").empty());
    EXPECT_TRUE(fs::is_symlink(box + "/" + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Folders, PlantedInMaildir, ::testing::Values("tmp", "new", "cur"));

// The Maildir's own directory is the user's, and followed.
TEST(Planted, TheMaildirTheUserNamesIsFollowed) {
    std::string dir = FreshDirectory("planted-maildir-given");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    fs::create_directories(dir + "/real");
    fs::create_symlink("real", dir + "/box");
    Outcome o = RunXmbox({"split", "--maildir", mailbox, dir + "/box"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ListDirectory(dir + "/real/new").size(), 3u);
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

mode_t Umask() {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// A replaced file keeps its mode, and (run as root) its owner and group;
// a new file, or one that replaces a link, has the umask's.
TEST(Replacing, TheNewFileTakesWhatTheOldOneHad) {
    std::string dir = FreshDirectory("replacing");
    std::string mailbox = dir + "/basic.mbox";
    WriteFile(mailbox, BasicFixture().Mailbox());
    const Fixture f = BasicFixture();
    bool root = geteuid() == 0;
    auto makeOld = [&](const std::string &path, mode_t mode) {
        WriteFile(path, "old");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
        }
    };
    auto expectOld = [&](const std::string &path, mode_t mode) {
        EXPECT_EQ(ModeOf(path), mode) << path;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u) << path;
            EXPECT_EQ(st.st_gid, 4322u) << path;
        }
    };

    std::string priv = dir + "/priv.txt";
    makeOld(priv, 0600);
    Outcome range = RunXmbox({"extract", mailbox, "--range", std::to_string(f.Start(0)),
                              std::to_string(f.End(0)), "-o", priv, "--force"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    EXPECT_EQ(ReadFile(priv), f.messages[0].extracted);
    expectOld(priv, 0600);

    // Through a link the user gave: its file is the one replaced.
    std::string target = dir + "/target.txt";
    makeOld(target, 0640);
    fs::create_symlink("target.txt", dir + "/given.txt");
    Outcome given = RunXmbox(
        {"extract", mailbox, "--range", "0", "10", "-o", dir + "/given.txt", "--force"});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/given.txt"));
    expectOld(target, 0640);

    std::string out = dir + "/out";
    fs::create_directories(out);
    makeOld(out + "/000001.eml", 0604);
    fs::create_symlink("../target.txt", out + "/000002.eml");
    Outcome split = RunXmbox({"split", "--force", mailbox, out});
    ASSERT_EQ(split.exitCode, 0) << split.err;
    EXPECT_EQ(ReadFile(out + "/000001.eml"), f.messages[0].extracted);
    expectOld(out + "/000001.eml", 0604);
    const mode_t fresh = 0666 & ~Umask();
    EXPECT_EQ(ModeOf(out + "/000002.eml"), fresh);  // replaced a link
    EXPECT_EQ(ModeOf(out + "/000003.eml"), fresh);  // new
    expectOld(target, 0640);
}

}  // namespace
}  // namespace xmbox_test
