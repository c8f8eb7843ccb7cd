// The host's check of what an input begins with, before the module is
// handed it: a byte order mark and empty lines are passed over, and the
// first line must then begin with "From " (any letter case), or the input
// is no mailbox. The module reads any bytes as a mailbox and would take
// the first line of anything else for a separator; this check is what
// keeps an .eml file or a binary file from being listed as one message.
//
// Bytes come a piece at a time (a spool is checked while it fills), so a
// long input that is no mailbox is refused after its first line.
#ifndef XMBOX_READER_INPUT_MAILBOX_START_H
#define XMBOX_READER_INPUT_MAILBOX_START_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace xmbox::internal {

class StartCheck {
  public:
    // Takes the next bytes of the input; answers whether the verdict is in
    // (later bytes are then not looked at).
    bool Feed(const void *data, size_t size);
    // The input ended: the verdict is in.
    void Finish();

    bool decided() const { return phase_ == kDecided; }
    bool mailbox() const { return mailbox_; }
    // Where the first line starts: past the byte order mark and the empty
    // lines. An input of nothing else is a mailbox with no messages, whose
    // first line starts at its end.
    uint64_t start() const { return start_; }
    // What the input begins with, quoted for a message: printable ASCII as
    // it is, any other byte as \xHH, cut after a few dozen bytes.
    std::string Begins() const;

  private:
    enum Phase { kMark, kBlank, kLine, kDecided };
    void Decide(bool mailbox);

    Phase phase_ = kMark;
    uint64_t offset_ = 0;  // bytes taken so far
    uint64_t start_ = 0;
    std::string mark_;      // the bytes that may be a byte order mark
    std::string line_;      // the first line's first bytes
    bool lineCut_ = false;  // the line goes on past line_
    bool mailbox_ = false;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_INPUT_MAILBOX_START_H
