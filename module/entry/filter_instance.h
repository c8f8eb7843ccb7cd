// The filter instance: everything one filtering job keeps, apart from its
// input context.
#ifndef XMBOX_MODULE_ENTRY_FILTER_INSTANCE_H
#define XMBOX_MODULE_ENTRY_FILTER_INSTANCE_H

#include "xmbox/xmbox.h"

#include <cstddef>
#include <cstdint>

// One message's byte range: from its first header line (the byte after the
// separator line) to the first byte of the next separator line, or the end
// of input.
struct MessageExtent {
    uint32_t start;
    uint32_t end;
};

// The current message's sender and date. After the envelope split `sender`
// holds no space and `date` at most 24 bytes; a captured From: or Date:
// header line replaces them whole (header name included) and sets its flag.
struct EnvelopeFields {
    MBOXBuffer sender;
    MBOXBuffer date;
    uint32_t dateFromHeader;
    uint32_t senderFromHeader;
};

// One slot for each id VwSetSoRtn accepts, in the module's fixed slot
// order (see so_routines.h). After VwLocalUp no slot is null.
struct SoRoutineTable {
    SoRoutine slots[SO_ROUTINE_SLOTS];
};

// Fields in this order; the first three are SaveData, copied whole by
// VwGetData and VwSetData. Everything from savedPosition to line is the
// stream state, zeroed by VwStreamOpen. The instance owns the blocks of
// messageIndex and of the four buffers; the routines and the user words
// belong to the host.
struct FilterInstance {
    uint32_t savedPosition;
    uint32_t messageCount;  // entries of messageIndex in use
    uint32_t itemCounter;   // summary fields emitted so far
    MessageExtent *messageIndex;
    uint32_t indexCapacity;  // entries allocated in messageIndex
    EnvelopeFields envelope;
    MBOXBuffer subject;  // the current message's whole Subject line
    MBOXBuffer line;     // the separator line; the extraction's line buffer
    SoRoutineTable routines;
    uint32_t user1;
    uint32_t user2;
    FilterInstance *self;  // the record's own heap block
};

static_assert(offsetof(FilterInstance, savedPosition) == offsetof(SaveData, savedPosition) &&
                  offsetof(FilterInstance, messageCount) == offsetof(SaveData, messageCount) &&
                  offsetof(FilterInstance, itemCounter) == offsetof(SaveData, itemCounter),
              "the instance begins with the SaveData words");
static_assert(offsetof(FilterInstance, itemCounter) < offsetof(FilterInstance, messageIndex) &&
                  offsetof(FilterInstance, messageIndex) <
                      offsetof(FilterInstance, indexCapacity) &&
                  offsetof(FilterInstance, indexCapacity) <
                      offsetof(FilterInstance, envelope) &&
                  offsetof(FilterInstance, envelope) < offsetof(FilterInstance, subject) &&
                  offsetof(FilterInstance, subject) < offsetof(FilterInstance, line) &&
                  offsetof(FilterInstance, line) < offsetof(FilterInstance, routines) &&
                  offsetof(FilterInstance, routines) < offsetof(FilterInstance, user1) &&
                  offsetof(FilterInstance, user1) < offsetof(FilterInstance, user2) &&
                  offsetof(FilterInstance, user2) < offsetof(FilterInstance, self),
              "FilterInstance fields in order");

// Every routine slot becomes the empty routine (done by VwLocalUp).
void ResetRoutineTable(FilterInstance *instance);

// Zeroes the stream state, savedPosition to line (done by VwStreamOpen).
void ClearStreamState(FilterInstance *instance);

#endif
