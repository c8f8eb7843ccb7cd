/*
 * Reads summaries from a source into batches, passes each batch's work to a runner and hands the
 * batches back in the order they were filled. Next tops up the queue of slots, pops the oldest and
 * does its work itself unless a worker has taken it. TakeBack turns the queue back into single
 * summaries, which NextOne gives out singly and Next batches again before it reads on. The tasks
 * share with the caller just their slot and the Shared block, each held by shared pointer; the
 * queue itself has no lock.
 */
#include "reader/parallel/row_batches.h"

#include <algorithm>
#include <utility>

namespace xmbox::internal {

// 0 or 1 jobs give 1, 4 jobs give 6.
size_t BatchesInFlight(uint32_t jobs) { return jobs <= 1 ? 1 : size_t{jobs} + 2; }

// Counts sizes, not capacities, so room kept by recycled texts doesn't show.
uint64_t SummaryBytes(const Summary &s) {
    uint64_t bytes = sizeof(Summary) + s.subject.size() + s.from.size() + s.date.size();
    for (const std::vector<RawRun> *runs : {&s.subjectRuns, &s.fromRuns, &s.dateRuns}) {
        for (const RawRun &run : *runs) bytes += sizeof(RawRun) + 2 * run.codes.size();
    }
    for (const FieldValue &f : s.headers.fields) {
        bytes += sizeof(FieldValue) + f.text.size();
        for (const std::string &item : f.items) bytes += sizeof(std::string) + item.size();
        for (const Address &a : f.addresses)
            bytes += sizeof(Address) + a.name.size() + a.address.size();
    }
    return bytes;
}

RowBatches::RowBatches(const BatchLimits &limits, std::shared_ptr<Holdings> holdings)
    : holdings_(std::move(holdings)), shared_(std::make_shared<Shared>()) {
    SetLimits(limits);
}

void RowBatches::SetLimits(const BatchLimits &limits) {
    limits_ = limits;
    // With no rows allowed, Fill would add no slot and never set ended_, and Next would loop
    // forever.
    if (limits_.rows == 0) limits_.rows = 1;
    if (limits_.inFlight == 0) limits_.inFlight = 1;
}

RowBatches::~RowBatches() { Clear(); }

void RowBatches::Wait(Slot &slot) {
    std::unique_lock<std::mutex> guard(shared_->lock);
    shared_->done.wait(guard, [&] { return slot.done; });
}

void RowBatches::Forgo(Slot &slot) {
    // The exchange decides who owns the work: if it is won here, the queued task later finds taken
    // set and returns without touching the batch.
    if (!slot.taken.exchange(true)) {
        std::lock_guard<std::mutex> guard(shared_->lock);
        slot.done = true;
        return;
    }
    Wait(slot);
}

void RowBatches::Fill(const Source &source, const Work &work, const Runner &run) {
    auto batch = std::make_shared<RowBatch>(holdings_);
    // Read into their place, a summary being large to move: into those of
    // a batch let go, whose texts keep their room, else into room for as
    // many as the bytes allow of summaries with no text.
    std::vector<Summary> &summaries = batch->summaries;
    summaries = std::exchange(spare_, {});
    if (summaries.empty()) {
        // If a Summary took 400 bytes, a limit of 65536 would reserve 164 places, not 512.
        summaries.reserve(static_cast<size_t>(
            std::min<uint64_t>(limits_.rows, limits_.bytes / sizeof(Summary) + 1)));
    }
    // Counts the rows read, as recycled summaries may already outnumber them; a read that throws
    // isn't counted, so the resize below drops it.
    size_t n = 0;
    try {
        while (n < limits_.rows && batch->bytes < limits_.bytes) {
            if (n == summaries.size()) summaries.emplace_back();
            if (!source(&summaries[n])) {
                ended_ = true;
                break;
            }
            batch->bytes += SummaryBytes(summaries[n]);
            ++n;
        }
    } catch (...) {
        batch->failure = std::current_exception();
        ended_ = true;
    }
    summaries.resize(n);
    if (batch->summaries.empty() && !batch->failure) return;
    // Only once bytes is final: the destructor takes the same figure off the holdings.
    batch->Count();
    auto slot = std::make_shared<Slot>();
    slot->batch = std::move(batch);
    // Queued before run, which may do the work in place.
    slots_.push_back(slot);
    if (slot->batch->summaries.empty()) {
        slot->taken = true;  // a failure alone: no work
        slot->done = true;
        return;
    }
    run([slot, work, shared = shared_] { DoWork(*slot, work, *shared); });
}

void RowBatches::DoWork(Slot &slot, const Work &work, Shared &shared) {
    if (slot.taken.exchange(true)) return;
    try {
        work(*slot.batch);
    } catch (...) {
        // Kept rather than thrown, so that done is still set and a waiting caller wakes.
        slot.batch->workFailure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        slot.done = true;
    }
    shared.done.notify_all();
}

std::shared_ptr<RowBatch> RowBatches::FromTakenBack(const Work &work) {
    auto batch = std::make_shared<RowBatch>(holdings_);
    while (!takenBack_.empty() && batch->summaries.size() < limits_.rows &&
           batch->bytes < limits_.bytes) {
        // Measured before the move, which may empty the texts.
        batch->bytes += SummaryBytes(takenBack_.front());
        batch->summaries.push_back(std::move(takenBack_.front()));
        takenBack_.pop_front();
    }
    batch->Count();
    // With 1000 summaries taken back and 512 rows a batch, bytes aside, the second batch of 488
    // carries the failure.
    if (takenBack_.empty()) batch->failure = std::exchange(failure_, nullptr);
    work(*batch);  // a failure here is the batch's, and stays
    return batch;
}

std::shared_ptr<RowBatch> RowBatches::Next(const Source &source, const Work &work,
                                           const Runner &run) {
    if (stuck_) std::rethrow_exception(stuck_);
    std::shared_ptr<RowBatch> batch;
    if (!takenBack_.empty()) {
        try {
            batch = FromTakenBack(work);
        } catch (...) {
            stuck_ = std::current_exception();
            throw;
        }
    } else if (failure_) {
        stuck_ = std::exchange(failure_, nullptr);
        std::rethrow_exception(stuck_);
    } else {
        while (!ended_ && slots_.size() < limits_.inFlight) Fill(source, work, run);
        if (slots_.empty()) return nullptr;
        std::shared_ptr<Slot> slot = std::move(slots_.front());
        slots_.pop_front();
        DoWork(*slot, work, *shared_);
        // Until done is set a worker may still be using the batch, so it is moved out only
        // afterwards.
        Wait(*slot);
        batch = std::move(slot->batch);
        if (batch->workFailure) {
            // None of its rows, and none after it.
            Clear();
            // Set after Clear, which resets both stuck_ and failed_.
            stuck_ = batch->workFailure;
            failed_ = std::move(batch);
            std::rethrow_exception(stuck_);
        }
    }
    if (batch->failure) {
        stuck_ = batch->failure;
        // A batch with rows is still returned, and the next call throws.
        if (batch->summaries.empty()) std::rethrow_exception(stuck_);
    }
    return batch;
}

void RowBatches::TakeBack() {
    while (!slots_.empty()) {
        std::shared_ptr<Slot> slot = std::move(slots_.front());
        slots_.pop_front();
        // Must come before the summaries are moved, as running work may be reading them.
        Forgo(*slot);
        for (Summary &s : slot->batch->summaries) takenBack_.push_back(std::move(s));
        if (slot->batch->failure) failure_ = slot->batch->failure;
    }
}

bool RowBatches::NextOne(Summary *out) {
    if (stuck_) std::rethrow_exception(stuck_);
    TakeBack();
    if (!takenBack_.empty()) {
        std::swap(*out, takenBack_.front());
        takenBack_.pop_front();
        return true;
    }
    if (failure_) {
        stuck_ = std::exchange(failure_, nullptr);
        std::rethrow_exception(stuck_);
    }
    return false;
}

void RowBatches::LetGo(std::shared_ptr<RowBatch> batch, const Runner &run) {
    // The caller must move its pointer in: a copy kept elsewhere makes the count 2, and this hold
    // is merely dropped.
    if (!batch || batch.use_count() != 1) return;
    if (shared_->freeing.load() >= limits_.inFlight) return;  // freed here
    shared_->freeing.fetch_add(1);
    run([batch = std::move(batch), shared = shared_]() mutable {
        // Freed before the count falls, so freeing covers batches still being destroyed.
        batch.reset();
        shared->freeing.fetch_sub(1);
    });
}

void RowBatches::Recycle(std::shared_ptr<RowBatch> batch) {
    if (!batch || batch.use_count() != 1 || !spare_.empty()) return;
    batch->made.reset();  // what points into the summaries first
    // The batch's bytes stay as they were, so its destructor removes what Count added.
    spare_ = std::move(batch->summaries);
}

void RowBatches::Clear() {
    // The work in flight finishes first: none of it runs once the caller
    // has moved on.
    for (const std::shared_ptr<Slot> &slot : slots_) Forgo(*slot);
    slots_.clear();
    takenBack_.clear();
    failure_ = nullptr;
    stuck_ = nullptr;
    failed_.reset();
    // Lets Next read from the source again; limits_ and spare_ are kept.
    ended_ = false;
}

}  // namespace xmbox::internal
