// The host's view of the input position: remember a point, return to it.
#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"

extern "C" {

uint16_t VwStreamTell(InputContext *ctx, FilterInstance *instance) {
    instance->savedPosition = InputTell(ctx);
    return 0;
}

uint16_t VwStreamSeek(InputContext *ctx, FilterInstance *instance) {
    InputSeekTo(ctx, instance->savedPosition);
    return 0;
}

}  // extern "C"
