// The iteration in batches (xmbox_reader_next_batch, Reader::nextBatch):
// the messages xmbox_reader_next gives, in order, whatever the threads,
// the chunks and the batches' size; the callback run once a batch; the two
// ways mixed; selections and StartAt held; and each failure at its
// message: what comes before it handed out, nothing after.
#include "reader_support.h"
#include "support/mailbox_shapes.h"
#include "xmbox/reader.h"
#include "xmbox/reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

// A reading's settings: threads, the step of the cuts, a batch's rows.
struct Way {
    uint32_t jobs;
    uint64_t chunkBytes;
    size_t batchRows;
};

const Way kWays[] = {
    {1, 0, 0}, {1, 0, 1}, {1, 0, 5}, {3, 700, 0}, {3, 700, 1}, {4, 300, 7}, {8, 5000, 2},
};

const char *const kFields[] = {"message-id", "to", "references", "date-utc"};

xmbox_reader_options OptionsFor(const Way &w) {
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    o.module_path = XMBOX_MODULE_FILE;
    o.jobs = w.jobs;
    o.chunk_bytes = w.chunkBytes;
    o.fields = kFields;
    o.field_count = xmbox_reader_has_headers() ? 4 : 0;
    o.raw_runs = 1;
    return o;
}

// A record as one line: every value the C API hands over.
std::string Line(const xmbox_message &m) {
    std::string line = std::to_string(m.number) + " " + std::to_string(m.start) + "-" +
                       std::to_string(m.end) + " " + std::to_string(m.charset);
    for (const xmbox_field *f : {&m.subject, &m.from, &m.date}) {
        line += "|" + std::string(f->text, f->length) + (f->missing ? " missing" : "");
        for (size_t i = 0; i < f->run_count; ++i)
            line += " run " + std::to_string(f->runs[i].charset) + "/" +
                    std::to_string(f->runs[i].length);
    }
    for (size_t i = 0; i < m.header_count; ++i) {
        const xmbox_header &h = m.headers[i];
        line +=
            "|" + std::string(h.name) + (h.present ? "=" : "!") + std::string(h.text, h.length);
        for (size_t k = 0; k < h.item_count; ++k) line += " <" + std::string(h.items[k]) + ">";
        for (size_t k = 0; k < h.address_count; ++k)
            line +=
                " [" + std::string(h.addresses[k].name) + "/" + h.addresses[k].address + "]";
    }
    line += "|" + std::to_string(m.date_source) + " " + std::to_string(m.date_utc) + " " +
            std::to_string(m.date_offset) + " " + std::to_string(m.header_block_cut);
    return line;
}

xmbox_reader *Open(const std::string &bytes, const Way &w) {
    xmbox_reader_options o = OptionsFor(w);
    xmbox_reader *r = nullptr;
    EXPECT_EQ(xmbox_reader_open_memory(bytes.data(), bytes.size(), "memory", &o, &r), XMBOX_OK);
    return r;
}

// The lines of xmbox_reader_next to its end, and the status it ends with.
std::vector<std::string> OneByOne(xmbox_reader *r, int *status) {
    std::vector<std::string> lines;
    xmbox_message m;
    while ((*status = xmbox_reader_next(r, &m)) == XMBOX_OK) lines.push_back(Line(m));
    return lines;
}

// The lines of the batches to their end, the status they end with, and
// the batches' sizes.
std::vector<std::string> Batched(xmbox_reader *r, int *status, std::vector<size_t> *sizes) {
    std::vector<std::string> lines;
    const xmbox_message *batch = nullptr;
    size_t count = 0;
    while ((*status = xmbox_reader_next_batch(r, &batch, &count)) == XMBOX_OK) {
        EXPECT_GT(count, 0u);
        if (sizes != nullptr) sizes->push_back(count);
        for (size_t i = 0; i < count; ++i) lines.push_back(Line(batch[i]));
    }
    EXPECT_EQ(count, 0u);
    return lines;
}

// The callback of the tests: a line of numbers for its batch, and the
// number of calls.
struct Calls {
    std::atomic<int> calls{0};
    uint64_t failAt = UINT64_MAX;  // fails the batch that holds this message
};
int NumbersOfTheBatch(void *context, const xmbox_message *batch, size_t count,
                      xmbox_batch_out *out) {
    auto *calls = static_cast<Calls *>(context);
    ++calls->calls;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (batch[i].number == calls->failAt) return 1;
        text += std::to_string(batch[i].number) + "\n";
    }
    return xmbox_batch_append(out, text.data(), text.size());
}

struct Mailboxes {
    std::string sample = ReadFile(SamplePath());
    uint64_t smallCount = 0;
    std::string small = xmbox_test::SmallMessagesText(96 << 10, &smallCount);
};
const Mailboxes &Boxes() {
    static const Mailboxes boxes;
    return boxes;
}

class BatchesWay : public ::testing::TestWithParam<Way> {};

