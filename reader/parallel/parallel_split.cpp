// The split of a mailbox read by several instances at once: the messages
// come in order from a reading of the index alone (parallel_reading.h),
// and each chunk's messages are copied out of that chunk's own instance,
// by their numbers in it, in a thread of the pool, while the reading goes
// on. Each file gets its final name only once complete, as in the
// sequential split, and under the same number.
//
// The result is the sequential split's. Its first failure (a name that
// exists, a write that fails) is the one told, and the files of the
// messages before it are all written, as the sequential split leaves
// them; the files this split wrote for later messages, which the
// sequential one would never have reached, are removed again. A cancel
// stops every copy at the next message and keeps the whole files written.
#include "reader/parallel/parallel_split.h"

#include "reader/errors.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace xmbox::internal {

namespace {

// What the copies in the threads share with the split.
struct SplitState {
    std::mutex lock;
    std::mutex copying;  // held through a copy task, when they go one at a time
    std::condition_variable settled;
    size_t running = 0;  // copy tasks posted and not finished
    // Messages above this number are not to be copied: the first failure
    // found so far (a cancel: all).
    std::atomic<uint64_t> stopAbove{UINT64_MAX};
    uint64_t failedNumber = UINT64_MAX;
    std::exception_ptr failure;
    std::vector<std::pair<uint64_t, std::string>> written;  // number, path
};

// One chunk's messages: their numbers in its instance and in the mailbox.
struct CopyTask {
    std::shared_ptr<Chunk> chunk;
    std::vector<std::pair<uint64_t, uint64_t>> messages;  // local, number
};

}  // namespace

void SplitInParallel(std::unique_ptr<ParallelReading> indexReading, uint32_t jobs,
                     const CopyOne &writeOne, const Durability &durability, bool oneCopyAtATime,
                     const WantOne &wanted) {
    SplitState state;  // first: it outlives the pool's threads
    std::unique_ptr<ParallelReading> reading = std::move(indexReading);
    // Copies waiting hold their chunks, rows and instances: a few per
    // thread at most.
    const size_t mostRunning = size_t{jobs} * 2;

    auto post = [&](CopyTask task) {
        {
            std::unique_lock<std::mutex> guard(state.lock);
            state.settled.wait(guard, [&] { return state.running < mostRunning; });
            ++state.running;
        }
        reading->Post(
            [&state, &writeOne, &durability, oneCopyAtATime, task = std::move(task)]() mutable {
                std::unique_lock<std::mutex> alone(state.copying, std::defer_lock);
                if (oneCopyAtATime) alone.lock();
                Session &session = task.chunk->reader->session();
                // The files it names anew, which a failure before them takes
                // back.
                FileBatch batch(durability, [&state](uint64_t number, const std::string &path) {
                    std::lock_guard<std::mutex> guard(state.lock);
                    state.written.emplace_back(number, path);
                });
                try {
                    for (const auto &[local, number] : task.messages) {
                        if (number > state.stopAbove.load()) break;
                        batch.Write(number, [&, local = local, number = number] {
                            writeOne(number, session, local, false, batch);
                        });
                    }
                    batch.NameAll();
                } catch (...) {
                    std::lock_guard<std::mutex> guard(state.lock);
                    uint64_t number = batch.failed();
                    if (number < state.failedNumber) {
                        state.failedNumber = number;
                        state.failure = std::current_exception();
                        if (number < state.stopAbove.load()) state.stopAbove.store(number);
                    }
                }
                task.chunk.reset();
                if (alone.owns_lock()) alone.unlock();
                std::lock_guard<std::mutex> guard(state.lock);
                --state.running;
                state.settled.notify_all();
            });
    };
    auto settle = [&] {
        std::unique_lock<std::mutex> guard(state.lock);
        state.settled.wait(guard, [&] { return state.running == 0; });
    };

    // The chunk's messages not yet posted: a failed read after them still
    // leaves them to copy.
    CopyTask task;
    try {
        ChunkRef ref;
        uint64_t number = 0;
        while (state.stopAbove.load() == UINT64_MAX && reading->NextWhole(&ref, &number)) {
            int want = wanted ? wanted(ref, number) : 1;
            if (want < 0) break;
            if (want == 0) {
                reading->Retire(std::move(ref.chunk));
                continue;
            }
            // A message of a later chunk: the merger reads no more with the
            // earlier one, whose messages can be copied out of it now.
            if (task.chunk && task.chunk != ref.chunk) {
                post(std::move(task));
                task = CopyTask{};
            }
            task.messages.emplace_back(ref.message().local, number);
            task.chunk = std::move(ref.chunk);
        }
        if (task.chunk) post(std::move(task));
    } catch (const Failure &f) {
        // A cancel stops every copy, and keeps what is written. The
        // messages before a failed read are the sequential split's too, the
        // last chunk's among them, and so is a copy's failure before it.
        if (f.status() == XMBOX_CANCELLED)
            state.stopAbove.store(0);
        else if (task.chunk)
            post(std::move(task));
        settle();
        if (f.status() == XMBOX_CANCELLED || !state.failure) throw;
    } catch (...) {
        state.stopAbove.store(0);
        settle();
        throw;
    }
    settle();
    if (!state.failure) return;
    for (const auto &[number, path] : state.written)
        if (number > state.failedNumber && !path.empty()) std::remove(path.c_str());
    std::rethrow_exception(state.failure);
}

}  // namespace xmbox::internal
