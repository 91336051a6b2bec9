#include "ocr/src/recognize.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <opencv2/imgproc.hpp>

namespace varno::ocr {

Quad order_quad_points(const Quad &points) {
  Quad sorted = points;
  std::stable_sort(sorted.begin(), sorted.end(), [](const cv::Point2f &a, const cv::Point2f &b) { return a.x < b.x; });
  auto split = [](const cv::Point2f &first, const cv::Point2f &second) {
    // With equal y the second point of the pair counts as the upper one.
    if (first.y < second.y)
      return std::pair{first, second};
    return std::pair{second, first};
  };
  const auto [top_left, bottom_left] = split(sorted[0], sorted[1]);
  const auto [top_right, bottom_right] = split(sorted[2], sorted[3]);
  return {top_left, top_right, bottom_right, bottom_left};
}

Quad widened_text_box(const Quad &box, CropRoom room) {
  Quad q = order_quad_points(box);
  cv::Point2f &tl = q[0];
  cv::Point2f &tr = q[1];
  cv::Point2f &br = q[2];
  cv::Point2f &bl = q[3];
  const cv::Point2f edge = tr - tl;
  const float length = static_cast<float>(cv::norm(edge));
  if (length > 1.0f) {
    const float extension = 0.35f * static_cast<float>(std::max(cv::norm(br - tr), cv::norm(bl - tl)));
    // A room below zero trims the box back to the middle of its overlap with the next box, by at most a quarter of
    // its length at each end.
    const float trim = -0.25f * length;
    const cv::Point2f before = edge * (std::clamp(room.left, trim, extension) / length);
    const cv::Point2f after = edge * (std::clamp(room.right, trim, extension) / length);
    tl -= before;
    bl -= before;
    tr += after;
    br += after;
    // Boxes drawn tight at the top cut through the dot of an İ or a capital's accent, and the cut letter reads as
    // I or A: the top edge goes up by a twentieth of the box's height.
    const cv::Point2f rise = (tl - bl) * kTopRise;
    tl += rise;
    tr += rise;
  }
  return q;
}

std::vector<CropRoom> crop_rooms(const std::vector<Quad> &boxes) {
  std::vector<Bounds> bounds;
  std::vector<bool> level;
  bounds.reserve(boxes.size());
  level.reserve(boxes.size());
  for (const Quad &box : boxes) {
    bounds.push_back(bounds_of(box));
    // Within about ten degrees of level, left and right are the box's ends.
    const Quad q = order_quad_points(box);
    const cv::Point2f edge = q[1] - q[0];
    level.push_back(edge.x > 0.0f && std::abs(edge.y) <= 0.18f * edge.x);
  }
  std::vector<CropRoom> rooms(boxes.size());
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!level[i])
      continue;
    const Bounds &a = bounds[i];
    for (std::size_t j = 0; j < bounds.size(); ++j) {
      if (j == i || !level[j])
        continue;
      const Bounds &b = bounds[j];
      // On the same line: they share at least half the lower one's height.
      const float lower = std::min(a.max_y - a.min_y, b.max_y - b.min_y);
      const float shared = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
      if (shared < 0.5f * lower)
        continue;
      // Loose boxes of an item's mark and its text can overlap by a little at the gap between them; each then
      // stops at the middle of the overlap. Boxes that overlap further are not neighbours but one text found twice
      // or a box inside another, and keep their widening.
      const float overlap_limit = 0.5f * lower;
      if (b.min_x > a.min_x && b.max_x > a.max_x && a.max_x - b.min_x < overlap_limit)
        rooms[i].right = std::min(rooms[i].right, 0.5f * (b.min_x - a.max_x));
      else if (b.max_x < a.max_x && b.min_x < a.min_x && b.max_x - a.min_x < overlap_limit)
        rooms[i].left = std::min(rooms[i].left, 0.5f * (a.min_x - b.max_x));
    }
  }
  return rooms;
}

cv::Mat crop_text_box(const cv::Mat &image, const Quad &box, CropRoom room) {
  const Quad q = widened_text_box(box, room);
  const cv::Point2f &tl = q[0];
  const cv::Point2f &tr = q[1];
  const cv::Point2f &br = q[2];
  const cv::Point2f &bl = q[3];
  const int w = static_cast<int>(std::round(std::max(cv::norm(br - bl), cv::norm(tr - tl))));
  const int h = static_cast<int>(std::round(std::max(cv::norm(tr - br), cv::norm(tl - bl))));
  if (w < 1 || h < 1)
    return {};
  const cv::Point2f source[4] = {tl, tr, br, bl};
  const cv::Point2f target[4] = {{0.0f, 0.0f},
                                 {static_cast<float>(w), 0.0f},
                                 {static_cast<float>(w), static_cast<float>(h)},
                                 {0.0f, static_cast<float>(h)}};
  const cv::Mat transform = cv::getPerspectiveTransform(source, target);
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  if (static_cast<double>(h) / std::max(w, 1) >= 1.5)
    cv::rotate(crop, crop, cv::ROTATE_90_CLOCKWISE);
  return crop;
}

int target_width(int crop_width, int crop_height) {
  const double scaled = std::round(static_cast<double>(crop_width) * kRecognitionHeight / std::max(crop_height, 1));
  return static_cast<int>(std::clamp(scaled, 16.0, 3200.0));
}

