// The shape of an envelope line that names a sender and a date.
//
// Mailbox writers that put no at-sign or hyphen in the sender word (a
// local spool's "From root ...", a patch series' "From <commit id> ...",
// a web archive's "From jgb at example.com ...") still write the date as
// every mailbox has it. A candidate separator that the at-sign, hyphen and
// colon test rejects is a real separator when the bytes after its "From "
// have, in full up to the line end, this shape:
//
//   (W | W " at " W) " "+ Day " "+ Mon " "+ D{1,2} " "+ D{1,2} ":" D{2}
//   (":" D{2})? (" "+ Zone)? " "+ D{4} [ \t]*
//
// W: one or more bytes other than space, tab, CR and LF. Day: Mon Tue Wed
// Thu Fri Sat Sun; Mon: Jan .. Dec, both exactly so written. D: a digit.
// Zone: +hhmm, -hhmm, or 3 to 5 capital letters. Prose that happens to
// begin "From " after an empty line ("From here on, ...") has no such
// date and stays body text.
//
// The matcher takes the bytes as the line is read, a run at a time, keeps
// a few bytes of the current word and allocates nothing.
#ifndef XMBOX_MODULE_MBOX_ENVELOPE_SHAPE_H
#define XMBOX_MODULE_MBOX_ENVELOPE_SHAPE_H

#include <cstdint>

struct EnvelopeShape {
    uint8_t expect;   // the next word the shape wants (envelope_shape.cpp)
    uint8_t word[8];  // the current word's first bytes
    uint32_t length;  // bytes of the current word; 0 between words
    uint32_t spaces;  // spaces since the last word (or since "From ")
};

// A matcher at the first byte after "From ".
void StartEnvelopeShape(EnvelopeShape *shape);

// Feeds n bytes of the line, none of them CR or LF.
void FeedEnvelopeShape(EnvelopeShape *shape, const uint8_t *bytes, uint32_t n);

// Whether the bytes fed so far, taken as the whole rest of the line, have
// the shape.
bool EnvelopeShapeMatches(const EnvelopeShape *shape);

#endif
