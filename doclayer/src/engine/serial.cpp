/*
 * Gathers orientation requests from several threads into shared engine calls. Callers queue
 * pointers to their own asks, then either wait or, when nobody else is doing so, carry the front
 * of the queue to the engine and hand the answers back. One lock guards the queue and the answers,
 * another the engine, so the next batch can build up while the engine runs.
 */
#include "doclayer/src/engine/serial.hpp"

#include <algorithm>
#include <chrono>

namespace varno::doclayer {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ns_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

} // namespace

std::int64_t SerialOcrBackend::detect_orientation_timed(const std::string &image, OrientationTimes *times) {
  OrientationAsk ask{image, std::nullopt, nullptr, {}};
  answer({&ask});
  // Copied before the rethrow, so the caller gets the times of a failed request too.
  if (times != nullptr)
    *times = ask.times;
  if (ask.failure)
    std::rethrow_exception(ask.failure);
  return *ask.angle;
}

std::vector<std::int64_t> SerialOcrBackend::detect_orientations_ocr(const std::vector<std::string> &images) {
  std::vector<OrientationAsk> asks;
  asks.reserve(images.size());
  for (const auto &image : images)
    asks.push_back(OrientationAsk{image, std::nullopt, nullptr, {}});
  // Pointers are taken only once `asks` is complete, since growth could move its elements.
  std::vector<OrientationAsk *> pointers;
  for (auto &ask : asks)
    pointers.push_back(&ask);
  answer(std::move(pointers));
  std::vector<std::int64_t> angles;
  for (const auto &ask : asks) {
    if (ask.failure)
      std::rethrow_exception(ask.failure);
    angles.push_back(*ask.angle);
  }
  return angles;
}

void SerialOcrBackend::answer(std::vector<OrientationAsk *> mine) {
  std::unique_lock lock(asks_mutex_);
  const auto asked = Clock::now();
  for (auto *ask : mine) {
    ask->asked = asked;
    asks_.push_back(ask);
  }
  const auto all_answered = [&] {
    return std::all_of(mine.begin(), mine.end(), [](const OrientationAsk *ask) { return ask->angle || ask->failure; });
  };
  // A batch may hold other callers' asks and not all of one's own: with a batch size of 8, ten
  // asks need two rounds.
  while (!all_answered()) {
    if (taking_) {
      answered_.wait(lock);
      continue;
    }
    taking_ = true;
    std::vector<OrientationAsk *> batch;
    while (!asks_.empty() && batch.size() < orientation_batch_) {
      batch.push_back(asks_.front());
      asks_.pop_front();
    }
    // Released before the engine lock is taken, so other threads can queue meanwhile. The asks
    // stay valid because their owners are still waiting in this function.
    lock.unlock();
    std::vector<std::string> images;
    images.reserve(batch.size());
    for (const auto *ask : batch)
      images.push_back(ask->image);
    std::vector<std::int64_t> angles;
    std::exception_ptr failure;
    Clock::time_point started;
    Clock::time_point ended;
    {
      std::lock_guard engine(mutex_);
      started = Clock::now();
      try {
        angles = inner_.orientations_before_recognition(images);
      } catch (...) {
        failure = std::current_exception();
      }
      ended = Clock::now();
    }
    lock.lock();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      OrientationAsk &ask = *batch[i];
      ask.times.waited_ns = ns_between(std::min(ask.asked, started), started);
      ask.times.read_ns = ns_between(started, ended);
      // A failure is given to each ask of the batch; an angle the engine left out reads as 0.
      if (failure)
        ask.failure = failure;
      else
        ask.angle = i < angles.size() ? angles[i] : 0;
    }
    taking_ = false;
    answered_.notify_all();
  }
}

} // namespace varno::doclayer
