// Splitting the envelope separator line into sender and date.
#include "module/entry/so_routines.h"
#include "module/mbox/mbox_parser.h"

#include <cstring>

namespace {

constexpr uint32_t kGrowthBytes = 256;
constexpr uint32_t kEnvelopeDateBytes = 24;

// Grows a buffer by one step; calls routine 20 and answers false when the
// memory cannot be had.
bool GrowByStep(MBOXBuffer *buffer, FilterInstance *instance) {
    if (buffer->capacity > UINT32_MAX - kGrowthBytes ||
        AllocateMBOXBuffer(buffer, buffer->capacity + kGrowthBytes, instance) == 0) {
        CallFatalError(instance);
        return false;
    }
    return true;
}

// The end of the word at text[from]: the first space from there, or length.
uint32_t WordEnd(const uint8_t *text, uint32_t from, uint32_t length) {
    if (from >= length) return length;
    const void *space = std::memchr(text + from, ' ', length - from);
    return space == nullptr ? length
                            : static_cast<uint32_t>(static_cast<const uint8_t *>(space) - text);
}

}  // namespace

bool SplitMBOXEnvelope(EnvelopeFields *envelope, const MBOXBuffer *line,
                       FilterInstance *instance) {
    const uint8_t *text = line->data;
    const uint32_t length = line->length;
    uint32_t i = WordEnd(text, 0, length);  // the first word, "From"
    while (i < length && text[i] == ' ') ++i;

    // The sender word, copied a run at a time: the buffer grows by a step
    // each time the copy reaches its capacity with bytes still to come.
    MBOXBuffer &sender = envelope->sender;
    const uint32_t senderEnd = WordEnd(text, i, length);
    uint32_t copied = 0;
    while (copied < senderEnd - i) {
        if (copied >= sender.capacity && !GrowByStep(&sender, instance)) {
            sender.length = copied;
            return false;
        }
        uint32_t room = sender.capacity - copied;
        uint32_t left = senderEnd - i - copied;
        uint32_t take = left < room ? left : room;
        std::memcpy(sender.data + copied, text + i + copied, take);
        copied += take;
    }
    sender.length = copied;
    i = senderEnd;
    while (i < length && text[i] == ' ') ++i;

    MBOXBuffer &date = envelope->date;
    if (date.capacity <= kEnvelopeDateBytes && !GrowByStep(&date, instance)) return false;
    copied = length - i < kEnvelopeDateBytes ? length - i : kEnvelopeDateBytes;
    if (copied != 0) std::memcpy(date.data, text + i, copied);
    date.length = copied;
    return true;
}
