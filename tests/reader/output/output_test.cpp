// Where copies go: the rules of output paths (output_path.h) and the
// options of a split (skip, digits, start), and what a killed run leaves.
#include "reader/output/output_path.h"
#include "reader/system/directory.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#if !defined(_WIN32)
#include "support/null_device.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace xmbox_reader_test {
namespace {

xmbox::Reader Sample() { return xmbox::Reader::open(SamplePath(), Options()); }

// The names in dir, links as links.
std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void ExpectError(const std::function<void()> &call, xmbox::ErrorKind kind,
                 const std::string &message) {
    try {
        call();
        ADD_FAILURE() << "no error: " << message;
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), kind) << message;
        EXPECT_EQ(e.what(), message);
    }
}

#if !defined(_WIN32)
// (Windows builds have no symbolic links to make.)
TEST(OutputPath, AFileOrALinkToOne) {
    std::string dir = FreshDirectory("output-links");
    xmbox::Reader reader = Sample();
    std::string message = reader.messageBytes(3);
    WriteFile(dir + "/file.eml", "mine");
    fs::create_symlink("file.eml", dir + "/link.eml");
    fs::create_symlink("missing.eml", dir + "/dangling.eml");
    for (const char *name : {"file.eml", "link.eml", "dangling.eml"}) {
        std::string path = dir + "/" + name;
        ExpectError([&] { reader.extractToFile(3, path); }, xmbox::ErrorKind::output,
                    path + ": already exists (--force replaces it)");
    }
    EXPECT_EQ(ReadFile(dir + "/file.eml"), "mine");

    // Replaced through the link: the link stays, its file is the new one.
    reader.extractToFile(3, dir + "/link.eml", true);
    EXPECT_TRUE(fs::is_symlink(dir + "/link.eml"));
    EXPECT_EQ(ReadFile(dir + "/file.eml"), message);
    reader.extractToFile(3, dir + "/dangling.eml", true);
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling.eml"));
    EXPECT_EQ(ReadFile(dir + "/missing.eml"), message);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"dangling.eml", "file.eml", "link.eml",
                                                    "missing.eml"}));
}

#endif

TEST(OutputPath, ADirectoryOrNothingIsRefused) {
    std::string dir = FreshDirectory("output-directory");
    std::vector<std::string> paths = {dir};
#if !defined(_WIN32)
    fs::create_symlink(dir, dir + "/to-dir");
    paths.push_back(dir + "/to-dir");
#endif
    xmbox::Reader reader = Sample();
    for (bool force : {false, true}) {
        for (const std::string &path : paths) {
            ExpectError([&] { reader.extractToFile(1, path, force); }, xmbox::ErrorKind::output,
                        path + ": is a directory");
            ExpectError([&] { reader.extractRangeToFile(0, 10, path, force); },
                        xmbox::ErrorKind::output, path + ": is a directory");
        }
        ExpectError([&] { reader.extractToFile(1, "", force); }, xmbox::ErrorKind::usage,
                    "the output path is empty");
    }
    ExpectError([&] { reader.split(""); }, xmbox::ErrorKind::usage,
                "the directory path is empty");
    EXPECT_EQ(Names(dir).size(), paths.size() - 1);
}

#if !defined(_WIN32)
// Something that reads what is written to path, in a thread, until the
// writer closes it.
class Drain {
  public:
    explicit Drain(std::function<int()> open) {
        thread_ = std::thread([this, open] {
            int fd = open();
            char buffer[4096];
            for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
                text_.append(buffer, static_cast<size_t>(n));
            if (fd >= 0) close(fd);
        });
    }
    std::string Take() {
        thread_.join();
        return text_;
    }

  private:
    std::thread thread_;
    std::string text_;
};

