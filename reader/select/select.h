// reader/select: choosing messages. Message sets by number
// (message_set.h), patterns (pattern.h: PCRE2), and here the filter as
// the front ends give it, made once into a Selection, and the Judge that
// each reading's threads run on each message.
//
// Where it stands: below the readings, which judge each message where
// they do its header work (summary_reader.h; parallel/chunk_reader.h, in
// the parallel reading's workers), each thread with a Judge of its own.
// The verdict stays with the message's summary; the core drops the
// messages judged out where it hands out the next one, so that numbers
// stay the mailbox's. The fields a filter reads are asked for through
// the reading's one HeaderRequest (headers.h), after the caller's own.
//
// A message is in when it is in the set and, unless inverted, meets every
// criterion (they combine with AND): a date at or after `since` and
// before the end of `until` (the parsed date of headers.h: the Date
// header's, else the separator line's; a message whose date does not
// parse meets neither), no date at all (`undated`), each header field's
// decoded text matching its pattern (a message without the field does
// not), the message's bytes as extracted matching the body pattern.
// Inverted, a message of the set is in when it does not meet them all.
#ifndef XMBOX_READER_SELECT_SELECT_H
#define XMBOX_READER_SELECT_SELECT_H

#include "reader/headers/headers.h"
#include "reader/select/message_set.h"
#include "reader/select/pattern.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmbox::internal {

// The filter as it is given, by any of the front ends.
struct FilterTerms {
    std::string messages;  // a message set; "": every message
    // ISO 8601 dates and times (ParseIsoTime); "": no bound.
    std::string since, until;
    bool undated = false;
    std::vector<std::pair<std::string, std::string>> matches;  // header name, pattern
    std::optional<std::string> body;                           // a pattern
    bool ignoreCase = false;
    bool invert = false;
};

// The seconds a date or time as written covers: [first, end). A date or
// time is taken at the precision it is written with, so that a bound
// names a whole year, month, day, minute or second:
//   2024             the year 2024
//   2024-03          March 2024
//   2024-03-07       that day
//   2024-03-07T14:30[:15[.5]][Z|+01:00|+0100|+01|-05:00...]
// (a space may stand for the T; without a zone a time is UTC, and so is
// a date). Throws Failure (XMBOX_USAGE); what names the bound ("the start
// date").
struct TimeSpan {
    int64_t first = 0;
    int64_t end = 0;
};
TimeSpan ParseIsoTime(std::string_view text, const std::string &what);

enum class Verdict : uint8_t {
    kIn,
    kOut,
    kTooCostly,  // a pattern passed its limits on the message: the reading fails there
};

class Selection {
  public:
    // fields: the header fields the reading gives its caller, which come
    // first in the request, in their order (headers.h's names). Throws
    // Failure: XMBOX_USAGE for what is no filter (a bad set, date, field
    // name or pattern; since after until; undated with a date bound),
    // XMBOX_RANGE for message 0, XMBOX_UNSUPPORTED for a criterion this
    // build lacks (GMime for dates and fields, PCRE2 for patterns).
    Selection(const FilterTerms &terms, const std::vector<std::string> &fields);
    ~Selection();

    MessageSet &set() { return set_; }
    const MessageSet &set() const { return set_; }
    const HeaderRequest &request() const { return request_; }
    // Whether a message is judged beyond its number.
    bool judges() const;
    bool needsBody() const { return body_ != nullptr; }

    // The reason of a kTooCostly verdict for message number.
    std::string TooCostly(uint32_t which, uint64_t number) const;

  private:
    friend class Judge;
    struct FieldMatch {
        size_t field;  // in the request's values
        std::unique_ptr<Pattern> pattern;
    };

    MessageSet set_;
    HeaderRequest request_;
    std::optional<int64_t> since_, until_;  // until_: the end, not included
    bool undated_ = false, invert_ = false;
    std::vector<FieldMatch> matches_;
    std::unique_ptr<Pattern> body_;
};

// One thread's judging of messages, its matchers and buffer kept from
// message to message.
class Judge {
  public:
    // selection may be null: every message is in.
    explicit Judge(const Selection *selection);
    ~Judge();
    bool active() const { return selection_ != nullptr && selection_->judges(); }

    // Fills *bytes with the message's bytes as extracted (one '>' taken
    // off quoted From lines). Called only when the body is wanted.
    using BodyFn = std::function<void(std::string *bytes)>;
    // The verdict on a message, from its header values (those of the
    // selection's request); number 0 where the reading does not know it
    // (the set is then the caller's to apply). A kTooCostly verdict says
    // which pattern in *which, for Selection::TooCostly.
    Verdict Decide(const HeaderValues &values, uint64_t number, const BodyFn &body,
                   uint32_t *which);

  private:
    const Selection *selection_;
    std::vector<std::unique_ptr<Matcher>> fields_;
    std::unique_ptr<Matcher> body_;
    std::string bytes_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_SELECT_SELECT_H
