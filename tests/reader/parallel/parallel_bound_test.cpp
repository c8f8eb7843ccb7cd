// The parallel reading's bound: whatever the mailbox, its chunks hold at
// most MostInstances module instances and ChunkRows messages each, and a
// mailbox whose cuts never meet the reading costs about what one
// instance's reading costs, in messages read, with the sequential
// reading's rows. The cases are the shapes that broke the bound
// (tests/support/mailbox_shapes.h): interleaved Content-Length chains,
// many small messages, and a stretch of chains between ordinary messages,
// at sizes where the rows held would grow past the bound tens of times.
#include "reader/errors.h"
#include "reader/parallel/parallel_reading.h"
#include "reader/parallel/parallel_split.h"
#include "reader/parallel/row_batches.h"
#include "reader/reader_core.h"
#include "reader_support.h"
#include "support/mailbox_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xmbox_reader_test {
namespace {

using namespace xmbox::internal;

std::string Line(uint64_t number, const Summary &s) {
    return std::to_string(number) + " " + std::to_string(s.start) + "-" +
           std::to_string(s.end) + "|" + s.subject + "|" + s.from + "|" + s.date;
}

// Every row of the sequential reading, as Line gives it.
std::vector<std::string> Sequential(const std::string &bytes) {
    ReaderSettings settings;
    settings.modulePath = ModulePath();
    settings.jobs = 1;
    ReaderCore core(OpenMemory(bytes.data(), bytes.size(), "memory", Intake{false}), settings);
    std::vector<std::string> rows;
    Summary s;
    while (core.Next(&s)) rows.push_back(Line(s.number, s));
    return rows;
}

// A parallel reading's rows and what its chunks held and read.
struct Parallel {
    std::vector<std::string> rows;
    uint64_t mostInstances = 0, mostRows = 0, rowsRead = 0, rowsReadOn = 0;
    uint64_t heldAfter = 0;  // instances still alive once the reading is over
};

// What a parallel reading of bytes in memory is made of.
struct Mailbox {
    explicit Mailbox(const std::string &bytes)
        : source(OpenMemory(bytes.data(), bytes.size(), "memory", Intake{false})),
          plan(source->size(), 0) {
        LoadModule(ModulePath(), &module);
        setup = ReadingSetup{&module, source.get(), &plan, kReadingBufferKib, false, nullptr};
    }
    std::unique_ptr<ParallelReading> Reading(uint32_t jobs, uint64_t chunkBytes,
                                             bool summaries) {
        ParallelSettings settings;
        settings.jobs = jobs;
        settings.chunkBytes = chunkBytes;
        return std::make_unique<ParallelReading>(
            setup, settings, [](size_t, const WindowSpan &) {}, summaries);
    }

    Module module;
    std::unique_ptr<Source> source;
    WindowPlan plan;
    ReadingSetup setup{};
};

// A chunk's messages at most: one for every 1,024 bytes of the step, at
// least 64.
uint64_t RowsOfAChunk(uint64_t chunkBytes) { return std::max<uint64_t>(chunkBytes / 1024, 64); }

Parallel ReadInParallel(const std::string &bytes, uint32_t jobs, uint64_t chunkBytes,
                        bool summaries) {
    Mailbox box(bytes);
    Parallel p;
    std::shared_ptr<const Holdings> holdings;
    {
        std::unique_ptr<ParallelReading> made = box.Reading(jobs, chunkBytes, summaries);
        ParallelReading &reading = *made;
        if (summaries) {
            Summary s;
            while (reading.Next(&s)) p.rows.push_back(Line(s.number, s));
        } else {
            ChunkRef ref;
            uint64_t number = 0;
            while (reading.NextWhole(&ref, &number)) {
                // The index alone: the rows without their fields.
                const Summary &s = ref.message().summary;
                p.rows.push_back(std::to_string(number) + " " + std::to_string(s.start) + "-" +
                                 std::to_string(s.end));
                reading.Retire(std::move(ref.chunk));
            }
        }
        holdings = reading.holdings();
        p.mostInstances = holdings->mostInstances();
        p.mostRows = holdings->mostRows();
        p.rowsRead = holdings->rowsRead();
        p.rowsReadOn = reading.rowsReadOn();
    }
    p.heldAfter = holdings->instances();
    return p;
}

// The sequential rows as a reading of the index alone gives them.
std::vector<std::string> IndexOnly(const std::vector<std::string> &rows) {
    std::vector<std::string> index;
    for (const std::string &row : rows) index.push_back(row.substr(0, row.find('|')));
    return index;
}

struct Shape {
    std::string name;
    std::string bytes;
    uint64_t messages;  // of the sequential reading
    uint64_t chunkBytes;
    // Of those messages, the most the merger may read itself.
    uint64_t mostReadOn;
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    uint64_t n = 0;
    // 8,500 pairs of messages of about 500 bytes; chunks of about 260
    // messages of the reading, every cut on the other chain.
    std::string chains = xmbox_test::InterleavedChainsText(4 << 20, 4, &n);
    shapes.push_back({"InterleavedChains", chains, n, 128 << 10, n});
    // 32,768 messages of 64 bytes: 1,024 a chunk of 64 KiB, eight times
    // what a chunk may hold.
    std::string small = xmbox_test::SmallMessagesText(2 << 20, &n);
    shapes.push_back({"SmallMessages", small, n, 64 << 10, n / 4});
    // Ordinary messages, a stretch of chains, ordinary messages again: the
    // merger reads the chains alone and the rest is read ahead again.
    uint64_t before = 0, stretch = 0, after = 0;
    std::string mixed = xmbox_test::SmallMessagesText(256 << 10, &before) + "\n" +
                        xmbox_test::InterleavedChainsText(512 << 10, 4, &stretch) + "\n" +
                        xmbox_test::SmallMessagesText(1 << 20, &after);
    shapes.push_back({"ChainsBetweenOrdinaryMessages", mixed, before + stretch + after,
                      16 << 10, stretch + (before + after) / 4});
    return shapes;
}

class ParallelBound : public ::testing::TestWithParam<Shape> {};

TEST_P(ParallelBound, HoldsFewChunksAndReadsAboutOnce) {
    const Shape &shape = GetParam();
    std::vector<std::string> sequential = Sequential(shape.bytes);
    ASSERT_EQ(sequential.size(), shape.messages);
    for (uint32_t jobs : {2u, 4u}) {
        for (bool summaries : {true, false}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs) +
                         (summaries ? ", summaries" : ", index"));
            Parallel p = ReadInParallel(shape.bytes, jobs, shape.chunkBytes, summaries);
            EXPECT_EQ(p.rows, summaries ? sequential : IndexOnly(sequential));
            uint64_t chunkRows = RowsOfAChunk(shape.chunkBytes);
            EXPECT_LE(p.mostInstances, MostInstances(jobs));
            EXPECT_LE(p.mostRows, MostInstances(jobs) * chunkRows);
            // Each message read once, and a probe's few messages a cut,
            // and the chunks read ahead before the first miss.
            EXPECT_LE(p.rowsRead, shape.messages + shape.messages / 4 + (jobs + 2) * chunkRows);
            EXPECT_LE(p.rowsReadOn, shape.mostReadOn);
            EXPECT_EQ(p.heldAfter, 0u);
        }
    }
}

