// A build without PCRE2: no pattern can be made, so no filter that
// matches one (the selection refuses them first, with XMBOX_UNSUPPORTED).
#include "reader/select/pattern.h"

#include "reader/errors.h"

namespace xmbox::internal {

bool PatternsBuilt() { return false; }

Pattern::Pattern(const std::string &pattern, bool, bool, std::string what)
    : text_(pattern), what_(std::move(what)) {
    throw Failure(XMBOX_UNSUPPORTED, "",
                  "patterns are not in this build of the reader library (it was built "
                  "without PCRE2)");
}

Pattern::~Pattern() = default;

Matcher::Matcher(const Pattern &pattern) : pattern_(pattern) {}
Matcher::~Matcher() = default;

MatchResult Matcher::Find(std::string_view) { return MatchResult::kNo; }

}  // namespace xmbox::internal
