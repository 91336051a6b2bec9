/*
 * Straightens scanned pages in two separate ways: small skew is found from the pixels, and quarter
 * turns are found by letting a recogniser read the page in several positions. For skew, the colour
 * page becomes grey, then a quarter-size ink raster, which is rotated by each candidate angle and
 * scored; the chosen angle is then applied to the full-size page, and a file is rewritten only if
 * its page was rotated. For orientation, pages are first read as they are, and only those scoring
 * too low are read again as turned copies. The copies live under a temporary folder shared by the
 * whole process, counted under a mutex and removed with the last hold.
 */
#include "doclayer/src/imaging/deskew.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/parallel.hpp"
#include "doclayer/src/imaging/images.hpp"

namespace fs = std::filesystem;

namespace varno::doclayer {

// Index 0 gives -5 degrees, 20 gives 0 and 40 gives 5. Steps of 0.25 are exact in binary, so the
// angles carry no rounding error.
double skew_candidate(std::size_t index) { return -5.0 + 0.25 * static_cast<double>(index); }

// Rotates the ink raster by the angle and adds up the squared differences between the sums of
// neighbouring rows. Level text lines make full rows alternate with empty gaps, so the score peaks
// at the rotation that straightens the page. Row sums 0, 510, 0 score 510² + 510² = 520200.
[[nodiscard]] std::expected<double, std::string> projection_score(std::span<const std::uint8_t> bilevel,
                                                                  std::uint32_t w, std::uint32_t h, double angle_deg) {
  const AffineMatrix m = rotation_about_center(w * 0.5, h * 0.5, angle_deg, 1.0);
  // Ink is 255 and paper 0, so corners uncovered by the rotation must be filled with 0 or they
  // would count as ink.
  const std::uint8_t border[] = {0};
  auto warped = warp_affine(bilevel, w, h, 1, w, h, m, false, border);
  if (!warped)
    return std::unexpected(warped.error());
  if (h < 2)
    return 0.0;
  std::int64_t previous = 0, score = 0;
  for (std::uint32_t r = 0; r < h; ++r) {
    std::int64_t sum = 0;
    const std::uint8_t *row = warped->data() + static_cast<std::size_t>(r) * w;
    for (std::uint32_t x = 0; x < w; ++x)
      sum += row[x];
    // The first row has no row above it; comparing it with the initial 0 would add a jump that is
    // not on the page.
    if (r > 0)
      score += (sum - previous) * (sum - previous);
    previous = sum;
  }
  return static_cast<double>(score);
}

[[nodiscard]] std::expected<std::array<double, kSkewCandidateCount>, std::string>
skew_candidate_scores(std::span<const std::uint8_t> bilevel, std::uint32_t w, std::uint32_t h) {
  std::array<double, kSkewCandidateCount> scores{};
  // One piece per candidate: the pool spreads the 41 warps (each split into rows of its own) over every worker
  // thread, where chunks of candidates would leave threads idle once the last chunks remain.
  const auto failure =
      base::run_in_parallel(kSkewCandidateCount, [&](std::size_t i) -> std::expected<void, std::string> {
        auto s = projection_score(bilevel, w, h, skew_candidate(i));
        if (!s)
          return std::unexpected(s.error());
        // Each piece writes only its own slot, so the workers need no lock and the order in which
        // they finish does not matter.
        scores[i] = *s;
        return {};
      });
  if (failure)
    return std::unexpected("eğim araması başarısız: " + failure->message);
  return scores;
}

// The strict comparison keeps the lowest index on a tie. The winner must also reach 1.15 times the
// score of the unrotated page: with 1000 at 0 degrees, a best of 1100 leaves the page alone, while
// 1200 returns its angle.
double pick_skew_angle(const std::array<double, kSkewCandidateCount> &scores) {
  double best = -1, reference = 0;
  std::size_t best_index = 0;
  for (std::size_t i = 0; i < kSkewCandidateCount; ++i) {
    if (scores[i] > best) {
      best = scores[i];
      best_index = i;
    }
    if (std::abs(skew_candidate(i)) < 1e-9)
      reference = scores[i];
  }
  // A blank page scores 0 everywhere; the first candidate would "win" and tilt it by -5 degrees.
  if (best <= 0)
    return 0.0;
  if (best < 1.15 * reference)
    return 0.0;
  return skew_candidate(best_index);
}

// Returns the rotation to apply, not the tilt of the page, so the caller passes it on without
// changing its sign. An empty raster or one whose size does not match counts as having no skew
// rather than as an error; this check also keeps the ink division below away from zero.
[[nodiscard]] std::expected<double, std::string> find_skew_angle(std::span<const std::uint8_t> gray,
                                                                 std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || gray.size() != static_cast<std::size_t>(width) * height)
    return 0.0;
  // The inverted Otsu bilevel page is only counted and shrunk: both are read off the grey page, which spares a
  // page-sized raster written only to be read once.
  const OtsuInk otsu = otsu_ink(gray);
  if (static_cast<double>(otsu.ink) / static_cast<double>(gray.size()) > 0.2)
    return 0.0;
  // Both sides shrink by about the same factor, so angles survive: 2480 x 3508 becomes 620 x 877.
  // Sides under 4 pixels would give 0, which the resize does not accept, hence the minimum of 1.
  const std::uint32_t w4 = std::max<std::uint32_t>(1, width / 4), h4 = std::max<std::uint32_t>(1, height / 4);
  const auto small = resize_gray_mapped(gray, width, height, w4, h4, inverted_threshold_lookup(otsu.threshold));
  auto scores = skew_candidate_scores(small, w4, h4);
  if (!scores)
    return std::unexpected(scores.error());
  return pick_skew_angle(*scores);
}

