// Micro benchmarks of the reading's hot paths, in bytes per second.
//
// Every benchmark reads a generated mailbox (or part of one) from memory
// through the in-memory host input object, so that what is measured is
// the module: the byte loop, line classification, the body scan, header
// decoding, and a whole VwStreamRead with host routines that do nothing.
#include "bench/mailbox_generator.h"
#include "bench/memory_input.h"
#include "module/decode/header_decoder.h"
#include "module/input/input_context.h"
#include "module/input/line_readers.h"
#include "module/mbox/mbox_parser.h"
#include "platform/heap_control.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using xmbox_bench::GeneratorOptions;
using xmbox_bench::MailboxStats;
using xmbox_bench::MemoryInput;

// Generated once per (size, line end) and kept for the whole run.
const std::string &Mailbox(uint64_t size, bool crlf, MailboxStats *stats = nullptr) {
    static std::map<std::pair<uint64_t, bool>, std::pair<std::string, MailboxStats>> cache;
    auto key = std::make_pair(size, crlf);
    auto found = cache.find(key);
    if (found == cache.end()) {
        GeneratorOptions options;
        options.size = size;
        options.crlf = crlf;
        MailboxStats s;
        std::string text = xmbox_bench::GenerateMailboxString(options, &s);
        found = cache.emplace(key, std::make_pair(std::move(text), s)).first;
    }
    if (stats != nullptr) *stats = found->second.second;
    return found->second.first;
}

constexpr uint64_t kMiB = 1u << 20;

void SetInputBufferKiB(uint32_t kib) {
    UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, &kib, sizeof kib);
}

// An input context over text with the given buffer size, freed at the end
// of the benchmark.
struct Reader {
    MemoryInput input;
    InputContext *ctx;

