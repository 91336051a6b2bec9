// Fonts of the typeset text PDF: finding the files, parsing them and measuring text from glyph advances.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <span>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

struct ParsedFace {
  float units_per_em = 0;
  bool has_cmap = false;
  // Advance in font units of each character of the Basic Multilingual Plane (0: unmapped) and of the others.
  std::vector<std::uint16_t> bmp;
  std::vector<bool> bmp_mapped;
  std::unordered_map<char32_t, std::uint16_t> beyond;

  bool maps(char32_t c) const { return c < 0x10000 ? bmp_mapped[c] : beyond.contains(c); }

  std::uint16_t advance(char32_t c) const {
    if (c < 0x10000)
      return bmp[c];
    auto it = beyond.find(c);
    return it == beyond.end() ? 0 : it->second;
  }
};

const std::vector<FontFamily> &text_font_families() {
  static const std::vector<FontFamily> families = {
      {{"segoeui.ttf", "segoeuib.ttf", "segoeuii.ttf", "segoeuiz.ttf"}},
      {{"arial.ttf", "arialbd.ttf", "ariali.ttf", "arialbi.ttf"}},
      {{"tahoma.ttf", "tahomabd.ttf", "tahoma.ttf", "tahomabd.ttf"}},
      {{"verdana.ttf", "verdanab.ttf", "verdanai.ttf", "verdanaz.ttf"}},
      {{"calibri.ttf", "calibrib.ttf", "calibrii.ttf", "calibriz.ttf"}},
      {{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"}},
      {{"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
        "LiberationSans-BoldItalic.ttf"}},
      {{"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf", "NotoSans-BoldItalic.ttf"}},
      {{"FreeSans.ttf", "FreeSansBold.ttf", "FreeSansOblique.ttf", "FreeSansBoldOblique.ttf"}},
  };
  return families;
}

namespace {

// The whole content of a regular file; nothing when it cannot be read. A folder or a FIFO named by the
// environment is no font file: opening a folder succeeds on Linux and only the read fails (the stream library
// throws there), and a FIFO would block the writer.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0)
      break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

// File name → path of the first regular file of that name under the folders (folders in order, each walked in
// sorted order), so a family's files are found wherever a distribution puts them. Names compare without regard
// to ASCII case, as the Windows names of the families do on their own system (Arial.ttf is arial.ttf).
std::map<std::string, std::filesystem::path> index_font_files(const std::vector<std::filesystem::path> &folders) {
  std::map<std::string, std::filesystem::path> index;
  for (const auto &folder : folders) {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    auto it = std::filesystem::recursive_directory_iterator(
        folder, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec)
      continue;
    for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
      if (ec)
        break;
      if (it.depth() > 6) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code type_ec;
      if (it->is_regular_file(type_ec))
        found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    for (const auto &p : found)
      index.emplace(base::ascii_lower(p.filename().string()), p);
  }
  return index;
}

} // namespace

std::vector<std::filesystem::path> system_font_folders() {
  std::vector<std::filesystem::path> folders;
  FcConfig *config = FcInitLoadConfig();
  if (config != nullptr) {
    FcStrList *list = FcConfigGetFontDirs(config);
    if (list != nullptr) {
      while (FcChar8 *dir = FcStrListNext(list))
        folders.emplace_back(reinterpret_cast<const char *>(dir));
      FcStrListDone(list);
    }
    FcConfigDestroy(config);
  }
  if (folders.empty())
    folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  return folders;
}

std::optional<FontFiles> find_text_font_in(const char *text_font_env,
                                           const std::vector<std::filesystem::path> &folders) {
  if (text_font_env != nullptr && *text_font_env != '\0' && base::is_valid_utf8(text_font_env)) {
    if (auto bytes = read_file(text_font_env)) {
      FontFiles files;
      files.slots[kRegular] = std::move(*bytes);
      return files;
    }
  }
  const auto index = index_font_files(folders);
  for (const auto &family : text_font_families()) {
    auto regular_path = index.find(base::ascii_lower(family.files[kRegular]));
    if (regular_path == index.end())
      continue;
    auto regular = read_file(regular_path->second);
    if (!regular)
      continue;
    FontFiles files;
    files.slots[kRegular] = std::move(*regular);
    for (FontStyle style : {kBold, kItalic, kBoldItalic}) {
      if (std::string_view(family.files[style]) == family.files[kRegular])
        continue;
      auto p = index.find(base::ascii_lower(family.files[style]));
      if (p == index.end())
        continue;
      auto bytes = read_file(p->second);
      if (bytes && !bytes->empty())
        files.slots[style] = std::move(*bytes);
    }
    return files;
  }
  return std::nullopt;
}

std::optional<FontFiles> find_text_font(const Settings &settings) {
  const auto &chosen = settings.text_font;
  return find_text_font_in(chosen ? chosen->c_str() : nullptr, system_font_folders());
}

namespace {

// The character maps that count, in the font's order: Unicode platform (any encoding), Windows Unicode BMP, and
// Windows full Unicode in format 12.
bool usable_cmap(FT_CharMap cmap) {
  if (cmap->platform_id == 0)
    return true;
  if (cmap->platform_id == 3 && cmap->encoding_id == 1)
    return true;
  if (cmap->platform_id == 3 && cmap->encoding_id == 10)
    return FT_Get_CMap_Format(cmap) == 12;
  return false;
}

std::shared_ptr<const ParsedFace> parse_face(FT_Library library, const std::vector<std::uint8_t> &bytes) {
  FT_Face face = nullptr;
  if (bytes.empty() || FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
    return nullptr;
  auto parsed = std::make_shared<ParsedFace>();
  if (!FT_IS_SFNT(face) || face->units_per_EM == 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  parsed->units_per_em = static_cast<float>(face->units_per_EM);
  parsed->bmp.assign(0x10000, 0);
  std::vector<bool> &seen_bmp = parsed->bmp_mapped;
  seen_bmp.assign(0x10000, false);
  for (int m = 0; m < face->num_charmaps; ++m) {
    FT_CharMap cmap = face->charmaps[m];
    if (!usable_cmap(cmap) || FT_Set_Charmap(face, cmap) != 0)
      continue;
    parsed->has_cmap = true;
    FT_UInt glyph = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph)) {
      if (code > 0x10FFFF)
        continue;
      const bool bmp = code < 0x10000;
      if (bmp ? seen_bmp[code] : parsed->beyond.contains(static_cast<char32_t>(code)))
        continue;
      FT_Fixed advance = 0;
      std::uint16_t value = 0;
      if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0 && advance >= 0 && advance <= 65535)
        value = static_cast<std::uint16_t>(advance);
      if (bmp) {
        seen_bmp[code] = true;
        parsed->bmp[code] = value;
      } else {
        parsed->beyond.emplace(static_cast<char32_t>(code), value);
      }
    }
  }
  FT_Done_Face(face);
  return parsed;
}

} // namespace

[[nodiscard]] std::expected<FontFaces, std::string> load_font_faces(const FontFiles &files) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0)
    return std::unexpected(std::string("yazı tipi ayrıştırılamadı"));
  FontFaces faces;
  for (FontStyle style = 0; style < 4; ++style)
    if (files.slots[style])
      faces.slots[style] = parse_face(library, *files.slots[style]);
  FT_Done_FreeType(library);
  if (!faces.slots[kRegular])
    return std::unexpected(std::string("yazı tipi ayrıştırılamadı"));
  return faces;
}

