#include "ocr/src/detect.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include <opencv2/imgproc.hpp>

namespace varno::ocr {

DetectionInputSize detection_input_size(int rows, int columns, int det_limit) {
  // A limit of 0 or less would divide the boxes by zero; the usual limit stands in.
  const int limit = det_limit > 0 ? det_limit : 960;
  DetectionInputSize size;
  size.scale = std::min(static_cast<float>(limit) / static_cast<float>(std::max(rows, columns)), 1.0f);
  auto side = [&](int pixels) {
    const int n = static_cast<int>(std::round(static_cast<float>(pixels) * size.scale * 0.03125f)) * 32;
    return std::max(n, 32);
  };
  size.height = side(rows);
  size.width = side(columns);
  return size;
}

MapToImage map_to_image(const DetectionInputSize &size, int rows, int columns) {
  return {static_cast<float>(columns) / static_cast<float>(size.width),
          static_cast<float>(rows) / static_cast<float>(size.height)};
}

std::vector<float> make_detection_tensor(const cv::Mat &bgr, const DetectionInputSize &size) {
  cv::Mat resized, rgb, scaled;
  cv::resize(bgr, resized, cv::Size(size.width, size.height), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float stdev[3] = {0.229f, 0.224f, 0.225f};
  const size_t plane = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  std::vector<float> tensor(3 * plane);
  for (int y = 0; y < size.height; ++y) {
    const auto *row = scaled.ptr<cv::Vec3f>(y);
    for (int x = 0; x < size.width; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x);
      for (int c = 0; c < 3; ++c)
        tensor[static_cast<size_t>(c) * plane + at] = (row[x][c] - mean[c]) / stdev[c];
    }
  }
  return tensor;
}

Bounds bounds_of(const Quad &box) {
  Bounds b{box[0].x, box[0].y, box[0].x, box[0].y};
  for (const auto &p : box) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

float score_text_box(const cv::Mat &probability_map, const Quad &corners) {
  const auto [min_x, min_y, max_x, max_y] = bounds_of(corners);
  const int left = std::max(0, static_cast<int>(std::floor(min_x)));
  const int right = std::min(probability_map.cols - 1, static_cast<int>(std::ceil(max_x)));
  const int top = std::max(0, static_cast<int>(std::floor(min_y)));
  const int bottom = std::min(probability_map.rows - 1, static_cast<int>(std::ceil(max_y)));
  if (right < left || bottom < top)
    return 0.0f;
  cv::Mat mask = cv::Mat::zeros(bottom - top + 1, right - left + 1, CV_8UC1);
  std::vector<cv::Point> polygon;
  for (const auto &p : corners)
    polygon.emplace_back(static_cast<int>(std::nearbyint(p.x)) - left, static_cast<int>(std::nearbyint(p.y)) - top);
  const std::vector<std::vector<cv::Point>> polygons{polygon};
  cv::fillPoly(mask, polygons, cv::Scalar(1), cv::LINE_8);
  if (cv::countNonZero(mask) == 0)
    return 0.0f;
  const cv::Rect roi(left, top, right - left + 1, bottom - top + 1);
  return static_cast<float>(cv::mean(probability_map(roi), mask)[0]);
}

namespace {

// Angles in degrees, folded onto (-45, 45]: a box's sides run along a direction or across it, and either way
// the box lies on the same grid.
float fold_quarter(float degrees) {
  float a = std::fmod(degrees, 90.0f);
  if (a > 45.0f)
    a -= 90.0f;
  else if (a <= -45.0f)
    a += 90.0f;
  return a;
}

struct Candidate {
  cv::RotatedRect rect;
  size_t contour = 0;
};

// A candidate this long for its height is a line of text: its rectangle's angle is the line's own.
constexpr float kLineAspect = 3.0f;
// A shorter candidate whose rectangle lies further than this from the page's lines is turned by its blob's shape,
// not by the page.
constexpr float kAngleTolerance = 5.0f;
// How far under the least side a rectangle's side may measure and still count as that side: float rounding only.
constexpr float kSideRounding = 1e-3f;

float aspect_of(const cv::RotatedRect &rect) {
  const float long_side = std::max(rect.size.width, rect.size.height);
  const float short_side = std::max(std::min(rect.size.width, rect.size.height), 1e-3f);
  return long_side / short_side;
}

// The angle of the page's lines: the median of the candidates that are lines, each counted by its length; 0 when
// there is none.
float page_line_angle(const std::vector<Candidate> &candidates) {
  std::vector<std::pair<float, float>> angles; // folded angle, length
  float total = 0.0f;
  for (const Candidate &c : candidates) {
    if (aspect_of(c.rect) < kLineAspect)
      continue;
    const float length = std::max(c.rect.size.width, c.rect.size.height);
    angles.emplace_back(fold_quarter(c.rect.angle), length);
    total += length;
  }
  if (angles.empty())
    return 0.0f;
  std::sort(angles.begin(), angles.end());
  float seen = 0.0f;
  for (const auto &[angle, length] : angles) {
    seen += length;
    if (seen >= 0.5f * total)
      return angle;
  }
  return angles.back().first;
}

// Where a candidate lies along the page's lines (u) and across them (v).
struct Extent {
  float min_u, max_u, min_v, max_v;
};

Extent extent_of(const std::vector<cv::Point> &contour, float page_angle) {
  const float radians = page_angle * static_cast<float>(CV_PI) / 180.0f;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  Extent e{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(),
           std::numeric_limits<float>::lowest()};
  for (const cv::Point &p : contour) {
    const float u = static_cast<float>(p.x) * c + static_cast<float>(p.y) * s;
    const float v = -static_cast<float>(p.x) * s + static_cast<float>(p.y) * c;
    e.min_u = std::min(e.min_u, u);
    e.max_u = std::max(e.max_u, u);
    e.min_v = std::min(e.min_v, v);
    e.max_v = std::max(e.max_v, v);
  }
  return e;
}

// The rectangle at the page's line angle over an extent, given as the rectangle finder gives an upright
// one (an angle in (0, 90], the side across the line as its width), so that later steps see the same corner order.
cv::RotatedRect aligned_rect(const Extent &e, float page_angle) {
  const float radians = page_angle * static_cast<float>(CV_PI) / 180.0f;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  const float mid_u = 0.5f * (e.min_u + e.max_u);
  const float mid_v = 0.5f * (e.min_v + e.max_v);
  const cv::Point2f centre(mid_u * c - mid_v * s, mid_u * s + mid_v * c);
  const float along = e.max_u - e.min_u;
  const float across = e.max_v - e.min_v;
  if (page_angle > 0.0f)
    return cv::RotatedRect(centre, cv::Size2f(along, across), page_angle);
  return cv::RotatedRect(centre, cv::Size2f(across, along), page_angle + 90.0f);
}

// Two pieces of one line that the map all but joins: beside each other on the same band, about as tall, at least
// one of them running along the page's lines, and closer than a thin space of their height. Each piece's box,
// grown on its own, would reach into the other's letters and both would read them ("1- A Alınması").
bool pieces_of_one_line(const Extent &a, const Extent &b) {
  const float ha = a.max_v - a.min_v;
  const float hb = b.max_v - b.min_v;
  const float low = std::min(ha, hb);
  if (low <= 0.0f || std::max(ha, hb) > 1.6f * low)
    return false;
  if (std::min(a.max_v, b.max_v) - std::max(a.min_v, b.min_v) < 0.7f * low)
    return false;
  if (a.max_u - a.min_u < 2.0f * ha && b.max_u - b.min_u < 2.0f * hb)
    return false;
  const float gap = std::max(a.min_u, b.min_u) - std::min(a.max_u, b.max_u);
  return gap <= 0.4f * low;
}

// A rectangle drawn out along its longer side over the points of the pieces given.
cv::RotatedRect drawn_out(const cv::RotatedRect &rect, const std::vector<size_t> &pieces,
                          const std::vector<Candidate> &candidates,
                          const std::vector<std::vector<cv::Point>> &contours) {
  const float radians = rect.angle * static_cast<float>(CV_PI) / 180.0f;
  const bool wide = rect.size.width >= rect.size.height;
  const cv::Point2f along =
      wide ? cv::Point2f(std::cos(radians), std::sin(radians)) : cv::Point2f(-std::sin(radians), std::cos(radians));
  float low = std::numeric_limits<float>::max();
  float high = std::numeric_limits<float>::lowest();
  for (size_t k : pieces)
    for (const cv::Point &p : contours[candidates[k].contour]) {
      const float t =
          (static_cast<float>(p.x) - rect.center.x) * along.x + (static_cast<float>(p.y) - rect.center.y) * along.y;
      low = std::min(low, t);
      high = std::max(high, t);
    }
  const float half = 0.5f * (wide ? rect.size.width : rect.size.height);
  low = std::min(low, -half);
  high = std::max(high, half);
  const cv::Point2f centre = rect.center + along * (0.5f * (low + high));
  const cv::Size2f size = wide ? cv::Size2f(high - low, rect.size.height) : cv::Size2f(rect.size.width, high - low);
  return cv::RotatedRect(centre, size, rect.angle);
}

// Joins the candidates that are pieces of one line into one candidate: the longest piece's rectangle, drawn out
// along its length over every piece. Its height stays the longest piece's, the height every other line's box has
// too; a bracket hanging lower or a shorter first piece must not make it taller or tighter.
void join_pieces_of_lines(std::vector<Candidate> &candidates, const std::vector<std::vector<cv::Point>> &contours,
                          float page_angle) {
  const size_t n = candidates.size();
  std::vector<Extent> extents;
  extents.reserve(n);
  for (const Candidate &c : candidates)
    extents.push_back(extent_of(contours[c.contour], page_angle));
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto root = [&](size_t i) {
    while (parent[i] != i)
      i = parent[i] = parent[parent[i]];
    return i;
  };
  // Top to bottom: a piece's partners start above its bottom.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return extents[a].min_v < extents[b].min_v; });
  bool joined = false;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n && extents[order[j]].min_v < extents[order[i]].max_v; ++j)
      if (pieces_of_one_line(extents[order[i]], extents[order[j]]) && root(order[i]) != root(order[j])) {
        parent[root(order[j])] = root(order[i]);
        joined = true;
      }
  if (!joined)
    return;
  std::vector<std::vector<size_t>> groups(n);
  for (size_t i = 0; i < n; ++i)
    groups[root(i)].push_back(i);
  std::vector<Candidate> out;
  for (size_t i = 0; i < n; ++i) {
    if (groups[i].empty())
      continue;
    if (groups[i].size() == 1) {
      out.push_back(candidates[i]);
      continue;
    }
    size_t longest = groups[i].front();
    for (size_t k : groups[i])
      if (extents[k].max_u - extents[k].min_u > extents[longest].max_u - extents[longest].min_u)
        longest = k;
    out.push_back({drawn_out(candidates[longest].rect, groups[i], candidates, contours), candidates[longest].contour});
  }
  candidates = std::move(out);
}

} // namespace

std::vector<Quad> boxes_from_probability_map(const cv::Mat &probability_map, MapToImage back, const OcrConfig &config) {
  cv::Mat binary;
  cv::threshold(probability_map, binary, config.det_threshold, 255.0, cv::THRESH_BINARY);
  binary.convertTo(binary, CV_8UC1);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < contours.size(); ++i) {
    const auto &contour = contours[i];
    // A hole in a line's kernel (between a colon's dots, where the kernel runs thin) is no line of its own: its box
    // would read a mark of the line a second time. A kernel inside the hole of another is an outer contour again.
    if (contour.size() < 4 || hierarchy[i][3] >= 0)
      continue;
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    // The least rectangle's sides carry the float rounding of its turn: a blob three pixels high measures 2.9999995
    // at some widths, and would be dropped where a neighbour one pixel longer is kept.
    if (std::min(rect.size.width, rect.size.height) < config.min_box_side - kSideRounding)
      continue;
    Quad corners;
    rect.points(corners.data());
    if (score_text_box(probability_map, corners) < config.box_threshold)
      continue;
    candidates.push_back({rect, i});
  }
  // The least rectangle of a lone digit or a short mark follows its blob's shape: a "7" beside a table rule comes
  // out turned by a third of a right angle, and its crop reads as something else. Such a box takes the angle of
  // the page's lines; a line of text keeps its own.
  const float page_angle = page_line_angle(candidates);
  join_pieces_of_lines(candidates, contours, page_angle);
  std::vector<Quad> boxes;
  boxes.reserve(candidates.size());
  for (const Candidate &candidate : candidates) {
    cv::RotatedRect rect = candidate.rect;
    if (aspect_of(rect) < kLineAspect && std::abs(fold_quarter(rect.angle - page_angle)) > kAngleTolerance)
      rect = aligned_rect(extent_of(contours[candidate.contour], page_angle), page_angle);
    const float w = rect.size.width;
    const float h = rect.size.height;
    const float d = w * h * config.unclip_ratio / std::max(2.0f * (w + h), 1.0f);
    const cv::RotatedRect grown(rect.center, cv::Size2f(w + 2.0f * d, h + 2.0f * d), rect.angle);
    Quad box;
    grown.points(box.data());
    for (auto &p : box) {
      p.x *= back.x;
      p.y *= back.y;
    }
    boxes.push_back(box);
  }
  return boxes;
}

