#include "reader/parallel/parallel_reading.h"

#include "reader/errors.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace xmbox::internal {

uint64_t ChunkStep(const ParallelSettings &settings, uint64_t size, const WindowPlan &plan) {
    if (settings.chunkBytes != 0) return settings.chunkBytes;
    return DefaultChunkBytes(std::min(size, plan.bytes()), settings.jobs);
}

// ------------------------------------------------------------ the gate

WindowGate::WindowGate(const WindowPlan &plan, uint64_t base, uint64_t before, uint32_t carried)
    : plan_(plan),
      base_(base),
      before_(before),
      last_(plan.LastAt(base)),
      atBreak_(carried),
      heldBefore_(carried),
      carried_(carried) {}

// As SummaryReader::Break: the last window's messages are whole as they
// come; any other's is held until the next one shows it whole.
void WindowGate::Message(const ChunkRef &ref, uint32_t setAfter, std::deque<ChunkRef> *whole) {
    const ChunkMessage &m = ref.message();
    reached_ = reached_ || m.reached;
    tally_.Message(m.end32, reached_);
    if (last_) {
        whole->push_back(ref);
    } else {
        if (hasHeld_ && tally_.count - 1 <= tally_.SureOfReach()) {
            whole->push_back(held_);
        } else if (hasHeld_ && !dropping_) {
            dropping_ = true;
            droppedBefore_ = heldBefore_;
        }
        held_ = ref;
        hasHeld_ = true;
        heldBefore_ = atBreak_;
    }
    atBreak_ = setAfter;
}

// As SummaryReader::EndWindow.
WindowSpan WindowGate::End(uint32_t setNow, std::deque<ChunkRef> *whole,
                           const std::string &name) {
    bool lastIsWhole = plan_.Whole(base_, tally_) == tally_.count;
    if (hasHeld_) {
        if (lastIsWhole) {
            whole->push_back(held_);
            carried_ = setNow;
        } else {
            carried_ = dropping_ ? droppedBefore_ : heldBefore_;
        }
        hasHeld_ = false;
        held_ = ChunkRef{};
    } else {
        carried_ = setNow;
    }
    return plan_.Span(base_, before_, tally_, name);
}

// ----------------------------------------------------------- the merger

ParallelReading::ParallelReading(const ReadingSetup &setup, const ParallelSettings &settings,
                                 SpanSink onSpan, bool summaries)
    : setup_(setup),
      settings_(settings),
      onSpan_(std::move(onSpan)),
      summaries_(summaries),
      step_(ChunkStep(settings, setup.source->size(), *setup.plan)),
      ahead_(settings.jobs),
      nextBase_(setup.source->start()),
      setNow_(Renderer::kDefaultCharset),
      headerReader_(*setup.source, nullptr),
      pool_(settings.jobs) {
    // Every instance holds its buffer while its rows wait for the merger,
    // and one larger than a chunk is read in full for nothing at every
    // cut (the testing aid's cuts of a few bytes): a sixteenth of a chunk
    // keeps the host calls few and the memory small. Its size changes no
    // result.
    uint64_t fits = step_ / (16 * 1024) + 4;
    if (setup_.bufferKib != 0 && fits < setup_.bufferKib)
        setup_.bufferKib = static_cast<uint32_t>(fits);
}

ParallelReading::~ParallelReading() {
    for (auto &entry : chunks_) entry.second->cancel.store(true);
}

void ParallelReading::Wait(Chunk &chunk) {
    std::unique_lock<std::mutex> guard(lock_);
    finished_.wait(guard, [&] { return chunk.done; });
}

void ParallelReading::Dispatch(size_t upTo) {
    while (nextDispatch_ <= upTo) {
        uint64_t start = cuts_->Start(nextDispatch_);
        if (start == UINT64_MAX) return;
        auto chunk = std::make_shared<Chunk>();
        chunk->index = nextDispatch_;
        chunk->start = start;
        chunk->stop = cuts_->Start(nextDispatch_ + 1);
        chunks_[chunk->index] = chunk;
        ++nextDispatch_;
        uint64_t base = windowBase_;
        pool_.Post([this, chunk, base] {
            try {
                if (!chunk->cancel.load()) {
                    chunk->reader = std::make_unique<ChunkReader>(
                        setup_, base, chunk->start, chunk->stop, summaries_, &chunk->cancel);
                    chunk->reader->ReadToStop();
                }
            } catch (...) {
                chunk->failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                chunk->done = true;
            }
            finished_.notify_all();
        });
    }
}

void ParallelReading::Retire(std::shared_ptr<Chunk> chunk) {
    // Freeing a chunk's rows and instance is work the merger, which the
    // rows wait for, need not do itself.
    if (chunk && chunk.use_count() == 1)
        pool_.Post([chunk = std::move(chunk)]() mutable { chunk.reset(); }, true);
}

void ParallelReading::Drop(std::shared_ptr<Chunk> &chunk) {
    chunk->cancel.store(true);
    auto it = chunks_.find(chunk->index);
    if (it == chunks_.end()) return;
    std::shared_ptr<Chunk> held = std::move(it->second);
    chunks_.erase(it);
    Retire(std::move(held));
}

std::shared_ptr<Chunk> ParallelReading::ChunkNumbered(size_t k) {
    Dispatch(k + ahead_);
    auto it = chunks_.find(k);
    if (it == chunks_.end()) throw std::logic_error("a chunk read ahead is missing");
    return it->second;
}

void ParallelReading::OpenWindow(uint64_t base, uint64_t before, uint32_t carried) {
    windowBase_ = base;
    uint64_t end = setup_.plan->LimitAt(base);
    cuts_ = std::make_unique<CutPlan>(*setup_.source, base, end, step_, settings_.firstCut);
    gate_ = std::make_unique<WindowGate>(*setup_.plan, base, before, carried);
    nextDispatch_ = 0;
    setNow_ = carried;
    trusted_ = ChunkNumbered(0);
    position_ = 0;
    windowOpen_ = true;
}

