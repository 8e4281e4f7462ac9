/*
 * Holds the handles of children until each has ended, polling them on one worker thread that the
 * first adopt starts and the destructor stops.
 */
#include <chrono>

#include "platform/process.h"

namespace lark::platform {

ChildReaper::~ChildReaper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ChildReaper::adopt(std::unique_ptr<ChildProcess> child) {
  if (!child) return;
  std::lock_guard lock(mutex_);
  children_.push_back(std::move(child));
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

std::size_t ChildReaper::pending() {
  std::lock_guard lock(mutex_);
  return children_.size();
}

void ChildReaper::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::erase_if(children_, [](const std::unique_ptr<ChildProcess>& c) { return c->wait_for(std::chrono::milliseconds(0)).has_value(); });
    // Waits half a second between polls and releases the lock meanwhile, so adopt and pending can
    // run. The predicate lets the destructor's notify end the loop at once.
    wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; });
  }
}

}  // namespace lark::platform