std::expected<OcrConfig, std::string> with_model_detection_settings(const OcrConfig &config,
                                                                    const MetadataLookup &lookup) {
  struct Setting {
    const char *key;
    float OcrConfig::*field;
    float low, high; // the value must lie in [low, high]
  };
  static constexpr Setting settings[] = {{"det_threshold", &OcrConfig::det_threshold, 0.0f, 1.0f},
                                         {"box_threshold", &OcrConfig::box_threshold, 0.0f, 1.0f},
                                         {"unclip_ratio", &OcrConfig::unclip_ratio, 0.0f, 10.0f},
                                         {"min_box_side", &OcrConfig::min_box_side, 1.0f, 10.0f}};
  OcrConfig out = config;
  for (const Setting &setting : settings) {
    const std::optional<std::string> text = lookup(setting.key);
    if (!text)
      continue;
    float value = 0.0f;
    const char *first = text->data();
    const char *last = first + text->size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value) || value < setting.low || value > setting.high)
      return std::unexpected("algılama modelinin ayarı geçersiz: " + std::string(setting.key) + " = \"" + *text + "\"");
    out.*setting.field = value;
  }
  return out;
}

std::expected<OcrConfig, std::string> detection_settings_of(OrtSession *session, const OcrConfig &config) {
  auto api_table = ort_api();
  if (!api_table)
    return std::unexpected(api_table.error());
  const OrtApi &api = **api_table;
  auto fail = [&api](OrtStatus *status) {
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return std::unexpected(std::move(message));
  };
  OrtAllocator *allocator = nullptr;
  if (OrtStatus *status = api.GetAllocatorWithDefaultOptions(&allocator))
    return fail(status);
  OrtModelMetadata *metadata = nullptr;
  if (OrtStatus *status = api.SessionGetModelMetadata(session, &metadata))
    return fail(status);
  std::optional<std::string> failure;
  auto lookup = [&](const std::string &key) -> std::optional<std::string> {
    char *value = nullptr;
    if (OrtStatus *status = api.ModelMetadataLookupCustomMetadataMap(metadata, allocator, key.c_str(), &value)) {
      failure = api.GetErrorMessage(status);
      api.ReleaseStatus(status);
      return std::nullopt;
    }
    if (value == nullptr)
      return std::nullopt;
    std::string text(value);
    if (OrtStatus *status = api.AllocatorFree(allocator, value))
      api.ReleaseStatus(status);
    return text;
  };
  auto settings = with_model_detection_settings(config, lookup);
  api.ReleaseModelMetadata(metadata);
  if (failure)
    return std::unexpected(*failure);
  return settings;
}

[[nodiscard]] std::expected<std::vector<Quad>, std::string> detect_text_boxes(OcrEngine &engine, const cv::Mat &bgr) {
  const DetectionInputSize size = detection_input_size(bgr.rows, bgr.cols, engine.config.det_limit);
  std::vector<float> tensor = make_detection_tensor(bgr, size);
  auto output = run_session(engine.det_session.get(), engine.det_io, tensor, {1, 3, size.height, size.width});
  if (!output)
    return std::unexpected(output.error());
  const auto &shape = output->shape;
  if (shape.size() < 4 || shape[2] <= 0 || shape[3] <= 0 ||
      static_cast<size_t>(shape[2] * shape[3]) > output->data.size())
    return std::unexpected("algılama modelinin çıktısı bir olasılık haritası değil");
  const cv::Mat probability_map(static_cast<int>(shape[2]), static_cast<int>(shape[3]), CV_32FC1, output->data.data());
  return boxes_from_probability_map(probability_map, map_to_image(size, bgr.rows, bgr.cols), engine.detection_config);
}

} // namespace varno::ocr
