// The parallel reading over arbitrary mailboxes: rows and split equal to
// the sequential reading's, and its chunks within their bound.
//
// The first bytes choose the reading: the jobs (2 to 8), the step of the
// cuts (1 to 2,048 bytes), the most messages an instance reads (the
// reader's own choice, or 1 to 15), cuts placed at every step from a first
// one instead of guessed, windows of a few hundred bytes or none, raw runs
// kept, and the intake's check of the first line. The rest is the mailbox.
// The sequential reading (one instance a window, reader_core.h) gives the
// rows to compare with: every summary with its offsets, fields and runs,
// then the count, or the failure that ended the reading. The split copies
// every message out of its chunk's instance in the reading's threads
// (parallel_split.h); each copy must be the sequential reading's copy of
// the same message. The instances alive at once and the messages they
// hold stay within MostInstances (MostInstancesCopying for the split) and
// ChunkRows each, whatever the mailbox.
#include "fuzz/fuzz_support.h"
#include "platform/heap_control.h"
#include "reader/errors.h"
#include "reader/module/host_io.h"
#include "reader/module/module.h"
#include "reader/parallel/parallel_reading.h"
#include "reader/parallel/parallel_split.h"
#include "reader/reader_core.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace xmbox::internal;

namespace {

struct Choice {
    uint32_t jobs;
    uint64_t chunkBytes;
    uint64_t chunkRows;  // 0: the reader's own
    uint64_t firstCut;   // 0: guessed
    uint64_t windowBytes;
    bool keepRuns;
    bool checked;
};

constexpr size_t kChoiceBytes = 7;
// The module's input buffer for every instance: a size changes no result,
// and a small one refills often.
constexpr uint32_t kBufferKib = 4;

Choice ChoiceFrom(const uint8_t *d) {
    Choice c{};
    c.jobs = 2 + d[0] % 7;
    c.chunkBytes = 1 + (uint64_t(d[1]) | uint64_t(d[2]) << 8) % 2048;
    c.chunkRows = d[3] % 4 == 0 ? 0 : d[3] % 16;
    c.firstCut = d[4] < 128 ? 0 : d[4] - 127;
    c.windowBytes = d[5] < 192 ? 0 : 256 + uint64_t(d[5] - 192) * 64;
    c.keepRuns = (d[6] & 1) != 0;
    c.checked = (d[6] & 2) != 0;
    return c;
}

// The module, loaded once: a library loaded and unloaded for every input
// would lose its coverage counters.
Module &TheModule() {
    static Module module;
    if (module.library == nullptr) LoadModule(XMBOX_MODULE_FILE, &module);
    return module;
}

std::string RunsText(const std::vector<RawRun> &runs) {
    std::string text;
    for (const RawRun &run : runs) {
        text += "[" + std::to_string(run.charset) + ":";
        for (uint16_t code : run.codes) text += std::to_string(code) + ",";
        text += "]";
    }
    return text;
}

std::string RowText(const Summary &s) {
    return std::to_string(s.number) + " " + std::to_string(s.start) + "-" +
           std::to_string(s.end) + "|" + s.subject + "|" + s.from + "|" + s.date + "|" +
           std::to_string(s.charset) + "|" + RunsText(s.subjectRuns) + RunsText(s.fromRuns) +
           RunsText(s.dateRuns);
}

int AppendTo(void *user, const void *data, size_t size) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
    return 0;
}

// What the sequential reading gives: rows, then the count or the failure;
// and each message's copy, when the reading met no failure.
struct Sequential {
    std::vector<std::string> rows;
    bool failed = false;
    std::vector<std::string> copies;
};

Sequential ReadInOrder(const std::string &bytes, const Choice &c) {
    Sequential out;
    ReaderSettings settings;
    settings.modulePath = XMBOX_MODULE_FILE;
    settings.jobs = 1;
    settings.bufferKib = kBufferKib;
    settings.windowBytes = c.windowBytes;
    settings.keepRuns = c.keepRuns;
    try {
        ReaderCore core(OpenMemory(bytes.data(), bytes.size(), "memory", Intake{c.checked}),
                        settings);
        Summary s;
        while (core.Next(&s)) out.rows.push_back(RowText(s));
        uint64_t count = core.Count();
        out.rows.push_back("count " + std::to_string(count));
        for (uint64_t n = 1; n <= count; ++n) {
            std::string copy;
            OutputFile file(WriteTarget{&AppendTo, &copy}, "memory");
            try {
                core.Extract(n, file);
            } catch (const Failure &f) {
                copy = "failure " + std::to_string(f.status()) + ": " + f.what();
            }
            out.copies.push_back(copy);
        }
    } catch (const Failure &f) {
        out.rows.push_back("failure " + std::to_string(f.status()) + ": " + f.what());
        out.failed = true;
    }
    return out;
}

