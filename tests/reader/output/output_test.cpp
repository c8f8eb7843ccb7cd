// Where copies go: the rules of output paths (output_path.h) and the
// options of a split (skip, digits, start), and what a killed run leaves.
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

    // A split stopped after message 3, with a file of the user's besides:
    // the files there are kept, the rest written.
    std::string resumed = dir + "/resumed";
    fs::create_directories(resumed);
    WriteFile(resumed + "/000002.eml", "mine");
    xmbox::SplitOptions skip;
    skip.skipExisting = true;
    reader.split(resumed, skip);
    EXPECT_EQ(Inventory(resumed).size(), 37u);
    EXPECT_EQ(ReadFile(resumed + "/000002.eml"), "mine");
    EXPECT_EQ(ReadFile(resumed + "/000003.eml"), third);

    xmbox::SplitOptions both;
    both.skipExisting = both.force = true;
    ExpectError([&] { reader.split(dir + "/x", both); }, xmbox::ErrorKind::usage,
                "replacing files and keeping them do not go together");
    xmbox::SplitOptions maildir;
    maildir.maildir = true;
    maildir.start = 5;
    ExpectError([&] { reader.split(dir + "/x", maildir); }, xmbox::ErrorKind::usage,
                "a Maildir's files have names of their own: they are neither numbered nor "
                "replaced");
    xmbox::SplitOptions wide;
    wide.digits = 21;
    ExpectError([&] { reader.split(dir + "/x", wide); }, xmbox::ErrorKind::usage,
                "file names take 1 to 20 digits");
}

#if !defined(_WIN32)
// What a killed run left, under a process that is gone, goes; a running
// one's stays.
TEST(SplitOptions, TheTemporaryFilesOfAKilledRunAreRemoved) {
    std::string dir = FreshDirectory("split-stale");
    std::string stale = ".xmbox-part.999999999.000004.eml";  // above any pid_max
    std::string live = ".xmbox-part." + std::to_string(getpid()) + ".000009.eml";
    WriteFile(dir + "/" + stale, "half a message");
    WriteFile(dir + "/" + live, "being written");
    WriteFile(dir + "/.xmbox-partner", "not ours");
    xmbox::SplitOptions force;
    force.force = true;
    Sample().split(dir, force);
    std::vector<std::string> names = Inventory(dir);
    EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), live), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".xmbox-partner"), 1);
    EXPECT_EQ(names.size(), 37u + 2u);
}
#endif

}  // namespace
}  // namespace xmbox_reader_test
