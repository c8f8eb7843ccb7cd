// Files made in a directory someone else writes into (sys::Directory),
// named once complete and on disk (PendingFile), in batches (FileBatch):
// a link planted under a name is never followed, only replaced or
// refused; no file has its final name before it is complete; a batch's
// failure leaves the files before it named and none after.
#include "reader/system/directory.h"
#include "reader/errors.h"
#include "reader/output/file_batch.h"
#include "reader/output/output_path.h"
#include "reader/output/pending_file.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xmbox_reader_test {
namespace {

namespace in = xmbox::internal;
namespace sys = xmbox::internal::sys;

void Write(in::PendingFile &file, const std::string &text) {
    auto *io = file.output().io();
    uint32_t written = 0;
    ASSERT_EQ(io->write(io, text.data(), static_cast<uint32_t>(text.size()), &written), 0);
}

std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Failed(const std::function<void()> &call) {
    try {
        call();
    } catch (const in::Failure &f) {
        return f.what();
    }
    return "";
}

TEST(PendingFile, HasItsNameOnlyOnceCommitted) {
    std::string dir = FreshDirectory("pending-named");
    sys::Directory d;
    ASSERT_EQ(d.Open(dir), 0);
    {
        in::PendingFile file(d, "a.eml", in::NameUse::kNew);
        Write(file, "whole\n");
        for (const std::string &name : Names(dir)) EXPECT_NE(name, "a.eml");
        file.Commit();
    }
    EXPECT_EQ(ReadFile(dir + "/a.eml"), "whole\n");
    {
        in::PendingFile dropped(d, "b.eml", in::NameUse::kNew);
        Write(dropped, "half");
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a.eml"});
}

TEST(PendingFile, ANameThatExistsIsRefusedUnlessReplaced) {
    std::string dir = FreshDirectory("pending-exists");
    sys::Directory d;
    ASSERT_EQ(d.Open(dir), 0);
    WriteFile(dir + "/a.eml", "old");
    in::PendingFile file(d, "a.eml", in::NameUse::kNew);
    Write(file, "new");
    EXPECT_EQ(Failed([&] { file.Commit(); }),
              d.PathOf("a.eml") + ": already exists (--force replaces it)");
    EXPECT_EQ(ReadFile(dir + "/a.eml"), "old");
    in::PendingFile replacing(d, "a.eml", in::NameUse::kReplace);
    Write(replacing, "new");
    replacing.Commit();
    EXPECT_EQ(ReadFile(dir + "/a.eml"), "new");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a.eml"});
}

#if !defined(_WIN32)
TEST(Directory, NeverFollowsALinkUnderANameItMakes) {
    std::string dir = FreshDirectory("directory-links");
    WriteFile(dir + "/victim.txt", "the user's");
    fs::create_directories(dir + "/out");
    fs::create_symlink("../victim.txt", dir + "/out/a.eml");
    fs::create_symlink("../elsewhere", dir + "/out/tmp");
    fs::create_directories(dir + "/elsewhere");
    sys::Directory d, child;
    ASSERT_EQ(d.Open(dir + "/out"), 0);
    sys::Entry e;
    ASSERT_EQ(d.Look("a.eml", &e), 0);
    EXPECT_EQ(e.kind, sys::Entry::kLink);
    EXPECT_EQ(d.OpenChild("tmp", &child), ELOOP);
    sys::NewFile f;
    EXPECT_EQ(d.CreateNamed("a.eml", &f), EEXIST);
    // Refused without replacing, the link itself replaced with it.
    in::PendingFile refused(d, "a.eml", in::NameUse::kNew);
    Write(refused, "message");
    EXPECT_NE(Failed([&] { refused.Commit(); }), "");
    EXPECT_TRUE(fs::is_symlink(dir + "/out/a.eml"));
    in::PendingFile replacing(d, "a.eml", in::NameUse::kReplace);
    Write(replacing, "message");
    replacing.Commit();
    EXPECT_FALSE(fs::is_symlink(dir + "/out/a.eml"));
    EXPECT_EQ(ReadFile(dir + "/out/a.eml"), "message");
    EXPECT_EQ(ReadFile(dir + "/victim.txt"), "the user's");
    EXPECT_TRUE(Names(dir + "/elsewhere").empty());
}

TEST(Directory, ReplacingKeepsTheOldFilesMode) {
    std::string dir = FreshDirectory("directory-mode");
    WriteFile(dir + "/a.eml", "old");
    ASSERT_EQ(chmod((dir + "/a.eml").c_str(), 0640), 0);
    sys::Directory d;
    ASSERT_EQ(d.Open(dir), 0);
    in::PendingFile file(d, "a.eml", in::NameUse::kReplace);
    Write(file, "new");
    file.Commit();
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a.eml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

TEST(Directory, ANameInUseIsNotRemoved) {
    std::string dir = FreshDirectory("directory-held");
    sys::Directory d;
    ASSERT_EQ(d.Open(dir), 0);
    sys::NewFile held;
    ASSERT_EQ(d.CreateNamed("held", &held), 0);
    EXPECT_EQ(d.RemoveUnheld("held"), EBUSY);
    EXPECT_EQ(sys::CloseFile(held.fd), 0);
    EXPECT_EQ(d.RemoveUnheld("held"), 0);
    EXPECT_TRUE(Names(dir).empty());
}

// Complete files wait unnamed for the batch; then every one is named in
// order and told.
TEST(FileBatch, NamesAFullBatchInOrder) {
    std::string dir = FreshDirectory("batch-order");
    sys::Directory d;
    ASSERT_EQ(d.Open(dir), 0);
    std::vector<uint64_t> told;
    in::Durability durability;
    durability.batch = 3;
    in::FileBatch batch(durability,
                        [&](uint64_t n, const std::string &) { told.push_back(n); });
    auto add = [&](uint64_t n) {
        auto file = std::make_unique<in::PendingFile>(d, std::to_string(n), in::NameUse::kNew);
        Write(*file, "message " + std::to_string(n));
        bool unnamed = !file->named();
        batch.Add(n, std::move(file), d, [](in::PendingFile &f) {
            f.Name();
            return f.path();
        });
        return unnamed;
    };
    bool unnamed = add(1);
    add(2);
    // Where the system has unnamed files they wait; elsewhere each is
    // named at once, so that a kill leaves at most one part name.
    EXPECT_EQ(Names(dir).size(), unnamed ? 0u : 2u);
    add(3);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"1", "2", "3"}));
    add(4);
    batch.NameAll();
    EXPECT_EQ(told, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(ReadFile(dir + "/4"), "message 4");
}

// A name refused in the middle of a batch: the files before it are
// named, those after it dropped, and the failure is the refused file's.
TEST(FileBatch, AFailureNamesTheFilesBeforeItAndDropsTheRest) {
    std::string dir = FreshDirectory("batch-failure");
    sys::Directory d;
    ASSERT_EQ(d.Open(dir), 0);
    WriteFile(dir + "/2", "the user's");
    in::Durability durability;
    durability.batch = 8;
    in::FileBatch batch(durability, nullptr);
    std::string failure = Failed([&] {
        for (uint64_t n = 1; n <= 4; ++n) {
            batch.Write(n, [&] {
                auto file =
                    std::make_unique<in::PendingFile>(d, std::to_string(n), in::NameUse::kNew);
                Write(*file, "message " + std::to_string(n));
                batch.Add(n, std::move(file), d, [](in::PendingFile &f) {
                    f.Name();
                    return f.path();
                });
            });
        }
        batch.NameAll();
    });
    EXPECT_EQ(failure, d.PathOf("2") + ": already exists (--force replaces it)");
    EXPECT_EQ(batch.failed(), 2u);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ReadFile(dir + "/2"), "the user's");
}

}  // namespace
}  // namespace xmbox_reader_test