float measure_text_width(const FontFaces &faces, FontStyle style, std::string_view text, float size) {
  const ParsedFace *face = nullptr;
  if (style < 4 && faces.slots[style])
    face = faces.slots[style].get();
  else if (faces.slots[kRegular])
    face = faces.slots[kRegular].get();
  if (face == nullptr || !face->has_cmap)
    return 0.0f;
  float sum = 0.0f;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0)
      sum += static_cast<float>(face->advance(static_cast<char32_t>(c)));
  }
  return sum * size / face->units_per_em;
}

bool faces_can_draw(const FontFaces &faces, char32_t c) {
  bool any = false;
  for (const auto &face : faces.slots) {
    if (!face)
      continue;
    if (!face->has_cmap || !face->maps(c))
      return false;
    any = true;
  }
  return any;
}

namespace {

// Stand-ins for the signs this system writes into its own notes, best first; any other character a face lacks
// becomes the replacement character, or a question mark where even that is missing.
std::span<const std::string_view> stand_ins(char32_t c) {
  static constexpr std::string_view warning[] = {"⚠", "(!)"};
  static constexpr std::string_view tick[] = {"✓", "(+)"};
  static constexpr std::string_view cross[] = {"✗", "(x)"};
  static constexpr std::string_view info[] = {"(i)"};
  static constexpr std::string_view other[] = {"\uFFFD", "?"};
  switch (c) {
  case U'⛔':
  case U'⚠':
  case U'❗':
  case U'‼':
    return warning;
  case U'✅':
  case U'✔':
  case U'✓':
    return tick;
  case U'❌':
  case U'✗':
  case U'✘':
    return cross;
  case U'ℹ':
    return info;
  default:
    return other;
  }
}

} // namespace

std::string drawable_text(const FontFaces &faces, std::string_view text) {
  const auto drawable = [&](std::string_view candidate) {
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(candidate.size());
    while (i < n) {
      UChar32 c = 0;
      U8_NEXT(candidate.data(), i, n, c);
      if (c < 0 || !faces_can_draw(faces, static_cast<char32_t>(c)))
        return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    if (c == '\n') {
      out.push_back('\n');
      continue;
    }
    // A stray NUL carries nothing; joiners, variation selectors and other invisible format marks have nothing to
    // draw, even where a face maps them to an empty glyph.
    if (c == 0 || (c > 0 && (u_charType(c) == U_FORMAT_CHAR || (c >= 0xFE00 && c <= 0xFE0F))))
      continue;
    if (c >= 0 && faces_can_draw(faces, static_cast<char32_t>(c))) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) {
      out.push_back(' ');
      continue;
    }
    const auto candidates = stand_ins(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    const auto chosen = std::find_if(candidates.begin(), candidates.end(), drawable);
    out.append(chosen != candidates.end() ? *chosen : std::string_view("?"));
  }
  return out;
}

} // namespace varno::doclayer
