// read_digest: everything a host sees of one reading, as one digest.
//
//     read_digest MAILBOX [--buffer-kib N] [--read-size N] [--no-64] [--log]
//
// Reads the mailbox (from memory) with the module linked in, through a
// host input object and output routines that record every call: each
// routine call with its arguments and user words, each read (offset, size
// asked, count given), seek, tell and getInfo of the input object, and the
// heap's call count at every one of them, so that the heap calls are
// placed among the rest. Prints the number of each kind of event and a
// 64-bit digest of them all, in order; --log prints every event instead.
// Two builds of the module read a mailbox alike when their digests agree,
// with no log of hundreds of millions of lines to compare: this is how the
// module's faster reading is held to the old one over large mailboxes.
#include "platform/heap_control.h"
#include "xmbox/xmbox.h"

#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Digest {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, over 32-bit words
    std::map<std::string, uint64_t> counts;
    bool log = false;

    void Word(uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (word >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }

    // One event: its name, its words, and the heap's calls so far.
    void Event(const char *name, std::initializer_list<uint64_t> words) {
        ++counts[name];
        for (const char *c = name; *c != '\0'; ++c) Word(static_cast<uint8_t>(*c));
        for (uint64_t w : words) Word(w);
        Word(HeapCallCount());
        if (!log) return;
        std::printf("%s", name);
        for (uint64_t w : words) std::printf(" %" PRIx64, w);
        std::printf(" heap=%" PRIu64 "\n", HeapCallCount());
    }
};

Digest gDigest;

// ---------------------------------------------------------------------------
// The input object: a mailbox in memory, reads of at most readSize bytes.

struct Input {
    HostIO io;  // first: the module's HostIO * is this record
    const std::string *data;
    uint64_t position;
    uint32_t readSize;  // 0: as much as asked
    bool offer64;
};

Input *Self(HostIO *io) { return reinterpret_cast<Input *>(io); }

int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    Input *in = Self(io);
    uint64_t total = in->data->size();
    uint64_t left = in->position < total ? total - in->position : 0;
    uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    if (in->readSize != 0 && n > in->readSize) n = in->readSize;
    if (n != 0) std::memcpy(buffer, in->data->data() + in->position, n);
    gDigest.Event("read", {in->position, size, n});
    in->position += n;
    *count = n;
    return 0;
}

int32_t Seek(HostIO *io, uint32_t origin, uint32_t offset) {
    gDigest.Event("seek", {origin, offset});
    Self(io)->position = offset;
    return 0;
}

int32_t Tell(HostIO *io, uint32_t *position) {
    gDigest.Event("tell", {Self(io)->position});
    *position = static_cast<uint32_t>(Self(io)->position);
    return 0;
}

int32_t GetInfo(HostIO *io, uint32_t code, void *) {
    gDigest.Event("getInfo", {code});
    return code == HOSTIO_INFO_64BIT && Self(io)->offer64 ? 0 : 1;
}

int32_t Seek64(HostIO *io, uint32_t origin, uint64_t offset) {
    gDigest.Event("seek64", {origin, offset});
    Self(io)->position = offset;
    return 0;
}

int32_t Tell64(HostIO *io, uint64_t *position) {
    gDigest.Event("tell64", {Self(io)->position});
    *position = Self(io)->position;
    return 0;
}

// ---------------------------------------------------------------------------
// The output routines, each recording its call.

void Character(uint32_t code, uint32_t u1, uint32_t u2) { gDigest.Event("1", {code, u1, u2}); }
void Control(uint32_t code, uint32_t u1, uint32_t u2) { gDigest.Event("2", {code, u1, u2}); }
uint16_t Break(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
    gDigest.Event("5", {kind, zero, u1, u2});
    return 0;
}
void Reference(const uint32_t *w, uint32_t u1, uint32_t u2) {
    gDigest.Event("9", {w[0], w[1], w[2], w[3], u1, u2});
}
void FieldsBegin(uint32_t u1, uint32_t u2) { gDigest.Event("13", {u1, u2}); }
void FieldsEnd(uint32_t u1, uint32_t u2) { gDigest.Event("17", {u1, u2}); }
void SectionBegin(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    gDigest.Event("18", {a, b, c, u1, u2});
}
void SectionName(const char *name, uint32_t u1, uint32_t u2) {
    gDigest.Event("19", {std::strlen(name), u1, u2});
}
void Fatal(uint32_t code, uint32_t u1, uint32_t u2) { gDigest.Event("20", {code, u1, u2}); }
void FieldBegin(uint32_t tag, uint32_t item, const uint32_t *id, uint32_t u1, uint32_t u2) {
    gDigest.Event("49", {tag, item, *id, u1, u2});
}
void FieldEnd(uint32_t tag, uint32_t item, uint32_t u1, uint32_t u2) {
    gDigest.Event("50", {tag, item, u1, u2});
}
void Charset(uint32_t id, uint32_t u1, uint32_t u2) { gDigest.Event("90", {id, u1, u2}); }
void Declare3(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t u1, uint32_t u2) {
    gDigest.Event("99", {a, b, c, d, u1, u2});
}
void Declare1(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    gDigest.Event("100", {a, b, c, u1, u2});
}
void Declare2(uint32_t a, uint32_t b, uint32_t c, uint32_t u1, uint32_t u2) {
    gDigest.Event("101", {a, b, c, u1, u2});
}
void Content(uint32_t u1, uint32_t u2) { gDigest.Event("103", {u1, u2}); }

