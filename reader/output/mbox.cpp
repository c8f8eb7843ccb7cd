/*
 * Writes messages one after another as an mbox, quoting lines that could pass for separators.
 * MboxWriter copies the separator line from the source, then gives the caller a body output whose
 * bytes run through MboxQuoting into the real output. BeginMessage, the body's bytes and
 * EndMessage must come in that order for each message. What EndMessage learns about the last line
 * decides which line ends the next BeginMessage writes first.
 */
#include "reader/output/mbox.h"

#include "reader/errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace xmbox::internal {

void Append(OutputFile &out, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // The write call counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls.
        uint32_t piece =
            size > (uint32_t{1} << 30) ? uint32_t{1} << 30 : static_cast<uint32_t>(size);
        uint32_t written = 0;
        out.io()->write(out.io(), p, piece, &written);
        if (written != piece) return;  // the output recorded its failure
        p += piece;
        size -= piece;
    }
}

// ----------------------------------------------------------- quoting

MboxQuoting::MboxQuoting(OutputFile &to) : to_(to) {}

int MboxQuoting::Write(void *user, const void *data, size_t size) {
    auto *self = static_cast<MboxQuoting *>(user);
    self->Take(static_cast<const char *>(data), size);
    // Put returns nothing, so a failed write is reported to the caller through the output's
    // recorded error.
    return self->to_.error();
}

void MboxQuoting::Put(const char *data, size_t size) { Append(to_, data, size); }

void MboxQuoting::EndLine() {
    // Must be read before the length is reset.
    lastLineEmpty_ = lineLength_ == 0;
    lineLength_ = 0;
    endedWithLineEnd_ = true;
    state_ = kLineStart;
}

void MboxQuoting::Take(const char *data, size_t size) {
    static constexpr char kFrom[] = "From ";
    if (size > 0) any_ = true;
    size_t i = 0;
    while (i < size) {
        char c = data[i];
        if (c == '\n' || c == '\r') {
            // The line ended inside a possible "From ", as in "Fro": the held bytes go out before
            // the line end.
            if (state_ == kMatching) {
                Put(kFrom, matched_);
                state_ = kInLine;
            }
            if (c == '\r') {
                EndLine();
                lineEnd_ = "\r";
                afterCr_ = true;
            } else if (afterCr_) {
                // The CR already ended this line; calling EndLine again would count an empty line
                // that is not there. afterCr_ is a member so that this also holds when CR and LF
                // come in separate pieces.
                lineEnd_ = "\r\n";  // the CR's line end goes on
                afterCr_ = false;
            } else {
                EndLine();
                lineEnd_ = "\n";
            }
            Put(&c, 1);
            ++i;
            continue;
        }
        afterCr_ = false;
        endedWithLineEnd_ = false;
        switch (state_) {
        case kLineStart:
        case kQuotes:
            if (c == '>') {
                state_ = kQuotes;
                Put(&c, 1);
                ++lineLength_;
                ++i;
            } else if (c == 'F') {
                state_ = kMatching;
                matched_ = 1;
                ++lineLength_;
                ++i;
            } else {
                // The byte is not consumed here: the next pass writes it with the rest of the
                // line.
                state_ = kInLine;
            }
            break;
        case kMatching:
            if (c == kFrom[matched_]) {
                ++lineLength_;
                ++i;
                if (++matched_ == 5) {
                    // Earlier '>'s have already gone out, so adding one here turns ">From " into
                    // ">>From ".
                    Put(">", 1);
                    Put(kFrom, 5);
                    state_ = kInLine;
                }
            } else {
                // For "Frog" the held "Fro" is written and 'g' is left for the next pass. Matching
                // does not restart, since only the start of a line counts.
                Put(kFrom, matched_);
                state_ = kInLine;
            }
            break;
        case kInLine: {
            // The rest of the line passes as it is.
            size_t end = i;
            while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
            Put(data + i, end - i);
            lineLength_ += end - i;
            i = end;
            break;
        }
        }
    }
}

void MboxQuoting::Finish() {
    if (state_ == kMatching) {
        Put("From ", matched_);
        state_ = kInLine;
    }
}

bool MboxQuoting::endsEmpty() const { return !any_ || (endedWithLineEnd_ && lastLineEmpty_); }

const char *MboxQuoting::lineEnd() const { return lineEnd_; }

// ------------------------------------------------------------ writer

void CopySeparator(Source &source, uint64_t separator, uint64_t start, OutputFile &out) {
    std::vector<char> block(
        static_cast<size_t>(std::min<uint64_t>(64 * 1024, start - separator)));
    for (uint64_t at = separator; at < start;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), start - at));
        size_t got = 0;
        int e = source.ReadAt(at, block.data(), want, &got);
        if (e != 0) throw Failure(XMBOX_INPUT, source.name(), "read failed: " + ErrnoText(e));
        // Without this, a source that ends before start would keep the loop running forever.
        if (got == 0) {
            throw Failure(XMBOX_INPUT, source.name(),
                          "the mailbox changed or ended while it was being read");
        }
        Append(out, block.data(), got);
        at += got;
    }
}

void MboxWriter::BeginMessage(Source &source, uint64_t separator, uint64_t start) {
    // Written only now that another message follows, so the last message of the output gets no
    // added line ends.
    for (int i = 0; i < missingLineEnds_; ++i) Append(out_, lineEnd_, std::strlen(lineEnd_));
    missingLineEnds_ = 0;
    CopySeparator(source, separator, start, out_);
    quoting_ = std::make_unique<MboxQuoting>(out_);
    body_ = std::make_unique<OutputFile>(quoting_->target(), out_.name());
}

void MboxWriter::EndMessage() {
    // The flush pushes the last bytes through the quoting, and Finish then releases a held part of
    // "From ". Only after both is the answer of endsEmpty final.
    body_->Flush();
    quoting_->Finish();
    if (!quoting_->endsEmpty()) {
        // A line without its end gets one, and then the empty line.
        lineEnd_ = quoting_->lineEnd();
        // A body ending in "abc" needs two line ends, "abc\n" needs one, and "abc\n\n" does not
        // get here.
        missingLineEnds_ = quoting_->endsWithLineEnd() ? 1 : 2;
    }
    // The body goes first because its target points into the quoting. lineEnd_ stays valid
    // afterwards, as it points to a string literal.
    body_.reset();
    quoting_.reset();
    ++written_;
}

}  // namespace xmbox::internal
