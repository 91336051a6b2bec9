// Font subsets for the typeset text PDF: only the glyphs a document draws are embedded.

#include <hb-subset.h>
#include <hb.h>

#include <memory>

#include "doclayer/src/pdf/textpdf/textpdf.hpp"

namespace varno::doclayer {

namespace {

struct BlobFree {
  void operator()(hb_blob_t *b) const { hb_blob_destroy(b); }
};
struct FaceFree {
  void operator()(hb_face_t *f) const { hb_face_destroy(f); }
};
struct InputFree {
  void operator()(hb_subset_input_t *i) const { hb_subset_input_destroy(i); }
};

} // namespace

std::optional<std::vector<std::uint8_t>> subset_font_file(const std::vector<std::uint8_t> &font,
                                                          const std::set<char32_t> &characters) {
  if (font.empty() || font.size() > 0x7FFFFFFFu)
    return std::nullopt;
  // The blob borrows the bytes: it and everything made from it is gone before this function returns.
  std::unique_ptr<hb_blob_t, BlobFree> blob(hb_blob_create(reinterpret_cast<const char *>(font.data()),
                                                           static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                                           nullptr, nullptr));
  std::unique_ptr<hb_face_t, FaceFree> face(hb_face_create(blob.get(), 0));
  if (hb_face_get_glyph_count(face.get()) == 0)
    return std::nullopt;
  std::unique_ptr<hb_subset_input_t, InputFree> input(hb_subset_input_create_or_fail());
  if (!input)
    return std::nullopt;
  hb_set_t *unicodes = hb_subset_input_unicode_set(input.get());
  for (char32_t c : characters)
    hb_set_add(unicodes, static_cast<hb_codepoint_t>(c));
  // The missing-glyph box keeps its outline, so a character the font lacks is drawn as before.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  std::unique_ptr<hb_face_t, FaceFree> subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset)
    return std::nullopt;
  std::unique_ptr<hb_blob_t, BlobFree> out(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char *data = hb_blob_get_data(out.get(), &length);
  if (data == nullptr || length == 0)
    return std::nullopt;
  return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t *>(data),
                                   reinterpret_cast<const std::uint8_t *>(data) + length);
}

} // namespace varno::doclayer
