#include "reader/parallel/worker_pool.h"

#include "reader/system/interrupt.h"

#include <utility>

namespace xmbox::internal {

WorkerPool::WorkerPool(unsigned threads) {
    threads_.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer threads than asked still run every task; none at all
        // cannot.
        if (threads_.empty()) throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    posted_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> task, bool urgent) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (urgent) {
            tasks_.push_front(std::move(task));
        } else {
            tasks_.push_back(std::move(task));
        }
    }
    posted_.notify_one();
}

void WorkerPool::PostIdle(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        idle_.push_back(std::move(task));
    }
    posted_.notify_one();
}

void WorkerPool::Work() {
    // The caller's signals reach the caller's threads, whose waits they
    // end, never these.
    sys::KeepSignalsAway();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(lock_);
            posted_.wait(guard,
                         [this] { return closing_ || !tasks_.empty() || !idle_.empty(); });
            std::deque<std::function<void()>> &from = !tasks_.empty() ? tasks_ : idle_;
            if (from.empty()) return;  // closing, and nothing left to run
            task = std::move(from.front());
            from.pop_front();
        }
        task();
    }
}

}  // namespace xmbox::internal
