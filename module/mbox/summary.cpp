// The summary record of one message: three fields, the message reference
// and the break.
#include "module/decode/header_decoder.h"
#include "module/entry/so_routines.h"
#include "module/mbox/mbox_parser.h"

namespace {

// The captured header lines keep their names: the value starts after the
// name and its colon, with one space or tab there passed over (a second
// blank belongs to the value). "Subject:x" shows "x", as its writer meant.
constexpr uint32_t kSubjectName = 8;  // "Subject:"
constexpr uint32_t kFromName = 5;     // "From:"
constexpr uint32_t kDateName = 5;     // "Date:"

constexpr uint32_t kControlLineEnd = 13;

struct HeaderValue {
    const uint8_t *data;
    uint32_t length;  // 0: the header line holds no value
};

HeaderValue ValueOf(const MBOXBuffer &line, uint32_t nameLength) {
    if (line.length <= nameLength) return {nullptr, 0};
    uint32_t start = nameLength;
    if (line.data[start] == ' ' || line.data[start] == '\t') ++start;
    return {line.data + start, line.length - start};
}

void EmitNone(const FilterInstance *instance) {
    for (char c : {'N', 'o', 'n', 'e'}) CallRoutine<SO_CHARACTER>(instance, uint32_t(c));
}

// A value decoded, or None when there is none.
void EmitValueOrNone(FilterInstance *instance, HeaderValue value) {
    if (value.length != 0)
        DecodeHeaderValue(instance, value.data, value.length);
    else
        EmitNone(instance);
}

void EmitSubject(FilterInstance *instance) {
    EmitValueOrNone(instance, ValueOf(instance->subject, kSubjectName));
}

// The sender word of the envelope goes out whole.
void EmitSender(FilterInstance *instance) {
    const EnvelopeFields &envelope = instance->envelope;
    if (envelope.senderFromHeader == 1)
        EmitValueOrNone(instance, ValueOf(envelope.sender, kFromName));
    else
        EmitValueOrNone(instance, HeaderValue{envelope.sender.data, envelope.sender.length});
}

// A Date: header line's value is decoded, and one without a value gives an
// empty field; the envelope's date goes out as its raw bytes.
void EmitDate(FilterInstance *instance) {
    const EnvelopeFields &envelope = instance->envelope;
    if (envelope.dateFromHeader == 1) {
        HeaderValue value = ValueOf(envelope.date, kDateName);
        if (value.length != 0) DecodeHeaderValue(instance, value.data, value.length);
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
    EmitField(instance, FIELD_SUBJECT, EmitSubject);
    EmitField(instance, FIELD_FROM, EmitSender);
    EmitField(instance, FIELD_DATE, EmitDate);
    const MessageExtent &extent = instance->messageIndex[instance->messageCount - 1];
    const uint32_t reference[4] = {MESSAGE_REFERENCE_TAG, 0, extent.start, extent.end};
    CallRoutine<SO_MESSAGE_REFERENCE>(instance, static_cast<const uint32_t *>(reference));
    CallRoutine<SO_CONTROL>(instance, kControlLineEnd);
    return CallBreak(instance, BREAK_AFTER_MESSAGE);
}
