#include "doclayer/src/pipeline/documents.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/layout.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double min_skew_degrees = 0.3;
constexpr float preview_dpi = 150.0f;
// Recognition images and previews alike: a huge page box must not become a huge raster.
constexpr std::uint32_t max_image_side = 4000;
constexpr std::size_t min_digital_chars = 50;
constexpr double full_page_image_share = 0.85;

json event(const char *type, const char *stage, std::size_t position, std::size_t count, const std::string &name) {
  return json{{"type", type}, {"stage", stage}, {"i", position + 1}, {"n", count}, {"name", name}};
}

std::vector<json> regions_of(const json &result) {
  std::vector<json> regions;
  if (result.is_object()) {
    auto it = result.find("regions");
    if (it != result.end() && it->is_array()) {
      regions.assign(it->begin(), it->end());
    }
  }
  return regions;
}

json copied_or_zero(const json &result, const char *key) {
  if (result.is_object()) {
    auto it = result.find(key);
    if (it != result.end()) {
      return *it;
    }
  }
  return 0u;
}

// Block texts one per line; a block without text still takes its line.
std::string joined_block_texts(const std::vector<json> &blocks) {
  std::vector<std::string> lines;
  lines.reserve(blocks.size());
  for (const auto &block : blocks) {
    lines.push_back(json_string(block, "text"));
  }
  return join(lines, "\n");
}

// A failed recognition must never read as an empty page: the reason stays on the record and in its Markdown.
void mark_ocr_failure(json &record, const json &result) {
  if (!result.is_object()) {
    return;
  }
  auto it = result.find("ocr_error");
  if (it == result.end() || !it->is_string()) {
    return;
  }
  record["ocr_error"] = *it;
  auto note = "> ⛔ **Bu sayfa işlenemedi** — " + it->get<std::string>();
  auto md = record["md"].get<std::string>();
  record["md"] = md.empty() ? note : md + "\n\n" + note;
}

// Blocks of a recognised page: lines placed into the layout's zones, or the lines alone when there is no layout.
std::vector<json> recognised_blocks(ProcessContext &context, const fs::path &image, const std::vector<json> &regions,
                                    double w, double h, const std::string &name, std::size_t page) {
  std::expected<std::vector<LayoutBox>, std::string> boxes = std::unexpected(std::string("layout modeli yok"));
  if (context.layout != nullptr) {
    boxes = detect_layout_for_page(*context.layout, image);
  }
  if (!boxes) {
    context.log(fmt::format("[UYARI] Layout atlandı ({} s{}): {}", name, page, boxes.error()));
    return document_ocr_lines_json(regions);
  }
  std::vector<json> blocks;
  for (const BlockRecord &block : assign_ocr_to_zones(parse_ocr_regions(regions), *boxes, w, h)) {
    blocks.push_back(serialize_block_record(block));
  }
  return blocks;
}

} // namespace

[[nodiscard]] std::expected<std::vector<LayoutBox>, std::string> detect_layout_for_page(LayoutModel &model,
                                                                                        const fs::path &image) {
  auto decoded = decode_image_by_extension(image);
  if (!decoded) {
    return std::unexpected(decoded.error());
  }
  return detect_layout(model, *decoded);
}

