#pragma once

// A small multi-producer, multi-consumer channel: bounded (a send waits while it is full) or unbounded, with counts
// of the ends still open, so that a receiver learns when every sender has gone and a sender when every receiver
// has gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace varno::doclayer {

template <typename T> class Channel {
public:
  // capacity 0: unbounded.
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0 && --senders_ == 0)
      readable_.notify_all();
  }
  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    if (receivers_ > 0 && --receivers_ == 0)
      writable_.notify_all();
  }
  // No more values will be sent; receivers drain what is queued and then see the end.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    readable_.notify_all();
    writable_.notify_all();
  }

  // Waits while a bounded channel is full. False, with the value dropped, when no receiver is left or the channel
  // was closed.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    writable_.wait(lock, [&] { return closed_ || receivers_ == 0 || capacity_ == 0 || queue_.size() < capacity_; });
    if (closed_ || receivers_ == 0)
      return false;
    queue_.push_back(std::move(value));
    readable_.notify_one();
    return true;
  }

  // The next value; nothing once the queue is empty and the channel is closed or has no sender left.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return !queue_.empty() || closed_ || senders_ == 0; });
    return pop_locked();
  }

  // The next value if one is queued, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

private:
  std::optional<T> pop_locked() {
    if (queue_.empty())
      return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    writable_.notify_one();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  std::size_t receivers_ = 0;
  bool closed_ = false;
};

} // namespace varno::doclayer