DeskewResult deskew_image(const fs::path &path, std::optional<double> known_angle, double min_angle) {
  auto decoded = decode_image_by_extension(path);
  if (!decoded)
    return DeskewResult{}; // unreadable; the caller goes on with the page as it is
  DeskewResult result = deskew_decoded_image(*decoded, path, known_angle, min_angle);
  // An unchanged result comes back without pixels, so the decoded page is moved in here and the
  // caller need not decode it again.
  if (result.kind == DeskewResult::Kind::Unchanged)
    result.image = std::move(*decoded);
  return result;
}

// Writes to path only after a real rotation. An unchanged result has an empty image, since the
// caller still holds the original, and a failed save drops the rotated pixels and returns the
// error.
DeskewResult deskew_decoded_image(const RgbImage &image, const fs::path &path, std::optional<double> known_angle,
                                  double min_angle) {
  DeskewResult result = straighten_pixels(image, known_angle, min_angle);
  if (result.kind != DeskewResult::Kind::Rotated)
    return result;
  if (auto saved = save_image(path, result.image); !saved)
    return DeskewResult{DeskewResult::Kind::Failed, {}, 0, saved.error()};
  return result;
}

DeskewResult straighten_pixels(const RgbImage &image, std::optional<double> known_angle, double min_angle) {
  double angle = 0;
  if (known_angle) {
    angle = *known_angle;
  } else {
    auto found = find_skew_angle(rgb_to_gray(image.pixels), image.width, image.height);
    if (!found)
      return DeskewResult{DeskewResult::Kind::Failed, {}, 0, found.error()};
    angle = *found;
  }
  // An angle equal to min_angle is still applied, so a min_angle of 0 resamples the page even at
  // angle 0.
  if (min_angle > std::abs(angle))
    return DeskewResult{DeskewResult::Kind::Unchanged, {}, 0, {}};

  // The output keeps the page's size, so content turned past the edges is cut off and the
  // uncovered corners become white. Unlike the bilinear search, this warp is bicubic, as its
  // pixels are the ones kept.
  const AffineMatrix m = rotation_about_center(image.width * 0.5, image.height * 0.5, angle, 1.0);
  const std::uint8_t white[] = {255, 255, 255};
  auto warped = warp_affine(image.pixels, image.width, image.height, 3, image.width, image.height, m, true, white);
  if (!warped)
    return DeskewResult{DeskewResult::Kind::Failed, {}, 0, warped.error()};
  RgbImage straight{image.width, image.height, std::move(*warped)};
  if (straight.pixels.size() < static_cast<std::size_t>(straight.width) * straight.height * 3)
    return DeskewResult{DeskewResult::Kind::Failed, {}, 0, "deskew: buffer boyutu"};
  return DeskewResult{DeskewResult::Kind::Rotated, std::move(straight), angle, {}};
}

// Returns a plain copy for any other angle or a pixel buffer that is too short. For a page 3 wide
// and 2 high turned by 90, the top left pixel (0, 0) lands at (1, 0), the top right of the 2 x 3
// result; turned by 270 it lands at (0, 2), the bottom left.
RgbImage turn_clockwise(const RgbImage &image, std::int64_t degrees) {
  const std::size_t w = image.width, h = image.height;
  if ((degrees != 90 && degrees != 180 && degrees != 270) || image.pixels.size() < w * h * 3)
    return image;
  RgbImage out;
  out.width = degrees == 180 ? image.width : image.height;
  out.height = degrees == 180 ? image.height : image.width;
  out.pixels.resize(w * h * 3);
  const std::size_t ow = out.width;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t nx = 0, ny = 0;
      if (degrees == 90) {
        nx = h - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else {
        nx = y;
        ny = w - 1 - x;
      }
      std::memcpy(&out.pixels[(ny * ow + nx) * 3], &image.pixels[(y * w + x) * 3], 3);
    }
  }
  return out;
}

