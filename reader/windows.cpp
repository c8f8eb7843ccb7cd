/*
 * Settles, once a window has been read to its end, how many of its messages count as whole and at
 * which file offset the next window starts.
 */
#include "reader/windows.h"

#include "reader/errors.h"

namespace xmbox::internal {

WindowSpan WindowPlan::Span(uint64_t base, uint64_t before, const WindowTally &tally,
                            const std::string &name) const {
    WindowSpan span;
    span.base = base;
    span.before = before;
    span.whole = Whole(base, tally);
    span.last = LastAt(base);
    if (span.last) return span;
    if (span.whole == 0) {
        throw Failure(XMBOX_INPUT, name,
                      "message " + std::to_string(before + 1) + " is larger than the " +
                          std::to_string(bytes_) + " bytes the module can read as one input");
    }
    // With five messages and the limit first reached at the fourth, whole is 3 and beforeLimitEnd,
    // the third's end, applies.
    span.nextBase = base + (span.whole == tally.count       ? tally.lastEnd
                            : span.whole == tally.count - 1 ? tally.previousEnd
                                                            : tally.beforeLimitEnd);
    return span;
}

}  // namespace xmbox::internal