// A parallel reading of bytes under choice c.
struct Parallel {
    Parallel(const std::string &bytes, const Choice &c, bool summaries)
        : source(OpenMemory(bytes.data(), bytes.size(), "memory", Intake{c.checked})),
          plan(source->size(), c.windowBytes) {
        ReadingSetup setup{&TheModule(), source.get(), &plan, kBufferKib, c.keepRuns, nullptr};
        ParallelSettings settings;
        settings.jobs = c.jobs;
        settings.chunkBytes = c.chunkBytes;
        settings.chunkRows = c.chunkRows;
        settings.firstCut = c.firstCut;
        reading = std::make_unique<ParallelReading>(
            setup, settings, [](size_t, const WindowSpan &) {}, summaries);
        holdings = reading->holdings();
        rowsEach = reading->chunkRows();
    }

    std::unique_ptr<Source> source;
    WindowPlan plan;
    std::unique_ptr<ParallelReading> reading;
    std::shared_ptr<const Holdings> holdings;
    uint64_t rowsEach = 0;
};

void CheckBound(const Parallel &p, uint64_t instances) {
    FUZZ_CHECK(p.holdings->mostInstances() <= instances);
    FUZZ_CHECK(p.holdings->mostRows() <= instances * p.rowsEach);
    FUZZ_CHECK(p.holdings->instances() == 0);
}

void CompareRows(const std::string &bytes, const Choice &c, const Sequential &sequential) {
    std::vector<std::string> rows;
    uint64_t given = 0;
    {
        Parallel p(bytes, c, true);
        try {
            Summary s;
            while (p.reading->Next(&s)) rows.push_back(RowText(s));
            given = p.reading->given();
        } catch (const Failure &f) {
            rows.push_back("failure " + std::to_string(f.status()) + ": " + f.what());
        }
        p.reading.reset();
        CheckBound(p, MostInstances(c.jobs));
    }
    // The sequential rows end with the count; the parallel reading's
    // count is the messages it gave.
    if (!sequential.failed) rows.push_back("count " + std::to_string(given));
    FUZZ_CHECK(rows == sequential.rows);
}

void CompareSplit(const std::string &bytes, const Choice &c, const Sequential &sequential) {
    Parallel p(bytes, c, false);
    std::mutex lock;
    std::map<uint64_t, std::string> copies;
    // Each copy into memory: no file is made, and none is handed to the
    // batch.
    auto copyOne = [&](uint64_t number, Session &session, uint64_t local, bool, FileBatch &) {
        std::string copy;
        OutputFile file(WriteTarget{&AppendTo, &copy}, "memory");
        ExtractRequest request{};
        request.output = file.io();
        request.messageNumber = static_cast<uint32_t>(local - 1);
        uint16_t detail = 0;
        uint16_t status = session.Extract(request, false, &detail);
        file.Flush();
        if (status != 0) copy = "status " + std::to_string(status);
        std::lock_guard<std::mutex> guard(lock);
        FUZZ_CHECK(copies.count(number) == 0);
        copies[number] = copy;
    };
    SplitInParallel(std::move(p.reading), c.jobs, copyOne, Durability{}, false);
    CheckBound(p, MostInstancesCopying(c.jobs));
    FUZZ_CHECK(copies.size() == sequential.copies.size());
    for (const auto &[number, copy] : copies) {
        FUZZ_CHECK(number >= 1 && number <= sequential.copies.size());
        FUZZ_CHECK(copy == sequential.copies[number - 1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TheModule();
    // The 0xA5 fill of every page of the instances' buffers costs far more
    // than the reads it guards.
    HeapFillAtMost(4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kChoiceBytes) return 0;
    Choice c = ChoiceFrom(data);
    std::string bytes(reinterpret_cast<const char *>(data) + kChoiceBytes, size - kChoiceBytes);
    // Inputs the intake refuses (not a mailbox) have no reading to compare.
    try {
        OpenMemory(bytes.data(), bytes.size(), "memory", Intake{c.checked});
    } catch (const Failure &) {
        return 0;
    }
    Sequential sequential = ReadInOrder(bytes, c);
    CompareRows(bytes, c, sequential);
    if (!sequential.failed) CompareSplit(bytes, c, sequential);
    return 0;
}
