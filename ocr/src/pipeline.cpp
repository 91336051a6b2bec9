#include "ocr/src/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <opencv2/imgcodecs.hpp>

#include "ocr/src/files.hpp"
#include "ocr/src/recognize.hpp"

namespace varno::ocr {

TextRegion make_text_region(const Quad &box, std::string text, float score) {
  TextRegion region{box, std::move(text), score, 0.0f, 0.0f};
  for (const auto &p : box) {
    region.cx += p.x;
    region.cy += p.y;
  }
  region.cx *= 0.25f;
  region.cy *= 0.25f;
  return region;
}

cv::Mat read_image_unicode(const std::string &path) {
  // Only regular files within the decode budget, read with that bound: a FIFO or device would block the daemon
  // for good, and a huge (or sparse) file would hold it and its memory for nothing.
  auto bytes = read_regular_file(path, kImageFileByteLimit);
  if (!bytes || bytes->empty())
    return {};
  try {
    const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
    cv::Mat image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (!image.empty())
      return image;
    // Some decoders read only from files; the file has passed the checks above.
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception &) {
    return {};
  }
}

DetectedLines cut_lines(const cv::Mat &bgr, const std::vector<Quad> &boxes) {
  std::vector<cv::Mat> crops(boxes.size());
  const std::vector<CropRoom> rooms = crop_rooms(boxes);
  tbb::parallel_for(size_t{0}, boxes.size(), [&](size_t i) { crops[i] = crop_text_box(bgr, boxes[i], rooms[i]); });
  DetectedLines lines;
  for (size_t i = 0; i < crops.size(); ++i) {
    if (crops[i].empty())
      continue;
    lines.boxes.push_back(boxes[i]);
    lines.crops.push_back(std::move(crops[i]));
  }
  return lines;
}

std::expected<DetectedLines, std::string> detect_lines(OcrEngine &engine, const cv::Mat &bgr) {
  auto boxes = detect_text_boxes(engine, bgr);
  if (!boxes)
    return std::unexpected(boxes.error());
  return cut_lines(bgr, *boxes);
}

std::expected<std::vector<TextRegion>, std::string> recognize_lines(OcrEngine &engine, DetectedLines lines) {
  auto recognised = recognize_crops(engine, lines.crops);
  if (!recognised)
    return std::unexpected(recognised.error());
  std::vector<TextRegion> regions;
  for (size_t i = 0; i < lines.boxes.size(); ++i) {
    auto &result = (*recognised)[i];
    if (result.text.empty())
      continue;
    regions.push_back(make_text_region(lines.boxes[i], std::move(result.text), result.score));
  }
  sort_reading_order(regions);
  return regions;
}

std::expected<std::vector<TextRegion>, std::string> ocr_image(OcrEngine &engine, const cv::Mat &bgr) {
  auto lines = detect_lines(engine, bgr);
  if (!lines)
    return std::unexpected(lines.error());
  return recognize_lines(engine, std::move(*lines));
}

void sort_reading_order(std::vector<TextRegion> &regions) {
  std::stable_sort(regions.begin(), regions.end(),
                   [](const TextRegion &a, const TextRegion &b) { return a.cy < b.cy; });
  std::vector<TextRegion> ordered;
  ordered.reserve(regions.size());
  size_t start = 0;
  while (start < regions.size()) {
    const TextRegion &first = regions[start];
    const float reference = first.cy;
    // The line height is the side from corner 0 to corner 3, the side the rectangle finder calls its width. The
    // finder calls the line's length its width when the line leans a hair clockwise, and half a line's length as
    // the threshold merges a whole page into one line; so when that side runs more across than down, the
    // other side at corner 0 is the height.
    const cv::Point2f side = first.box[3] - first.box[0];
    const cv::Point2f other = first.box[1] - first.box[0];
    const cv::Point2f &upright = std::abs(side.y) >= std::abs(side.x) ? side : other;
    const float threshold = std::max(0.5f * static_cast<float>(cv::norm(upright)), 8.0f);
    size_t end = start + 1;
    while (end < regions.size() && regions[end].cy - reference <= threshold)
      ++end;
    std::stable_sort(regions.begin() + static_cast<std::ptrdiff_t>(start),
                     regions.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const TextRegion &a, const TextRegion &b) { return a.cx < b.cx; });
    for (size_t i = start; i < end; ++i)
      ordered.push_back(std::move(regions[i]));
    start = end;
  }
  regions = std::move(ordered);
}

