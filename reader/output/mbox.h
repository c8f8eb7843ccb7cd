// Messages written out as one mbox again: each message's own separator
// line as it was read, then its bytes as the module extracts them
// re-quoted as mboxrd (every line of '>'s followed by "From " gains one
// '>', the zero '>' line among them: what the extraction took off is given
// back, and no line of a body can be taken for a separator by any reader
// of mailboxes), and an empty line between two messages where the first
// lacks one, without which the second's separator would be read as a line
// of the first's body.
//
// Lines end as the module ends them: at LF, CR LF, or a lone CR.
#ifndef XMBOX_READER_OUTPUT_MBOX_H
#define XMBOX_READER_OUTPUT_MBOX_H

#include "reader/input/source.h"
#include "reader/module/host_io.h"

#include <cstdint>
#include <memory>
#include <string>

namespace xmbox::internal {

// Bytes of a message on their way to an output, re-quoted line by line
// whatever pieces they come in.
class MboxQuoting {
  public:
    explicit MboxQuoting(OutputFile &to);
    // The target a copy writes the message through.
    WriteTarget target() { return {&MboxQuoting::Write, this}; }
    // The message's bytes are all given: writes what is held back.
    void Finish();
    // Whether the bytes written end with an empty line (nothing written
    // counts as one: a message of no bytes needs none), and the line end
    // they last used ("\n" where there was none).
    bool endsEmpty() const;
    bool endsWithLineEnd() const { return endedWithLineEnd_; }
    const char *lineEnd() const;

  private:
    static int Write(void *user, const void *data, size_t size);
    void Take(const char *data, size_t size);
    void Put(const char *data, size_t size);
    void EndLine();

    OutputFile &to_;
    // At a line's start the '>'s pass as they come; after them up to five
    // bytes are held while they may still spell "From ".
    enum State : uint8_t { kLineStart, kQuotes, kMatching, kInLine } state_ = kLineStart;
    size_t matched_ = 0;  // bytes of "From " held
    bool afterCr_ = false;
    bool any_ = false;
    uint64_t lineLength_ = 0;  // of the line being written, without its end
    bool lastLineEmpty_ = false, endedWithLineEnd_ = false;
    const char *lineEnd_ = "\n";
};

// Messages one after another into one output, as an mbox.
class MboxWriter {
  public:
    explicit MboxWriter(OutputFile &out) : out_(out) {}

    // Writes the empty line the message before lacked, then the separator
    // line of the message whose line begins at separator and whose first
    // header is at start, read from source as it is. Throws Failure
    // (XMBOX_INPUT) for a failed read.
    void BeginMessage(Source &source, uint64_t separator, uint64_t start);
    // Where the message's bytes go (re-quoted), once it has begun: the
    // output a copy of the message writes to.
    OutputFile &body() { return *body_; }
    // After its bytes: flushes them through.
    void EndMessage();
    // Messages written so far.
    uint64_t written() const { return written_; }

  private:
    OutputFile &out_;
    std::unique_ptr<MboxQuoting> quoting_;
    std::unique_ptr<OutputFile> body_;
    int missingLineEnds_ = 0;  // the empty line the last message lacked
    const char *lineEnd_ = "\n";
    uint64_t written_ = 0;
};

// Writes size bytes into an output, as the module's copy does.
void Append(OutputFile &out, const void *data, size_t size);
// The separator line of the message whose line begins at separator and
// whose first header is at start, as it is in source, into out. Throws
// Failure (XMBOX_INPUT) for a failed read.
void CopySeparator(Source &source, uint64_t separator, uint64_t start, OutputFile &out);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_OUTPUT_MBOX_H
