// A message's header block read from the mailbox's bytes: from its first
// header to the first empty line, with RFC 5322 unfolding; and the
// separator line before it.
//
// Lines end as the module ends them: at LF, at CR LF, or at a lone CR. A
// line that begins with a space or a tab goes on the field before it (the
// line end is taken out, the blanks stay); a line that is neither that nor
// "name:" is passed over. The block ends at an empty line, at the
// message's end, or after kMostHeaderBytes, where it says that it was cut
// (and the line cut there is left out).
#ifndef XMBOX_READER_HEADERS_HEADER_BLOCK_H
#define XMBOX_READER_HEADERS_HEADER_BLOCK_H

#include "reader/input/source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmbox::internal {

// The most bytes of a header block read.
inline constexpr size_t kMostHeaderBytes = size_t{1} << 20;
// The most bytes of a separator line read, from its end (where the date
// is).
inline constexpr size_t kMostSeparatorBytes = 4096;

// A source read in order, a message's header block after another's,
// served from blocks read ahead: one read of the source for many header
// blocks, where a read each would cost a system call each. A block grows
// while it serves several reads and shrinks while it serves one (messages
// larger than it), so that what is read for nothing stays small.
class ReadAhead : public Source {
  public:
    explicit ReadAhead(Source &under);
    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override;

  private:
    int Refill(uint64_t offset, size_t size);

    Source &under_;
    std::vector<char> block_;
    uint64_t at_ = 0;      // the block's file offset
    size_t held_ = 0;      // bytes of the block held
    size_t step_;          // the next block's size
    unsigned served_ = 0;  // reads the block has served
};

class HeaderBlock {
  public:
    // Reads the block of the message whose first header is at file
    // offset start and that ends at end. Throws Failure (XMBOX_INPUT) for
    // a failed read.
    void Read(Source &source, uint64_t start, uint64_t end);
    // Takes the block from bytes that begin with a message's first header
    // (a copy of the message); complete: no byte of the message follows.
    void Parse(std::string_view bytes, bool complete);

    // Whether the block passed kMostHeaderBytes.
    bool cut() const { return cut_; }
    size_t size() const { return fields_.size(); }
    // Field i's name as written, and its value unfolded (from just after
    // the colon, its blanks included, up to the end of its last line).
    std::string_view name(size_t i) const;
    void Value(size_t i, std::string *out) const;
    // The last field named name (lowercase ASCII), or size() when none.
    size_t Last(std::string_view name) const;

  private:
    struct Span {
        uint32_t name, nameLength;  // into bytes_
        uint32_t value, valueEnd;   // the value's lines, their inner line ends included
    };
    // Notes the lines of bytes_[0, used); answers whether it met the
    // block's end. complete: the bytes end with the message.
    bool Scan(size_t used, bool complete, size_t *blockEnd);
    // Splits the lines noted into fields.
    void Index(size_t end);

    struct Line {
        size_t start, end, next;  // its first byte, its line end, the next line's start
    };
    std::vector<char> bytes_;
    std::vector<Line> lines_;  // the block's whole lines, as Scan found them
    std::vector<Span> fields_;
    bool cut_ = false;
};

// The separator line of the message whose first header is at start: the
// line that ends there, without its line end, no further back than
// lowest (the mailbox's first line) and than kMostSeparatorBytes. Throws
// Failure (XMBOX_INPUT) for a failed read.
void ReadSeparatorLine(Source &source, uint64_t lowest, uint64_t start, std::string *line);

// Of a separator line ("From sender date"): its sender word ("" when the
// line is cut before it or has none), and the date after it (the rest of
// the line, blanks trimmed; a sender written "name at host" is passed over
// whole).
std::string_view SeparatorSender(std::string_view line);
std::string_view SeparatorDate(std::string_view line);

// Blanks (spaces and tabs) off both ends.
std::string_view TrimmedBlanks(std::string_view text);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_HEADERS_HEADER_BLOCK_H
