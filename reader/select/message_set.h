// Message sets: which messages by number, as a person writes them.
//
//   3        message 3
//   1-5      messages 1 to 5
//   12-      message 12 and every one after it
//   $        the last message (N-$ is N-)
//   1-5,9,12-  any of these, a part at a time
//
// Numbers count from 1 and are the mailbox's own. A set is a set: its
// messages come in the mailbox's order, each once, however the parts are
// written. A part outside the mailbox is an error that names the part; an
// open end is never out of range, but its start must be a message.
#ifndef XMBOX_READER_SELECT_MESSAGE_SET_H
#define XMBOX_READER_SELECT_MESSAGE_SET_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmbox::internal {

class MessageSet {
  public:
    // Every message.
    MessageSet() = default;
    // Takes one set's text. Throws Failure: XMBOX_USAGE for text that is
    // no set (naming the part), XMBOX_RANGE for a part that names
    // message 0.
    void Add(std::string_view text);

    // No part: every message.
    bool all() const { return parts_.empty(); }
    // Whether a part names the last message ("$"), which takes the
    // mailbox's count to resolve.
    bool NamesLast() const;
    // The highest number the parts say exists (the start of an open part,
    // the end of a closed one): the one to look for before the reading.
    uint64_t Highest() const;
    // The mailbox has count messages: throws Failure (XMBOX_RANGE, naming
    // mailbox and the first part, in the order written, that is outside
    // it), and resolves "$".
    void Check(uint64_t count, const std::string &mailbox);
    // Every part is known to be inside the mailbox (its Highest() is
    // there) and no part names "$".
    void CheckedWithoutCount();

    // After Check: whether message number is in the set, and the highest
    // number in it (UINT64_MAX when a part is open).
    bool Contains(uint64_t number) const;
    uint64_t Bound() const { return bound_; }

  private:
    // A part, its ends as written: kLast for "$", kOpen for an open end.
    struct Part {
        std::string text;
        uint64_t first = 0, last = 0;
    };
    static constexpr uint64_t kLast = UINT64_MAX;
    static constexpr uint64_t kOpen = UINT64_MAX - 1;
    void Prepare(uint64_t count);

    std::vector<Part> parts_;
    // Resolved, sorted and joined: [first, last] each, last UINT64_MAX
    // for an open end.
    std::vector<std::pair<uint64_t, uint64_t>> spans_;
    uint64_t bound_ = UINT64_MAX;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_SELECT_MESSAGE_SET_H