    Reader(const std::string &text, uint32_t bufferKiB) {
        xmbox_bench::InitMemoryInput(&input, text.data(), text.size());
        SetInputBufferKiB(bufferKiB);
        ctx = AllocateInputContext(&input.io);
        if (ctx == nullptr) std::abort();
    }
    ~Reader() { FreeInputContext(ctx); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void Rewind() { InputSeekTo(ctx, 0); }
};

void BM_InputGetByte(benchmark::State &state) {
    const std::string &text = Mailbox(8 * kMiB, false);
    Reader reader(text, static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        reader.Rewind();
        uint32_t sum = 0;
        uint16_t byte;
        while ((byte = InputGetByte(reader.ctx)) != INPUT_EOF) sum += byte;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InputGetByte)->ArgName("bufferKiB")->Arg(2)->Arg(64);

// Every line of a mailbox through the classification, keyword lines
// skipped as the body scan skips them.
void BM_ClassifyMBOXLine(benchmark::State &state) {
    const std::string &text = Mailbox(8 * kMiB, state.range(0) != 0);
    Reader reader(text, 2);
    uint64_t lines = 0;
    for (auto _ : state) {
        reader.Rewind();
        uint16_t kind;
        while ((kind = ClassifyMBOXLine(reader.ctx)) != MBOX_LINE_EOF) {
            if (kind >= MBOX_LINE_SUBJECT && kind <= MBOX_LINE_DATE) SkipLine(reader.ctx);
            ++lines;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["lines"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifyMBOXLine)->ArgName("crlf")->Arg(0)->Arg(1);

// The body scan from message to message, Content-Length ignored, so that
// every line (headers included) is scanned as body text.
void BM_ScanMBOXBody(benchmark::State &state) {
    const std::string &text = Mailbox(8 * kMiB, state.range(0) != 0);
    Reader reader(text, 2);
    for (auto _ : state) {
        reader.Rewind();
        while (ScanMBOXBody(reader.ctx, 0) == MBOX_LINE_SEPARATOR) SkipLine(reader.ctx);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanMBOXBody)->ArgName("crlf")->Arg(0)->Arg(1);

// Host routines that do nothing, with the module's signatures.
void NoCharacter(uint32_t, uint32_t, uint32_t) {}
void NoNumber(uint32_t, uint32_t, uint32_t) {}
uint16_t NoBreak(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void NoReference(const uint32_t *, uint32_t, uint32_t) {}
void NoArguments(uint32_t, uint32_t) {}
void NoThreeNumbers(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void NoFourNumbers(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void NoName(const char *, uint32_t, uint32_t) {}
void NoFieldBegin(uint32_t, uint32_t, const uint32_t *, uint32_t, uint32_t) {}
void NoFieldEnd(uint32_t, uint32_t, uint32_t, uint32_t) {}

// Counts what would reach a host, so that the work cannot be optimised
// away and the output's volume is visible in the report.
uint64_t gCharacters = 0;
void CountCharacter(uint32_t code, uint32_t, uint32_t) { gCharacters += code != 0; }

template <typename F>
SoRoutine AsRoutine(F *f) {
    return reinterpret_cast<SoRoutine>(f);
}

// The character routine counts characters unless told to do nothing at
// all: a count in memory, one add for each of the mailbox's characters,
// is a chain of dependent stores that costs about as much as the call.
void InstallRoutines(FilterInstance *instance, bool countCharacters = true) {
    VwSetSoRtn(SO_CHARACTER,
               countCharacters ? AsRoutine(CountCharacter) : AsRoutine(NoCharacter), instance);
    VwSetSoRtn(SO_CONTROL, AsRoutine(NoNumber), instance);
    VwSetSoRtn(SO_BREAK, AsRoutine(NoBreak), instance);
    VwSetSoRtn(SO_MESSAGE_REFERENCE, AsRoutine(NoReference), instance);
    VwSetSoRtn(SO_SECTION_FIELDS_BEGIN, AsRoutine(NoArguments), instance);
    VwSetSoRtn(SO_SECTION_FIELDS_END, AsRoutine(NoArguments), instance);
    VwSetSoRtn(SO_SECTION_BEGIN, AsRoutine(NoThreeNumbers), instance);
    VwSetSoRtn(SO_SECTION_NAME, AsRoutine(NoName), instance);
    VwSetSoRtn(SO_FATAL_ERROR, AsRoutine(NoCharacter), instance);
    VwSetSoRtn(SO_FIELD_BEGIN, AsRoutine(NoFieldBegin), instance);
    VwSetSoRtn(SO_FIELD_END, AsRoutine(NoFieldEnd), instance);
    VwSetSoRtn(SO_CHARSET, AsRoutine(NoNumber), instance);
    VwSetSoRtn(SO_FIELD_DECLARE_3, AsRoutine(NoFourNumbers), instance);
    VwSetSoRtn(SO_FIELD_DECLARE_1, AsRoutine(NoThreeNumbers), instance);
    VwSetSoRtn(SO_FIELD_DECLARE_2, AsRoutine(NoThreeNumbers), instance);
    VwSetSoRtn(SO_FIELD_CONTENT, AsRoutine(NoArguments), instance);
}

// The unfolded values of every Subject line of a mailbox, as the summary
// hands them to the decoder.
std::vector<std::string> SubjectValues(const std::string &text) {
    std::vector<std::string> values;
    size_t at = 0;
    while ((at = text.find("\nSubject: ", at)) != std::string::npos) {
        at += 10;
        std::string value;
        for (;;) {
            size_t end = text.find('\n', at);
            std::string piece = text.substr(at, end - at);
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            value += piece;
            at = end + 1;
            size_t blanks = at;
            while (blanks < text.size() && (text[blanks] == ' ' || text[blanks] == '\t'))
                ++blanks;
            if (blanks == at) break;
            at = blanks;
        }
        values.push_back(value);
    }
    return values;
}

void BM_DecodeHeaderValue(benchmark::State &state) {
    const std::string &text = Mailbox(4 * kMiB, false);
    std::vector<std::string> all = SubjectValues(text);
    // Plain (0), encoded (1), or all subjects as they come (2).
    std::vector<std::string> values;
    for (std::string &v : all) {
        bool encoded = v.find("=?") != std::string::npos;
        if (state.range(0) == 2 || (state.range(0) == 1) == encoded) values.push_back(v);
    }
    MemoryInput input;
    xmbox_bench::InitMemoryInput(&input, nullptr, 0);
    FilterInstance *instance = VwAllocProc();
    InputContext *ctx = nullptr;
    VwLocalUp(&input.io, &ctx, instance);
    InstallRoutines(instance);
    uint64_t bytes = 0;
    for (const std::string &v : values) bytes += v.size();
    for (auto _ : state) {
        for (const std::string &v : values)
            DecodeHeaderValue(instance, reinterpret_cast<const uint8_t *>(v.data()),
                              static_cast<uint32_t>(v.size()));
    }
    benchmark::DoNotOptimize(gCharacters);
    HostIO *io = nullptr;
    VwLocalDown(ctx, &io);
    VwFreeProc(instance);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_DecodeHeaderValue)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2);

// A whole reading as a host makes it: a new instance and input context,
// the section declared, every message summarised, everything freed.
// Answers the number of messages read.
uint32_t ReadAsHost(const std::string &text, bool countCharacters = true) {
    MemoryInput input;
    xmbox_bench::InitMemoryInput(&input, text.data(), text.size());
    FilterInstance *instance = VwAllocProc();
    InputContext *ctx = nullptr;
    VwLocalUp(&input.io, &ctx, instance);
    InstallRoutines(instance, countCharacters);
    VwSetUser(1, 2, instance);
    VwStreamOpen(ctx, 0, 0, 0, instance);
    if (VwStreamSection(ctx, instance) != STATUS_OK) std::abort();
    VwStreamRead(ctx, instance);
    SaveData save;
    VwGetData(&save, instance);
    VwStreamClose(ctx, instance);
    HostIO *io = nullptr;
    VwLocalDown(ctx, &io);
    VwFreeProc(instance);
    return save.messageCount;
}

void BM_VwStreamRead(benchmark::State &state) {
    MailboxStats stats;
    const std::string &text = Mailbox(32 * kMiB, state.range(0) != 0, &stats);
    SetInputBufferKiB(static_cast<uint32_t>(state.range(1)));
    HeapResetCounters();
    for (auto _ : state) {
        uint32_t messages = ReadAsHost(text);
        if (messages != stats.messages) {
            std::fprintf(stderr, "read %u messages, the mailbox holds %llu\n", messages,
                         static_cast<unsigned long long>(stats.messages));
            std::abort();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // What the exact-size growth of the index and buffers costs the heap:
    // calls and bytes copied by reallocations, per reading.
    double readings = static_cast<double>(state.iterations());
    state.counters["heapCalls"] = static_cast<double>(HeapCallCount()) / readings;
    state.counters["heapBytesMoved"] = static_cast<double>(HeapBytesMoved()) / readings;
    state.counters["messages"] = benchmark::Counter(
        static_cast<double>(state.iterations() * stats.messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VwStreamRead)
    ->ArgNames({"crlf", "bufferKiB"})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 64})
    ->Args({0, 1024})
    ->Unit(benchmark::kMillisecond);

// The mailbox file named by XMBOX_BENCH_MAILBOX (the benchmark mailbox of
// bench/README.md, made by gen_mailbox), read whole into memory first, so
// that the time is the module's alone. Skipped when the variable is unset.
const std::string *MailboxFile() {
    static std::string text;
    static bool loaded = false;
    const char *path = std::getenv("XMBOX_BENCH_MAILBOX");
    if (path == nullptr || path[0] == '\0') return nullptr;
    if (!loaded) {
        std::FILE *file = std::fopen(path, "rb");
        if (file == nullptr) return nullptr;
        char chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) text.append(chunk, n);
        std::fclose(file);
        loaded = true;
    }
    return &text;
}

void BM_VwStreamReadFile(benchmark::State &state) {
    const std::string *text = MailboxFile();
    if (text == nullptr) {
        state.SkipWithError("XMBOX_BENCH_MAILBOX names no readable mailbox");
        for (auto _ : state) {
        }
        return;
    }
    SetInputBufferKiB(static_cast<uint32_t>(state.range(0)));
    bool countCharacters = state.range(1) != 0;
    uint32_t messages = 0;
    for (auto _ : state) messages = ReadAsHost(*text, countCharacters);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
    state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_VwStreamReadFile)
    ->ArgNames({"bufferKiB", "countCharacters"})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({256, 0})
    ->Args({64, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The index's growth alone: a mailbox of many tiny messages, so that the
// reading is mostly recording message starts. The index grows by 25
// entries at a time to exact sizes; this shows whether the heap's copying
// at each growth makes that quadratic.
void BM_IndexGrowth(benchmark::State &state) {
    const auto messages = static_cast<uint64_t>(state.range(0));
    std::string text;
    for (uint64_t i = 0; i < messages; ++i) text += "From a@b 0:0\n\n";
    SetInputBufferKiB(2);
    HeapResetCounters();
    for (auto _ : state) {
        MemoryInput input;
        xmbox_bench::InitMemoryInput(&input, text.data(), text.size());
        FilterInstance *instance = VwAllocProc();
        InputContext *ctx = nullptr;
        VwLocalUp(&input.io, &ctx, instance);
        VwSetSoRtn(SO_BREAK, AsRoutine(NoBreak), instance);
        VwStreamOpen(ctx, 0, 0, 0, instance);
        if (VwStreamSection(ctx, instance) != STATUS_OK) std::abort();
        VwStreamRead(ctx, instance);
        VwStreamClose(ctx, instance);
        HostIO *io = nullptr;
        VwLocalDown(ctx, &io);
        VwFreeProc(instance);
    }
    double readings = static_cast<double>(state.iterations());
    state.counters["heapBytesMovedPerMessage"] =
        static_cast<double>(HeapBytesMoved()) / readings / static_cast<double>(messages);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages));
}
BENCHMARK(BM_IndexGrowth)
    ->ArgName("messages")
    ->Arg(25000)
    ->Arg(200000)
    ->Arg(800000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
