// Copying one message's raw lines to a host output object.
#ifndef XMBOX_MODULE_EXTRACT_MESSAGE_EXTRACTION_H
#define XMBOX_MODULE_EXTRACT_MESSAGE_EXTRACTION_H

#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"

#include <cstdint>

// Results of CopyMessageLine.
inline constexpr int32_t COPY_LINE_WRITTEN = 0;
inline constexpr int32_t COPY_LINE_FAILED = -1;  // the end of input
inline constexpr int32_t COPY_LINE_SHORT_WRITE = -2;
inline constexpr int32_t COPY_LINE_NO_MEMORY = -3;  // the line buffer cannot grow

// Copies the line at lineStart (the current position) to output, without
// the first '>' of a quoted "From " line.
int32_t CopyMessageLine(InputContext *ctx, uint32_t lineStart, HostIO *output,
                        FilterInstance *instance);

#endif
