/*
 * Compiles the filter's terms into a Selection and judges messages against it. ParseIsoTime turns
 * each written bound into a half-open span of UTC seconds, of which the constructor keeps the
 * start for since and the end for until. The constructor also builds the header request and ties
 * each pattern to the place of its field in that request. A Judge then reads header values by
 * those places, tries the cheap criteria before the message's bytes, and applies the inversion
 * last.
 */
#include "reader/errors.h"
#include "reader/select/select.h"
#include "reader/text/ascii.h"

#include <algorithm>

namespace xmbox::internal {

// ------------------------------------------------------------- times

namespace {

// Days from 1970-01-01 to a civil date of the proleptic Gregorian
// calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end: January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted by 399 to round down; yoe then
    // stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 in this
    // count. For that date y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + doe - 719468;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // m must be 1 to 12, as it indexes the table; the parser checks the month before it asks for
    // the days.
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// A cursor over the text: what matches is consumed, and what does not fit ends in Bad, which
// throws. It holds a view and a reference, so the text and the name passed in must outlive it.
class TimeText {
  public:
    TimeText(std::string_view text, const std::string &what) : text_(text), what_(what) {}

    [[noreturn]] void Bad() const {
        throw Failure(XMBOX_USAGE, "",
                      what_ + " '" + std::string(text_) +
                          "' is no ISO 8601 date or time: give 2024, 2024-03, 2024-03-07, "
                          "2024-03-07T14:30, 2024-03-07T14:30:15, with Z or an offset "
                          "such as +01:00 after a time (UTC without one)");
    }
    bool AtEnd() const { return at_ == text_.size(); }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    // Exactly n digits, at most most.
    unsigned Digits(size_t n, unsigned least, unsigned most) {
        unsigned v = 0;
        for (size_t i = 0; i < n; ++i, ++at_) {
            if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') Bad();
            v = v * 10 + static_cast<unsigned>(text_[at_] - '0');
        }
        // The range is checked once all n digits are read, so "13" as a month is refused here and
        // "1" already in the loop.
        if (v < least || v > most) Bad();
        return v;
    }
    // A fraction of a second: whether it is above zero.
    bool Fraction() {
        bool any = false, nonZero = false;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            nonZero = nonZero || text_[at_] != '0';
            any = true;
            ++at_;
        }
        // A point or comma must be followed by at least one digit.
        if (!any) Bad();
        return nonZero;
    }

  private:
    std::string_view text_;
    const std::string &what_;
    size_t at_ = 0;
};

}  // namespace

