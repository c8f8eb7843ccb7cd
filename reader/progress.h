// The caller's progress callback as the readings see it: told after every
// message found, every line copied out and every piece spooled, and the
// way to stop an operation cleanly, with the process's interrupt
// (reader/system), which the relay looks at in the same places.
#ifndef XMBOX_READER_PROGRESS_H
#define XMBOX_READER_PROGRESS_H

#include "xmbox/reader.h"

#include <cstdint>

namespace xmbox::internal {

class ProgressRelay {
  public:
    ProgressRelay(xmbox_progress_fn callback, void *user, uint64_t total)
        : callback_(callback), user_(user), total_(total) {}
    // Looks at interrupted() too, at every message, line and piece,
    // callback or none.
    void WatchInterrupt(bool (*interrupted)()) { interrupted_ = interrupted; }
    bool wanted() const { return callback_ != nullptr || interrupted_ != nullptr; }

    // Whether to go on; a stop is remembered until taken.
    bool Found(uint64_t bytesRead, uint64_t messages) {
        if (Interrupted()) return false;
        if (callback_ == nullptr) return true;
        bytesRead_ = bytesRead;
        messages_ = messages;
        xmbox_progress p{XMBOX_PROGRESS_READING, bytesRead, total_, messages, 0};
        return Answer(callback_(user_, &p));
    }
    bool Copied(uint32_t percent) {
        if (Interrupted()) return false;
        if (callback_ == nullptr) return true;
        xmbox_progress p{XMBOX_PROGRESS_COPYING, bytesRead_, total_, messages_, percent};
        return Answer(callback_(user_, &p));
    }
    // held: the bytes of the spool so far; percent: of the input taken,
    // where its size is known (else 0).
    bool Spooled(uint64_t held, uint32_t percent) {
        if (Interrupted()) return false;
        if (callback_ == nullptr) return true;
        xmbox_progress p{XMBOX_PROGRESS_SPOOLING, held, 0, 0, percent};
        return Answer(callback_(user_, &p));
    }
    // Whether the callback asked to stop since the last call.
    bool TakeStop() {
        bool stop = stop_;
        stop_ = false;
        return stop;
    }

  private:
    bool Interrupted() {
        if (interrupted_ == nullptr || !interrupted_()) return false;
        stop_ = true;
        return true;
    }
    bool Answer(int answer) {
        if (answer != 0) stop_ = true;
        return answer == 0;
    }

    xmbox_progress_fn callback_;
    void *user_;
    uint64_t total_;
    uint64_t bytesRead_ = 0;
    uint64_t messages_ = 0;
    bool stop_ = false;
    bool (*interrupted_)() = nullptr;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PROGRESS_H
