// Splitting the envelope separator line into sender and date.
#include "module/entry/so_routines.h"
#include "module/mbox/mbox_parser.h"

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

}  // namespace

bool SplitMBOXEnvelope(EnvelopeFields *envelope, const MBOXBuffer *line,
                       FilterInstance *instance) {
    const uint8_t *text = line->data;
    const uint32_t length = line->length;
    uint32_t i = 0;
    while (i < length && text[i] != ' ') ++i;  // the first word, "From"
    while (i < length && text[i] == ' ') ++i;

    MBOXBuffer &sender = envelope->sender;
    uint32_t copied = 0;
    while (i < length && text[i] != ' ') {
        if (copied >= sender.capacity && !GrowByStep(&sender, instance)) {
            sender.length = copied;
            return false;
        }
        sender.data[copied++] = text[i++];
    }
    sender.length = copied;
    while (i < length && text[i] == ' ') ++i;

    MBOXBuffer &date = envelope->date;
    if (date.capacity <= kEnvelopeDateBytes && !GrowByStep(&date, instance)) return false;
    copied = 0;
    while (i < length && copied < kEnvelopeDateBytes) date.data[copied++] = text[i++];
    date.length = copied;
    return true;
}
