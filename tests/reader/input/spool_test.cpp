// The spool of a stream, a pipe or a compressed mailbox: bounded by its
// limit (a message naming the folder and the limit), told to the progress
// callback as it fills and stopped by it (as any reading is), and a
// failure to fill it that names the folder and the cause. A descriptor
// of a regular file is read from its position, as cat reads it.
#include "reader/input/source.h"
#include "reader/system/system.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace xmbox_reader_test {
namespace {

std::string Plain() { return ReadFile(std::string(XMBOX_TEST_DATA_DIR) + "/plain.mbox"); }
std::string Fixture(const std::string &name) {
    return ReadFile(std::string(XMBOX_SOURCE_DIR) + "/tests/reader/data/" + name);
}

// A mailbox of n messages, each of about 1 KiB.
std::string ManyMessages(size_t n) {
    std::string box;
    for (size_t i = 0; i < n; ++i) {
        box += "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: " + std::to_string(i) +
               "\n\n" + std::string(1000, 'x') + "\n\n";
    }
    return box;
}

// The folder the spool goes to, as the messages name it: one for each
// test (the tests run side by side, each in a process of its own).
struct SpoolFolder {
    explicit SpoolFolder(const std::string &name) : path(FreshDirectory(name)) {
#if defined(_WIN32)
        _putenv_s("TMP", path.c_str());
#else
        setenv("TMPDIR", path.c_str(), 1);
#endif
    }
    ~SpoolFolder() {
#if defined(_WIN32)
        _putenv_s("TMP", "");
#else
        unsetenv("TMPDIR");
#endif
    }
    // As the library finds it (Windows gives the folder in its own
    // spelling, Z:\work\... under wine).
    std::string Named() const {
        xmbox::internal::sys::TemporaryFolder folder =
            xmbox::internal::sys::TemporaryFolderInUse();
#if defined(_WIN32)
        EXPECT_STREQ(folder.variable, "TMP");
#else
        EXPECT_EQ(folder.path, path);
        EXPECT_STREQ(folder.variable, "TMPDIR");
#endif
        return folder.path + " (the folder " + folder.variable + " names)";
    }
    std::string path;
};

std::string ErrorOf(const std::function<void()> &open, xmbox::ErrorKind kind) {
    try {
        open();
        ADD_FAILURE() << "opened";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        return e.what();
    }
    return "";
}

TEST(Spool, DefaultLimitKeepsATenthFreeAndAtMostAGibibyte) {
    using xmbox::internal::DefaultSpoolLimit;
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0},
        {9, 9},
        {100, 90},
        {5 * kGiB, 5 * kGiB - kGiB / 2},
        {10 * kGiB, 9 * kGiB},
        {60 * kGiB, 59 * kGiB},
        {UINT64_MAX, UINT64_MAX - kGiB},
    };
    for (const auto &[free, limit] : cases) EXPECT_EQ(DefaultSpoolLimit(free), limit) << free;
}

// What passes the limit is refused with the folder and the limit named,
// whether it is a stream's bytes or a compressed mailbox's decompressed
// ones; what fits is read.
TEST(Spool, ALimitBoundsWhatASpoolTakes) {
    SpoolFolder folder("spool-limit");
    std::string plain = Plain();
    std::string big = ManyMessages(3);
    xmbox::ReaderOptions o = Options();
    o.maxSpool = 1024;
    std::istringstream stream(big);
    std::string message =
        ErrorOf([&] { xmbox::Reader::openStream(stream, "s", o); }, xmbox::ErrorKind::input);
    EXPECT_EQ(message, "s: cannot hold it in a temporary file in " + folder.Named() +
                           ": it takes more than the 1.0 KiB (1024 bytes) a spool may take");
    o.maxSpool = 100;
    for (const char *name :
         {"plain.mbox.gz", "plain.mbox.xz", "plain.mbox.zst", "plain.mbox.bz2"}) {
        std::string compressed = Fixture(name);
        try {
            xmbox::Reader::openMemory(compressed.data(), compressed.size(), "m", o);
            ADD_FAILURE() << name << ": the 161 bytes decompressed passed the limit";
        } catch (const xmbox::Error &e) {
            std::string what = e.what();
            // A format this build does not read is named first.
            if (what.find("this build of xmbox reads no") != std::string::npos) continue;
            EXPECT_EQ(what, "m: cannot hold it in a temporary file in " + folder.Named() +
                                ": it takes more than the 100 bytes a spool may take")
                << name;
        }
    }
    o.maxSpool = plain.size();
    std::istringstream fits(plain);
    EXPECT_EQ(xmbox::Reader::openStream(fits, "s", o).size(), plain.size());
    EXPECT_TRUE(Inventory(folder.path).empty());
}

struct Told {
    std::vector<xmbox_progress> calls;
    size_t stopAt = SIZE_MAX;  // answer non-zero at this call
};

int Tell(void *user, const xmbox_progress *p) {
    auto *told = static_cast<Told *>(user);
    told->calls.push_back(*p);
    return told->calls.size() > told->stopAt ? 1 : 0;
}

struct Chunks {
    const std::string *bytes;
    size_t at = 0;
};

