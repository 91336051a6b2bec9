#pragma once

// Where a page's working image comes from, so that it can be made again when it is gone: the document file the job
// read, the page in it, and the steps that made the working image out of that page. The page image itself (a PDF
// page rendered at `dpi`, or the frame of an image file) is the raw image; the working image is the raw image
// filled out with white when its shape is extreme (`fill`), turned clockwise by `turn` degrees and straightened by
// `deskew` degrees, in this order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// What the job took a document file out of, when it is a piece of another document: a court file's attachment.
// The piece is written again when its file is gone.
enum class TakenFrom { CourtFileAttachment };
struct OriginContainer {
  std::filesystem::path file;
  // The attachment, from 0.
  std::size_t item = 0;
  TakenFrom kind = TakenFrom::CourtFileAttachment;

  friend bool operator==(const OriginContainer &, const OriginContainer &) = default;
};

struct PageOrigin {
  std::filesystem::path file;
  // The page of a PDF or the frame of an image file, from 0.
  std::size_t index = 0;
  // A PDF page's rendering resolution; an image file has none.
  std::optional<double> dpi;
  bool fill = false;
  double turn = 0.0;
  double deskew = 0.0;
  std::optional<OriginContainer> from = std::nullopt;

  friend bool operator==(const PageOrigin &, const PageOrigin &) = default;
};

void to_json(nlohmann::json &j, const PageOrigin &origin);
// Nothing when the value is not an object with a file name text and a whole, non-negative index.
std::optional<PageOrigin> parse_page_origin(const nlohmann::json &value);

// The record's origin; nothing when it has none or an unreadable one.
std::optional<PageOrigin> page_origin_of(const PageRecord &record);
void set_page_origin(PageRecord &record, const PageOrigin &origin);

// Names the document file (and a PDF's rendering resolution) in the origin of every record of one document that
// has a working image, record i being the document's page or frame i. The steps a record's origin already names
// are kept; a record without them gets none.
void name_page_origins(std::vector<PageRecord> &records, const std::filesystem::path &file, std::optional<double> dpi);
// Names, in the origin of every record that has one, the document its file was taken out of.
void name_page_container(std::vector<PageRecord> &records, const OriginContainer &from);

} // namespace varno::doclayer
