// Reading a mailbox: line kinds, separators, the body scan, the envelope
// line, the per-message read loop and the summary it emits.
#ifndef XMBOX_MODULE_MBOX_MBOX_PARSER_H
#define XMBOX_MODULE_MBOX_MBOX_PARSER_H

#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"

#include <cstdint>

// Line kinds (16-bit). The five keyword kinds are 0x7003..0x7007; a keyword
// line leaves the input back at its first byte.
inline constexpr uint16_t MBOX_LINE_OTHER = 0;  // consumed with its line end
inline constexpr uint16_t MBOX_LINE_BLANK = 2;  // one CR or LF consumed
inline constexpr uint16_t MBOX_LINE_SUBJECT = 0x7003;
inline constexpr uint16_t MBOX_LINE_SEPARATOR = 0x7004;  // "from ": a candidate
inline constexpr uint16_t MBOX_LINE_CONTENT_LENGTH = 0x7005;
inline constexpr uint16_t MBOX_LINE_FROM = 0x7006;
inline constexpr uint16_t MBOX_LINE_DATE = 0x7007;
inline constexpr uint16_t MBOX_LINE_EOF = 0xFFFF;

// Results of ReadMBOXMessage besides the host's own break answers.
inline constexpr uint16_t MBOX_READ_GO_ON = 0;
inline constexpr uint16_t MBOX_READ_END = 2;

// Names the kind of the line at the current position from at most its
// first 15 bytes. Called at the first byte of a line.
uint16_t ClassifyMBOXLine(InputContext *ctx);

// The kind of the next line that ClassifyMBOXLine names other than
// MBOX_LINE_OTHER, from the current position: what calling it until then
// would answer, with the lines before consumed as it consumes them, and
// the same calls of the host. The header walk.
uint16_t ClassifyHeaderLine(InputContext *ctx);

// Decides whether the "From " line at the current position is a real
// separator (input back at its first byte), body text (line consumed:
// MBOX_LINE_OTHER) or runs into the end of input (MBOX_LINE_EOF). A real
// separator's sender word holds one at-sign, or a hyphen before any, and
// a colon follows on its line; or, ending with a line end, the rest of the
// line has the shape of an envelope's sender and date (envelope_shape.h).
uint16_t ValidateMBOXSeparator(InputContext *ctx);

// From just after a header block's empty line, passes over the body: first
// contentLength bytes, then line by line to the next real separator
// (MBOX_LINE_SEPARATOR, input at its first byte) or the end of input
// (MBOX_LINE_EOF).
uint16_t ScanMBOXBody(InputContext *ctx, uint32_t contentLength);

// Fills the sender word and up to 24 bytes of date from the separator line.
// Growth failure calls routine 20; should that return, the split stops
// with what it has and answers false.
bool SplitMBOXEnvelope(EnvelopeFields *envelope, const MBOXBuffer *line,
                       FilterInstance *instance);

// Reads one message from the current position, records its extent and
// emits its summary: MBOX_READ_GO_ON, MBOX_READ_END, or the host's break
// answer.
uint16_t ReadMBOXMessage(FilterInstance *instance, InputContext *ctx);

// Emits the summary of message messageCount - 1; answers routine 5's
// break result. Raises itemCounter by 3.
uint16_t EmitMBOXSummary(FilterInstance *instance);

#endif