namespace {

using Clock = std::chrono::steady_clock;

// One page on its way through read_pages.
struct PageWork {
  size_t index = 0;
  cv::Mat image; // from decoding until the lines are cut
  std::vector<Quad> boxes;
  PageReading page;
  std::exception_ptr failure;
};

} // namespace

void read_pages(OcrEngine &engine, const std::vector<std::string> &paths, const PageTaker &take) {
  if (paths.empty())
    return;
  // Recognition on the CPU spreads each page's crops over the pool, and several pages may be at that step at once;
  // a graphics card takes one page's batches after the other's.
  const tbb::filter_mode recognition_mode =
      engine.rec_on_cpu ? tbb::filter_mode::parallel : tbb::filter_mode::serial_in_order;
  const size_t processors = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::atomic<bool> stopped{false};
  std::exception_ptr failure;
  size_t next = 0;
  // Each step after the first passes over a page that failed or comes after a stop.
  auto runs = [&](const PageWork &work) { return !stopped.load() && !work.failure && work.page.readable; };
  auto guarded = [](PageWork &work, auto &&step) {
    try {
      step();
    } catch (...) {
      work.failure = std::current_exception();
    }
  };
  tbb::parallel_pipeline(
      std::min({paths.size(), kPagesInFlight, processors}),
      tbb::make_filter<void, PageWork>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control &control) {
                                         PageWork work;
                                         if (stopped.load() || next == paths.size())
                                           control.stop();
                                         else
                                           work.index = next++;
                                         return work;
                                       }) &
          tbb::make_filter<PageWork, PageWork>(tbb::filter_mode::parallel,
                                               [&](PageWork work) {
                                                 if (stopped.load())
                                                   return work;
                                                 guarded(work, [&] {
                                                   work.image = read_image_unicode(paths[work.index]);
                                                   work.page.readable = !work.image.empty();
                                                   work.page.width = work.image.cols;
                                                   work.page.height = work.image.rows;
                                                 });
                                                 return work;
                                               }) &
          // The detection session splits each run over every processor itself; one page at a time. Every other
          // page waits for this step, so while its image operations wait for their own pieces, the thread takes no
          // unrelated work from the pool.
          tbb::make_filter<PageWork, PageWork>(tbb::filter_mode::serial_in_order,
                                               [&](PageWork work) {
                                                 if (!runs(work))
                                                   return work;
                                                 guarded(work, [&] {
                                                   const auto start = Clock::now();
                                                   auto boxes = tbb::this_task_arena::isolate(
                                                       [&] { return detect_text_boxes(engine, work.image); });
                                                   work.page.run_time = Clock::now() - start;
                                                   if (boxes)
                                                     work.boxes = std::move(*boxes);
                                                   else
                                                     work.page.regions = std::unexpected(boxes.error());
                                                 });
                                                 return work;
                                               }) &
          tbb::make_filter<PageWork, PageWork>(recognition_mode,
                                               [&](PageWork work) {
                                                 if (!runs(work) || !work.page.regions)
                                                   return work;
                                                 guarded(work, [&] {
                                                   const auto start = Clock::now();
                                                   DetectedLines lines = cut_lines(work.image, work.boxes);
                                                   work.image.release();
                                                   work.page.regions = recognize_lines(engine, std::move(lines));
                                                   work.page.run_time += Clock::now() - start;
                                                 });
                                                 return work;
                                               }) &
          tbb::make_filter<PageWork, void>(tbb::filter_mode::serial_in_order, [&](PageWork work) {
            if (stopped.load())
              return;
            if (work.failure) {
              // Thrown on the caller's thread once the pages before it are handed over, as one by one.
              failure = work.failure;
              stopped = true;
              return;
            }
            if (!take(work.index, std::move(work.page)))
              stopped = true;
          }));
  if (failure)
    std::rethrow_exception(failure);
}

} // namespace varno::ocr
