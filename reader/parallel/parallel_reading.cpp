#include "reader/parallel/parallel_reading.h"

#include "reader/errors.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace xmbox::internal {

namespace {

// A chunk of ordinary mail (2 to 3 KB a message) holds a few hundred
// messages a MiB; one of 64-byte messages sixteen thousand, whose rows,
// with the runs a chunk keeps before its first selection, take ten times
// their bytes. A chunk reads at most one message a KiB of its step.
constexpr uint64_t kBytesPerChunkRow = 1024;
constexpr uint64_t kLeastChunkRows = 64;
// The step is never narrowed below this share of the one asked for.
constexpr uint64_t kNarrowestShare = 64;
// A probe (a chunk read ahead after a miss) reads this many messages, and
// no more than an eighth of what a chunk may read: the reading meets a
// chunk in step with it at its first messages, as a rule.
constexpr uint64_t kProbeRows = 16;
constexpr uint64_t kProbeBufferKib = 8;

}  // namespace

uint64_t ChunkStep(const ParallelSettings &settings, uint64_t size, const WindowPlan &plan) {
    if (settings.chunkBytes != 0) return settings.chunkBytes;
    return DefaultChunkBytes(std::min(size, plan.bytes()), settings.jobs);
}

uint64_t ChunkRows(const ParallelSettings &settings, uint64_t step) {
    if (settings.chunkRows != 0) return settings.chunkRows;
    return std::max(step / kBytesPerChunkRow, kLeastChunkRows);
}

// The chunks dispatched and not dropped, at most the jobs read ahead and
// two more (the trusted one and a candidate); the merger's own; those
// dropped while a worker still reads them, one a thread; those retired and
// waiting to be freed in a worker, as many; the chunks of the messages
// that the merger holds for the window's rule and hands on, four.
uint64_t MostInstances(uint32_t jobs) { return uint64_t{3} * jobs + 7; }

