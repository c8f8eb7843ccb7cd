#include "reader/summary_reader.h"

#include "reader/errors.h"
#include "reader/select/message_bytes.h"

#include <utility>

namespace xmbox::internal {

const std::initializer_list<int16_t> kSummaryRoutines = {
    SO_CHARACTER,   SO_CONTROL,   SO_BREAK,   SO_MESSAGE_REFERENCE,
    SO_FIELD_BEGIN, SO_FIELD_END, SO_CHARSET, SO_FIELD_CONTENT,
};

// Readers drop the blanks at a field's edges (RFC 5322 calls them part of
// no value), and so does every row a summary gives.
void TrimBlanks(std::string *text) {
    size_t end = text->size();
    while (end > 0 && ((*text)[end - 1] == ' ' || (*text)[end - 1] == '\t')) --end;
    text->resize(end);
    size_t start = 0;
    while (start < end && ((*text)[start] == ' ' || (*text)[start] == '\t')) ++start;
    if (start > 0) text->erase(0, start);
}

void SummaryRoutines::FieldBegin(uint32_t, uint32_t, uint32_t fieldId) {
    CloseRoom();
    renderer_.BeginField();
    switch (fieldId) {
    case FIELD_SUBJECT:
        field_ = 0;
        text_ = &row_->subject;
        runs_ = &row_->subjectRuns;
        break;
    case FIELD_FROM:
        field_ = 1;
        text_ = &row_->from;
        runs_ = &row_->fromRuns;
        break;
    case FIELD_DATE:
        field_ = 2;
        text_ = &row_->date;
        runs_ = &row_->dateRuns;
        break;
    default:
        field_ = -1;
        text_ = &other_;
        runs_ = nullptr;
        break;
    }
    if (!KeepsRuns()) runs_ = nullptr;
    if (runs_ != nullptr) runs_->clear();
    newRun_ = true;
    OpenRoom();
}

void SummaryRoutines::KeepCode(uint32_t code) {
    if (newRun_ || runs_->empty()) {
        if (runs_->empty()) FirstRun(field_);
        runs_->push_back(RawRun{charset_, {}});
        newRun_ = false;
    }
    runs_->back().codes.push_back(static_cast<uint16_t>(code));
}

void SummaryRoutines::FieldEnd(uint32_t, uint32_t) {
    CloseRoom();
    std::string *text = text_ != nullptr ? text_ : &other_;
    renderer_.EndField(text);
    TrimBlanks(text);
    text_ = nullptr;
    runs_ = nullptr;
}

namespace {

// Summary's members, in its order: a member added to Summary and not to
// Exchange changes Summary's size and stops the build here.
struct SummaryMembers {
    uint64_t number, start, end;
    std::string subject, from, date;
    std::vector<RawRun> subjectRuns, fromRuns, dateRuns;
    uint32_t charset;
    HeaderValues headers;
    Verdict verdict;
    uint32_t costly;
};
static_assert(sizeof(SummaryMembers) == sizeof(Summary));

// Exchanges two summaries member by member: std::swap's three moves of
// every string and vector cost more than all else a message's handling
// does here.
void Exchange(Summary &a, Summary &b) noexcept {
    using std::swap;
    swap(a.number, b.number);
    swap(a.start, b.start);
    swap(a.end, b.end);
    a.subject.swap(b.subject);
    a.from.swap(b.from);
    a.date.swap(b.date);
    a.subjectRuns.swap(b.subjectRuns);
    a.fromRuns.swap(b.fromRuns);
    a.dateRuns.swap(b.dateRuns);
    swap(a.charset, b.charset);
    swap(a.headers.fields, b.headers.fields);
    swap(a.headers.date, b.headers.date);
    swap(a.headers.blockCut, b.headers.blockCut);
    swap(a.headers.subjectMissing, b.headers.subjectMissing);
    swap(a.headers.fromMissing, b.headers.fromMissing);
    swap(a.verdict, b.verdict);
    swap(a.costly, b.costly);
}

// HeaderValues' members, which Exchange lists too, checked the same way.
struct HeaderValuesMembers {
    std::vector<FieldValue> fields;
    ParsedDate date;
    bool blockCut, subjectMissing, fromMissing;
};
static_assert(sizeof(HeaderValuesMembers) == sizeof(HeaderValues));

}  // namespace

SummaryReader::SummaryReader(const ReadingSetup &setup, Renderer &renderer, uint64_t base,
                             uint64_t before, uint32_t carried)
    : SummaryRoutines(renderer, carried),
      setup_(setup),
      base_(base),
      before_(before),
      last_(setup.plan->LastAt(base)),
      view_(*setup.source),
      headerReader_(*setup.source, setup.headers),
      judge_(setup.selection),
      atBreak_(carried),
      heldBefore_(carried),
      carried_(carried) {
    CollectInto(&row_);
    setup_.plan->Present(view_, base_);
    session_ = std::make_unique<Session>(*setup_.module, view_, *this, setup_.bufferKib);
    session_->Open(kSummaryRoutines);
    // The section's declaration selected the default set; the reading
    // goes on as if it had never stopped.
    renderer_.SelectCharset(carried == kUnknownCharset ? Renderer::kDefaultCharset : carried);
    charset_ = atBreak_ = carried;
}

SummaryReader::~SummaryReader() = default;

void SummaryReader::Clear(Summary &s) {
    s.start = s.end = 0;
    s.subject.clear();
    s.from.clear();
    s.date.clear();
    s.subjectRuns.clear();
    s.fromRuns.clear();
    s.dateRuns.clear();
}

// The last window gives each message at its break; any other holds it
// until the next one shows it whole, or the window's end does.
uint16_t SummaryReader::Break(uint32_t kind, uint32_t) {
    if (kind == BREAK_END_OF_INPUT) {
        ended_ = true;
        return 0;
    }
    if (kind != BREAK_AFTER_MESSAGE) return 0;
    tally_.Message(end32_, view_.reachedLimit());
    row_.start = base_ + start32_;
    row_.end = base_ + end32_;
    row_.charset = charset_;
    if (last_) {
        Exchange(ready_, row_);
        hasReady_ = true;
    } else {
        // The held message (number count - 1 of the window) is whole when
        // it came before the window's end was reached; once one is not,
        // none after it is, and the set in force before it carries into
        // the next window.
        if (hasHeld_ && tally_.count - 1 <= tally_.SureOfReach()) {
            Exchange(ready_, held_);
            hasReady_ = true;
        } else if (hasHeld_ && !dropping_) {
            dropping_ = true;
            droppedBefore_ = heldBefore_;
        }
        Exchange(held_, row_);
        hasHeld_ = true;
        heldBefore_ = atBreak_;  // the set in force before it
    }
    atBreak_ = charset_;
    Clear(row_);
    bool stop =
        setup_.progress != nullptr &&
        !setup_.progress->Found(view_.base() + view_.position(), before_ + tally_.count);
    if (hasReady_ || stop) {
        paused_ = true;
        return 1;  // a pause: the reading returns, to go on later
    }
    return 0;
}

uint32_t SummaryReader::CopyProgress(uint32_t percent) {
    return setup_.progress == nullptr || setup_.progress->Copied(percent) ? 0 : 1;
}

void SummaryReader::EndWindow() {
    finished_ = true;
    bool lastIsWhole = setup_.plan->Whole(base_, tally_) == tally_.count;
    if (hasHeld_) {
        if (lastIsWhole) {
            Exchange(ready_, held_);
            hasReady_ = true;
            carried_ = charset_;
        } else {
            carried_ = dropping_ ? droppedBefore_ : heldBefore_;
        }
        hasHeld_ = false;
    } else {
        carried_ = charset_;
    }
}

bool SummaryReader::Next(Summary *out) {
    for (;;) {
        if (hasReady_) {
            // A message that ended where the mailbox was found short is
            // not the mailbox's.
            view_.ThrowIfCut(ready_.end);
            Exchange(*out, ready_);
            hasReady_ = false;
            out->number = before_ + ++given_;
            Complete(out);
            return true;
        }
        if (ended_) {
            view_.ThrowIfCut();
            if (finished_) return false;
            EndWindow();
            continue;
        }
        paused_ = false;
        session_->Read();
        view_.ThrowIfFailed();
        if (setup_.progress != nullptr && setup_.progress->TakeStop())
            throw Failure(XMBOX_CANCELLED, view_.name(), "cancelled");
        // A reading that neither paused nor met the end went as far as the
        // module would go.
        if (!paused_) ended_ = true;
    }
}

// The header work, and the verdict on the message just given, the
// given_'th of the window's index; a message outside the selection's
// set needs neither.
void SummaryReader::Complete(Summary *out) {
    out->verdict = Verdict::kIn;
    const Selection *selection = setup_.selection;
    if (selection != nullptr && !selection->set().Contains(out->number)) {
        out->verdict = Verdict::kOut;
        return;
    }
    headerReader_.Complete(out->start, out->end, &out->subject, &out->from, &out->headers);
    if (!judge_.active()) return;
    uint64_t local = given_;
    out->verdict = judge_.Decide(
        out->headers, out->number,
        [&](std::string *bytes) { CopyMessageBytes(*session_, !ended_, local, bytes); },
        &out->costly);
}

WindowSpan SummaryReader::span() const {
    return setup_.plan->Span(base_, before_, tally_, view_.name());
}

}  // namespace xmbox::internal