TEST_P(BatchesWay, HandOverTheMessagesOfTheIterationInOrder) {
    for (const std::string *bytes : {&Boxes().sample, &Boxes().small}) {
        int status = 0;
        xmbox_reader *r = Open(*bytes, {1, 0, 0});
        std::vector<std::string> expected = OneByOne(r, &status);
        EXPECT_EQ(status, XMBOX_DONE);
        xmbox_reader_close(r);

        r = Open(*bytes, GetParam());
        Calls calls;
        ASSERT_EQ(
            xmbox_reader_batch_callback(r, &NumbersOfTheBatch, &calls, GetParam().batchRows),
            XMBOX_OK);
        std::vector<size_t> sizes;
        std::string numbers, expectedNumbers;
        std::vector<std::string> lines;
        const xmbox_message *batch = nullptr;
        size_t count = 0;
        while ((status = xmbox_reader_next_batch(r, &batch, &count)) == XMBOX_OK) {
            sizes.push_back(count);
            for (size_t i = 0; i < count; ++i) lines.push_back(Line(batch[i]));
            const char *text = nullptr;
            size_t size = 0;
            void *object = &size;
            EXPECT_EQ(xmbox_reader_batch_output(r, &text, &size, &object), XMBOX_OK);
            EXPECT_EQ(object, nullptr);
            numbers.append(text, size);
        }
        EXPECT_EQ(status, XMBOX_DONE);
        EXPECT_EQ(xmbox_reader_next_batch(r, &batch, &count), XMBOX_DONE);  // and stays done
        EXPECT_EQ(lines, expected);
        for (size_t i = 1; i <= expected.size(); ++i)
            expectedNumbers += std::to_string(i) + "\n";
        EXPECT_EQ(numbers, expectedNumbers);
        EXPECT_EQ(calls.calls.load(), static_cast<int>(sizes.size()));
        size_t most = GetParam().batchRows != 0 ? GetParam().batchRows : 1024;
        for (size_t n : sizes) EXPECT_LE(n, most);
        if (GetParam().batchRows != 0) {
            EXPECT_EQ(sizes.front(), std::min(most, expected.size()));
        }
        xmbox_reader_close(r);
    }
}