std::vector<PageRecord> process_document(ProcessContext &context, const fs::path &path, const std::string &name,
                                         const fs::path &work_dir, std::size_t position, std::size_t count) {
  context.progress(event("doc", "render", position, count, name));
  auto frames = load_image_frames(path);
  if (!frames) {
    context.log(fmt::format("[HATA] Görsel açılamadı: {} | {}", name, frames.error()));
    ++context.stats["hata"];
    return unreadable_document_note(fmt::format("görsel açılamadı (bozuk/desteklenmeyen): {}", frames.error()));
  }
  const std::size_t frame_count = frames->size();
  std::vector<std::pair<std::size_t, std::string>> failed;
  std::vector<fs::path> copies;
  for (std::size_t f = 0; f < frame_count; ++f) {
    auto &frame = (*frames)[f];
    if (!frame) {
      context.log(fmt::format("[HATA] {}: kare {} okunamadı — {}", name, f + 1, frame.error()));
      ++context.stats["hata"];
      failed.emplace_back(f + 1, frame.error());
      continue;
    }
    auto copy = work_dir / fmt::format("img_{:04}.png", copies.size() + 1);
    if (auto written = write_png(copy, *frame); !written) {
      context.log(fmt::format("[HATA] Çalışma kopyası yazılamadı: {} | {}", name, written.error()));
      ++context.stats["hata"];
      return unreadable_document_note(fmt::format("çalışma kopyası yazılamadı: {}", written.error()));
    }
    // Each frame's pixels go as soon as its copy is on disk.
    frame->pixels = {};
    copies.push_back(copy);
  }
  frames->clear();
  const std::size_t p = copies.size();
  if (p >= 2) {
    context.log(fmt::format("[GÖRSEL] {}: {} kare → {} sayfa", name, p, p));
  }
  if (p > 0) {
    auto oriented = event("doc", "orientation", position, count, name);
    oriented["npages"] = p;
    context.progress(oriented);
    auto angle = context.backend->detect_orientation_ocr(copies.front().string());
    if (angle != 0) {
      for (const auto &copy : copies) {
        if (auto turned = rotate_quarter_turns(copy, angle); !turned) {
          context.log(
              fmt::format("[UYARI] {}: {}° döndürme başarısız ({}) → yön 0 kabul edildi", name, angle, turned.error()));
        }
      }
    }
    for (const auto &copy : copies) {
      auto straightened = deskew_image(copy, std::nullopt, min_skew_degrees);
      if (straightened.kind == DeskewResult::Kind::Failed) {
        context.log(fmt::format("[UYARI] {}: eğim düzeltme başarısız ({}) → ham görüntü kullanılıyor", name,
                                straightened.message));
      }
    }
  }
  auto recognising = event("doc", "ocr", position, count, name);
  recognising["npages"] = p;
  context.progress(recognising);
  std::vector<OcrPageRecord> results;
  if (p > 0) {
    std::vector<std::string> paths;
    for (const auto &copy : copies) {
      paths.push_back(copy.string());
    }
    results = context.backend->ocr_page_images(paths);
  }
  auto laying_out = event("doc", "layout", position, count, name);
  laying_out["npages"] = p;
  context.progress(laying_out);

  std::vector<PageRecord> records;
  for (std::size_t k = 1; k <= p; ++k) {
    if (context.wait()) {
      break;
    }
    auto page_event = event("page", "layout", position, count, name);
    page_event["page"] = k;
    page_event["npages"] = p;
    context.progress(page_event);
    const json result = k <= results.size() ? results[k - 1] : empty_ocr_result();
    auto regions = regions_of(result);
    auto blocks =
        recognised_blocks(context, copies[k - 1], regions, json_number(result, "w"), json_number(result, "h"), name, k);
    auto text = joined_block_texts(blocks);
    auto md = render_page_markdown(blocks);
    json record{
        {"blocks", blocks},
        {"doc", name},
        {"img", ""},
        {"md", md},
        {"ocr_h", copied_or_zero(result, "h")},
        {"ocr_w", copied_or_zero(result, "w")},
        {"page", k},
        {"pages_total", frame_count},
        {"prev_path", path_text(copies[k - 1])},
        {"score", round_score3(json_number(result, "score"))},
        {"source", "ocr"},
        {"text", text},
    };
    mark_ocr_failure(record, result);
    records.push_back(std::move(record));
    ++context.stats["ocr_pages"];
  }
  if (!failed.empty()) {
    for (const auto &[f, error] : failed) {
      auto note = unreadable_document_note(fmt::format("kare {} okunamadı: {}", f, error)).front();
      note["doc"] = name;
      auto at = std::min(f - 1, records.size());
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(note));
    }
    const std::uint64_t total = records.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i]["page"] = static_cast<std::uint64_t>(i + 1);
      records[i]["pages_total"] = total;
    }
  }
  return records;
}

