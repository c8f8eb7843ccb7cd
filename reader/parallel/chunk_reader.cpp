#include "reader/parallel/chunk_reader.h"

#include "reader/select/message_bytes.h"

#include <algorithm>
#include <utility>

namespace xmbox::internal {

namespace {

constexpr uint64_t kRowsReserved = 1024;

}  // namespace

ChunkReader::ChunkReader(const ReadingSetup &setup, uint64_t windowBase, uint64_t start,
                         uint64_t stop, uint64_t mostRows, bool summaries, uint32_t setAtStart,
                         const std::atomic<bool> *cancel, std::shared_ptr<Holdings> holdings)
    : SummaryRoutines(ownRenderer_, Renderer::kDefaultCharset),
      counted_(std::move(holdings)),
      setup_(setup),
      base_(windowBase),
      start_(start),
      stop_(stop),
      mostRows_(std::max<uint64_t>(mostRows, 1)),
      summaries_(summaries),
      cancel_(cancel),
      view_(*setup.source),
      headerReader_(*setup.source, setup.headers),
      judge_(setup.selection),
      nextBegin_(start) {
    CollectInto(&row_.summary);
    // Room for the messages a chunk of ordinary mail holds, or for all it
    // may read: growing a row at a time would move every row a few times.
    messages_.reserve(static_cast<size_t>(std::min<uint64_t>(mostRows_, kRowsReserved)));
    setup_.plan->Present(view_, base_);
    session_ = std::make_unique<Session>(*setup_.module, view_, *this, setup_.bufferKib);
    if (summaries_) {
        session_->Open(kSummaryRoutines);
    } else {
        session_->Open({SO_BREAK, SO_MESSAGE_REFERENCE});
    }
    // The module reads a message from wherever its input stands, and a
    // count of 0 numbers the first message read from here 1.
    if (start_ > base_) session_->Return(SaveData{static_cast<uint32_t>(start_ - base_), 0, 0});
    // The section's declaration selected the default set: no selection of
    // a message's. A set known to be in force is selected as the
    // sequential reading has it, as a window's carried set is.
    setKnown_ = setAtStart != kUnknownCharset;
    charset_ = setKnown_ ? setAtStart : Renderer::kDefaultCharset;
    ownRenderer_.SelectCharset(charset_);
    row_ = ChunkMessage{};
    row_.setBefore = charset_;
    row_.runsKept = summaries_ && (setup_.keepRuns || !setKnown_);
}

ChunkReader::~ChunkReader() {
    if (counted_.holdings) counted_.holdings->RemoveRows(messages_.size());
}

void ChunkReader::Charset(uint32_t id) {
    SummaryRoutines::Charset(id);
    row_.selected = true;
    setKnown_ = true;
}

// A field's first run before any selection of the message is the one
// whose set the message inherited.
void ChunkReader::FirstRun(int field) {
    if (!row_.selected) row_.firstRunInherited |= static_cast<uint8_t>(1u << field);
}

uint16_t ChunkReader::Break(uint32_t kind, uint32_t) {
    if (kind == BREAK_END_OF_INPUT) {
        ended_ = true;
        return 0;
    }
    if (kind != BREAK_AFTER_MESSAGE) return 0;
    row_.begin = nextBegin_;
    row_.end32 = end32_;
    row_.local = messages_.size() + 1;
    row_.reached = view_.reachedLimit();
    view_.ClearReached();
    row_.summary.start = base_ + start32_;
    row_.summary.end = base_ + end32_;
    row_.setAfter = charset_;
    nextBegin_ = row_.summary.end;
    messages_.push_back(std::move(row_));
    if (counted_.holdings) counted_.holdings->AddRows(1);
    row_ = ChunkMessage{};
    row_.setBefore = charset_;
    row_.runsKept = summaries_ && (setup_.keepRuns || !setKnown_);
    bool cancelled = cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    if (nextBegin_ >= stop_ || messages_.size() >= mostRows_ || cancelled) {
        paused_ = true;
        return 1;  // a pause: the reading returns, to go on later
    }
    return 0;
}

void ChunkReader::Read() {
    paused_ = false;
    session_->Read();
    view_.ThrowIfFailed();
    // A reading that neither paused nor met the end went as far as the
    // module would go.
    if (!paused_) ended_ = true;
    CompleteHeaders();
}

// The header work (headers.h) of the messages just read, in this chunk's
// thread, on the texts as this reading rendered them (the merger looks
// again at a text it renders anew), and the selection's verdict on them
// (a reading of the index alone does the work for the verdict only). The
// numbers are the merger's, who applies the selection's set.
void ChunkReader::CompleteHeaders() {
    if (!summaries_ && !judge_.active()) return;
    for (; headersDone_ < messages_.size(); ++headersDone_) {
        ChunkMessage &m = messages_[headersDone_];
        Summary &s = m.summary;
        headerReader_.Complete(s.start, s.end, &s.subject, &s.from, &s.headers);
        if (!judge_.active()) continue;
        s.verdict = judge_.Decide(
            s.headers, 0,
            [&](std::string *bytes) { CopyMessageBytes(*session_, !ended_, m.local, bytes); },
            &s.costly);
    }
}

void ChunkReader::ReadToStop() {
    while (!ended_) {
        Read();
        if (!messages_.empty() && (nextBegin_ >= stop_ || messages_.size() >= mostRows_))
            return;
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
            cancelled_ = !ended_;
            return;
        }
    }
}

}  // namespace xmbox::internal
