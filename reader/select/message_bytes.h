// A message's bytes as the module extracts them, for the body pattern:
// copied out of the session of the reading that indexed it, in that
// reading's thread.
#ifndef XMBOX_READER_SELECT_MESSAGE_BYTES_H
#define XMBOX_READER_SELECT_MESSAGE_BYTES_H

#include "reader/module/session.h"

#include <cstdint>
#include <string>

namespace xmbox::internal {

// Message local of the session's index into *out (one '>' taken off
// quoted From lines). A reading paused in the middle (paused) is put back
// where it paused, and the input's note of a read at the window's end is
// left as the reading had it, so that what it reads next is what it
// would have read. Throws Failure: XMBOX_INPUT for a failed read,
// XMBOX_MODULE_FAULT when the module cannot copy it (a line too long for
// its memory).
void CopyMessageBytes(Session &session, bool paused, uint64_t local, std::string *out);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_SELECT_MESSAGE_BYTES_H