[[nodiscard]] std::expected<void, std::string> rotate_quarter_turns(const fs::path &path, std::int64_t turn_degrees) {
  // Brings negative and large turns into 0..359, as % keeps the sign of its left side: -90 becomes
  // 270 and 450 becomes 90.
  const std::int64_t d = ((turn_degrees % 360) + 360) % 360;
  if (d == 0)
    return {};
  auto decoded = decode_image_by_extension(path);
  // A file that cannot be decoded is left as it is and reported as success.
  if (!decoded)
    return {};
  return save_image(path, turn_clockwise(*decoded, d));
}

// Returns the number of regions scoring at least 0.5 and the mean score, read from the first page
// only. Regions with no score or a score of 0 count in neither: 0.9, 0.4, 0 and a missing score
// give {1, 0.65}.
std::pair<std::int64_t, double> orientation_from_regions(const std::vector<OcrPageResult> &results) {
  if (results.empty())
    return {0, 0.0};
  std::int64_t confident = 0, kept = 0;
  double sum = 0;
  for (const auto &region : results.front().regions) {
    if (!region.score)
      continue;
    const double s = *region.score;
    if (s == 0)
      continue;
    ++kept;
    sum += s;
    if (s >= 0.5)
      ++confident;
  }
  return {confident, kept == 0 ? 0.0 : sum / static_cast<double>(kept)};
}

namespace {

struct PrivateTempFolder {
  std::mutex mutex;
  fs::path path; // empty while nobody holds it
  std::size_t holds = 0;
};

PrivateTempFolder &private_temp() {
  static PrivateTempFolder folder;
  return folder;
}

// A turned copy is made fresh each time, never followed through a link. Only the engine reads it, so its pixels are
// stored as they are rather than compressed for it to inflate again.
[[nodiscard]] std::expected<void, std::string> write_fresh_png(const fs::path &path, const RgbImage &image) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("PNG yazılamadı ({}): {}", path.string(), std::strerror(errno)));
  // O_EXCL makes the open fail if the name has come back since the unlink, instead of writing into
  // an existing file. The descriptor is not closed here because write_png_fd closes it in all
  // cases.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(fmt::format("PNG yazılamadı ({}): {}", path.string(), std::strerror(errno)));
  return write_png_fd(fd, image, PngCompression::Stored);
}

} // namespace

// Only the first hold creates the folder; later ones share it, and their temp_root is ignored
// until the count has dropped to 0 again. A failed mkdtemp leaves the count untouched.
[[nodiscard]] std::expected<TempFolderHold, std::string> hold_private_temp_folder(const fs::path &temp_root) {
  auto &folder = private_temp();
  std::lock_guard lock(folder.mutex);
  if (folder.holds == 0) {
    std::string tmpl = (temp_root / "varno_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      return std::unexpected(
          fmt::format("geçici klasör oluşturulamadı ({}): {}", temp_root.string(), std::strerror(errno)));
    folder.path = tmpl;
  }
  ++folder.holds;
  return TempFolderHold(folder.path);
}

TempFolderHold::~TempFolderHold() {
  if (path_.empty())
    return;
  auto &folder = private_temp();
  // The lock is kept during the removal, so a new hold cannot be handed a path that is just being
  // deleted.
  std::lock_guard lock(folder.mutex);
  if (--folder.holds == 0) {
    std::error_code ignored;
    fs::remove_all(folder.path, ignored);
    folder.path.clear();
  }
}

