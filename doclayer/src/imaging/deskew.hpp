#pragma once

// Straightening of scanned pages: the small-angle skew search, deskewing an image file in place, right-angle
// turns, and the orientation vote that runs the recogniser on the page and its turned copies.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/ocr_result.hpp"

namespace varno::doclayer {

// The 41 skew candidates, -5.0 to +5.0 degrees in quarter degrees, ascending.
inline constexpr std::size_t kSkewCandidateCount = 41;
double skew_candidate(std::size_t index);

// Row-profile score of one candidate angle on a quarter-size bilevel image.
[[nodiscard]] std::expected<double, std::string> projection_score(std::span<const std::uint8_t> bilevel,
                                                                  std::uint32_t w, std::uint32_t h, double angle_deg);

// The 41 scores, spread over worker threads; score i belongs to candidate i.
[[nodiscard]] std::expected<std::array<double, kSkewCandidateCount>, std::string>
skew_candidate_scores(std::span<const std::uint8_t> bilevel, std::uint32_t w, std::uint32_t h);

// The first best candidate when it beats the 0-degree score by 15 %, else 0. A blank page (every score 0)
// gets 0.
double pick_skew_angle(const std::array<double, kSkewCandidateCount> &scores);

// Skew of a grey page in degrees (one of the candidates, or 0). Pages with more than 20 % ink are not searched.
[[nodiscard]] std::expected<double, std::string> find_skew_angle(std::span<const std::uint8_t> gray,
                                                                 std::uint32_t width, std::uint32_t height);

struct DeskewResult {
  enum class Kind { Unreadable, Unchanged, Rotated, Failed };
  Kind kind = Kind::Unreadable;
  RgbImage image;      // Unchanged: the decoded image; Rotated: the straightened one
  double angle = 0;    // Rotated: the angle applied
  std::string message; // Failed
};

// Straightens the pixels by the known angle, or by the one found, when its size is at least min_angle; nothing is
// written. Unchanged leaves the result's image empty (it is `image`).
DeskewResult straighten_pixels(const RgbImage &image, std::optional<double> known_angle, double min_angle);
// Straightens the image file by the known angle, or by the one found, when its size is at least min_angle;
// the result is saved over the file in the format its extension names.
DeskewResult deskew_image(const std::filesystem::path &path, std::optional<double> known_angle, double min_angle);
// The same for the decoded pixels of that file, which need not be read again; an Unchanged result leaves its image
// empty (it is `image`).
DeskewResult deskew_decoded_image(const RgbImage &image, const std::filesystem::path &path,
                                  std::optional<double> known_angle, double min_angle);

// Clockwise turn by 90, 180 or 270 degrees (other values leave the pixels as they are).
RgbImage turn_clockwise(const RgbImage &image, std::int64_t degrees);

// Turns the file clockwise by a multiple of 90 degrees and saves it over itself. An unreadable file is left alone.
[[nodiscard]] std::expected<void, std::string> rotate_quarter_turns(const std::filesystem::path &path,
                                                                    std::int64_t turn_degrees);

// Recognition results (a list of OCR page results) for one image file, or why there are none.
using RecognitionFunction =
    std::function<std::expected<std::vector<OcrPageResult>, std::string>(const std::filesystem::path &)>;

// (number of regions scoring at least 0.5, mean region score) of the first page result; regions without a score,
// or scoring 0, are left out.
std::pair<std::int64_t, double> orientation_from_regions(const std::vector<OcrPageResult> &results);

// Recognition results for several image files in one request: one page result per file, in their order.
using BatchRecognitionFunction =
    std::function<std::expected<std::vector<OcrPageResult>, std::string>(const std::vector<std::filesystem::path> &)>;

// The clockwise turns that make each page upright, as detect_orientation finds them one page at a time, with the
// pages read together: every page as it is in one request, then the turned copies of the pages not accepted
// upright in another. A failed request fails the pages it was asked for. The turned copies are written in the
// process's private temporary folder under `temp_root`.
std::vector<std::expected<std::int64_t, std::string>>
detect_orientations(const std::vector<std::filesystem::path> &paths, const BatchRecognitionFunction &recognise,
                    double margin, double acceptance_score, std::int64_t min_regions,
                    const std::filesystem::path &temp_root);

// The clockwise turn (0, 90, 180, 270) that makes the page upright.
[[nodiscard]] std::expected<std::int64_t, std::string>
detect_orientation(const std::filesystem::path &path, const RecognitionFunction &recognise, double margin,
                   double acceptance_score, std::int64_t min_regions, const std::filesystem::path &temp_root);

// A hold on this process's private temporary folder (mode 0700, made with mkdtemp under `temp_root` when the first
// hold is taken, removed with everything in it when the last hold ends). While it is held, later holds share it
// whatever root they name: a process has one such folder at a time. The service is ended by a kill, which runs no
// exit handler: only a folder in use at that moment can be left behind.
class TempFolderHold {
public:
  explicit TempFolderHold(std::filesystem::path path) : path_(std::move(path)) {}
  TempFolderHold(TempFolderHold &&other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolderHold &operator=(TempFolderHold &&) = delete;
  TempFolderHold(const TempFolderHold &) = delete;
  ~TempFolderHold();
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

[[nodiscard]] std::expected<TempFolderHold, std::string>
hold_private_temp_folder(const std::filesystem::path &temp_root);

} // namespace varno::doclayer
