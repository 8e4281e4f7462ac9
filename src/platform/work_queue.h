#pragma once
// Worker threads taking tasks in order, started as work arrives: a queue
// that is never used costs no thread, and one never has more threads than the
// most tasks it ran at once (up to its limit). Tasks may block (a request to a
// host, a notification round trip); the UI thread only queues. Destruction
// finishes the queued tasks, then joins the workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lark::platform {

class WorkQueue {
 public:
  /// At most `threads` workers run tasks at the same time.
  explicit WorkQueue(std::size_t threads) : max_threads_(threads == 0 ? 1 : threads) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue() {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      workers.swap(workers_);
    }
    cv_.notify_all();
    for (auto& t : workers) t.join();
  }

  /// Any thread.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      // Every worker is busy (or none was started yet): one more, within the limit.
      if (idle_ < tasks_.size() && workers_.size() < max_threads_) workers_.emplace_back([this] { run(); });
    }
    cv_.notify_one();
  }

  /// How many workers were started so far.
  std::size_t threads_started() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lark::platform
