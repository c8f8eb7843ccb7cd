/*
 * Words errno values and supplies a fallback for zero.
 */
#include "reader/errors.h"

#include <cerrno>
#include <cstring>

namespace xmbox::internal {

// The returned string copies strerror's reusable buffer.
std::string ErrnoText(int error) { return std::strerror(error); }

// Call before anything else changes errno.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace xmbox::internal
