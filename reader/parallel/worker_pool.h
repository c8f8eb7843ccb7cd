// Threads that run tasks in the order they are posted. A task never
// throws (it records its own failure) and looks at its own cancel flag:
// the pool waits for every posted task when it is destroyed.
#ifndef XMBOX_READER_PARALLEL_WORKER_POOL_H
#define XMBOX_READER_PARALLEL_WORKER_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace xmbox::internal {

class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // A task to run after those posted before it; an urgent one (freeing
    // what others wait to reuse) before every task not yet started.
    void Post(std::function<void()> task, bool urgent = false);
    // A task run only when no other waits (work the caller can also do
    // itself, such as a batch's rows): in the order posted.
    void PostIdle(std::function<void()> task);

  private:
    void Work();

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_, idle_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_WORKER_POOL_H