namespace {

// The largest share of the page that one embedded image covers (its part inside the page only).
double largest_image_share(const std::vector<EmbeddedImage> &images, float width, float height) {
  double best = 0.0;
  const double area = std::max(static_cast<double>(width) * static_cast<double>(height), 1.0);
  for (const auto &image : images) {
    double cw = std::max(0.0, std::min(static_cast<double>(image.box.x) + image.box.w, static_cast<double>(width)) -
                                  std::max(static_cast<double>(image.box.x), 0.0));
    double ch = std::max(0.0, std::min(static_cast<double>(image.box.y) + image.box.h, static_cast<double>(height)) -
                                  std::max(static_cast<double>(image.box.y), 0.0));
    double share = cw * ch / area;
    if (!std::isnan(share) && share > best) {
      best = share;
    }
  }
  return best;
}

// The preview raster: 150 dots per inch rounded up, the longer side capped so a huge page box stays small.
PixelSize preview_size(float width, float height) {
  double w = std::max(1.0, std::ceil(preview_dpi * static_cast<double>(width) / 72.0));
  double h = std::max(1.0, std::ceil(preview_dpi * static_cast<double>(height) / 72.0));
  if (!std::isfinite(w) || !std::isfinite(h)) {
    return PixelSize{1, 1};
  }
  double longer = std::max(w, h);
  if (longer > max_image_side) {
    double scale = max_image_side / longer;
    w = std::max(1.0, std::round(w * scale));
    h = std::max(1.0, std::round(h * scale));
  }
  return PixelSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

} // namespace

[[nodiscard]] std::expected<void, std::string> write_work_file(const fs::path &path,
                                                               std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(system_error_text(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      auto error = n < 0 ? system_error_text(errno) : std::string("failed to write whole buffer");
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
process_pages(ProcessContext &context, const fs::path &pdf_path, const std::string &name, const fs::path &work_dir,
              const JobOptions &options, std::size_t position, std::size_t count) {
  const PdfiumLibrary &pdf = *context.pdf;
  auto texts = extract_pdf_page_text(pdf, pdf_path);
  if (!texts) {
    return std::unexpected(texts.error());
  }
  auto sizes = pdf_page_size(pdf, pdf_path);
  if (!sizes) {
    return std::unexpected(sizes.error());
  }
  const std::size_t n = sizes->size();
  std::vector<bool> digital(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const std::string text = p < texts->size() ? (*texts)[p] : std::string();
    digital[p] = options.use_digital && scalar_count(trim_unicode_space(text)) >= min_digital_chars &&
                 !text_layer_is_garbled(text);
  }
  std::vector<std::vector<EmbeddedImage>> embedded(n);
  if (std::find(digital.begin(), digital.end(), true) != digital.end()) {
    auto images = extract_pdf_embedded_images(pdf, pdf_path, true);
    if (images) {
      for (std::size_t p = 0; p < n && p < images->size(); ++p) {
        embedded[p] = std::move((*images)[p]);
      }
    }
  }
  for (std::size_t p = 0; p < n; ++p) {
    if (!digital[p] || embedded[p].empty()) {
      continue;
    }
    auto share = largest_image_share(embedded[p], (*sizes)[p].first, (*sizes)[p].second);
    if (share >= full_page_image_share) {
      context.log(fmt::format("[KARAR] {} s{}: tam-sayfa görüntü (%{:.0f}) + metin katmanı → TARANMIŞ sayfa olarak "
                              "OCR (katman yok sayıldı)",
                              name, p + 1, std::round(share * 100.0)));
      digital[p] = false;
    }
  }
  auto rendering = event("doc", "render", position, count, name);
  rendering["npages"] = n;
  context.progress(rendering);

  std::vector<std::optional<fs::path>> previews(n);
  std::map<std::size_t, fs::path> ocr_images;
  for (std::size_t p = 0; p < n; ++p) {
    if (context.wait()) {
      return std::vector<PageRecord>{};
    }
    const auto index = static_cast<std::uint16_t>(std::min<std::size_t>(p, 0xFFFF));
    auto [width, height] = (*sizes)[p];
    auto size = preview_size(width, height);
    auto preview = render_pdf_page_to_size(pdf, pdf_path, index, size.width, size.height);
    if (!preview) {
      context.log(fmt::format("[UYARI] sayfa {} önizleme render'ı başarısız: {}", p + 1, preview.error()));
    } else {
      auto target = work_dir / fmt::format("prev_{:04}.jpg", p + 1);
      if (save_image(target, *preview)) {
        previews[p] = target;
      } else {
        context.log(
            fmt::format("[UYARI] sayfa {} önizlemesi üretilemedi (encode/yazma) → QC'de görüntüsüz kalacak", p + 1));
      }
    }
    if (digital[p]) {
      continue;
    }
    auto image = render_pdf_page(pdf, pdf_path, index, options.dpi, max_image_side);
    if (!image) {
      context.log(fmt::format("[HATA] sayfa {} render edilemedi: {} → sayfa BOŞ kalacak", p + 1, image.error()));
      ++context.stats["hata"];
      continue;
    }
    auto target = work_dir / fmt::format("ocr_{:04}.png", p + 1);
    if (auto written = write_png(target, *image); !written) {
      context.log(
          fmt::format("[HATA] sayfa {} çalışma PNG'si yazılamadı: {} → sayfa BOŞ kalacak", p + 1, written.error()));
      ++context.stats["hata"];
      continue;
    }
    ocr_images.emplace(p, target);
  }

  std::map<std::size_t, OcrPageRecord> results;
  if (!ocr_images.empty()) {
    auto oriented = event("doc", "orientation", position, count, name);
    oriented["npages"] = ocr_images.size();
    context.progress(oriented);
    auto angle = context.backend->detect_orientation_ocr(ocr_images.begin()->second.string());
    if (angle != 0) {
      context.log(fmt::format("[ORIENT] {}: {}° döndürülüyor (OCR sayfaları)", name, angle));
      for (const auto &[p, image] : ocr_images) {
        if (auto turned = rotate_quarter_turns(image, angle); !turned) {
          context.log(fmt::format("[HATA] sayfa {} döndürülemedi ({}°): {} → olduğu gibi OCR'lanacak", p + 1, angle,
                                  turned.error()));
        }
        if (previews[p]) {
          if (auto turned = rotate_quarter_turns(*previews[p], angle); !turned) {
            context.log(fmt::format("[UYARI] sayfa {} önizlemesi döndürülemedi: {}", p + 1, turned.error()));
          }
        }
      }
    }
    for (const auto &[p, image] : ocr_images) {
      auto straightened = deskew_image(image, std::nullopt, min_skew_degrees);
      if (straightened.kind == DeskewResult::Kind::Failed) {
        context.log(fmt::format("[HATA] sayfa {} eğimi düzeltilemedi: {} → düzeltilmeden OCR'lanacak", p + 1,
                                straightened.message));
      } else if (straightened.kind == DeskewResult::Kind::Rotated && straightened.angle != 0.0 && previews[p]) {
        auto preview = deskew_image(*previews[p], straightened.angle, min_skew_degrees);
        if (preview.kind == DeskewResult::Kind::Failed) {
          context.log(fmt::format("[UYARI] sayfa {} önizleme eğimi düzeltilemedi: {}", p + 1, preview.message));
        }
      }
    }
    auto recognising = event("doc", "ocr", position, count, name);
    recognising["npages"] = ocr_images.size();
    context.progress(recognising);
    std::vector<std::string> paths;
    for (const auto &[p, image] : ocr_images) {
      paths.push_back(image.string());
    }
    auto recognised = context.backend->ocr_page_images(paths);
    std::size_t k = 0;
    for (const auto &[p, image] : ocr_images) {
      results.emplace(p, k < recognised.size() ? recognised[k] : empty_ocr_result());
      ++k;
    }
  }

  std::vector<std::vector<PdfTextRun>> items;
  std::vector<std::vector<VectorPath>> shapes;
  if (std::find(digital.begin(), digital.end(), true) != digital.end()) {
    auto chars = extract_pdf_page_chars(pdf, pdf_path);
    if (!chars) {
      return std::unexpected(chars.error());
    }
    auto lines = extract_pdf_vector_lines(pdf, pdf_path);
    if (!lines) {
      return std::unexpected(lines.error());
    }
    items = std::move(*chars);
    shapes = std::move(*lines);
  }
  auto laying_out = event("doc", "layout", position, count, name);
  laying_out["npages"] = n;
  context.progress(laying_out);

  std::vector<PageRecord> records;
  for (std::size_t p = 0; p < n; ++p) {
    if (context.wait()) {
      break;
    }
    auto page_event = event("page", "layout", position, count, name);
    page_event["page"] = p + 1;
    page_event["npages"] = n;
    context.progress(page_event);
    const std::string preview = previews[p] ? path_text(*previews[p]) : std::string();
    json record{{"doc", name}, {"page", p + 1}, {"pages_total", n}, {"img", ""}, {"prev_path", preview}};
    if (digital[p]) {
      auto [width, height] = (*sizes)[p];
      static const std::vector<PdfTextRun> no_items;
      static const std::vector<VectorPath> no_shapes;
      const auto &page_items = p < items.size() ? items[p] : no_items;
      const auto &page_shapes = p < shapes.size() ? shapes[p] : no_shapes;
      std::vector<BlockRecord> blocks = build_text_layer_blocks(page_items, page_shapes, width, height);
      std::string source = "dijital";
      for (const auto &image : embedded[p]) {
        auto temp = work_dir / fmt::format("emb_{}_{}_{}.png", p, image.box.x, image.box.y);
        if (auto written = write_work_file(temp, image.png); !written) {
          context.log(fmt::format("[HATA] sayfa {} gömülü görsel geçici PNG yazılamadı: {} → görsel OCR atlandı", p + 1,
                                  written.error()));
          ++context.stats["hata"];
          continue;
        }
        auto text = trim_unicode_space(context.backend->ocr_embedded_images(temp.string()));
        std::error_code ignored;
        fs::remove(temp, ignored);
        if (!text.empty()) {
          BlockRecord figure;
          figure.type = figure.label = "figure";
          figure.box = image.box;
          figure.fs = std::max<std::int32_t>(11, static_cast<std::int32_t>(0.04 * image.box.h));
          figure.text = std::move(text);
          figure.score = 0.9;
          blocks.push_back(std::move(figure));
          source = "karma";
        }
      }
      sort_blocks_by_position(blocks);
      record["layout_warn"] = compute_layout_warn(blocks, page_items);
      const json written = serialize_block_records(blocks);
      const auto &page_blocks = written.get_ref<const json::array_t &>();
      auto md = render_page_markdown(page_blocks);
      auto texts_of_blocks = collect_item_texts(page_blocks);
      record["text"] = texts_of_blocks.empty() ? md : join(texts_of_blocks, "\n");
      record["md"] = md;
      record["blocks"] = written;
      record["ocr_w"] = static_cast<double>(width);
      record["ocr_h"] = static_cast<double>(height);
      record["score"] = 1.0;
      record["source"] = source;
      ++context.stats["digital_pages"];
    } else {
      auto found = results.find(p);
      const json result = found != results.end() ? found->second : empty_ocr_result();
      auto image = ocr_images.find(p);
      if (image == ocr_images.end()) {
        context.log(fmt::format("[HATA] {} s{}: OCR görüntüsü yok → sayfa metinsiz kaydedildi", name, p + 1));
        ++context.stats["hata"];
        record["blocks"] = json::array();
        record["text"] = "";
        record["md"] = "";
        record["ocr_w"] = 0u;
        record["ocr_h"] = 0u;
        record["score"] = 0.0;
        record["source"] = "ocr";
      } else {
        auto regions = regions_of(result);
        auto blocks = recognised_blocks(context, image->second, regions, json_number(result, "w"),
                                        json_number(result, "h"), name, p + 1);
        record["md"] = render_page_markdown(blocks);
        record["text"] = joined_block_texts(blocks);
        record["blocks"] = blocks;
        record["ocr_w"] = copied_or_zero(result, "w");
        record["ocr_h"] = copied_or_zero(result, "h");
        record["score"] = round_score3(json_number(result, "score"));
        record["source"] = "ocr";
        record["layout_warn"] = nullptr;
        mark_ocr_failure(record, result);
        ++context.stats["ocr_pages"];
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace varno::doclayer
