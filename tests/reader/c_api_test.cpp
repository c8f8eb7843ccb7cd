// The C API as a C program sees it: statuses beside each call, the
// message of a failure, pointers valid until the next call, no exception.
#include "xmbox/reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Drives the reader's C interface from open to close and checks the returned status, the
// out-parameters and the error text as it goes. The tests that open a mailbox take their options
// from Options() and read the example archive, a buffer or a read callback. Copied bytes come back
// through a write callback whose user pointer is the destination. A failed open leaves no handle
// to ask, so its text is read with a null reader, while the text of a later failure is read from
// the reader itself.
std::string Sample() { return std::string(XMBOX_SOURCE_DIR) + "/examples/sample.mbox"; }

// The init call has to come first: the struct is a plain local with no values until then, and the
// module path is set on top of the defaults.
xmbox_reader_options Options() {
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    o.module_path = XMBOX_MODULE_FILE;
    return o;
}

// Appends instead of assigning, so a message handed over in several pieces still adds up in the
// string behind user. Returning 0 lets the copy go on.
int Append(void *user, const void *data, size_t size) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
    return 0;
}
// Refuses the first write with a positive errno value, which the reader turns into XMBOX_OUTPUT
// and the system's text for ENOSPC.
int DiskFull(void *, const void *, size_t) { return ENOSPC; }

TEST(CApi, OpenIterateExtractClose) {
    xmbox_reader_options o = Options();
    xmbox_reader *r = nullptr;
    ASSERT_EQ(xmbox_reader_open_path(Sample().c_str(), &o, &r), XMBOX_OK);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(xmbox_reader_size(r), 11417u);
    EXPECT_EQ(std::string(xmbox_reader_name(r)), Sample());
    xmbox_message m;
    uint64_t count = 0;
    int status;
    // Any status but XMBOX_OK ends the loop, so the last one is kept to tell the end of the
    // mailbox from a failure.
    while ((status = xmbox_reader_next(r, &m)) == XMBOX_OK) {
        ++count;
        EXPECT_EQ(m.number, count);
        // Building a string from the pointer stops at the first NUL, so equal sizes show that the
        // text ends exactly at length and holds no NUL inside.
        EXPECT_EQ(std::string(m.subject.text).size(), m.subject.length);
        EXPECT_EQ(m.subject.run_count, 0u);
        if (count == 37) {
            EXPECT_STREQ(m.subject.text, "Last message of the archive");
        }
    }
    EXPECT_EQ(status, XMBOX_DONE);
    EXPECT_EQ(count, 37u);
    EXPECT_EQ(xmbox_reader_next(r, &m), XMBOX_DONE);  // and stays done

    std::string bytes;
    EXPECT_EQ(xmbox_reader_extract(r, 37, &Append, &bytes), XMBOX_OK);
    // rfind with position 0 is a prefix test. The copy starts at the "From:" header field, so the
    // mailbox's own "From " separator line is not part of it.
    EXPECT_EQ(bytes.rfind("From: Sam Okafor", 0), 0u);
    uint64_t n = 0;
    EXPECT_EQ(xmbox_reader_count(r, &n), XMBOX_OK);
    EXPECT_EQ(n, 37u);
    xmbox_reader_close(r);
    xmbox_reader_close(nullptr);
}

