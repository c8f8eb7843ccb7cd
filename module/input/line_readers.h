// Lines, header lines, decimal values and keyword prefixes over the input.
//
// A line ends at LF, at CR LF, or at a CR followed by any other byte, which
// is pushed back and starts the next line. The readers keep no state.
#ifndef XMBOX_MODULE_INPUT_LINE_READERS_H
#define XMBOX_MODULE_INPUT_LINE_READERS_H

#include "module/input/input_context.h"

#include <cstdint>

// Results of the line readers and SkipLine.
inline constexpr uint16_t LINE_READ = 0;      // a line was read (or skipped)
inline constexpr uint16_t LINE_TOO_LONG = 1;  // *count is the capacity needed;
                                              // the input is back at the line
inline constexpr uint16_t LINE_END_OF_INPUT = 0xFFFF;

// Reads one line exactly as it stands, line end included, and adds a NUL
// when it fits with it. Never writes past capacity; *count counts every
// byte of the line. Called at the first byte of a line.
uint16_t ReadLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity, uint32_t *count);

// Reads one header line with its continuation lines folded in (each fold's
// line end and blanks read as one space before the continuation's first
// byte; a continuation of blanks only adds nothing), no line end and no
// NUL. A line of exactly capacity bytes fits. End of input wins over a full buffer: then
// the answer is LINE_END_OF_INPUT and *count may exceed capacity.
uint16_t ReadHeaderLine(InputContext *ctx, uint8_t *buffer, uint32_t capacity, uint32_t *count);

// Consumes the rest of the current line: LINE_READ or LINE_END_OF_INPUT.
uint16_t SkipLine(InputContext *ctx);

// Passes over spaces, takes decimal digits (wrapping modulo 2^32) and
// consumes the rest of the line.
uint32_t ReadDecimal(InputContext *ctx);

// 1 when keyword and text agree over the shorter of the two (A to Z folded
// to a to z), else 0. Both are zero-terminated.
int MatchPrefixNoCase(const char *keyword, const char *text);

#endif
