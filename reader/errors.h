// The library's failures inside: one exception type carrying the status a
// caller sees (include/xmbox/reader.h) and a one-line message naming the
// thing and the reason. Never thrown through the module's frames: routines
// called by the module record what went wrong, and the failure is thrown
// once the entry point has returned.
#ifndef XMBOX_READER_ERRORS_H
#define XMBOX_READER_ERRORS_H

#include "xmbox/reader.h"

#include <stdexcept>
#include <string>

namespace xmbox::internal {

class Failure : public std::runtime_error {
  public:
    // kept: a module fault that leaves the module's instances fit for
    // more (an extraction that ran out of memory for one line) is not
    // answered to every later call.
    Failure(int status, const std::string &thing, const std::string &reason, bool kept = true)
        : std::runtime_error(thing.empty() ? reason : thing + ": " + reason),
          status_(status),
          kept_(kept) {}
    int status() const { return status_; }
    bool kept() const { return kept_; }

  private:
    int status_;
    bool kept_;
};

// The reason text of an errno value.
std::string ErrnoText(int error);
// errno as a call that failed left it, or fallback where it left none.
int ErrnoOr(int fallback);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_ERRORS_H