TimeSpan ParseIsoTime(std::string_view text, const std::string &what) {
    TimeText t(text, what);
    int64_t year = t.Digits(4, 0, 9999);
    TimeSpan span;
    if (t.AtEnd()) {
        span.first = DaysFromCivil(year, 1, 1) * 86400;
        // The end is the start of the next year, not included, so leap years need no case of their
        // own.
        span.end = DaysFromCivil(year + 1, 1, 1) * 86400;
        return span;
    }
    if (!t.Take('-')) t.Bad();
    unsigned month = t.Digits(2, 1, 12);
    if (t.AtEnd()) {
        span.first = DaysFromCivil(year, month, 1) * 86400;
        span.end = month == 12 ? DaysFromCivil(year + 1, 1, 1) * 86400
                               : DaysFromCivil(year, month + 1, 1) * 86400;
        return span;
    }
    if (!t.Take('-')) t.Bad();
    // The upper limit depends on year and month: 2024-02-29 passes and 2023-02-29 is refused.
    unsigned day = t.Digits(2, 1, DaysInMonth(year, month));
    int64_t midnight = DaysFromCivil(year, month, day) * 86400;
    if (t.AtEnd()) {
        span.first = midnight;
        span.end = midnight + 86400;
        return span;
    }
    if (!t.Take('T') && !t.Take('t') && !t.Take(' ')) t.Bad();
    int64_t seconds = int64_t{t.Digits(2, 0, 23)} * 3600;
    if (!t.Take(':')) t.Bad();
    seconds += int64_t{t.Digits(2, 0, 59)} * 60;
    // The width of the span follows the precision: 14:30 covers 60 seconds, 14:30:15 only one.
    int64_t step = 60;
    bool past = false;  // a fraction above zero: the time is past its second
    if (t.Take(':')) {
        seconds += t.Digits(2, 0, 59);
        step = 1;
        if (t.Take('.') || t.Take(',')) past = t.Fraction();
    }
    int64_t offset = 0;
    // Z means UTC, so the offset stays 0 and the branch has nothing to do.
    if (t.Take('Z') || t.Take('z')) {
    } else if (t.Peek() == '+' || t.Peek() == '-') {
        // The comma expression consumes the '-' and yields -1; Peek has already shown that one of
        // the two signs is there.
        int64_t sign = t.Take('+') ? 1 : (t.Take('-'), -1);
        int64_t hours = t.Digits(2, 0, 23);
        int64_t minutes = 0;
        if (t.Take(':')) {
            minutes = t.Digits(2, 0, 59);
        } else if (!t.AtEnd()) {
            // Minutes may follow without a colon, as in +0100; +01 alone leaves them 0.
            minutes = t.Digits(2, 0, 59);
        }
        offset = sign * (hours * 3600 + minutes * 60);
    }
    if (!t.AtEnd()) t.Bad();
    // The offset is subtracted because a zone ahead of UTC shows a later clock: 14:30+01:00 is
    // 13:30 UTC.
    int64_t at = midnight + seconds - offset;
    // Dates are whole seconds: a time past its second begins the next
    // one and ends with it.
    span.first = at + (past ? 1 : 0);
    // For 14:30:15.5 both ends are 14:30:16: as a start it leaves second 15 out, and as an end it
    // still lets second 15 in.
    span.end = at + (past ? 1 : step);
    return span;
}

// --------------------------------------------------------- selection

namespace {}  // namespace

Selection::Selection(const FilterTerms &terms, const std::vector<std::string> &fields) {
    if (!terms.messages.empty()) set_.Add(terms.messages);
    bool dates = !terms.since.empty() || !terms.until.empty() || terms.undated;
    if ((dates || !terms.matches.empty()) && !HeaderFieldsBuilt()) {
        throw Failure(XMBOX_UNSUPPORTED, "",
                      "filters on dates and header fields are not in this build of the "
                      "reader library (it was built without GMime)");
    }
    if ((!terms.matches.empty() || terms.body) && !PatternsBuilt()) {
        throw Failure(XMBOX_UNSUPPORTED, "",
                      "patterns are not in this build of the reader library (it was built "
                      "without PCRE2)");
    }
    if (!terms.since.empty()) since_ = ParseIsoTime(terms.since, "the start date").first;
    if (!terms.until.empty()) until_ = ParseIsoTime(terms.until, "the end date").end;
    // until_ is the end of its span, so the same day given for both bounds selects that whole day
    // and passes this test.
    if (since_ && until_ && *until_ <= *since_) {
        throw Failure(XMBOX_USAGE, "",
                      "the end date " + terms.until + " comes before the start date " +
                          terms.since + ": no date is between them");
    }
    if (terms.undated && (since_ || until_)) {
        throw Failure(XMBOX_USAGE, "",
                      "messages without a date are outside every date bound: undated does not "
                      "go with since or until");
    }
    undated_ = terms.undated;
    invert_ = terms.invert;

    // The caller's fields go in first, so that the filter's additions do not shift their places.
    std::vector<std::string> names = fields;
    for (const auto &[field, pattern] : terms.matches) {
        std::string name = AsciiLowercase(field);
        if (name == kDateUtcField) {
            throw Failure(XMBOX_USAGE, "",
                          "'" + field +
                              "' is the date as a time, no header field: bound it with since "
                              "and until");
        }
        names.push_back(name);
    }
    // The date criteria read the parsed date, so it is requested even when the caller did not ask
    // for it.
    if (since_ || until_ || undated_) names.emplace_back(kDateUtcField);
    request_ = HeaderRequest(names);
    for (const auto &[field, pattern] : terms.matches) {
        std::string name = AsciiLowercase(field);
        const std::vector<std::string> &asked = request_.names();
        // The place is looked up by name, not counted: a field that the caller also asked for, or
        // that two patterns share, resolves to its first entry.
        size_t index =
            static_cast<size_t>(std::find(asked.begin(), asked.end(), name) - asked.begin());
        matches_.push_back(
            FieldMatch{index, std::make_unique<Pattern>(pattern, terms.ignoreCase, false,
                                                        "the pattern for " + name)});
    }
    if (terms.body)
        body_ =
            std::make_unique<Pattern>(*terms.body, terms.ignoreCase, true, "the body pattern");
}