// And the chunks whose messages wait to be copied out: two a thread, and
// the one whose messages are being gathered.
uint64_t MostInstancesCopying(uint32_t jobs) {
    return MostInstances(jobs) + uint64_t{2} * jobs + 1;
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
    : holdings_(std::make_shared<Holdings>()),
      freeing_(std::make_shared<std::atomic<size_t>>(0)),
      setup_(setup),
      settings_(settings),
      onSpan_(std::move(onSpan)),
      summaries_(summaries),
      step_(ChunkStep(settings, setup.source->size(), *setup.plan)),
      rowsEach_(ChunkRows(settings, step_)),
      mostAhead_(std::max<uint32_t>(settings.jobs, 1)),
      ahead_(mostAhead_),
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

void ParallelReading::Read(Chunk &chunk, uint64_t base, uint32_t setAtStart) {
    try {
        if (!chunk.cancel.load()) {
            // A buffer of a sixteenth of what the chunk reads, as for the
            // step (its size changes no result): the step narrows, and
            // the merger's own chunk starts anywhere before the next cut.
            // A probe reads a few messages: a few KiB hold them.
            ReadingSetup setup = setup_;
            uint64_t span = chunk.stop - chunk.start;  // stop > start
            uint64_t fits =
                chunk.mostRows < rowsEach_ ? kProbeBufferKib : span / (16 * 1024) + 4;
            if (fits < setup.bufferKib) setup.bufferKib = static_cast<uint32_t>(fits);
            chunk.reader = std::make_unique<ChunkReader>(setup, base, chunk.start, chunk.stop,
                                                         chunk.mostRows, summaries_, setAtStart,
                                                         &chunk.cancel, holdings_);
            chunk.reader->ReadToStop();
        }
    } catch (...) {
        chunk.failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        chunk.done.store(true);
    }
    finished_.notify_all();
}

void ParallelReading::Settle(Chunk &chunk) {
    // Once for every message of the trusted chunk: no lock once it is read.
    if (chunk.learned && chunk.done.load()) return;
    {
        std::unique_lock<std::mutex> guard(lock_);
        finished_.wait(guard, [&] { return chunk.done.load(); });
    }
    if (chunk.learned) return;
    chunk.learned = true;
    // A chunk that met its count of messages short of its stop shows
    // messages too small for the step: the cuts to come are made closer,
    // so that a chunk holds about half the count; and wider again, up to
    // the step asked for, where messages are larger.
    if (!chunk.reader || chunk.reader->messages().empty() || settings_.firstCut != 0) return;
    const std::vector<ChunkMessage> &rows = chunk.reader->messages();
    uint64_t covered = rows.back().summary.end - chunk.start;
    uint64_t each = covered / rows.size();
    uint64_t half = std::max<uint64_t>(rowsEach_ / 2, 1);
    uint64_t wanted = each > step_ / half ? step_ : each * half;
    cuts_->SetStep(std::max(wanted, std::max<uint64_t>(step_ / kNarrowestShare, 1)));
}

void ParallelReading::Dispatch(size_t upTo) {
    while (nextDispatch_ <= upTo) {
        uint64_t start = cuts_->Start(nextDispatch_);
        if (start == UINT64_MAX) return;
        auto chunk = std::make_shared<Chunk>();
        chunk->index = nextDispatch_;
        chunk->start = start;
        chunk->stop = cuts_->Start(nextDispatch_ + 1);
        // A probe stops early; it tells nothing of how small the messages
        // are.
        chunk->mostRows =
            probing_ ? std::min(kProbeRows, std::max<uint64_t>(rowsEach_ / 8, 1)) : rowsEach_;
        chunk->learned = probing_;
        chunks_[chunk->index] = chunk;
        ++nextDispatch_;
        uint64_t base = windowBase_;
        pool_.Post([this, chunk, base] { Read(*chunk, base, kUnknownCharset); });
    }
}

void ParallelReading::Retire(std::shared_ptr<Chunk> chunk) {
    // Freeing a chunk's rows and instance is work the merger, which the
    // rows wait for, need not do itself; while the workers are behind
    // with it, the merger frees the chunk itself.
    if (!chunk || chunk.use_count() != 1) return;
    if (freeing_->load() >= mostAhead_) {
        chunk.reset();
        return;
    }
    freeing_->fetch_add(1);
    pool_.Post(
        [chunk = std::move(chunk), freeing = freeing_]() mutable {
            chunk.reset();
            freeing->fetch_sub(1);
        },
        true);
}

void ParallelReading::Drop(std::shared_ptr<Chunk> chunk) {
    chunk->cancel.store(true);
    auto it = chunks_.find(chunk->index);
    if (it != chunks_.end() && it->second == chunk) chunks_.erase(it);
    Retire(std::move(chunk));
}

std::shared_ptr<Chunk> ParallelReading::ChunkNumbered(size_t k) {
    // The chunks before k that were never dispatched are passed over: no
    // message of the reading begins in them.
    nextDispatch_ = std::max(nextDispatch_, k);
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
    ahead_ = mostAhead_;
    probing_ = false;
    setNow_ = carried;
    trusted_ = ChunkNumbered(0);
    position_ = 0;
    windowOpen_ = true;
}

void ParallelReading::CloseWindow() {
    for (auto &entry : chunks_) entry.second->cancel.store(true);
    Retire(std::move(trusted_));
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
    Settle(*candidate);
    if (!candidate->reader) return;
    std::vector<ChunkMessage> &found = candidate->reader->messages();
    auto at =
        std::lower_bound(found.begin(), found.end(), offset,
                         [](const ChunkMessage &m, uint64_t value) { return m.begin < value; });
    if (at == found.end() || at->begin != offset) return;
    if (at->setBefore != setNow_ && !at->runsKept) return;
    Drop(std::move(trusted_));
    trusted_ = std::move(candidate);
    position_ = static_cast<size_t>(at - found.begin());
    // The cuts meet the reading again: whole chunks, as many ahead as
    // before a miss, soon.
    probing_ = false;
    ahead_ = std::min(mostAhead_, ahead_ * 2);
}

void ParallelReading::Missed(size_t region) {
    // The chunks ahead are likely to miss as well: they are given up, and
    // the merger reads on alone, as one instance does, with a probe of a
    // few messages at the next cut to find where the cuts meet the
    // reading again.
    probing_ = true;
    ahead_ = 1;
    size_t keep = region + 1 + ahead_;
    for (auto it = chunks_.upper_bound(keep); it != chunks_.end();) {
        it->second->cancel.store(true);
        Retire(std::move(it->second));
        it = chunks_.erase(it);
    }
    nextDispatch_ = std::min(nextDispatch_, keep + 1);
}

void ParallelReading::ReadOn() {
    // The trusted chunk read to its stop, or to its count of messages: its
    // last message ends where the next one of the reading begins, and a
    // chunk of the merger's own is read from there, as far as the next
    // cut. A message begins there in the sequential reading, so this chunk
    // reads the sequential messages (3 in parallel_reading.h).
    Chunk &t = *trusted_;
    uint64_t from = t.reader->next();
    size_t region = cuts_->ChunkAt(from, t.index);
    if (from >= t.stop) Missed(region);
    auto own = std::make_shared<Chunk>();
    own->index = region;
    own->start = from;
    own->stop = cuts_->Start(region + 1);
    own->mostRows = rowsEach_;
    // The chunk of this region did not begin a message where the reading
    // came to; the merger's own reads the region instead.
    auto passed = chunks_.find(region);
    if (passed != chunks_.end() && passed->second != trusted_) Drop(passed->second);
    Read(*own, windowBase_, setNow_);
    if (own->reader) readOn_ += own->reader->messages().size();
    Drop(std::move(trusted_));
    trusted_ = std::move(own);
    position_ = 0;
}

ChunkRef ParallelReading::Take() {
    for (;;) {
        Chunk &t = *trusted_;
        Settle(t);
        if (!t.reader) {
            if (t.failure) std::rethrow_exception(t.failure);
            throw std::logic_error("a chunk taken was never read");
        }
        std::vector<ChunkMessage> &messages = t.reader->messages();
        if (position_ == messages.size()) {
            if (t.failure) std::rethrow_exception(t.failure);
            if (t.reader->ended()) {
                // The end the reading came to is not the mailbox's.
                t.reader->view().ThrowIfCut();
                return ChunkRef{};
            }
            ReadOn();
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