// A split's copies hold their chunks until the messages are copied out:
// a few chunks more, however slow the copies.
TEST(ParallelBoundCopying, HoldsFewChunksMore) {
    uint64_t messages = 0;
    std::string bytes = xmbox_test::SmallMessagesText(1 << 20, &messages);
    for (uint32_t jobs : {2u, 3u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Mailbox box(bytes);
        std::unique_ptr<ParallelReading> reading = box.Reading(jobs, 16 << 10, false);
        std::shared_ptr<const Holdings> holdings = reading->holdings();
        std::mutex lock;
        std::vector<uint64_t> copied;
        // Copies that make no file, and so hand none to the batch.
        SplitInParallel(
            std::move(reading), jobs,
            [&](uint64_t number, Session &, uint64_t, bool, FileBatch &) {
                std::lock_guard<std::mutex> guard(lock);
                copied.push_back(number);
            },
            Durability{}, false);
        std::sort(copied.begin(), copied.end());
        ASSERT_EQ(copied.size(), messages);
        EXPECT_EQ(copied.back(), messages);
        EXPECT_LE(holdings->mostInstances(), MostInstancesCopying(jobs));
        EXPECT_LE(holdings->mostRows(), MostInstancesCopying(jobs) * RowsOfAChunk(16 << 10));
        EXPECT_EQ(holdings->instances(), 0u);
    }
}

// The iteration in batches holds a few batches more, each within its
// count of rows and about its bytes, however slow the caller; every
// batch is let go by the end.
TEST_P(ParallelBound, HoldsFewBatchesOfRows) {
    const Shape &shape = GetParam();
    std::vector<std::string> sequential = Sequential(shape.bytes);
    for (uint32_t jobs : {2u, 4u}) {
        for (size_t rows : {size_t{0}, size_t{5}}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs) + ", rows " + std::to_string(rows));
            ReaderSettings settings;
            settings.modulePath = ModulePath();
            settings.jobs = jobs;
            settings.chunkBytes = shape.chunkBytes;
            ReaderCore core(
                OpenMemory(shape.bytes.data(), shape.bytes.size(), "memory", Intake{false}),
                settings);
            std::vector<std::string> lines;
            uint64_t largest = 0;
            std::mutex lock;
            auto work = [&](RowBatch &batch) {
                std::lock_guard<std::mutex> guard(lock);
                for (const Summary &s : batch.summaries)
                    largest = std::max(largest, SummaryBytes(s));
            };
            while (std::shared_ptr<RowBatch> batch = core.NextBatch(work, rows)) {
                EXPECT_LE(batch->summaries.size(), rows != 0 ? rows : kBatchRows);
                for (const Summary &s : batch->summaries) lines.push_back(Line(s.number, s));
            }
            EXPECT_EQ(lines, sequential);
            const Holdings &held = core.batchHoldings();
            // Those in flight, the one handed out, and as many being freed.
            uint64_t most = 2 * BatchesInFlight(jobs) + 1;
            EXPECT_LE(held.mostBatches(), most);
            EXPECT_LE(held.mostBatchBytes(), most * (kBatchBytes + largest));
            EXPECT_EQ(held.batches(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParallelBound, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<Shape> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace xmbox_reader_test