void ParallelReading::CloseWindow() {
    for (auto &entry : chunks_) entry.second->cancel.store(true);
    trusted_.reset();
    for (auto &entry : chunks_) Retire(std::move(entry.second));
    chunks_.clear();
    cuts_.reset();
    windowOpen_ = false;
}

void ParallelReading::Rerender(ChunkMessage &m) {
    if (!m.runsKept) throw std::logic_error("a message to render again has no runs");
    Summary &s = m.summary;
    std::string *texts[3] = {&s.subject, &s.from, &s.date};
    std::vector<RawRun> *runs[3] = {&s.subjectRuns, &s.fromRuns, &s.dateRuns};
    for (int f = 0; f < 3; ++f) {
        if ((m.firstRunInherited & (1u << f)) == 0) continue;
        renderer_.BeginField();
        for (size_t i = 0; i < runs[f]->size(); ++i) {
            RawRun &run = (*runs[f])[i];
            if (i == 0) run.charset = setNow_;
            renderer_.SelectCharset(run.charset);
            for (uint16_t code : run.codes) renderer_.Character(code);
        }
        renderer_.EndField(texts[f]);
        TrimBlanks(texts[f]);
    }
    m.setBefore = setNow_;
    // The chunk's look at "None" was of the texts it rendered.
    if ((m.firstRunInherited & 3u) != 0)
        headerReader_.LookForMissing(s.start, s.end, &s.subject, &s.from, &s.headers);
}

void ParallelReading::MaybeSwitch(uint64_t offset) {
    size_t k = cuts_->ChunkAt(offset, trusted_->index);
    if (k == trusted_->index) return;
    std::shared_ptr<Chunk> candidate = ChunkNumbered(k);
    // No later message of the reading begins in a chunk passed over.
    for (auto it = chunks_.upper_bound(trusted_->index);
         it != chunks_.end() && it->first < k;) {
        it->second->cancel.store(true);
        Retire(std::move(it->second));
        it = chunks_.erase(it);
    }
    Wait(*candidate);
    if (!candidate->reader) return;
    std::vector<ChunkMessage> &found = candidate->reader->messages();
    auto at =
        std::lower_bound(found.begin(), found.end(), offset,
                         [](const ChunkMessage &m, uint64_t value) { return m.begin < value; });
    if (at == found.end() || at->begin != offset) return;
    if (at->setBefore != setNow_ && !at->runsKept) return;
    Drop(trusted_);
    trusted_ = std::move(candidate);
    position_ = static_cast<size_t>(at - found.begin());
}

ChunkRef ParallelReading::Take() {
    for (;;) {
        Chunk &t = *trusted_;
        Wait(t);
        if (!t.reader) std::rethrow_exception(t.failure);
        std::vector<ChunkMessage> &messages = t.reader->messages();
        if (position_ == messages.size()) {
            if (t.failure) std::rethrow_exception(t.failure);
            if (t.reader->ended()) {
                // The end the reading came to is not the mailbox's.
                t.reader->view().ThrowIfCut();
                return ChunkRef{};
            }
            // No chunk began a message where this one's reading came to:
            // it reads on.
            try {
                t.reader->ReadOne();
            } catch (...) {
                t.failure = std::current_exception();
                throw;
            }
            continue;
        }
        ChunkRef ref{trusted_, position_++};
        ChunkMessage &m = ref.message();
        t.reader->view().ThrowIfCut(m.summary.end);
        if (m.setBefore != setNow_) Rerender(m);
        if (m.runsKept && !setup_.keepRuns) {
            m.summary.subjectRuns = {};
            m.summary.fromRuns = {};
            m.summary.dateRuns = {};
        }
        if (m.selected) setNow_ = m.setAfter;
        m.summary.charset = setNow_;
        MaybeSwitch(m.summary.end);
        return ref;
    }
}

void ParallelReading::Advance() {
    if (!windowOpen_) OpenWindow(nextBase_, nextBefore_, nextCarried_);
    ChunkRef ref = Take();
    if (ref.chunk) {
        gate_->Message(ref, setNow_, &whole_);
        return;
    }
    WindowSpan span = gate_->End(setNow_, &whole_, setup_.source->name());
    onSpan_(windowIndex_, span);
    uint32_t carried = gate_->carried();
    CloseWindow();
    if (span.last) {
        done_ = true;
        return;
    }
    ++windowIndex_;
    nextBase_ = span.nextBase;
    nextBefore_ = span.before + span.whole;
    nextCarried_ = carried;
}

bool ParallelReading::NextWhole(ChunkRef *out, uint64_t *number) {
    for (;;) {
        if (!whole_.empty()) {
            ChunkMessage &m = whole_.front().message();
            if (setup_.progress != nullptr && !told_) {
                told_ = true;
                if (!setup_.progress->Found(m.summary.end, given_ + 1)) {
                    setup_.progress->TakeStop();
                    throw Failure(XMBOX_CANCELLED, setup_.source->name(), "cancelled");
                }
            }
            told_ = false;
            *out = std::move(whole_.front());
            whole_.pop_front();
            *number = ++given_;
            return true;
        }
        if (done_) return false;
        Advance();
    }
}

bool ParallelReading::Next(Summary *out) {
    ChunkRef ref;
    uint64_t number = 0;
    if (!NextWhole(&ref, &number)) return false;
    std::swap(*out, ref.message().summary);
    out->number = number;
    Retire(std::move(ref.chunk));
    return true;
}

}  // namespace xmbox::internal
