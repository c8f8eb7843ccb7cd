#include "reader/parallel/chunk_reader.h"

#include <utility>

namespace xmbox::internal {

ChunkReader::ChunkReader(const ReadingSetup &setup, uint64_t windowBase, uint64_t start,
                         uint64_t stop, bool summaries, const std::atomic<bool> *cancel)
    : SummaryRoutines(ownRenderer_, Renderer::kDefaultCharset),
      setup_(setup),
      base_(windowBase),
      start_(start),
      stop_(stop),
      summaries_(summaries),
      cancel_(cancel),
      view_(*setup.source),
      headerReader_(*setup.source, setup.headers),
      nextBegin_(start) {
    CollectInto(&row_.summary);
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
    // a message's.
    charset_ = Renderer::kDefaultCharset;
    anySelection_ = false;
    row_ = ChunkMessage{};
    row_.setBefore = charset_;
    row_.runsKept = summaries_;
}

ChunkReader::~ChunkReader() = default;

void ChunkReader::Charset(uint32_t id) {
    SummaryRoutines::Charset(id);
    row_.selected = true;
    anySelection_ = true;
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
    row_ = ChunkMessage{};
    row_.setBefore = charset_;
    row_.runsKept = summaries_ && (setup_.keepRuns || !anySelection_);
    bool cancelled = cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    if (oneAtATime_ || nextBegin_ >= stop_ || cancelled) {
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
// thread, on the texts as this reading rendered them; the merger looks
// again at a text it renders anew.
void ChunkReader::CompleteHeaders() {
    if (!summaries_) return;
    for (; headersDone_ < messages_.size(); ++headersDone_) {
        Summary &s = messages_[headersDone_].summary;
        headerReader_.Complete(s.start, s.end, &s.subject, &s.from, &s.headers);
    }
}

void ChunkReader::ReadToStop() {
    while (!ended_) {
        Read();
        if (nextBegin_ >= stop_ && !messages_.empty()) return;
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
            cancelled_ = !ended_;
            return;
        }
    }
}

bool ChunkReader::ReadOne() {
    size_t had = messages_.size();
    oneAtATime_ = true;
    while (!ended_ && messages_.size() == had) Read();
    oneAtATime_ = false;
    return messages_.size() > had;
}

}  // namespace xmbox::internal
