// The whole module over arbitrary bytes: read to the end, then extract.
//
// The first bytes choose the setting: the input buffer size, how routine 5
// answers after each message, how short the host's reads are, and which
// messages and range are extracted. The rest is the mailbox. Besides the
// sanitizers' findings, the run checks what a host relies on: messages in
// order and inside the input, three numbered fields a summary, extractions
// no longer than their range's lines, the reading always ending, and
// nothing leaked.
#include "fuzz/fuzz_support.h"
#include "platform/heap_control.h"
#include "support/capturing_output.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using xmbox_test::CapturingOutput;
using xmbox_test::RoutineCall;
using xmbox_test::ScopedGlobalOption;
using xmbox_test::ScriptedInput;
using xmbox_test::Session;

namespace {

struct Setting {
    uint32_t bufferKiB;
    uint32_t breakEvery;  // 0: never ask for a break; n: answer 1 every nth message
    uint32_t shortRead;   // 0: whole buffers
    bool offer64;         // the host offers its 64-bit pair
    uint32_t pick;        // which message and which range are extracted
};

constexpr size_t kSettingBytes = 4;

Setting SettingFrom(const uint8_t *data) {
    static constexpr uint32_t kBufferKiB[] = {1, 2, 3, 64};
    return Setting{kBufferKiB[data[0] % 4], data[1] % 4u, data[2] % 8u, (data[2] & 8) != 0,
                   data[3]};
}

// The end of the line that holds the byte before `end`: the most a copy of
// a range ending at `end` may write, since every line copied is whole.
uint64_t EndOfLineBefore(const std::string &bytes, uint64_t end) {
    if (end == 0) return 0;
    uint64_t i = std::min<uint64_t>(end - 1, bytes.size());
    while (i < bytes.size()) {
        char c = bytes[i++];
        if (c == '\n') break;
        if (c == '\r') {
            if (i < bytes.size() && bytes[i] == '\n') ++i;
            break;
        }
    }
    return i;
}

// Reads to the end of input, answering routine 5 as the setting says.
void ReadToEnd(Session &session, const Setting &setting, size_t inputSize) {
    uint32_t messages = 0;
    bool ended = false;
    session.host().SetBreakAnswer([&](uint32_t kind, uint32_t) -> uint16_t {
        if (kind == BREAK_END_OF_INPUT) {
            ended = true;
            return 0;
        }
        ++messages;
        return setting.breakEvery != 0 && messages % setting.breakEvery == 0 ? 1 : 0;
    });
    // Every call but the last summarises at least one message, and no
    // message is shorter than its line end: the reading must end by then.
    size_t calls = 0;
    while (!ended) {
        FUZZ_CHECK(++calls <= inputSize + 1);
        session.Read();
    }
}

void CheckSummaries(const std::vector<RoutineCall> &calls, const SaveData &data,
                    const FilterInstance *instance, size_t inputSize) {
    uint32_t nextItem = 0;
    uint32_t fields = 0;
    uint32_t references = 0;
    uint32_t lastStart = 0;
    for (const RoutineCall &call : calls) {
        if (call.id == SO_FIELD_BEGIN) {
            FUZZ_CHECK(call.args.size() == 3 && call.args[1] == nextItem);
            static constexpr uint32_t kOrder[] = {FIELD_SUBJECT, FIELD_FROM, FIELD_DATE};
            FUZZ_CHECK(call.args[2] == kOrder[fields % 3]);
            ++fields;
        } else if (call.id == SO_FIELD_END) {
            FUZZ_CHECK(call.args.size() == 2 && call.args[1] == nextItem);
            ++nextItem;
        } else if (call.id == SO_MESSAGE_REFERENCE) {
            FUZZ_CHECK(fields == 3 * (references + 1));
            const uint32_t start = call.args[2];
            const uint32_t end = call.args[3];
            FUZZ_CHECK(start >= lastStart && start <= end && end <= inputSize);
            const MessageExtent &entry = instance->messageIndex[references];
            FUZZ_CHECK(entry.start == start && entry.end == end);
            lastStart = start;
            ++references;
        }
    }
    FUZZ_CHECK(references == data.messageCount);
    FUZZ_CHECK(data.itemCounter == 3 * data.messageCount);
}

void CheckExtraction(Session &session, const std::string &mailbox, uint32_t start, uint32_t end,
                     const ExtractRequest &request, CapturingOutput &output) {
    output.Clear();
    uint16_t detail = 0;
    uint16_t status = session.Extract(&request, nullptr, 0, &detail);
    FUZZ_CHECK(status == 0);
    uint64_t most = end <= start ? 0
                                 : EndOfLineBefore(mailbox, end) -
                                       std::min<uint64_t>(start, mailbox.size());
    FUZZ_CHECK(output.bytes().size() <= most);
}

// Extracts a sample the setting chooses: one message and the last one by
// number, the number just past the index, and one of the ranges. Extracting
// every message of a large input costs as much again as reading it, and
// finds nothing that the fuzzer's choice of sample does not.
void Extract(Session &session, const std::string &mailbox, const SaveData &data,
             uint32_t pick) {
    CapturingOutput output;
    const MessageExtent *index = session.instance()->messageIndex;
    if (data.messageCount != 0) {
        for (uint32_t n : {pick % data.messageCount, data.messageCount - 1}) {
            ExtractRequest request{};
            request.output = output.io();
            request.messageNumber = n;
            CheckExtraction(session, mailbox, index[n].start, index[n].end, request, output);
        }
    }
    ExtractRequest bad{};
    bad.output = output.io();
    bad.messageNumber = data.messageCount;
    uint16_t detail = 0;
    FUZZ_CHECK(session.Extract(&bad, nullptr, 0, &detail) == STATUS_BAD_MESSAGE && detail == 2);

    const uint32_t size = static_cast<uint32_t>(mailbox.size());
    const uint32_t ranges[][2] = {
        {0, size}, {size / 3, 2 * size / 3}, {size / 2, size / 4}, {size, size + 10}};
    const auto &range = ranges[(pick >> 6) % 4];
    ExtractRequest request{};
    request.output = output.io();
    request.flags = EXTRACT_BY_RANGE;
    request.rangeStart = range[0];
    request.rangeEnd = range[1];
    CheckExtraction(session, mailbox, range[0], range[1], request, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kSettingBytes) return 0;
    const Setting setting = SettingFrom(data);
    const std::string mailbox(reinterpret_cast<const char *>(data) + kSettingBytes,
                              size - kSettingBytes);
    const size_t blocksBefore = HeapLiveBlocks();
    {
        ScopedGlobalOption option(OPTION_INPUT_BUFFER_KB, setting.bufferKiB);
        ScriptedInput input(mailbox);
        if (setting.shortRead != 0) input.ShortReads(setting.shortRead);
        input.Offer64(setting.offer64);
        input.ScribbleOnlyStale(true);
        input.KeepLog(false);
        Session session(input.io());
        FUZZ_CHECK(session.sectionStatus() == 0);
        session.host().KeepOnly({SO_FIELD_BEGIN, SO_FIELD_END, SO_MESSAGE_REFERENCE});
        ReadToEnd(session, setting, mailbox.size());
        const SaveData saved = session.GetData();
        CheckSummaries(session.host().calls(), saved, session.instance(), mailbox.size());
        Extract(session, mailbox, saved, setting.pick);
    }
    FUZZ_CHECK(HeapLiveBlocks() == blocksBefore);
    return 0;
}
