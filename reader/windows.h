// A mailbox larger than one input of the module can hold is read in
// windows, each presented to the module as an input of its own: the first
// starts at offset 0, each later one at the separator line of the first
// message that the window before did not hold whole. A message is whole in
// its window when its end was found at the next separator line, before the
// window's end, and, when the module asked for a byte at or past the
// window's end (short of the end of the file), it was summarised before
// that: a message read then may have been cut off at the window's end, or,
// when its Content-Length reaches past the end, which the module then
// distrusts, split at separator-like lines of its body, together with the
// messages that follow it in the window. Those are read again at the start
// of the next window. Should the window's first message be such a one, no
// window holds where its length lands (a message larger than a window, or
// a stale length), and the window is taken as the module read it. A window
// as large as the module's reach is never asked past its end (the module's
// own end of input stands there), so only the first rule decides for it.
// The module's offsets are window offsets: the window's base makes them
// file offsets.
#ifndef XMBOX_READER_WINDOWS_H
#define XMBOX_READER_WINDOWS_H

#include "reader/module/host_io.h"

#include <algorithm>
#include <cstdint>

namespace xmbox::internal {

// The module reads no byte at or beyond offset 2^32 - 1 of its input, so
// that many bytes are the most one input can hold.
inline constexpr uint64_t kModuleReach = 0xFFFFFFFFull;

// The messages of the window being read, as far as they decide where the
// next window begins.
struct WindowTally {
    uint64_t count = 0;
    uint32_t previousEnd = 0;  // the end of the message before the last
    uint32_t lastEnd = 0;
    // The messages summarised before the module reached the window's end
    // (none reached it: all of them), and the end of the last of them.
    uint64_t beforeLimit = UINT64_MAX;
    uint32_t beforeLimitEnd = 0;
    void Message(uint32_t end, bool limitReached) {
        if (limitReached && beforeLimit == UINT64_MAX) {
            beforeLimit = count;
            beforeLimitEnd = lastEnd;
        }
        previousEnd = count == 0 ? 0 : lastEnd;
        lastEnd = end;
        ++count;
    }
    // How many of the messages so far may be taken as whole for the
    // module's reaching the window's end.
    uint64_t SureOfReach() const { return beforeLimit == 0 ? UINT64_MAX : beforeLimit; }
};

// A window read to its end: where it starts, the number of messages
// before it, how many it holds whole, and where the next one starts.
struct WindowSpan {
    uint64_t base = 0;
    uint64_t before = 0;
    uint64_t whole = 0;
    bool last = false;
    uint64_t nextBase = 0;
};

// Where the windows of one mailbox lie.
class WindowPlan {
  public:
    // windowBytes 0: as much as the module can reach.
    WindowPlan(uint64_t size, uint64_t windowBytes)
        : size_(size),
          bytes_(windowBytes == 0 ? kModuleReach : std::min(windowBytes, kModuleReach)) {}

    uint64_t bytes() const { return bytes_; }
    // Whether the whole file is one window.
    bool single() const { return size_ <= bytes_; }
    uint64_t LimitAt(uint64_t base) const { return std::min(size_, base + bytes_); }
    bool LastAt(uint64_t base) const { return LimitAt(base) == size_; }

    // Presents the window at base as the view's input. A mailbox of one
    // window is read as far as it goes, whatever size its file claims
    // (files of /proc claim none).
    void Present(InputView &view, uint64_t base) const {
        view.SetWindow(base, single() ? UINT64_MAX : LimitAt(base));
    }

    // The messages of the window at base, read to its end, that it holds
    // whole.
    uint64_t Whole(uint64_t base, const WindowTally &tally) const {
        if (LastAt(base)) return tally.count;
        uint64_t found = tally.count > 0 && tally.lastEnd < LimitAt(base) - base ? tally.count
                         : tally.count == 0                                      ? 0
                                            : tally.count - 1;
        return std::min(found, tally.SureOfReach());
    }
    // Of the window at base read only up to a pause after its last
    // message: those before the last, as far as they are sure.
    uint64_t WholeSoFar(uint64_t base, const WindowTally &tally) const {
        if (LastAt(base)) return tally.count;
        return std::min(tally.count == 0 ? 0 : tally.count - 1, tally.SureOfReach());
    }

    // The span of the window at base, read to its end with `before`
    // messages ahead of it. Throws Failure (XMBOX_INPUT) when a window
    // that is not the last holds no message whole: the next message does
    // not fit one.
    WindowSpan Span(uint64_t base, uint64_t before, const WindowTally &tally,
                    const std::string &name) const;

  private:
    uint64_t size_;
    uint64_t bytes_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_WINDOWS_H