template <typename F>
SoRoutine AsRoutine(F *f) {
    return reinterpret_cast<SoRoutine>(f);
}

void InstallRoutines(FilterInstance *instance) {
    VwSetSoRtn(SO_CHARACTER, AsRoutine(Character), instance);
    VwSetSoRtn(SO_CONTROL, AsRoutine(Control), instance);
    VwSetSoRtn(SO_BREAK, AsRoutine(Break), instance);
    VwSetSoRtn(SO_MESSAGE_REFERENCE, AsRoutine(Reference), instance);
    VwSetSoRtn(SO_SECTION_FIELDS_BEGIN, AsRoutine(FieldsBegin), instance);
    VwSetSoRtn(SO_SECTION_FIELDS_END, AsRoutine(FieldsEnd), instance);
    VwSetSoRtn(SO_SECTION_BEGIN, AsRoutine(SectionBegin), instance);
    VwSetSoRtn(SO_SECTION_NAME, AsRoutine(SectionName), instance);
    VwSetSoRtn(SO_FATAL_ERROR, AsRoutine(Fatal), instance);
    VwSetSoRtn(SO_FIELD_BEGIN, AsRoutine(FieldBegin), instance);
    VwSetSoRtn(SO_FIELD_END, AsRoutine(FieldEnd), instance);
    VwSetSoRtn(SO_CHARSET, AsRoutine(Charset), instance);
    VwSetSoRtn(SO_FIELD_DECLARE_3, AsRoutine(Declare3), instance);
    VwSetSoRtn(SO_FIELD_DECLARE_1, AsRoutine(Declare1), instance);
    VwSetSoRtn(SO_FIELD_DECLARE_2, AsRoutine(Declare2), instance);
    VwSetSoRtn(SO_FIELD_CONTENT, AsRoutine(Content), instance);
}

bool ReadFile(const std::string &path, std::string *text) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) text->append(chunk, n);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Digest of every call a host sees in one reading of a mailbox"};
    std::string path;
    uint32_t bufferKiB = 0;
    Input input{};
    bool no64 = false;
    app.add_option("mailbox", path, "the mailbox")->required();
    app.add_option("--buffer-kib", bufferKiB, "option 112 (default: not set)");
    app.add_option("--read-size", input.readSize, "host reads give at most this many bytes");
    app.add_flag("--no-64", no64, "offer no 64-bit seek and tell");
    app.add_flag("--log", gDigest.log, "print every event instead of the digest");
    CLI11_PARSE(app, argc, argv);

    std::string text;
    if (!ReadFile(path, &text)) {
        std::fprintf(stderr, "read_digest: cannot read %s\n", path.c_str());
        return 3;
    }
    if (bufferKiB != 0) UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, &bufferKiB, sizeof bufferKiB);
    input.io.read = Read;
    input.io.seek = Seek;
    input.io.tell = Tell;
    input.io.getInfo = GetInfo;
    input.io.seek64 = Seek64;
    input.io.tell64 = Tell64;
    input.data = &text;
    input.offer64 = !no64;

    HeapResetCounters();
    FilterInstance *instance = VwAllocProc();
    InputContext *ctx = nullptr;
    VwLocalUp(&input.io, &ctx, instance);
    InstallRoutines(instance);
    VwSetUser(0x1234, 0x5678, instance);
    VwStreamOpen(ctx, 0, 0, 0, instance);
    uint16_t section = VwStreamSection(ctx, instance);
    gDigest.Event("section", {section});
    if (section == STATUS_OK) gDigest.Event("read-status", {VwStreamRead(ctx, instance)});
    SaveData save;
    VwGetData(&save, instance);
    gDigest.Event("save", {save.savedPosition, save.messageCount, save.itemCounter});
    std::vector<size_t> sizes(HeapLiveBlocks());
    HeapLiveSizes(sizes.data(), sizes.size());
    for (size_t size : sizes) gDigest.Event("live", {size});
    VwStreamClose(ctx, instance);
    HostIO *io = nullptr;
    VwLocalDown(ctx, &io);
    VwFreeProc(instance);
    gDigest.Event("left", {HeapLiveBlocks()});

    if (gDigest.log) return 0;
    std::printf("messages %u\n", save.messageCount);
    for (const auto &[name, count] : gDigest.counts)
        std::printf("%s %" PRIu64 "\n", name.c_str(), count);
    std::printf("digest %016" PRIx64 "\n", gDigest.hash);
    return 0;
}