// Batches and single messages taken in turn, a selection held, and a
// reading moved by StartAt: the messages of xmbox_reader_next alone.
TEST_P(BatchesWay, MixWithNextAndHoldSelectionsAndStartAt) {
    const std::string &bytes = Boxes().small;
    xmbox_filter filter;
    xmbox_filter_init(&filter);
    filter.messages = "3-40,45,77-";
    for (int moved : {0, 1, 2}) {
        SCOPED_TRACE(moved);
        auto prepare = [&](xmbox_reader *r) {
            if (moved == 1) {
                ASSERT_EQ(xmbox_reader_select(r, &filter), XMBOX_OK);
            } else if (moved == 2) {
                // The reading from the end of message 10.
                xmbox_message m;
                for (int i = 0; i < 10; ++i) ASSERT_EQ(xmbox_reader_next(r, &m), XMBOX_OK);
                ASSERT_EQ(xmbox_reader_start_at(r, m.end, 10, m.charset), XMBOX_OK);
            }
        };
        int status = 0;
        xmbox_reader *r = Open(bytes, {1, 0, 0});
        prepare(r);
        std::vector<std::string> expected = OneByOne(r, &status);
        xmbox_reader_close(r);

        r = Open(bytes, GetParam());
        prepare(r);
        ASSERT_EQ(xmbox_reader_batch_callback(r, nullptr, nullptr, GetParam().batchRows),
                  XMBOX_OK);
        std::vector<std::string> lines;
        for (int turn = 0;; ++turn) {
            if (turn % 3 == 1) {
                xmbox_message m;
                status = xmbox_reader_next(r, &m);
                if (status == XMBOX_OK) lines.push_back(Line(m));
            } else {
                const xmbox_message *batch = nullptr;
                size_t count = 0;
                status = xmbox_reader_next_batch(r, &batch, &count);
                for (size_t i = 0; i < count; ++i) lines.push_back(Line(batch[i]));
            }
            if (status != XMBOX_OK) break;
        }
        EXPECT_EQ(status, XMBOX_DONE);
        EXPECT_EQ(lines, expected);
        xmbox_reader_close(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchesWay, ::testing::ValuesIn(kWays), [](const auto &info) {
    return "jobs" + std::to_string(info.param.jobs) + "_chunk" +
           std::to_string(info.param.chunkBytes) + "_rows" +
           std::to_string(info.param.batchRows);
});

// A stop at message 60 (the progress callback's), and a callback that
// fails the batch of message 60: what comes before is handed out, in
// order, then the failure, which stays until the reading starts again.
int StopAt60(void *, const xmbox_progress *p) {
    return p->phase == XMBOX_PROGRESS_READING && p->messages >= 60 ? 1 : 0;
}

TEST(Batches, FailAtTheirMessageAndStayFailed) {
    const std::string &bytes = Boxes().small;
    for (const Way &w : kWays) {
        for (bool cancel : {true, false}) {
            SCOPED_TRACE(std::to_string(w.jobs) + " jobs, " + std::to_string(w.batchRows) +
                         (cancel ? " rows, cancelled" : " rows, callback failed"));
            xmbox_reader_options o = OptionsFor(w);
            if (cancel) o.progress = &StopAt60;
            xmbox_reader *r = nullptr;
            ASSERT_EQ(xmbox_reader_open_memory(bytes.data(), bytes.size(), "m", &o, &r),
                      XMBOX_OK);
            Calls calls;
            if (!cancel) calls.failAt = 60;
            ASSERT_EQ(xmbox_reader_batch_callback(r, &NumbersOfTheBatch, &calls, w.batchRows),
                      XMBOX_OK);
            int status = 0;
            std::vector<size_t> sizes;
            std::vector<std::string> lines = Batched(r, &status, &sizes);
            int failure = cancel ? XMBOX_CANCELLED : XMBOX_OUTPUT;
            EXPECT_EQ(status, failure);
            EXPECT_NE(std::string(xmbox_reader_errmsg(r)), "");
            // Every message before the stop; for the callback, those of
            // the batches before the one that failed (the first, by its
            // bytes, at the library's choice of rows).
            size_t rows = w.batchRows;
            EXPECT_EQ(lines.size(), cancel ? 59u : rows != 0 ? 59 / rows * rows : 0u);
            for (size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), std::to_string(i + 1));
            const xmbox_message *batch = nullptr;
            size_t count = 1;
            EXPECT_EQ(xmbox_reader_next_batch(r, &batch, &count), failure);
            EXPECT_EQ(count, 0u);
            xmbox_message m;
            EXPECT_EQ(xmbox_reader_next(r, &m), failure);
            // Begun again, the reading gives every message.
            if (!cancel) {
                calls.failAt = UINT64_MAX;
                ASSERT_EQ(xmbox_reader_start_at(r, 0, 0, XMBOX_CHARSET_DEFAULT), XMBOX_OK);
                EXPECT_EQ(Batched(r, &status, nullptr).size(), Boxes().smallCount);
                EXPECT_EQ(status, XMBOX_DONE);
            }
            xmbox_reader_close(r);
        }
    }
}

// The C++ API: batches of xmbox::Message, made and formatted in the
// reading's threads; a format's exception thrown for its batch.
TEST(Batches, OfTheCppApi) {
    const std::string &bytes = Boxes().small;
    xmbox::ReaderOptions o = Options();
    std::vector<std::string> expected;
    {
        xmbox::Reader r = xmbox::Reader::openMemory(bytes, "m", o);
        for (const xmbox::Message &m : r) expected.push_back(m.subject);
    }
    for (uint32_t jobs : {1u, 4u}) {
        o.jobs = jobs;
        o.chunkBytes = 2000;
        xmbox::Reader r = xmbox::Reader::openMemory(bytes, "m", o);
        r.formatBatches(
            [](std::vector<xmbox::Message> &messages, std::string &out) {
                for (const xmbox::Message &m : messages) {
                    if (m.number == 500) throw std::runtime_error("the format gave up");
                    out += m.subject + "\n";
                }
            },
            9);
        xmbox::Batch batch;
        std::vector<std::string> subjects;
        std::string bytesOut, expectedBytes;
        try {
            while (r.nextBatch(batch)) {
                for (const xmbox::Message &m : batch.messages()) subjects.push_back(m.subject);
                bytesOut += batch.bytes();
            }
            ADD_FAILURE() << "the format's exception was not thrown";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "the format gave up");
        }
        // The batches of nine before message 500's: 495 messages.
        ASSERT_EQ(subjects.size(), 495u);
        EXPECT_EQ(subjects, std::vector<std::string>(expected.begin(), expected.begin() + 495));
        for (const std::string &s : subjects) expectedBytes += s + "\n";
        EXPECT_EQ(bytesOut, expectedBytes);
        // Without a format, from the start again: every message.
        r.formatBatches(nullptr);
        r.startAt(0, 0, XMBOX_CHARSET_DEFAULT);
        subjects.clear();
        while (r.nextBatch(batch)) {
            EXPECT_TRUE(batch.bytes().empty());
            for (const xmbox::Message &m : batch.messages()) subjects.push_back(m.subject);
        }
        EXPECT_EQ(subjects, expected);
    }
}

TEST(Batches, RefuseNullArguments) {
    xmbox_reader *r = Open(Boxes().sample, {1, 0, 0});
    size_t count = 0;
    const xmbox_message *batch = nullptr;
    EXPECT_EQ(xmbox_reader_next_batch(r, nullptr, &count), XMBOX_USAGE);
    EXPECT_EQ(xmbox_reader_next_batch(r, &batch, nullptr), XMBOX_USAGE);
    EXPECT_EQ(xmbox_reader_next_batch(nullptr, &batch, &count), XMBOX_USAGE);
    EXPECT_EQ(xmbox_reader_batch_callback(nullptr, nullptr, nullptr, 0), XMBOX_USAGE);
    EXPECT_EQ(xmbox_batch_append(nullptr, "x", 1), XMBOX_USAGE);
    xmbox_reader_close(r);
}

}  // namespace
}  // namespace xmbox_reader_test