TEST(CApi, StatusesAndMessages) {
    xmbox_reader_options o = Options();
    // Starts as a non-null junk value, so the null check below proves that the failed open wrote
    // to r.
    xmbox_reader *r = reinterpret_cast<xmbox_reader *>(1);
    EXPECT_EQ(xmbox_reader_open_path("/no/such/mailbox", &o, &r), XMBOX_INPUT);
    EXPECT_EQ(r, nullptr);
    EXPECT_STREQ(xmbox_reader_errmsg(nullptr), "/no/such/mailbox: No such file or directory");
    EXPECT_EQ(xmbox_reader_open_path(nullptr, &o, &r), XMBOX_USAGE);
    EXPECT_EQ(xmbox_reader_open_path(Sample().c_str(), &o, nullptr), XMBOX_USAGE);
    o.module_path = "/no/such/module.so";
    EXPECT_EQ(xmbox_reader_open_path(Sample().c_str(), &o, &r), XMBOX_MODULE);
    EXPECT_EQ(
        std::string(xmbox_reader_errmsg(nullptr)).rfind("/no/such/module.so: cannot load", 0),
        0u);

    o = Options();
    ASSERT_EQ(xmbox_reader_open_path(Sample().c_str(), &o, &r), XMBOX_OK);
    EXPECT_STREQ(xmbox_reader_errmsg(r), "");
    std::string bytes;
    // The seven calls run here, in order, while the array is being filled. By the time of the loop
    // the reader holds only the last call's text, so message just labels a failing row.
    const struct {
        int status;
        int got;
        const char *message;
    } rows[] = {
        {XMBOX_RANGE, xmbox_reader_extract(r, 38, &Append, &bytes),
         "message 38 is out of range (it has 37 messages)"},
        {XMBOX_RANGE, xmbox_reader_locate(r, 0),
         "message 0 is out of range (messages are numbered from 1)"},
        {XMBOX_OUTPUT, xmbox_reader_extract(r, 2, &DiskFull, nullptr),
         "write failed: No space left on device"},
        {XMBOX_USAGE, xmbox_reader_extract(r, 2, nullptr, nullptr),
         "the write callback is NULL"},
        {XMBOX_USAGE, xmbox_reader_next(r, nullptr), "xmbox_reader_next: message is NULL"},
        {XMBOX_USAGE, xmbox_reader_split(r, "x", 16u), "xmbox_reader_split: bad flags"},
        {XMBOX_RANGE, xmbox_reader_extract_range(r, 20, 10, &Append, &bytes),
         "range 20 to 10 is backwards: its end comes before its start"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.got, row.status) << row.message;
    }
    // The message is the last call's.
    EXPECT_EQ(xmbox_reader_locate(r, 0), XMBOX_RANGE);
    // Copied into a string because the pointer is good only until the next call on this reader.
    // Compare the two texts: the range error is prefixed with the mailbox's name, the write error
    // is not.
    std::string text = xmbox_reader_errmsg(r);
    EXPECT_EQ(text, Sample() + ": message 0 is out of range (messages are numbered from 1)");
    EXPECT_EQ(xmbox_reader_extract(r, 2, &DiskFull, nullptr), XMBOX_OUTPUT);
    EXPECT_STREQ(xmbox_reader_errmsg(r), "write failed: No space left on device");
    // A call that succeeds clears the text of the failure before it.
    EXPECT_EQ(xmbox_reader_locate(r, 37), XMBOX_OK);
    EXPECT_STREQ(xmbox_reader_errmsg(r), "");
    xmbox_reader_close(r);

    EXPECT_EQ(xmbox_reader_next(nullptr, nullptr), XMBOX_USAGE);
}

TEST(CApi, ExitCodes) {
    // Pairs of status and process exit code. XMBOX_DONE and XMBOX_INTERNAL share 1, and 130 is the
    // shell's 128 plus 2 for an interrupt.
    const int codes[][2] = {{XMBOX_OK, 0},      {XMBOX_DONE, 1},         {XMBOX_USAGE, 2},
                            {XMBOX_INPUT, 3},   {XMBOX_MODULE, 4},       {XMBOX_OUTPUT, 5},
                            {XMBOX_RANGE, 6},   {XMBOX_MODULE_FAULT, 7}, {XMBOX_CANCELLED, 130},
                            {XMBOX_INTERNAL, 1}};
    for (const auto &c : codes) EXPECT_EQ(xmbox_status_exit_code(c[0]), c[1]) << c[0];
}

TEST(CApi, OpenFromMemoryAndAStream) {
    const char mailbox[] =
        "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody\n";
    xmbox_reader_options o = Options();
    xmbox_reader *r = nullptr;
    // The size leaves out the literal's closing NUL, which is no part of the mailbox. With a null
    // name the reader calls itself "memory".
    ASSERT_EQ(xmbox_reader_open_memory(mailbox, sizeof mailbox - 1, nullptr, &o, &r), XMBOX_OK);
    EXPECT_STREQ(xmbox_reader_name(r), "memory");
    xmbox_message m;
    ASSERT_EQ(xmbox_reader_next(r, &m), XMBOX_OK);
    EXPECT_STREQ(m.subject.text, "one");
    xmbox_reader_close(r);

    struct Feed {
        const char *data;
        size_t left;
    } feed{mailbox, sizeof mailbox - 1};
    auto read = [](void *user, void *buffer, size_t size) -> long long {
        auto *f = static_cast<Feed *>(user);
        size_t n = size < f->left ? size : f->left;
        // Three bytes at most, so lines arrive in pieces and the reader has to join them. The 63
        // bytes take 21 reads of 3, and the next one returns 0 for the end of the stream.
        if (n > 3) n = 3;  // short reads
        std::memcpy(buffer, f->data, n);
        f->data += n;
        f->left -= n;
        return static_cast<long long>(n);
    };
    ASSERT_EQ(xmbox_reader_open_stream(read, &feed, "fed", &o, &r), XMBOX_OK);
    ASSERT_EQ(xmbox_reader_next(r, &m), XMBOX_OK);
    EXPECT_STREQ(m.subject.text, "one");
    xmbox_reader_close(r);

    // A read failure is a negated errno, since positive results are byte counts. The write
    // callback above returns its errno unnegated.
    auto fails = [](void *, void *, size_t) -> long long { return -EIO; };
    EXPECT_EQ(xmbox_reader_open_stream(fails, nullptr, "broken", &o, &r), XMBOX_INPUT);
    EXPECT_STREQ(xmbox_reader_errmsg(nullptr), "broken: read failed: Input/output error");
}

}  // namespace