Selection::~Selection() = default;

bool Selection::judges() const {
    // Inversion counts by itself: with no other criterion every message meets them all, so
    // inverting puts every one out.
    return since_ || until_ || undated_ || invert_ || !matches_.empty() || body_;
}

std::string Selection::TooCostly(uint32_t which, uint64_t number) const {
    // Numbers below matches_.size() name a field's pattern; the number just past them, which
    // Decide reports for the body, names the body pattern.
    const Pattern &p = which < matches_.size() ? *matches_[which].pattern : *body_;
    return "message " + std::to_string(number) + ": " + p.what() + " '" + p.text() +
           "' takes more than PCRE2 allows one match (" + std::to_string(kMatchStepLimit) +
           " steps, or its memory): it backtracks too much on this text (nested repeats "
           "such as (a+)+ do); write it otherwise";
}

// -------------------------------------------------------------- judge

Judge::Judge(const Selection *selection) : selection_(selection) {
    if (selection_ == nullptr) return;
    // Matchers are made in the order of matches_, so one index serves both in Decide. Each refers
    // to its Pattern without owning it, so the Selection must outlive the Judge.
    for (const Selection::FieldMatch &m : selection_->matches_)
        fields_.push_back(std::make_unique<Matcher>(*m.pattern));
    if (selection_->body_) body_ = std::make_unique<Matcher>(*selection_->body_);
}

Judge::~Judge() = default;

Verdict Judge::Decide(const HeaderValues &values, uint64_t number, const BodyFn &body,
                      uint32_t *which) {
    if (selection_ == nullptr) return Verdict::kIn;
    const Selection &s = *selection_;
    // The set is applied before the inversion and is not inverted itself: a message outside it is
    // out either way. Contains needs the set to have been checked by now.
    if (number != 0 && !s.set_.Contains(number)) return Verdict::kOut;
    if (!s.judges()) return Verdict::kIn;
    const ParsedDate &d = values.date;
    bool in = true;
    // The until_ bound is exclusive: until 2024-03-07 stores midnight of the 8th, so 23:59:59 on
    // the 7th is still in.
    if (s.since_ || s.until_) {
        in = d.source != DateSource::kNone && (!s.since_ || d.utc >= *s.since_) &&
             (!s.until_ || d.utc < *s.until_);
    }
    if (in && s.undated_) in = d.source == DateSource::kNone;
    for (size_t i = 0; in && i < fields_.size(); ++i) {
        size_t field = s.matches_[i].field;
        if (field >= values.fields.size() || !values.fields[field].present) {
            in = false;
            break;
        }
        MatchResult r = fields_[i]->Find(values.fields[field].text);
        if (r == MatchResult::kTooCostly) {
            *which = static_cast<uint32_t>(i);
            // Returned at once, without the inversion, because no answer was reached that could be
            // turned round.
            return Verdict::kTooCostly;
        }
        in = r == MatchResult::kYes;
    }
    // The body comes last and is fetched only if all else was met, since it takes extracting the
    // message.
    if (in && body_) {
        bytes_.clear();
        body(&bytes_);
        MatchResult r = body_->Find(bytes_);
        // A large message's room is not kept for the next.
        if (bytes_.capacity() > (size_t{16} << 20)) std::string().swap(bytes_);
        if (r == MatchResult::kTooCostly) {
            *which = static_cast<uint32_t>(fields_.size());
            return Verdict::kTooCostly;
        }
        in = r == MatchResult::kYes;
    }
    // With invert_ set, a message that failed a criterion is in and one that met them all is out.
    return in != s.invert_ ? Verdict::kIn : Verdict::kOut;
}

}  // namespace xmbox::internal
