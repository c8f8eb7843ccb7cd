// Splitting the envelope separator line into sender and date.
#include "host/so_routines.h"
#include "mbox/mbox_parser.h"

#include <cstring>

namespace {

constexpr uint32_t kGrowthBytes = 256;
constexpr uint32_t kEnvelopeDateBytes = 24;

// Grows a buffer by `steps` steps at once; calls routine 20 and answers
// false when the memory cannot be had (or the size would pass 32 bits).
bool GrowBySteps(MBOXBuffer *buffer, uint32_t steps, FilterInstance *instance) {
    uint64_t grown = uint64_t{buffer->capacity} + uint64_t{steps} * kGrowthBytes;
    if (grown > UINT32_MAX ||
        AllocateMBOXBuffer(buffer, static_cast<uint32_t>(grown), instance) == 0) {
        CallFatalError(instance);
        return false;
    }
    return true;
}

}  // namespace

bool SplitMBOXEnvelope(EnvelopeFields *envelope, const MBOXBuffer *line,
                       FilterInstance *instance) {
    const uint8_t *text = line->data;
    const uint32_t length = line->length;
    uint32_t i = 0;
    while (i < length && text[i] != ' ') ++i;  // the first word, "From"
    while (i < length && text[i] == ' ') ++i;

    // The sender grows in 256-byte steps to the first size that holds the
    // word, as a step before each byte that finds the buffer full would
    // take it, but in one reallocation: a word of many MiB would otherwise
    // be copied over and over as it grows.
    MBOXBuffer &sender = envelope->sender;
    uint32_t wordEnd = i;
    while (wordEnd < length && text[wordEnd] != ' ') ++wordEnd;
    uint32_t word = wordEnd - i;
    if (word > sender.capacity) {
        uint32_t steps = (word - sender.capacity + kGrowthBytes - 1) / kGrowthBytes;
        if (!GrowBySteps(&sender, steps, instance)) {
            // The host's routine 20 returned: keep what fits.
            std::memcpy(sender.data, text + i, sender.capacity);
            sender.length = sender.capacity;
            return false;
        }
    }
    if (word > 0) std::memcpy(sender.data, text + i, word);
    sender.length = word;
    i = wordEnd;
    while (i < length && text[i] == ' ') ++i;

    MBOXBuffer &date = envelope->date;
    if (date.capacity <= kEnvelopeDateBytes && !GrowBySteps(&date, 1, instance)) return false;
    uint32_t copied = 0;
    while (i < length && copied < kEnvelopeDateBytes) date.data[copied++] = text[i++];
    date.length = copied;
    return true;
}