// Gives one answer per path, in the same order: the clockwise turn that makes the page upright, or
// an error. A failed first reading fails every page, while a failed second one fails only the
// pages that had copies in it.
std::vector<std::expected<std::int64_t, std::string>>
detect_orientations(const std::vector<fs::path> &paths, const BatchRecognitionFunction &recognise, double margin,
                    double acceptance_score, std::int64_t min_regions, const fs::path &temp_root) {
  using Answer = std::expected<std::int64_t, std::string>;
  if (paths.empty())
    return {};
  const auto every = [&](const std::string &error) {
    return std::vector<Answer>(paths.size(), std::unexpected(error));
  };
  auto base = hold_private_temp_folder(temp_root);
  if (!base)
    return every(base.error());
  const fs::path folder = base->path() / fmt::format("varno_orient_{}", ::getpid());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return every(fmt::format("geçici klasör oluşturulamadı ({}): {}", folder.string(), ec.message()));

  // Removed however the detection ends, including by an exception from the recogniser.
  struct FolderRemover {
    const fs::path &folder;
    ~FolderRemover() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remover{folder};

  // The first page result of each answer, or nothing: the recogniser's answer has one per image asked.
  const auto read =
      [&](const std::vector<fs::path> &images) -> std::expected<std::vector<std::vector<OcrPageResult>>, std::string> {
    auto results = recognise(images);
    if (!results)
      return std::unexpected(results.error());
    // Results are matched to images by position, so too few of them fail the whole request;
    // surplus ones are ignored.
    if (results->size() < images.size())
      return std::unexpected(fmt::format("motor {} görüntü için {} sonuç döndürdü", images.size(), results->size()));
    std::vector<std::vector<OcrPageResult>> pages;
    for (std::size_t i = 0; i < images.size(); ++i)
      pages.push_back({std::move((*results)[i])});
    return pages;
  };

  struct Candidate {
    std::int64_t turn;
    double mean;
    std::int64_t count;
  };
  // 0 means no turn, and it stays the answer for pages accepted at the first reading, whose
  // candidate lists remain empty.
  std::vector<Answer> answers(paths.size(), 0);
  auto upright = read(paths);
  if (!upright)
    return every(upright.error());
  // Pages not accepted as they are get their three turned copies read together, one request for all of them.
  std::vector<std::vector<Candidate>> candidates(paths.size());
  std::vector<fs::path> turned_paths;
  std::vector<std::pair<std::size_t, std::int64_t>> turned_of;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto [count0, mean0] = orientation_from_regions((*upright)[i]);
    if (mean0 >= acceptance_score)
      continue;
    candidates[i].push_back({0, mean0, count0});
    auto image = decode_image_by_extension(paths[i]);
    for (std::int64_t turn : {90, 180, 270}) {
      if (!image) {
        // Without pixels nothing can be turned, so the turns enter with a mean of 0 and cannot
        // beat the upright reading.
        candidates[i].push_back({turn, 0.0, 0});
        continue;
      }
      const fs::path turned_path = folder / fmt::format("o_{}_{}.png", i, turn);
      if (auto written = write_fresh_png(turned_path, turn_clockwise(*image, turn)); !written) {
        // Copies of this page already queued are still read, but the error stored here keeps the
        // final choice from using them.
        answers[i] = std::unexpected(written.error());
        break;
      }
      turned_paths.push_back(turned_path);
      // Grows in step with turned_paths, so result k of the second reading can be traced back to
      // its page and turn.
      turned_of.emplace_back(i, turn);
    }
  }
  if (!turned_paths.empty()) {
    auto turned = read(turned_paths);
    if (!turned) {
      for (const auto &[i, turn] : turned_of)
        answers[i] = std::unexpected(turned.error());
      return answers;
    }
    for (std::size_t k = 0; k < turned_paths.size(); ++k) {
      const auto [i, turn] = turned_of[k];
      const auto [count, mean] = orientation_from_regions((*turned)[k]);
      candidates[i].push_back({turn, mean, count});
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (candidates[i].empty() || !answers[i])
      continue;
    // The turns in ascending order, as they were tried one after another.
    std::stable_sort(candidates[i].begin(), candidates[i].end(),
                     [](const Candidate &a, const Candidate &b) { return a.turn < b.turn; });
    // After the sort the front is turn 0, the reading every other turn is measured against. The
    // strict comparison below gives a tie to the smaller turn.
    const double mean0 = candidates[i].front().mean;
    const Candidate *best = &candidates[i].front();
    for (const auto &c : candidates[i])
      if (c.mean > best->mean)
        best = &c;
    // A turn needs both a clear gain and enough confident regions. With margin 0.1 and min_regions
    // 3, an upright mean of 0.40 against 0.85 with 12 regions at 180 gives 180; with only 2
    // regions it gives 0.
    answers[i] = best->mean - mean0 < margin || best->count < min_regions ? 0 : best->turn;
  }
  return answers;
}

[[nodiscard]] std::expected<std::int64_t, std::string>
detect_orientation(const fs::path &path, const RecognitionFunction &recognise, double margin, double acceptance_score,
                   std::int64_t min_regions, const fs::path &temp_root) {
  // One image at a time, as the recogniser takes them.
  const BatchRecognitionFunction one_by_one =
      [&](const std::vector<fs::path> &images) -> std::expected<std::vector<OcrPageResult>, std::string> {
    std::vector<OcrPageResult> pages;
    for (const auto &image : images) {
      auto results = recognise(image);
      if (!results)
        return std::unexpected(results.error());
      // An empty answer becomes a default page, so that the list keeps one entry per image as the
      // batch check demands.
      pages.push_back(!results->empty() ? std::move(results->front()) : OcrPageResult{});
    }
    return pages;
  };
  // One path yields exactly one answer, also on failure, so front() has an element to return.
  return detect_orientations({path}, one_by_one, margin, acceptance_score, min_regions, temp_root).front();
}

} // namespace varno::doclayer
