// The input context's and the stream's lifetimes: VwLocalUp to VwLocalDown,
// VwStreamOpen to VwStreamClose.
#include "module/entry/filter_instance.h"
#include "module/entry/so_routines.h"
#include "module/input/input_context.h"
#include "platform/process_heap.h"

#include <cstring>

namespace {

constexpr uint32_t kInitialBufferBytes = 256;
constexpr uint32_t kInitialIndexEntries = 25;

constexpr char kSectionName[] = "MBOX Section";

// The section and its four field declarations, exactly as hosts expect
// them. The second words of the routine 100 calls are declaration ids, not
// the field ids the summaries carry.
void DeclareSection(const FilterInstance *instance) {
    CallRoutine<SO_SECTION_BEGIN>(instance, 10u, 0u, 0u);
    CallRoutine<SO_SECTION_NAME>(instance, kSectionName);
    CallRoutine<SO_SECTION_FIELDS_BEGIN>(instance);
    struct FieldDeclaration {
        uint32_t first[3];
        uint32_t second[3];
    };
    static constexpr FieldDeclaration kFields[] = {
        {{0x23, 0x14E20, 5}, {0, 0x0C000000, 0x1000B}},
        {{0x23, 0x1367C, 5}, {0, 0, 0x1000B}},
        {{0x23, 0x1367D, 5}, {0, 0, 0x1000B}},
        {{0, 0, 5}, {0, 0, 0x10013}},
    };
    for (const FieldDeclaration &f : kFields) {
        CallRoutine<SO_FIELD_DECLARE_1>(instance, f.first[0], f.first[1], f.first[2]);
        CallRoutine<SO_FIELD_DECLARE_2>(instance, f.second[0], f.second[1], f.second[2]);
        CallRoutine<SO_FIELD_DECLARE_3>(instance, 0x4Fu, 2u, 0u, 0u);
    }
    CallRoutine<SO_SECTION_FIELDS_END>(instance);
    CallRoutine<SO_CHARSET>(instance, CHARSET_DEFAULT);
}

// A buffer that already has its block (a second declaration) keeps it as
// it is: it never shrinks while the stream is declared.
bool ObtainBuffer(MBOXBuffer *buffer, FilterInstance *instance) {
    if (buffer->base != nullptr && buffer->capacity >= kInitialBufferBytes) return true;
    return AllocateMBOXBuffer(buffer, kInitialBufferBytes, instance) != 0;
}

// Frees the four buffers and the index, whichever of them the instance
// holds; the records are left empty, so that this may run any number of
// times.
void ReleaseStreamBlocks(FilterInstance *instance) {
    MBOXBuffer *buffers[] = {&instance->envelope.date, &instance->envelope.sender,
                             &instance->subject, &instance->line};
    for (MBOXBuffer *buffer : buffers) FreeMBOXBuffer(buffer);
    if (instance->messageIndex != nullptr) {
        HeapFree(GetProcessHeap(), 0, instance->messageIndex);
        instance->messageIndex = nullptr;
        instance->indexCapacity = 0;
    }
}

}  // namespace

extern "C" {

void VwLocalUp(HostIO *io, InputContext **contextOut, FilterInstance *instance) {
    *contextOut = AllocateInputContext(io);
    ResetRoutineTable(instance);
}

void VwLocalDown(InputContext *context, HostIO **ioOut) { *ioOut = FreeInputContext(context); }

// A host may open a stream that still holds blocks: declared and never
// closed, or closed and then extracted from, which obtains a line buffer
// of its own. They are freed here rather than forgotten with the state.
uint16_t VwStreamOpen(InputContext *, uint32_t, uint32_t, uint32_t, FilterInstance *instance) {
    ReleaseStreamBlocks(instance);
    ClearStreamState(instance);
    return 0;
}

uint16_t VwStreamSection(InputContext *, FilterInstance *instance) {
    DeclareSection(instance);
    MBOXBuffer *buffers[] = {&instance->envelope.date, &instance->envelope.sender,
                             &instance->subject, &instance->line};
    for (MBOXBuffer *buffer : buffers)
        if (!ObtainBuffer(buffer, instance)) return STATUS_NO_MEMORY;
    if (instance->messageIndex != nullptr) return 0;  // declared already: keep the index
    size_t indexBytes = kInitialIndexEntries * sizeof(MessageExtent);
    void *index = HeapAlloc(GetProcessHeap(), 0, indexBytes);
    if (index == nullptr) {
        FreeMBOXBuffer(&instance->line);
        return STATUS_NO_MEMORY;
    }
    // Entries the reading has not written yet read as empty ranges, also
    // those below a messageCount that save data restored from elsewhere.
    std::memset(index, 0, indexBytes);
    instance->messageIndex = static_cast<MessageExtent *>(index);
    instance->indexCapacity = kInitialIndexEntries;
    return 0;
}

void VwStreamClose(InputContext *, FilterInstance *instance) { ReleaseStreamBlocks(instance); }

}  // extern "C"
