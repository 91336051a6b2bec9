#pragma once
// One page image from file to recognised lines in reading order.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/src/detect.hpp"
#include "ocr/src/engine.hpp"

namespace varno::ocr {

struct TextRegion {
  Quad box; // corners as detection produced them
  std::string text;
  float score = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
};

// A page after detection: the boxes whose crops are not empty, with their crops, in detection order.
struct DetectedLines {
  std::vector<Quad> boxes;
  std::vector<cv::Mat> crops;
};

TextRegion make_text_region(const Quad &box, std::string text, float score);
// Decodes by content whatever the file name says; an empty image when the file cannot be read.
cv::Mat read_image_unicode(const std::string &path);
// The crops of a page's boxes, cut on every free processor; a box whose crop is empty is dropped.
DetectedLines cut_lines(const cv::Mat &bgr, const std::vector<Quad> &boxes);
// The two halves of ocr_image: the boxes of a page with their crops, then the crops' texts in reading order.
[[nodiscard]] std::expected<DetectedLines, std::string> detect_lines(OcrEngine &engine, const cv::Mat &bgr);
[[nodiscard]] std::expected<std::vector<TextRegion>, std::string> recognize_lines(OcrEngine &engine,
                                                                                  DetectedLines lines);
[[nodiscard]] std::expected<std::vector<TextRegion>, std::string> ocr_image(OcrEngine &engine, const cv::Mat &bgr);
// Top to bottom by visual line, left to right within a line.
void sort_reading_order(std::vector<TextRegion> &regions);

// One page of a request as the engine read it.
struct PageReading {
  bool readable = false; // false when the file could not be read or decoded; nothing else is then set
  int width = 0;
  int height = 0;
  std::expected<std::vector<TextRegion>, std::string> regions;
  // Detection, crops and recognition of this page, without the decoding of its file and without its waits.
  std::chrono::steady_clock::duration run_time{};
};

// Takes the pages in the order given, one at a time; answering false stops the reading.
using PageTaker = std::function<bool(std::size_t index, PageReading page)>;

// Pages of one request decoded, detected or recognised at the same time: one per processor, so that at the start
// of a request every processor decodes a page, but no more than this, because each page holds its decoded image
// until its lines are cut (about 26 MB for an A4 page at 300 dpi).
inline constexpr std::size_t kPagesInFlight = 8;

// The pages a request names, read as ocr_image reads each and handed to `take` in their order. The pages overlap:
// while one page is detected (one detection at a time, on every processor), the next ones are decoded and the ones
// before are cut into lines and recognised; on the CPU the line crops of every page in flight share the whole
// pool, and on a graphics card one page is recognised at a time. Once `take` says stop, or a page throws, no
// further page is handed over; the exception then leaves here.
void read_pages(OcrEngine &engine, const std::vector<std::string> &paths, const PageTaker &take);

} // namespace varno::ocr
