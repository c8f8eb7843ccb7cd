// The summary record of one message: three fields, the message reference
// and the break.
#include "decode/header_decoder.h"
#include "host/so_routines.h"
#include "mbox/mbox_parser.h"

namespace {

// The captured header lines keep their names; the value starts after the
// name, its colon and one space.
constexpr uint32_t kSubjectPrefix = 9;  // "Subject: "
constexpr uint32_t kFromPrefix = 6;     // "From: "
constexpr uint32_t kDatePrefix = 6;     // "Date: "

constexpr uint32_t kControlLineEnd = 13;

void EmitNone(const FilterInstance *instance) {
    for (char c : {'N', 'o', 'n', 'e'}) CallRoutine<SO_CHARACTER>(instance, uint32_t(c));
}

// A header line's value, decoded, or None when the line holds no more than
// its prefix.
void EmitHeaderValue(FilterInstance *instance, const MBOXBuffer &line, uint32_t prefix) {
    if (line.length > prefix)
        DecodeHeaderValue(instance, line.data + prefix, line.length - prefix);
    else
        EmitNone(instance);
}

void EmitSender(FilterInstance *instance) {
    const EnvelopeFields &envelope = instance->envelope;
    if (envelope.senderFromHeader == 1)
        EmitHeaderValue(instance, envelope.sender, kFromPrefix);
    else
        EmitHeaderValue(instance, envelope.sender, 0);
}

// A Date: header line is decoded; the envelope's date goes out as its raw
// bytes, and so does a Date: line too short to hold a value.
void EmitDate(FilterInstance *instance) {
    const EnvelopeFields &envelope = instance->envelope;
    if (envelope.dateFromHeader == 1 && envelope.date.length > kDatePrefix) {
        EmitHeaderValue(instance, envelope.date, kDatePrefix);
        return;
    }
    for (uint32_t i = 0; i < envelope.date.length; ++i)
        CallRoutine<SO_CHARACTER>(instance, uint32_t{envelope.date.data[i]});
}

template <typename EmitValue>
void EmitField(FilterInstance *instance, uint32_t fieldId, EmitValue emitValue) {
    CallRoutine<SO_FIELD_BEGIN>(instance, FIELD_ITEM_TAG, instance->itemCounter,
                                static_cast<const uint32_t *>(&fieldId));
    CallRoutine<SO_FIELD_CONTENT>(instance);
    emitValue(instance);
    CallRoutine<SO_FIELD_END>(instance, FIELD_ITEM_TAG, instance->itemCounter);
    ++instance->itemCounter;
    CallRoutine<SO_CONTROL>(instance, kControlLineEnd);
}

}  // namespace

uint16_t EmitMBOXSummary(FilterInstance *instance) {
    EmitField(instance, FIELD_SUBJECT, [](FilterInstance *inst) {
        EmitHeaderValue(inst, inst->subject, kSubjectPrefix);
    });
    EmitField(instance, FIELD_FROM, EmitSender);
    EmitField(instance, FIELD_DATE, EmitDate);
    const MessageExtent &extent = instance->messageIndex[instance->messageCount - 1];
    const uint32_t reference[4] = {MESSAGE_REFERENCE_TAG, 0, extent.start, extent.end};
    CallRoutine<SO_MESSAGE_REFERENCE>(instance, static_cast<const uint32_t *>(reference));
    CallRoutine<SO_CONTROL>(instance, kControlLineEnd);
    return CallBreak(instance, BREAK_AFTER_MESSAGE);
}