// A FIFO and a socket are written where they are, with or without force,
// and stay what they are.
TEST(OutputPath, FifosAndSocketsAreWrittenInPlace) {
    std::string dir = FreshDirectory("output-in-place");
    xmbox::Reader reader = Sample();
    std::string message = reader.messageBytes(5);
    for (bool force : {false, true}) {
        std::string fifo = dir + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Drain fromFifo([&] { return open(fifo.c_str(), O_RDONLY); });
        reader.extractToFile(5, fifo, force);
        EXPECT_EQ(fromFifo.Take(), message);
        EXPECT_TRUE(fs::is_fifo(fifo));
        fs::remove(fifo);

        std::string socketPath = dir + "/socket";
        int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        Drain fromSocket([&] { return accept(listener, nullptr, nullptr); });
        reader.extractToFile(5, socketPath, force);
        EXPECT_EQ(fromSocket.Take(), message);
        EXPECT_TRUE(fs::is_socket(socketPath));
        close(listener);
        fs::remove(socketPath);
    }
}

// A device is written in place and never replaced.
TEST(OutputPath, ADeviceIsWrittenInPlace) {
    std::string dir = FreshDirectory("output-device");
    std::string why;
    std::string device = xmbox_test::NullDevice(dir, &why);
    if (device.empty()) GTEST_SKIP() << why;
    xmbox::Reader reader = Sample();
    for (bool force : {false, true}) {
        reader.extractToFile(7, device, force);
        reader.extractRangeToFile(0, 500, device, force);
        struct stat st {};
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}
#endif

TEST(SplitOptions, DigitsStartAndSkipping) {
    std::string dir = FreshDirectory("split-options");
    xmbox::Reader reader = Sample();
    std::string third = reader.messageBytes(3);

    xmbox::SplitOptions numbered;
    numbered.digits = 2;
    numbered.start = 98;
    reader.split(dir + "/numbered", numbered);
    std::vector<std::string> names = Inventory(dir + "/numbered");
    ASSERT_EQ(names.size(), 37u);
    // 98, 99, then numbers that need three digits get them: 100 to 134.
    EXPECT_EQ(names.front(), "100.eml");
    EXPECT_EQ(names[34], "134.eml");
    EXPECT_EQ(names[35], "98.eml");
    EXPECT_EQ(names.back(), "99.eml");
    EXPECT_EQ(ReadFile(dir + "/numbered/100.eml"), third);

    // A split stopped after message 3, and a crash before that left one
    // file short and one empty under their names: a file of its
    // message's size is kept, the others are written again.
    std::string resumed = dir + "/resumed";
    fs::create_directories(resumed);
    std::string kept(reader.messageBytes(1).size(), '#');
    WriteFile(resumed + "/000001.eml", kept);
    WriteFile(resumed + "/000002.eml", "mine");
    WriteFile(resumed + "/000003.eml", "");
    xmbox::SplitOptions skip;
    skip.skipExisting = true;
    reader.split(resumed, skip);
    EXPECT_EQ(Inventory(resumed).size(), 37u);
    EXPECT_EQ(ReadFile(resumed + "/000001.eml"), kept);
    EXPECT_EQ(ReadFile(resumed + "/000002.eml"), reader.messageBytes(2));
    EXPECT_EQ(ReadFile(resumed + "/000003.eml"), third);

    xmbox::SplitOptions both;
    both.skipExisting = both.force = true;
    ExpectError([&] { reader.split(dir + "/x", both); }, xmbox::ErrorKind::usage,
                "replacing files and keeping them do not go together");
    xmbox::SplitOptions maildir;
    maildir.maildir = true;
    maildir.start = 5;
    ExpectError([&] { reader.split(dir + "/x", maildir); }, xmbox::ErrorKind::usage,
                "a Maildir's files have names of their own: they are not numbered");
    xmbox::SplitOptions wide;
    wide.digits = 21;
    ExpectError([&] { reader.split(dir + "/x", wide); }, xmbox::ErrorKind::usage,
                "file names take 1 to 20 digits");
}

// What a killed run left goes, and nothing else: a part file of this
// host's form that no one holds. One that a running split holds open, one
// of another host's, a link or a directory of that form, a user's file of
// the old form and names alike stay.
TEST(SplitOptions, OnlyTheStalePartFilesOfThisHostAreRemoved) {
    namespace in = xmbox::internal;
    std::string dir = FreshDirectory("split-stale");
    std::string stale = in::PartName("000004.eml");
    ASSERT_TRUE(in::IsPartName(stale));
    WriteFile(dir + "/" + stale, "half a message");
    // Another host's mark: the same form, sixteen other hex digits.
    std::string other = stale;
    std::string mark = other.substr(std::strlen(in::kPartPrefix), 16);
    other.replace(std::strlen(in::kPartPrefix), 16,
                  mark == std::string(16, '0') ? std::string(16, '1') : std::string(16, '0'));
    ASSERT_FALSE(in::IsPartName(other));
    WriteFile(dir + "/" + other, "another host's split");
    std::vector<std::string> kept = {other, ".xmbox-part.999999.notes.txt",
                                     ".xmbox-part.999999999.000004.eml", ".xmbox-partner"};
    for (size_t i = 1; i < kept.size(); ++i) WriteFile(dir + "/" + kept[i], "not ours");
    in::sys::Directory directory;
    ASSERT_EQ(directory.Open(dir), 0);
    // A split of this host that is still writing: its file is held.
    in::sys::NewFile held;
    std::string live = in::PartName("000009.eml");
    ASSERT_EQ(directory.CreateNamed(live, &held), 0);
    kept.push_back(live);
    std::string asDirectory = in::PartName("000010.eml");
    fs::create_directory(dir + "/" + asDirectory);
    kept.push_back(asDirectory);
#if !defined(_WIN32)
    std::string asLink = in::PartName("000011.eml");
    WriteFile(dir + "/victim.txt", "the user's");
    fs::create_symlink("victim.txt", dir + "/" + asLink);
    kept.push_back(asLink);
    kept.push_back("victim.txt");
#endif

    xmbox::SplitOptions force;
    force.force = true;
    Sample().split(dir, force);
    std::vector<std::string> names = Names(dir);
    EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
    for (const std::string &name : kept)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    EXPECT_EQ(names.size(), 37u + kept.size());
    EXPECT_EQ(in::sys::CloseFile(held.fd), 0);
#if !defined(_WIN32)
    EXPECT_EQ(ReadFile(dir + "/victim.txt"), "the user's");
#endif
}

TEST(SplitOptions, PartNamesHaveOneExactForm) {
    namespace in = xmbox::internal;
    std::string a = in::PartName("000001.eml"), b = in::PartName("000001.eml");
    EXPECT_NE(a, b);  // random
    EXPECT_EQ(a.size(), std::strlen(in::kPartPrefix) + 16 + 1 + 16 + 1 + 10);
    EXPECT_EQ(a.substr(a.size() - 11), ".000001.eml");
    std::string token = a.substr(std::strlen(in::kPartPrefix) + 17, 16);
    std::string tail = a.substr(a.size() - 11);
    std::string head = a.substr(0, std::strlen(in::kPartPrefix) + 17);
    for (const std::string &name :
         {head + token + ".", head + std::string(15, 'a') + ".x",
          head + std::string(16, 'A') + tail, head + std::string(16, 'g') + tail,
          head + token + "-000001.eml", std::string(".xmbox-part.") + tail}) {
        EXPECT_FALSE(in::IsPartName(name)) << name;
    }
    EXPECT_TRUE(in::IsPartName(head + token + ".x"));
    // A long final name is cut, never inside a character.
    std::string name = in::PartName(std::string(99, 'a') + "\xc3\xa9z");
    EXPECT_EQ(name.substr(name.size() - 100), "." + std::string(99, 'a'));
}

}  // namespace
}  // namespace xmbox_reader_test