std::vector<std::vector<size_t>> plan_recognition_batches(const std::vector<int> &target_widths) {
  std::vector<size_t> order(target_widths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return target_widths[a] < target_widths[b]; });
  std::vector<std::vector<size_t>> batches;
  for (size_t start = 0; start < order.size(); start += kRecognitionBatch) {
    const size_t end = std::min(order.size(), start + kRecognitionBatch);
    batches.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(start),
                         order.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

RecognitionResult ctc_decode(const float *probabilities, size_t steps, size_t classes,
                             const std::vector<std::string> &dictionary) {
  RecognitionResult result;
  double sum = 0.0;
  size_t count = 0;
  size_t previous = static_cast<size_t>(-1);
  for (size_t t = 0; t < steps; ++t) {
    const float *row = probabilities + t * classes;
    const size_t k = static_cast<size_t>(std::max_element(row, row + classes) - row);
    if (k != 0 && k != previous) {
      if (k < dictionary.size())
        result.text += dictionary[k];
      sum += row[k];
      ++count;
    }
    previous = k;
  }
  result.score = count == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(count));
  return result;
}

namespace {

// Writes one crop, resized to its target width and normalised to [-1, 1], into the first `width` columns of a
// 3 × 48 × `batch_width` block; the columns after it keep the mid-grey 0 they were filled with.
void fill_crop(const cv::Mat &crop, int width, int batch_width, float *block) {
  cv::Mat resized, scaled;
  cv::resize(crop, resized, cv::Size(width, kRecognitionHeight), 0, 0, cv::INTER_LINEAR);
  resized.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  const size_t plane = static_cast<size_t>(kRecognitionHeight) * static_cast<size_t>(batch_width);
  for (int y = 0; y < kRecognitionHeight; ++y) {
    const auto *row = scaled.ptr<cv::Vec3f>(y);
    for (size_t c = 0; c < 3; ++c) {
      float *target = block + c * plane + static_cast<size_t>(y) * static_cast<size_t>(batch_width);
      for (int x = 0; x < width; ++x)
        target[x] = (row[x][static_cast<int>(c)] - 0.5f) * 2.0f;
    }
  }
}

// Reads one batch of crops and decodes each straight from the session's output.
[[nodiscard]] std::expected<void, std::string> recognize_batch(OcrEngine &engine, const std::vector<cv::Mat> &crops,
                                                               const std::vector<int> &widths,
                                                               const std::vector<size_t> &batch,
                                                               std::vector<RecognitionResult> &results) {
  int batch_width = 0;
  for (size_t index : batch)
    batch_width = std::max(batch_width, widths[index]);
  const size_t n = batch.size();
  const size_t block = 3 * static_cast<size_t>(kRecognitionHeight) * static_cast<size_t>(batch_width);
  std::vector<float> tensor(n * block, 0.0f);
  for (size_t b = 0; b < n; ++b)
    fill_crop(crops[batch[b]], widths[batch[b]], batch_width, tensor.data() + b * block);
  const int64_t shape[] = {static_cast<int64_t>(n), 3, kRecognitionHeight, batch_width};
  return run_session_in_place(
      engine.rec_session.get(), engine.rec_io, tensor, shape,
      [&](const FloatTensorView &output) -> std::expected<void, std::string> {
        const auto &dims = output.shape;
        if (dims.size() != 3 || dims[0] != static_cast<int64_t>(n) || dims[1] < 0 || dims[2] < 1 ||
            static_cast<size_t>(dims[0] * dims[1] * dims[2]) != output.data.size())
          return std::unexpected("tanıma modelinin çıktısı beklenen biçimde değil (n × T × C)");
        const size_t steps = static_cast<size_t>(dims[1]);
        const size_t classes = static_cast<size_t>(dims[2]);
        for (size_t b = 0; b < n; ++b)
          results[batch[b]] = ctc_decode(output.data.data() + b * steps * classes, steps, classes, engine.dictionary);
        return {};
      });
}

} // namespace

std::vector<std::vector<size_t>> plan_cpu_recognition(const std::vector<int> &target_widths) {
  std::vector<size_t> order(target_widths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Widest first, so the long crops do not start last and leave the other workers idle at the end.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return target_widths[a] > target_widths[b]; });
  std::vector<std::vector<size_t>> singles;
  singles.reserve(order.size());
  for (size_t index : order)
    singles.push_back({index});
  return singles;
}

[[nodiscard]] std::expected<std::vector<RecognitionResult>, std::string>
recognize_crops(OcrEngine &engine, const std::vector<cv::Mat> &crops) {
  std::vector<RecognitionResult> results(crops.size());
  if (crops.empty())
    return results;
  std::vector<int> widths;
  widths.reserve(crops.size());
  for (const auto &crop : crops)
    widths.push_back(target_width(crop.cols, crop.rows));

  if (!engine.rec_on_cpu) {
    for (const auto &batch : plan_recognition_batches(widths))
      if (auto done = recognize_batch(engine, crops, widths, batch, results); !done)
        return std::unexpected(done.error());
    return results;
  }

  // On the CPU, wide batches lose to single crops (the padded batch no longer fits the caches), and one shared
  // session serves one crop per processor at once. Each worker takes the next crop in the planned order, so the
  // widest ones really start first.
  const auto work = plan_cpu_recognition(widths);
  std::atomic<size_t> next{0};
  std::mutex failure_lock;
  std::string failure;
  const size_t workers =
      std::min(work.size(), static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  tbb::parallel_for(
      size_t{0}, workers,
      [&](size_t) {
        for (size_t i = next++; i < work.size(); i = next++) {
          auto done = recognize_batch(engine, crops, widths, work[i], results);
          if (!done) {
            std::lock_guard lock(failure_lock);
            if (failure.empty())
              failure = done.error();
          }
        }
      },
      tbb::simple_partitioner());
  if (!failure.empty())
    return std::unexpected(failure);
  return results;
}

} // namespace varno::ocr