long long ReadChunk(void *user, void *buffer, size_t size) {
    auto *c = static_cast<Chunks *>(user);
    size_t n = std::min(size, c->bytes->size() - c->at);
    std::memcpy(buffer, c->bytes->data() + c->at, n);
    c->at += n;
    return static_cast<long long>(n);
}

xmbox_reader_options CallerOptions(Told *told) {
    static std::string module = ModulePath();
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    o.module_path = module.c_str();
    o.jobs = 1;
    o.progress = &Tell;
    o.progress_user = told;
    return o;
}

// The spooling is a reading like any other: the callback is told the
// bytes held after every piece, and its stop ends the open (nothing is
// left in the folder).
TEST(Spool, TheProgressCallbackIsToldAndStopsIt) {
    SpoolFolder folder("spool-progress");
    std::string big = ManyMessages(2000);  // about 2 MiB
    Told told;
    xmbox_reader_options o = CallerOptions(&told);
    Chunks chunks{&big};
    xmbox_reader *r = nullptr;
    ASSERT_EQ(xmbox_reader_open_stream(&ReadChunk, &chunks, "s", &o, &r), XMBOX_OK);
    ASSERT_GE(told.calls.size(), big.size() / 65536);
    uint64_t held = 0;
    for (const xmbox_progress &p : told.calls) {
        EXPECT_EQ(p.phase, XMBOX_PROGRESS_SPOOLING);
        EXPECT_GT(p.bytes_read, held);
        EXPECT_EQ(p.bytes_total, 0u);  // a stream's size is not known
        EXPECT_EQ(p.percent, 0u);
        held = p.bytes_read;
    }
    EXPECT_EQ(held, big.size());
    xmbox_reader_close(r);

    Told stopping;
    stopping.stopAt = 3;
    o = CallerOptions(&stopping);
    Chunks again{&big};
    EXPECT_EQ(xmbox_reader_open_stream(&ReadChunk, &again, "s", &o, &r), XMBOX_CANCELLED);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(std::string(xmbox_reader_errmsg(nullptr)), "s: cancelled");
    EXPECT_EQ(stopping.calls.size(), 4u);
    EXPECT_LT(again.at, big.size() / 2) << "the stream was read on after the stop";
    EXPECT_TRUE(Inventory(folder.path).empty());
}

// A compressed mailbox in memory (or a file) has a size: the share of it
// taken goes with the bytes held, up to 100.
#if defined(XMBOX_HAVE_ZLIB)
TEST(Spool, ACompressedMailboxOfKnownSizeTellsItsShare) {
    std::string gz = Fixture("two_members.mbox.gz");
    Told told;
    xmbox_reader_options o = CallerOptions(&told);
    xmbox_reader *r = nullptr;
    ASSERT_EQ(xmbox_reader_open_memory(gz.data(), gz.size(), "m", &o, &r), XMBOX_OK);
    ASSERT_FALSE(told.calls.empty());
    EXPECT_EQ(told.calls.back().phase, XMBOX_PROGRESS_SPOOLING);
    EXPECT_EQ(told.calls.back().bytes_read, xmbox_reader_size(r));
    EXPECT_EQ(told.calls.back().percent, 100u);
    xmbox_reader_close(r);
}
#endif

#if !defined(_WIN32)
// A spool that cannot be written (here a file-size limit; a full disk
// alike) names the folder and the cause.
TEST(Spool, AFailedWriteNamesTheFolderAndTheCause) {
    SpoolFolder folder("spool-failed-write");
    std::string big = ManyMessages(200);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::istringstream stream(big);
    std::string message = ErrorOf([&] { xmbox::Reader::openStream(stream, "s", Options()); },
                                  xmbox::ErrorKind::input);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "s: cannot hold it in a temporary file in " + folder.Named() +
                           ": File too large");
}
#endif

// As cat reads it: from where the descriptor stands, offsets counted from
// there; the caller's position does not move.
TEST(Spool, ADescriptorIsReadFromItsPosition) {
    std::string dir = FreshDirectory("descriptor-position");
    std::string first = "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody\n\n";
    std::string second = "From b@example.org Mon Jan  1 00:00:01 2024\nSubject: two\n\nbody\n";
    WriteFile(dir + "/box.mbox", first + second);
#if defined(_WIN32)
    int fd = _open((dir + "/box.mbox").c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_EQ(_lseeki64(fd, static_cast<__int64>(first.size()), SEEK_SET),
              static_cast<__int64>(first.size()));
#else
    int fd = open((dir + "/box.mbox").c_str(), O_RDONLY);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(first.size()), SEEK_SET),
              static_cast<off_t>(first.size()));
#endif
    ASSERT_GE(fd, 0);
    xmbox::Reader reader = xmbox::Reader::openFd(fd, "d", Options());
    EXPECT_EQ(reader.size(), second.size());
    std::vector<Row> rows = Rows(reader);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0],
              Row(1, 44, second.size(), "two", "b@example.org", "Mon Jan  1 00:00:01 2024"));
    EXPECT_EQ(reader.messageBytes(1), "Subject: two\n\nbody\n");
#if defined(_WIN32)
    _close(fd);
#else
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(first.size()));
    close(fd);
#endif
}

}  // namespace
}  // namespace xmbox_reader_test
