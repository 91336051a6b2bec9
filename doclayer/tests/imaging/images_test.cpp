/*
 * Tests reading images into 8-bit RGB frames and writing decoded pages back as PNG. Helpers lay
 * out TIFF, GIF and PNG files by hand or through the format libraries, and expected pixels come
 * from the formulas or buffers that filled the source. Three routes are exercised: decoding by the
 * file's extension, decoding by its content, and reading a TIFF page by page. load_image_frames
 * combines them, and its log lines tell which one answered. A frame is either an image or a
 * message, so one bad page does not cost the others.
 */
#include "doclayer/src/imaging/images.hpp"

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include "doclayer/tests/support/test_support.hpp"

namespace fs = std::filesystem;
using namespace varno::doclayer;

namespace {

using TempDir = varno::testing::ScratchDir;

// Replaces a file of the same name, which lets the loops reuse one path. The stream closes on
// return, so the bytes are written out before a decoder opens the file.
void write_bytes(const fs::path &p, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RgbImage sample_image(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto *p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      // Each channel follows its own formula, so swapped channels, rows or columns show up as
      // wrong values. Red and green wrap past 255, for example x = 24 gives 264, stored as 8; that
      // does no harm because the tests compare against this same buffer.
      p[0] = static_cast<std::uint8_t>(x * 11);
      p[1] = static_cast<std::uint8_t>(y * 13);
      p[2] = static_cast<std::uint8_t>(200 - x - y);
    }
  return img;
}

cv::Mat to_bgr(const RgbImage &img) {
  // OpenCV expects blue first. A newly allocated matrix has no padding between its rows, so one
  // running index serves both buffers.
  cv::Mat m(static_cast<int>(img.height), static_cast<int>(img.width), CV_8UC3);
  for (std::size_t i = 0; i < img.pixels.size() / 3; ++i) {
    m.data[i * 3] = img.pixels[i * 3 + 2];
    m.data[i * 3 + 1] = img.pixels[i * 3 + 1];
    m.data[i * 3 + 2] = img.pixels[i * 3];
  }
  return m;
}

// Gives the largest difference of any sample. Images of different sizes give 1000, more than two
// bytes can differ, so they fail under each tolerance used here.
int max_difference(const RgbImage &a, const RgbImage &b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
    return 1000;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return worst;
}

// A small little-endian TIFF writer: one uncompressed strip per page, tags as given. It lets the tests
// build files that libtiff's own writer refuses to make (missing tags, broken directory chains).
struct TiffPage {
  std::uint32_t width = 0, height = 0;
  // Its length is also written as the number of samples per pixel: {8, 8, 8} means three 8-bit
  // samples.
  std::vector<std::uint16_t> bits; // one per sample
  // When left empty, the tag is not written at all.
  std::optional<std::uint16_t> photometric;
  std::vector<std::uint8_t> data;      // the strip
  // All red values come first, then green, then blue, with 16 bits each.
  std::vector<std::uint16_t> colormap; // palette pages
  std::vector<std::uint16_t> extra;    // ExtraSamples values
  // This and the next field make the directory claim a size or a place for the strip that differs
  // from what is stored.
  std::optional<std::uint32_t> strip_bytes_override;
  std::optional<std::uint32_t> strip_offset_override;
  // Changes the tag only; the strip is written as given and is not compressed.
  std::uint16_t compression = 1; // none
};

struct TiffFile {
  std::vector<std::uint8_t> bytes;
  // Overwriting one of these breaks the chain after that page and leaves the earlier pages
  // reachable.
  std::vector<std::size_t> next_pointer_at; // where each page's "next directory" offset is stored
};

TiffFile build_tiff(const std::vector<TiffPage> &pages) {
  // Each page is laid out as strip, long tag values, then directory, so the offsets are known by
  // the time the directory is written.
  TiffFile f;
  auto &b = f.bytes;
  // Puts the low byte first, to match the 'II' mark in the header. It writes only into space that
  // exists, so the vector has to be resized beforehand.
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // TIFF wants directories and separately stored values to begin on an even offset.
  auto align = [&] {
    if (b.size() % 2)
      b.push_back(0);
  };
  // The byte order mark, the number 42, and four bytes for the offset of the first directory. That
  // field starts at byte 4 and is filled in by the first page.
  b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::size_t previous_next = 4;
  for (const TiffPage &p : pages) {
    align();
    const std::uint32_t data_at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), p.data.begin(), p.data.end());
    struct Entry {
      std::uint16_t tag, type;
      std::vector<std::uint32_t> values;
    };
    std::vector<Entry> entries;
    const std::uint16_t SHORT = 3, LONG = 4;
    // TIFF wants the entries of a directory in ascending tag order, so a new tag has to be added
    // at its numeric place.
    entries.push_back({256, LONG, {p.width}});
    entries.push_back({257, LONG, {p.height}});
    entries.push_back({258, SHORT, std::vector<std::uint32_t>(p.bits.begin(), p.bits.end())});
    entries.push_back({259, SHORT, {p.compression}});
    if (p.photometric)
      entries.push_back({262, SHORT, {*p.photometric}});
    entries.push_back({273, LONG, {p.strip_offset_override.value_or(data_at)}});
    entries.push_back({277, SHORT, {static_cast<std::uint32_t>(p.bits.size())}});
    // Giving a strip as many rows as the page has makes one strip hold the whole page.
    entries.push_back({278, LONG, {p.height}});
    entries.push_back({279, LONG, {p.strip_bytes_override.value_or(static_cast<std::uint32_t>(p.data.size()))}});
    entries.push_back({284, SHORT, {1}});
    if (!p.colormap.empty())
      entries.push_back({320, SHORT, std::vector<std::uint32_t>(p.colormap.begin(), p.colormap.end())});
    if (!p.extra.empty())
      entries.push_back({338, SHORT, std::vector<std::uint32_t>(p.extra.begin(), p.extra.end())});
    // Values that do not fit in an entry go before the directory.
    std::map<std::uint16_t, std::uint32_t> overflow_at;
    for (const Entry &e : entries) {
      // An entry has four bytes for its values. One or two SHORTs fit; the three bit depths of an
      // RGB page take six bytes and go outside.
      const std::size_t size = e.values.size() * (e.type == SHORT ? 2 : 4);
      if (size <= 4)
        continue;
      align();
      overflow_at[e.tag] = static_cast<std::uint32_t>(b.size());
      const std::size_t at = b.size();
      // Positions are kept as indexes and not pointers, because growing the vector may move its
      // storage.
      b.resize(b.size() + size);
      for (std::size_t i = 0; i < e.values.size(); ++i) {
        if (e.type == SHORT)
          put16(at + i * 2, e.values[i]);
        else
          put32(at + i * 4, e.values[i]);
      }
    }
    align();
    const std::size_t ifd = b.size();
    // Links this directory from the header or from the page before it.
    put32(previous_next, static_cast<std::uint32_t>(ifd));
    // A count, twelve bytes per entry and the next offset: ten entries take 2 + 120 + 4 = 126
    // bytes. The zeros make the last four bytes the end of the chain until another page overwrites
    // them.
    b.resize(b.size() + 2 + entries.size() * 12 + 4, 0);
    put16(ifd, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry &e = entries[i];
      const std::size_t at = ifd + 2 + i * 12;
      put16(at, e.tag);
      put16(at + 2, e.type);
      put32(at + 4, static_cast<std::uint32_t>(e.values.size()));
      if (overflow_at.count(e.tag)) {
        // The value field now tells where the values are instead of holding them.
        put32(at + 8, overflow_at[e.tag]);
      } else {
        // SHORTs are packed from the left of the field. A LONG fits only when it is alone, so its
        // position needs no step by k.
        for (std::size_t k = 0; k < e.values.size(); ++k) {
          if (e.type == SHORT)
            put16(at + 8 + k * 2, e.values[k]);
          else
            put32(at + 8, e.values[k]);
        }
      }
    }
    previous_next = ifd + 2 + entries.size() * 12;
    f.next_pointer_at.push_back(previous_next);
  }
  return f;
}

// Photometric 2 is RGB, and the image's rows are already packed the way a strip stores them.
TiffPage rgb_page(const RgbImage &img) {
  return TiffPage{img.width, img.height, {8, 8, 8}, 2, img.pixels, {}, {}, {}, {}};
}

// Page with a 4-entry palette: index = (x + y) % 4.
const std::uint8_t kPalette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 250}};
TiffPage palette_page(std::uint32_t w, std::uint32_t h) {
  TiffPage p{w, h, {8}, 3, {}, {}, {}, {}, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      p.data.push_back(static_cast<std::uint8_t>((x + y) % 4));
  // An 8-bit palette lists 256 entries per channel, though only the first four are used here.
  p.colormap.assign(3 * 256, 0);
  // Palette values have 16 bits: multiplying by 257 maps 255 to 65535 and 250 to 64250, whose high
  // byte is 250 again.
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c)
      p.colormap[c * 256 + i] = static_cast<std::uint16_t>(kPalette[i][c] * 257);
  return p;
}

// Gives success and failure one printable form, so a frame that decodes against expectation fails
// the comparison with a readable text.
std::string frame_text(const FrameResult &f) { return f ? std::string("<image>") : f.error(); }

// GoogleTest allows one capture of standard error at a time and ends it when the text is fetched,
// so text() has to be called once before the next capture begins.
struct StderrCapture {
  StderrCapture() { testing::internal::CaptureStderr(); }
  std::string text() { return testing::internal::GetCapturedStderr(); }
};

} // namespace

TEST(TiffFrames, ColourKindsConvertOrNameTheirKind) {
  TempDir dir;
  const std::uint32_t w = 3, h = 2;
  // Splits each sample into its low and high byte, as the little-endian file stores them.
  auto u16 = [](std::initializer_list<std::uint16_t> v) {
    std::vector<std::uint8_t> out;
    for (auto s : v)
      out.insert(out.end(), {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
    return out;
  };
  struct Case {
    const char *name;
    TiffPage page;
    std::vector<std::uint8_t> expected; // RGB bytes, empty when a message is expected
    std::string message;
  };
  // 16-bit samples are divided by 257 and rounded: 129 gives 1, 128 gives 0 and 32896 gives 128.
  // White-is-zero inverts, so 10 becomes 245. Alpha is dropped without blending: the grey sample 9
  // stays 9 although its alpha is 0.
  std::vector<Case> cases = {
      {"grey 8",
       {w, h, {8}, 1, {0, 10, 20, 200, 254, 255}, {}, {}, {}, {}},
       {0, 0, 0, 10, 10, 10, 20, 20, 20, 200, 200, 200, 254, 254, 254, 255, 255, 255},
       ""},
      {"grey 8 white is zero",
       {w, h, {8}, 0, {0, 10, 20, 200, 254, 255}, {}, {}, {}, {}},
       {255, 255, 255, 245, 245, 245, 235, 235, 235, 55, 55, 55, 1, 1, 1, 0, 0, 0},
       ""},
      {"grey 16",
       {w, h, {16}, 1, u16({0, 257, 65535, 32896, 129, 128}), {}, {}, {}, {}},
       {0, 0, 0, 1, 1, 1, 255, 255, 255, 128, 128, 128, 1, 1, 1, 0, 0, 0},
       ""},
      {"rgb 8",
       {w, h, {8, 8, 8}, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {}, {}, {}, {}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       ""},
      {"rgb 16",
       {1, 2, {16, 16, 16}, 2, u16({65535, 0, 514, 257, 771, 1028}), {}, {}, {}, {}},
       {255, 0, 2, 1, 3, 4},
       ""},
      {"grey alpha 8",
       {w, 1, {8, 8}, 1, {9, 0, 99, 128, 200, 255}, {}, {2}, {}, {}},
       {9, 9, 9, 99, 99, 99, 200, 200, 200},
       ""},
      {"rgba 8", {2, 1, {8, 8, 8, 8}, 2, {1, 2, 3, 0, 4, 5, 6, 255}, {}, {2}, {}, {}}, {1, 2, 3, 4, 5, 6}, ""},
      {"palette", palette_page(w, h), {}, "desteklenmeyen TIFF renk türü: Palette(8)"},
      {"cmyk", {1, 1, {8, 8, 8, 8}, 5, {0, 0, 0, 0}, {}, {}, {}, {}}, {}, "desteklenmeyen TIFF renk türü: CMYK(8)"},
      {"grey 4", {2, 1, {4}, 1, {0x0F}, {}, {}, {}, {}}, {}, "desteklenmeyen TIFF renk türü: Gray(4)"},
      {"rgba 16",
       {1, 1, {16, 16, 16, 16}, 2, u16({1, 2, 3, 4}), {}, {2}, {}, {}},
       {},
       "desteklenmeyen TIFF renk türü: RGBA(16)"},
  };
  for (auto &c : cases) {
    const fs::path p = dir.path / "k.tif";
    write_bytes(p, build_tiff({c.page}).bytes);
    // Called directly, so a palette page is refused; load_image_frames would fetch that page from
    // the content decoder.
    auto frames = read_tiff_frames(p);
    ASSERT_TRUE(frames.has_value()) << c.name << ": " << frames.error();
    // An unsupported colour kind is a message on its frame, not an error of the file, so the list
    // still has its one entry.
    ASSERT_EQ(frames->size(), 1u) << c.name;
    const FrameResult &f = frames->front();
    if (c.expected.empty()) {
      ASSERT_FALSE(f.has_value()) << c.name;
      EXPECT_EQ(f.error(), c.message) << c.name;
    } else {
      ASSERT_TRUE(f.has_value()) << c.name << ": " << f.error();
      EXPECT_EQ(f->pixels, c.expected) << c.name;
    }
  }
}

TEST(TiffFrames, OneBitPagesFollowThePhotometricTag) {
  TempDir dir;
  // 10 x 2: row 0 = bits 1100000011, row 1 = 0011111100 (two bytes per row, msb first).
  const std::vector<std::uint8_t> bits{0b11000000, 0b11000000, 0b00111111, 0b00000000};
  // Without the tag the page is read as white-is-zero, so set bits are black. The first bit of row
  // 0 is 1: it gives 0 in that case and 255 when the tag says black-is-zero.
  auto expected_for = [](bool one_is_white) {
    const char *rows[] = {"1100000011", "0011111100"};
    std::vector<std::uint8_t> px;
    for (const char *r : rows)
      for (int x = 0; x < 10; ++x) {
        const bool one = r[x] == '1';
        const std::uint8_t v = one == one_is_white ? 255 : 0;
        px.insert(px.end(), {v, v, v});
      }
    return px;
  };
  struct Case {
    const char *name;
    std::optional<std::uint16_t> photometric;
    bool one_is_white;
  } cases[] = {{"white is zero", 0, false}, {"black is zero", 1, true}, {"no tag (fax)", std::nullopt, false}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / "fax.tif";
    // Ten pixels take two bytes a row, so the reader has to skip six padding bits before the next
    // row starts.
    write_bytes(p, build_tiff({TiffPage{10, 2, {1}, c.photometric, bits, {}, {}, {}, {}}}).bytes);
    auto frames = load_image_frames(p, varno::base::log_to_stderr);
    ASSERT_TRUE(frames.has_value()) << c.name;
    ASSERT_EQ(frames->size(), 1u) << c.name;
    ASSERT_TRUE(frames->front().has_value()) << c.name << ": " << frames->front().error();
    EXPECT_EQ(frames->front()->pixels, expected_for(c.one_is_white)) << c.name;
  }
}

TEST(LoadImageFrames, PaletteMiddlePageIsMergedFromTheContentDecoder) {
  TempDir dir;
  const RgbImage a = sample_image(6, 4), c = sample_image(5, 7);
  const fs::path p = dir.path / "three.tiff";
  // The TIFF reader refuses the middle page, so that place has to be filled by the content decoder
  // without moving or changing the pages around it.
  write_bytes(p, build_tiff({rgb_page(a), palette_page(4, 3), rgb_page(c)}).bytes);

  StderrCapture err;
  auto frames = load_image_frames(p, varno::base::log_to_stderr);
  // Fetched before the assertions, because a failing ASSERT would leave the test with the capture
  // still running.
  const std::string log = err.text();
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 3u);
  for (const auto &f : *frames)
    ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ((*frames)[0]->pixels, a.pixels);
  EXPECT_EQ((*frames)[2]->pixels, c.pixels);
  const RgbImage &mid = *(*frames)[1];
  ASSERT_EQ(mid.width, 4u);
  ASSERT_EQ(mid.height, 3u);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(mid.pixels[(y * 4 + x) * 3 + ch], kPalette[(x + y) % 4][ch]) << x << "," << y;
  EXPECT_EQ(log, "[BİLGİ] TIFF Windows çözücüsüyle (WIC) okundu (3 kare): " + p.string() + "\n");
}

TEST(LoadImageFrames, BrokenFrameStaysAMessageAndTheOthersLoad) {
  TempDir dir;
  const RgbImage a = sample_image(6, 4);
  TiffPage broken = rgb_page(sample_image(5, 5));
  broken.strip_offset_override = 0x7FFFFF00u; // strip far beyond the end of the file
  const fs::path p = dir.path / "broken.tif";
  write_bytes(p, build_tiff({rgb_page(a), broken, rgb_page(a)}).bytes);

  StderrCapture err;
  auto frames = load_image_frames(p, varno::base::log_to_stderr);
  const std::string log = err.text();
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 3u);
  ASSERT_TRUE((*frames)[0].has_value());
  // The link to the third page is intact, so a failure in the second page's strip does not stop
  // the reading.
  ASSERT_TRUE((*frames)[2].has_value());
  EXPECT_EQ((*frames)[0]->pixels, a.pixels);
  EXPECT_EQ((*frames)[2]->pixels, a.pixels);
  ASSERT_FALSE((*frames)[1].has_value());
  // Neither reader could read page 2: the TIFF reader's own message is kept.
  EXPECT_EQ((*frames)[1].error().find("kare 2 okunamadı (WIC)"), std::string::npos) << (*frames)[1].error();
  EXPECT_FALSE((*frames)[1].error().empty());
  EXPECT_NE(log.find("(3 kare)"), std::string::npos) << log;
}

namespace {

// Five pages whose second page's link points past the end of the file.
TiffFile five_pages_with_a_broken_link() {
  std::vector<TiffPage> pages;
  // Widths run from 4 to 8, so a frame's width tells which page it came from.
  for (int i = 0; i < 5; ++i)
    pages.push_back(rgb_page(sample_image(4 + i, 3)));
  TiffFile file = build_tiff(pages);
  // Index 1 is the link stored in the second page, so the first two pages stay reachable.
  const std::size_t at = file.next_pointer_at[1];
  const std::uint32_t bad = static_cast<std::uint32_t>(file.bytes.size() + 1000);
  for (int i = 0; i < 4; ++i)
    file.bytes[at + i] = static_cast<std::uint8_t>(bad >> (8 * i));
  return file;
}

} // namespace

TEST(LoadImageFrames, BrokenDirectoryChainKeepsTheFramesBeforeIt) {
  TempDir dir;
  const TiffFile file = five_pages_with_a_broken_link();
  const fs::path p = dir.path / "chain.tif";
  write_bytes(p, file.bytes);

  auto tiff = read_tiff_frames(p);
  ASSERT_TRUE(tiff.has_value());
  // Two images and, as a third entry, the message that the remaining pages are lost.
  ASSERT_EQ(tiff->size(), 3u);
  EXPECT_TRUE((*tiff)[0].has_value());
  EXPECT_TRUE((*tiff)[1].has_value());
  ASSERT_FALSE((*tiff)[2].has_value());
  // rfind limited to position 0 matches only at the start of the message, so the detail after the
  // colon is left open.
  EXPECT_EQ((*tiff)[2].error().rfind("bu kareden sonraki kareler okunamadı (dosya bozuk): ", 0), 0u)
      << (*tiff)[2].error();

  StderrCapture err;
  auto frames = load_image_frames(p, varno::base::log_to_stderr);
  const std::string log = err.text();
  ASSERT_TRUE(frames.has_value());
  // The content decoder stops at the same link: as many images, so its list wins.
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[1]->width, 5u);
  EXPECT_NE(log.find("(2 kare)"), std::string::npos) << log;
}

TEST(LoadImageFrames, TifThatNoReaderCanOpenReturnsTheGenericError) {
  TempDir dir;
  const fs::path p = dir.path / "junk.tif";
  // One repeated byte carries no signature that a decoder could recognise.
  write_bytes(p, std::vector<std::uint8_t>(300, 0x5A));
  StderrCapture err;
  auto frames = load_image_frames(p, varno::base::log_to_stderr);
  const std::string log = err.text();
  ASSERT_FALSE(frames.has_value());
  // The content decoder, the page reader and the single-frame decoder fail in turn. The first two
  // failures each leave a warning in the log, and the error returned is the one the decoder for
  // the extension gives.
  EXPECT_EQ(frames.error(), "TIFF çözülemedi: dosya içeriği TIFF değil");
  EXPECT_NE(log.find("[UYARI] TIFF WIC ile de okunamadı (" + p.string() + "): "), std::string::npos) << log;
  EXPECT_NE(log.find("[UYARI] TIFF kare kare okunamadı (" + p.string() + "): "), std::string::npos) << log;
  EXPECT_NE(log.find(" → tek kare (libtiff RGBA)\n"), std::string::npos) << log;
}

// Documents read ahead skip TIFFs of several frames before decoding any: the answer comes from the directory chain.
TEST(TiffFrames, SeveralFramesAreToldWithoutDecoding) {
  TempDir dir;
  TiffPage unreadable = rgb_page(sample_image(5, 5));
  unreadable.strip_offset_override = 0x7FFFFF00u;
  const RgbImage one = sample_image(6, 4);
  // The answer needs a second directory and a TIFF extension. An unreadable strip does not matter,
  // and the broken chain still shows two pages before it breaks. The two-page file named .png
  // gives false, as does the junk file.
  const struct {
    const char *name;
    std::vector<std::uint8_t> bytes;
    bool several;
  } cases[] = {{"uc.tif", build_tiff({rgb_page(one), palette_page(4, 3), rgb_page(one)}).bytes, true},
               {"tek.tiff", build_tiff({rgb_page(one)}).bytes, false},
               {"ilk_kare_bozuk.tif", build_tiff({unreadable, rgb_page(one)}).bytes, true},
               {"zincir.tif", five_pages_with_a_broken_link().bytes, true},
               {"cop.tif", std::vector<std::uint8_t>(300, 0x5A), false},
               {"tiff_ama_adi_png.png", build_tiff({rgb_page(one), rgb_page(one)}).bytes, false}};
  for (const auto &c : cases) {
    write_bytes(dir.path / c.name, c.bytes);
    EXPECT_EQ(tiff_has_several_frames(dir.path / c.name), c.several) << c.name;
  }
  // A missing file is no error here; it is simply not a file of several frames.
  EXPECT_FALSE(tiff_has_several_frames(dir.path / "yok.tif"));
}

// A caller that keeps its own log gets the decoders' notes there, and nothing on standard error.
TEST(LoadImageFrames, NotesGoToTheCallersLog) {
  TempDir dir;
  const fs::path p = dir.path / "three.tiff";
  write_bytes(p, build_tiff({rgb_page(sample_image(6, 4)), palette_page(4, 3), rgb_page(sample_image(5, 7))}).bytes);
  std::vector<std::string> notes;
  StderrCapture err;
  // The callback gets the bare line; on standard error the same note ends with a newline.
  auto frames = load_image_frames(p, [&notes](const std::string &line) { notes.push_back(line); });
  const std::string log = err.text();
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(frames->size(), 3u);
  EXPECT_EQ(notes, std::vector<std::string>{"[BİLGİ] TIFF Windows çözücüsüyle (WIC) okundu (3 kare): " + p.string()});
  EXPECT_EQ(log, "");
}

TEST(LoadImageFrames, EveryFormatByItsExtension) {
  TempDir dir;
  const RgbImage img = sample_image(17, 9);
  const cv::Mat bgr = to_bgr(img);
  struct Case {
    // JPEG is lossy and may be off by 40 levels in a sample; the other formats must return the
    // exact pixels.
    std::string name;
    int tolerance;
  } cases[] = {{"a.png", 0}, {"a.jpg", 40}, {"a.JPEG", 40}, {"a.bmp", 0}, {"a.ppm", 0}, {"a.webp", 0}, {"a.tiff", 0}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / c.name;
    const std::string ext = p.extension().string();
    if (ext == ".webp") {
      std::uint8_t *out = nullptr;
      // The encoder allocates the buffer itself, so it is copied into the file and then released
      // with WebPFree. Lossless mode is what allows a tolerance of 0.
      const std::size_t n = WebPEncodeLosslessRGB(img.pixels.data(), 17, 9, 17 * 3, &out);
      write_bytes(p, std::vector<std::uint8_t>(out, out + n));
      WebPFree(out);
    } else {
      ASSERT_TRUE(cv::imwrite(p.string(), bgr)) << c.name;
    }
    auto frames = load_image_frames(p, varno::base::log_to_stderr);
    ASSERT_TRUE(frames.has_value()) << c.name << ": " << frames.error();
    ASSERT_EQ(frames->size(), 1u) << c.name;
    ASSERT_TRUE(frames->front().has_value()) << c.name << ": " << frames->front().error();
    EXPECT_LE(max_difference(*frames->front(), img), c.tolerance) << c.name;
  }
}

TEST(LoadImageFrames, SixteenBitAndAlphaPngsBecomeEightBitRgb) {
  TempDir dir;
  // Scalar lists blue, green, red: 10 * 257 and 20 * 257 scale down to 10 and 20, and 65535 to
  // 255. The expected bytes start with red, hence 255, 20, 10.
  cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(257 * 10, 257 * 20, 65535));
  ASSERT_TRUE(cv::imwrite((dir.path / "deep.png").string(), deep));
  auto frames = load_image_frames(dir.path / "deep.png", varno::base::log_to_stderr);
  ASSERT_TRUE(frames.has_value() && frames->front().has_value());
  EXPECT_EQ((*frames->front()).pixels, (std::vector<std::uint8_t>{255, 20, 10, 255, 20, 10, 255, 20, 10, 255, 20, 10}));

  // Alpha 0 would make the pixels invisible, yet their colours must come through unchanged because
  // alpha is dropped.
  cv::Mat alpha(1, 2, CV_8UC4, cv::Scalar(30, 60, 90, 0));
  ASSERT_TRUE(cv::imwrite((dir.path / "alpha.png").string(), alpha));
  frames = load_image_frames(dir.path / "alpha.png", varno::base::log_to_stderr);
  ASSERT_TRUE(frames.has_value() && frames->front().has_value());
  EXPECT_EQ((*frames->front()).pixels, (std::vector<std::uint8_t>{90, 60, 30, 90, 60, 30}));
}

TEST(LoadImageFrames, NameThatLiesAboutTheFormat) {
  TempDir dir;
  const RgbImage img = sample_image(12, 8);
  std::vector<std::uint8_t> jpeg, png;
  cv::imencode(".jpg", to_bgr(img), jpeg, {cv::IMWRITE_JPEG_QUALITY, 98});
  cv::imencode(".png", to_bgr(img), png);
  struct Case {
    const char *name;
    // Points at the shared buffers, which outlive the table, so they are not copied for each case.
    const std::vector<std::uint8_t> *bytes;
    std::string generic_error;
    int tolerance;
  } cases[] = {{"jpeg.png", &jpeg, "PNG çözülemedi: dosya içeriği PNG değil", 30},
               {"png.jpg", &png, "JPEG çözülemedi: dosya içeriği JPEG değil", 0},
               {"png.gif", &png, "GIF çözülemedi: dosya içeriği GIF değil", 0},
               {"png.tif", &png, "TIFF çözülemedi: dosya içeriği TIFF değil", 0},
               {"png.xyz", &png, "desteklenmeyen görüntü biçimi (.xyz)", 0},
               {"png", &png, "desteklenmeyen görüntü biçimi (uzantı yok)", 0}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / c.name;
    write_bytes(p, *c.bytes);
    // The decoder chosen by extension checks the content and refuses it. load_image_frames must
    // then recognise the content and return the image despite the name.
    auto generic = decode_image_by_extension(p);
    ASSERT_FALSE(generic.has_value()) << c.name;
    EXPECT_EQ(generic.error(), c.generic_error) << c.name;
    StderrCapture err;
    auto frames = load_image_frames(p, varno::base::log_to_stderr);
    // The text is not needed, but the call ends the capture, and the next pass could not start one
    // otherwise.
    err.text();
    ASSERT_TRUE(frames.has_value()) << c.name << ": " << frames.error();
    ASSERT_EQ(frames->size(), 1u) << c.name;
    ASSERT_TRUE(frames->front().has_value()) << c.name;
    EXPECT_LE(max_difference(*frames->front(), img), c.tolerance) << c.name;
  }
}

TEST(LoadImageFrames, TruncatedFilesGiveTheDecodersError) {
  TempDir dir;
  const RgbImage img = sample_image(64, 48);
  std::vector<std::uint8_t> jpeg, png, webp;
  cv::imencode(".jpg", to_bgr(img), jpeg);
  cv::imencode(".png", to_bgr(img), png);
  // In OpenCV a WebP quality above 100 selects lossless coding.
  cv::imencode(".webp", to_bgr(img), webp, {cv::IMWRITE_WEBP_QUALITY, 101});
  // Half of each file keeps the header, so the format is recognised and the failure falls in the
  // data. The empty file has no signature and is refused as not being a PNG.
  struct Case {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"cut.png",
       {png.begin(), png.begin() + static_cast<long>(png.size() / 2)},
       "PNG çözülemedi: dosya beklenenden erken bitti (kesik PNG)"},
      {"cut.jpg",
       {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)},
       "JPEG çözülemedi: Premature end of JPEG file"},
      {"cut.webp",
       {webp.begin(), webp.begin() + static_cast<long>(webp.size() / 2)},
       "WebP çözülemedi: WebP verisi çözülemedi (bozuk veya kesik)"},
      {"empty.png", {}, "PNG çözülemedi: dosya içeriği PNG değil"},
  };
  for (const auto &c : cases) {
    const fs::path p = dir.path / c.name;
    write_bytes(p, c.bytes);
    auto frames = load_image_frames(p, varno::base::log_to_stderr);
    ASSERT_FALSE(frames.has_value()) << c.name;
    EXPECT_EQ(frames.error(), c.error) << c.name;
  }
  // The content decoder reports the same truncation as a frame message, not as an error of the file.
  write_bytes(dir.path / "cut.bin", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)});
  auto content = decode_by_content(dir.path / "cut.bin");
  ASSERT_TRUE(content.has_value());
  ASSERT_EQ(content->size(), 1u);
  EXPECT_EQ(content->front().error(), "kare 1 okunamadı (WIC): dosya beklenenden erken bitti (kesik PNG)");

  auto missing = load_image_frames(dir.path / "yok.png", varno::base::log_to_stderr);
  ASSERT_FALSE(missing.has_value());
  // Only the beginning is compared, because the rest of the message is not fixed by the test.
  EXPECT_EQ(missing.error().rfind("dosya açılamadı (", 0), 0u) << missing.error();
}

namespace {

std::uint32_t crc32_of(const std::uint8_t *p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    // Bitwise CRC-32 as PNG uses it, starting from all ones and inverted at the end. 0u - (c & 1u)
    // is all ones when the low bit is set and zero otherwise, so the constant is applied only for
    // set bits.
    c ^= p[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Signature and a header chunk only: enough for any decoder to learn the size and decide.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
  // The signature is followed by the chunk length 13, which counts the header's data but not its
  // type or checksum.
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8)
      b.push_back(static_cast<std::uint8_t>(v >> s));
  // Eight bits per sample, colour type 2 for RGB, the standard compression and filter methods, and
  // no interlacing.
  b.insert(b.end(), {8, 2, 0, 0, 0});
  auto put_crc = [&](std::size_t from) {
    const std::uint32_t crc = crc32_of(b.data() + from, b.size() - from);
    for (int s = 24; s >= 0; s -= 8)
      b.push_back(static_cast<std::uint8_t>(crc >> s));
  };
  // Offset 12 skips the 8-byte signature and the 4-byte length, because a chunk's checksum covers
  // only its type and data.
  put_crc(12);
  // The start of an image data chunk, so that the header is read to its end.
  const std::size_t idat = b.size() + 4;
  b.insert(b.end(), {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x01});
  put_crc(idat);
  return b;
}

} // namespace

TEST(LoadImageFrames, ImagesOverThePixelBudgetAreRefusedBeforeDecoding) {
  TempDir dir;
  // At three bytes a pixel, 1000000×200 needs 600000000 bytes and 20000×9000 needs 540000000,
  // against 536870912 in 512 MiB. Hardly any data follows the headers, so the refusal has to come
  // from the declared size and not from a failed decode.
  struct Case {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"huge.png", png_header_only(30000, 30000),
       "PNG çözülemedi: görüntü çözme bellek sınırını aşıyor (30000×30000, en fazla 512 MiB)"},
      {"wide.png", png_header_only(1000000, 200),
       "PNG çözülemedi: görüntü çözme bellek sınırını aşıyor (1000000×200, en fazla 512 MiB)"},
      {"huge.tif", build_tiff({TiffPage{20000, 9000, {8, 8, 8}, 2, {1, 2, 3}, {}, {}, {}, {}}}).bytes,
       "TIFF çözülemedi: görüntü çözme bellek sınırını aşıyor (20000×9000, en fazla 512 MiB)"},
  };
  for (const auto &c : cases) {
    const fs::path p = dir.path / c.name;
    write_bytes(p, c.bytes);
    StderrCapture err;
    auto frames = load_image_frames(p, varno::base::log_to_stderr);
    err.text();
    if (std::string(c.name).ends_with(".tif")) {
      // The TIFF reader refuses the frame; the content decoder refuses it too; the frame stays a message.
      ASSERT_TRUE(frames.has_value()) << c.name;
      ASSERT_EQ(frames->size(), 1u);
      ASSERT_FALSE(frames->front().has_value());
      EXPECT_EQ(frames->front().error(), "görüntü çözme bellek sınırını aşıyor (20000×9000, en fazla 512 MiB)");
      // This call returns a single image and no list, so the same refusal becomes its error, with
      // the format's prefix in front.
      EXPECT_EQ(decode_image_by_extension(p).error(), c.error);
    } else {
      ASSERT_FALSE(frames.has_value()) << c.name;
      EXPECT_EQ(frames.error(), c.error) << c.name;
    }
  }
}

TEST(DecodeByContent, FrameSizeRule) {
  TempDir dir;
  // 20000×8000 would take 480000000 bytes at three a pixel and so fit in 512 MiB, which makes this
  // refusal a rule of its own. Both sizes exceed 150 million pixels, the second by just one.
  struct Case {
    std::uint32_t w, h;
    std::string message;
  } cases[] = {{20000, 8000, "kare 1 okunamadı (WIC): kare boyutu kabul edilmedi (20000×8000)"},
               {150000001, 1, "kare 1 okunamadı (WIC): kare boyutu kabul edilmedi (150000001×1)"}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / "big.tif";
    // One byte of strip is enough, because the message has to come from the declared size before
    // the strip matters.
    write_bytes(p, build_tiff({TiffPage{c.w, c.h, {1}, 0, {0}, {}, {}, {}, {}}}).bytes);
    auto frames = decode_by_content(p);
    ASSERT_TRUE(frames.has_value()) << frames.error();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frame_text(frames->front()), c.message);
  }
  // The same refusal for a PNG header.
  write_bytes(dir.path / "big.png", png_header_only(20000, 8000));
  auto png = decode_by_content(dir.path / "big.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(frame_text(png->front()), "kare 1 okunamadı (WIC): kare boyutu kabul edilmedi (20000×8000)");
  write_bytes(dir.path / "text.txt", {'h', 'e', 'l', 'l', 'o'});
  // Unrecognised content fails the whole call, since without a format there is no frame that could
  // carry a message.
  auto unknown = decode_by_content(dir.path / "text.txt");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "görüntü biçimi içerikten tanınamadı");
}

TEST(DecodeByContent, RecognisesEveryFormatFromItsBytesWhateverTheName) {
  TempDir dir;
  const RgbImage img = sample_image(7, 3);
  struct Case {
    const char *encoder_ext;
    int tolerance;
  } cases[] = {{".png", 0}, {".jpg", 60}, {".bmp", 0}, {".ppm", 0}, {".webp", 0}, {".tif", 0}};
  for (const auto &c : cases) {
    std::vector<std::uint8_t> bytes;
    std::vector<int> params;
    if (std::string(c.encoder_ext) == ".webp")
      params = {cv::IMWRITE_WEBP_QUALITY, 101};
    ASSERT_TRUE(cv::imencode(c.encoder_ext, to_bgr(img), bytes, params)) << c.encoder_ext;
    // The extension names no image format, so recognition can rest only on the bytes.
    const fs::path p = dir.path / "page.bin";
    write_bytes(p, bytes);
    auto frames = decode_by_content(p);
    ASSERT_TRUE(frames.has_value()) << c.encoder_ext << ": " << frames.error();
    ASSERT_EQ(frames->size(), 1u) << c.encoder_ext;
    ASSERT_TRUE(frames->front().has_value()) << c.encoder_ext << ": " << frames->front().error();
    EXPECT_LE(max_difference(*frames->front(), img), c.tolerance) << c.encoder_ext;
  }
}

namespace {

// Writes one page with libtiff's own writer, in strips or in tiles, compressed.
void write_libtiff_page(const fs::path &p, std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t bps,
                        const std::vector<std::uint8_t> &packed_rows, bool tiled, std::uint16_t compression) {
  TIFF *t = TIFFOpen(p.c_str(), "w");
  // An ASSERT in this helper leaves the helper alone; the calling test goes on and would fail at
  // its own read.
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Rounded up to whole bytes: 40 one-bit pixels take 5 bytes and 37 RGB pixels take 111.
  const std::size_t row_bytes = (static_cast<std::size_t>(w) * spp * bps + 7) / 8;
  if (!tiled) {
    // Three rows per strip spread the page over several strips; a page of 21 rows gets seven.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, compression == COMPRESSION_JPEG ? 16u : 3u); // JPEG strips are whole blocks
    for (std::uint32_t y = 0; y < h; ++y)
      ASSERT_EQ(TIFFWriteScanline(t, const_cast<std::uint8_t *>(packed_rows.data() + y * row_bytes), y, 0), 1);
  } else {
    // TIFF requires tile sides to be multiples of 16. A page of 37 by 21 then needs three columns
    // and two rows of tiles.
    const std::uint32_t tw = 16, th = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, th);
    const std::size_t tile_row = (static_cast<std::size_t>(tw) * spp * bps + 7) / 8;
    std::vector<std::uint8_t> tile(tile_row * th);
    for (std::uint32_t ty = 0; ty < h; ty += th)
      for (std::uint32_t tx = 0; tx < w; tx += tw) {
        // Cleared for each tile, so that the part beyond the page's edge holds zeros and not
        // pixels of the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        // tx is a multiple of 16, so even a one-bit tile starts on a whole byte: the second column
        // begins at 16 / 8 = 2.
        const std::size_t offset = static_cast<std::size_t>(tx) * spp * bps / 8;
        // The last column can be narrower than a tile: at width 37 it has 5 pixels, which is 15
        // bytes of RGB.
        const std::size_t count = (static_cast<std::size_t>(std::min(tw, w - tx)) * spp * bps + 7) / 8;
        for (std::uint32_t r = 0; r < th && ty + r < h; ++r)
          std::memcpy(tile.data() + r * tile_row, packed_rows.data() + (ty + r) * row_bytes + offset, count);
        ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
  }
  // Closing writes the directory, so the file cannot be read before this call.
  TIFFClose(t);
}

} // namespace

TEST(TiffFrames, StripsAndTilesAssembleThePage) {
  TempDir dir;
  const RgbImage rgb = sample_image(37, 21);
  // 1-bit page, 40 x 20, BlackIsZero: a checkerboard of 3-pixel squares.
  const std::uint32_t bw = 40, bh = 20;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(bh) * 5, 0);
  RgbImage bilevel{bw, bh, {}};
  for (std::uint32_t y = 0; y < bh; ++y)
    for (std::uint32_t x = 0; x < bw; ++x) {
      // Three divides neither 8 nor 16, so a misplaced byte or tile breaks the pattern instead of
      // falling on an equal piece of it.
      const bool one = ((x / 3) + (y / 3)) % 2 == 0;
      // The leftmost pixel is the highest bit of its byte: x = 9 sets 0x40 in the row's second
      // byte.
      if (one)
        bits[y * 5 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      const std::uint8_t v = one ? 255 : 0;
      bilevel.pixels.insert(bilevel.pixels.end(), {v, v, v});
    }
  struct Case {
    const char *name;
    bool tiled;
    std::uint16_t compression;
    bool one_bit;
  } cases[] = {{"rgb strips lzw", false, COMPRESSION_LZW, false},
               {"rgb tiles deflate", true, COMPRESSION_ADOBE_DEFLATE, false},
               {"rgb tiles none", true, COMPRESSION_NONE, false},
               {"1-bit strips packbits", false, COMPRESSION_PACKBITS, true},
               {"1-bit tiles g4", true, COMPRESSION_CCITTFAX4, true}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / "page.tif";
    if (c.one_bit)
      write_libtiff_page(p, bw, bh, 1, 1, bits, c.tiled, c.compression);
    else
      write_libtiff_page(p, rgb.width, rgb.height, 3, 8, rgb.pixels, c.tiled, c.compression);
    const RgbImage &expected = c.one_bit ? bilevel : rgb;
    auto frames = read_tiff_frames(p);
    ASSERT_TRUE(frames.has_value()) << c.name;
    ASSERT_EQ(frames->size(), 1u) << c.name;
    ASSERT_TRUE(frames->front().has_value()) << c.name << ": " << frames->front().error();
    EXPECT_EQ(frames->front()->pixels, expected.pixels) << c.name;
    // The content decoder has to give the same pixels as the page reader for each layout and
    // compression.
    auto content = decode_by_content(p);
    ASSERT_TRUE(content.has_value()) << c.name;
    ASSERT_TRUE(content->front().has_value()) << c.name << ": " << content->front().error();
    EXPECT_EQ(content->front()->pixels, expected.pixels) << c.name;
  }
}

namespace {

// A GIF whose colour i is (i, 255 - i, i / 2); the image's pixel (x, y) has index (x * 7 + y * 3) % 256.
void write_gif(const fs::path &p, int screen_w, int screen_h, int left, int top, int w, int h, bool interlace) {
  int err = 0;
  GifFileType *gif = EGifOpenFileName(p.c_str(), false, &err);
  ASSERT_NE(gif, nullptr);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i / 2)};
  ColorMapObject *map = GifMakeMapObject(256, colours);
  ASSERT_EQ(EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, map), GIF_OK);
  ASSERT_EQ(EGifPutImageDesc(gif, left, top, w, h, interlace, nullptr), GIF_OK);
  std::vector<int> order;
  // Interlaced rows are stored in four passes, and the rows are written in the order given here.
  // For 19 rows that is 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the odd rows.
  if (interlace) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < h; y += step[pass])
        order.push_back(y);
  } else {
    for (int y = 0; y < h; ++y)
      order.push_back(y);
  }
  std::vector<GifPixelType> row(static_cast<std::size_t>(w));
  for (int y : order) {
    for (int x = 0; x < w; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x * 7 + y * 3) % 256);
    ASSERT_EQ(EGifPutLine(gif, row.data(), w), GIF_OK);
  }
  GifFreeMapObject(map);
  ASSERT_EQ(EGifCloseFile(gif, &err), GIF_OK);
}

} // namespace

TEST(LoadImageFrames, HeadersPromisingMorePixelsThanTheFileCanHoldAreRefusedEarly) {
  TempDir dir;
  // 10000×10000 on screen and in the frame, a few bytes of LZW data.
  std::vector<std::uint8_t> gif = {'G',  'I',  'F',  '8',  '9', 'a', 0x10, 0x27, 0x10, 0x27, 0x80, 0,
                                   0,    0,    0,    0,    255, 255, 255,  ',',  0,    0,    0,    0,
                                   0x10, 0x27, 0x10, 0x27, 0,   2,   2,    0x44, 0x01, 0,    ';'};
  write_bytes(dir.path / "lie.gif", gif);
  // The same screen over a 1×1 frame: the canvas alone would be 300 MB of background.
  auto small_frame = gif;
  // Bytes 24 to 27 are the frame's width and height: 13 bytes of header, a 6-byte colour table,
  // the frame's marker and its 4-byte position come before them. The screen keeps its 10000×10000.
  small_frame[24] = 1, small_frame[25] = 0, small_frame[26] = 1, small_frame[27] = 0;
  write_bytes(dir.path / "canvas.gif", small_frame);
  for (const char *name : {"lie.gif", "canvas.gif"}) {
    auto gif_read = decode_image_by_extension(dir.path / name);
    ASSERT_FALSE(gif_read.has_value()) << name;
    // Both files end in giflib's read error, as if the data had run out, because so few bytes
    // cannot back the promised pixels.
    EXPECT_EQ(gif_read.error(), std::string("GIF çözülemedi: ") + GifErrorString(D_GIF_ERR_READ_FAILED)) << name;
  }

  // 12000×10000 grey samples declared, one strip of 100 bytes stored (its byte count claims far more).
  TiffPage page{12000, 10000, {8}, 1, std::vector<std::uint8_t>(100, 7), {}, {}, 120'000'000u, {}};
  write_bytes(dir.path / "lie.tif", build_tiff({page}).bytes);
  StderrCapture err;
  auto frames = read_tiff_frames(dir.path / "lie.tif");
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 1u);
  ASSERT_FALSE(frames->front().has_value());
  EXPECT_EQ(frames->front().error(), "TIFF şeridi okunamadı");
  auto by_content = decode_by_content(dir.path / "lie.tif");
  ASSERT_TRUE(by_content.has_value());
  EXPECT_EQ(by_content->front().error(), "kare 1 okunamadı (WIC): TIFF pikselleri okunamadı");

  // A page that really is that compressible still reads: deflate and PackBits of a nearly white page.
  std::vector<std::uint8_t> white(3000u * 2000u, 250);
  // One dark pixel at row 4, column 345 shows that the page was really decoded and not just filled
  // with one value.
  white[12345] = 3;
  for (auto compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS, COMPRESSION_LZW}) {
    const fs::path p = dir.path / ("white_" + std::to_string(compression) + ".tif");
    write_libtiff_page(p, 3000, 2000, 1, 8, white, false, compression);
    auto read = read_tiff_frames(p);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->front().has_value()) << compression << ": " << read->front().error();
    // The grey value is repeated in three channels, so the pixel's first byte lies at three times
    // its index.
    EXPECT_EQ(read->front()->pixels[12345 * 3], 3) << compression;
  }
  // So do a blank JPEG page and blank fax pages, whose rows cost a bit or a byte each.
  write_libtiff_page(dir.path / "white_jpeg.tif", 3000, 2000, 1, 8, white, false, COMPRESSION_JPEG);
  // 3000 one-bit pixels take 375 bytes a row.
  const std::vector<std::uint8_t> blank_bits(375u * 2000u, 0);
  // The numeric values of the constants, 4, 3 and 2, end up in the file names that the next loop
  // lists.
  for (auto compression : {COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTRLE}) {
    const fs::path p = dir.path / ("blank_" + std::to_string(compression) + ".tif");
    write_libtiff_page(p, 3000, 2000, 1, 1, blank_bits, false, compression);
  }
  for (const char *name : {"white_jpeg.tif", "blank_4.tif", "blank_3.tif", "blank_2.tif"}) {
    auto read = read_tiff_frames(dir.path / name);
    ASSERT_TRUE(read.has_value()) << name;
    ASSERT_TRUE(read->front().has_value()) << name << ": " << read->front().error();
    EXPECT_EQ(read->front()->width, 3000u) << name;
  }
  // A few bytes of fax or JPEG data declaring a page of tens of millions of pixels are refused before decoding.
  for (const std::uint16_t compression : {COMPRESSION_CCITTFAX4, COMPRESSION_JPEG}) {
    // Either 6000×20000 one-bit pixels or 4000×20000 grey ones, backed by 150 zero bytes. The
    // limit has to refuse these and still admit the very compressible pages above.
    const bool fax = compression == COMPRESSION_CCITTFAX4;
    TiffPage huge{fax ? 6000u : 4000u,
                  20000,
                  {fax ? std::uint16_t{1} : std::uint16_t{8}},
                  1,
                  std::vector<std::uint8_t>(150, 0),
                  {},
                  {},
                  150u,
                  {},
                  compression};
    write_bytes(dir.path / "huge.tif", build_tiff({huge}).bytes);
    auto read = read_tiff_frames(dir.path / "huge.tif");
    ASSERT_TRUE(read.has_value()) << compression;
    ASSERT_FALSE(read->front().has_value()) << compression;
    EXPECT_EQ(read->front().error(), "TIFF şeridi okunamadı") << compression;
  }
  err.text();
}

TEST(LoadImageFrames, GifFirstImageOnAWhiteCanvas) {
  TempDir dir;
  struct Case {
    const char *name;
    // The screen's size comes first, then the frame's position and size inside it.
    int sw, sh, left, top, w, h;
    bool interlace;
  } cases[] = {{"plain", 13, 11, 0, 0, 13, 11, false},
               {"interlaced", 13, 19, 0, 0, 13, 19, true},
               {"offset frame", 20, 15, 4, 3, 10, 9, false}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / "g.gif";
    write_gif(p, c.sw, c.sh, c.left, c.top, c.w, c.h, c.interlace);
    auto frames = load_image_frames(p, varno::base::log_to_stderr);
    ASSERT_TRUE(frames.has_value()) << c.name << ": " << frames.error();
    ASSERT_TRUE(frames->front().has_value()) << c.name;
    const RgbImage &img = *frames->front();
    // The result takes the size of the screen, not that of the frame.
    ASSERT_EQ(img.width, static_cast<std::uint32_t>(c.sw)) << c.name;
    ASSERT_EQ(img.height, static_cast<std::uint32_t>(c.sh)) << c.name;
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) {
        const std::uint8_t *px = &img.pixels[(static_cast<std::size_t>(y) * c.sw + x) * 3];
        const int fx = x - c.left, fy = y - c.top;
        // The canvas outside the frame is white. With the frame at (4, 3), pixel (3, 3) is white,
        // while (4, 3) has index 0 and so the colour (0, 255, 0).
        if (fx < 0 || fy < 0 || fx >= c.w || fy >= c.h) {
          EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << c.name << " " << x << "," << y;
          continue;
        }
        // The formula of write_gif in frame coordinates. An interlaced file fails here if its rows
        // are left in the order in which they were stored.
        const int i = (fx * 7 + fy * 3) % 256;
        EXPECT_EQ(px[0], i) << c.name << " " << x << "," << y;
        EXPECT_EQ(px[1], 255 - i) << c.name << " " << x << "," << y;
        EXPECT_EQ(px[2], i / 2) << c.name << " " << x << "," << y;
      }
  }
}

TEST(LoadImageFrames, SeveralThreadsDecodeAtOnce) {
  TempDir dir;
  const RgbImage a = sample_image(30, 20), b = sample_image(21, 33);
  const fs::path tiff = dir.path / "m.tif", png = dir.path / "m.png";
  write_bytes(tiff, build_tiff({rgb_page(a), palette_page(5, 5), rgb_page(b)}).bytes);
  ASSERT_TRUE(cv::imwrite(png.string(), to_bgr(b)));
  // The threads only count their successes, and the total is checked once at the end. The counter
  // is atomic because all of them raise it.
  std::atomic<int> good{0};
  // One capture spans all the threads, since standard error belongs to the whole process.
  StderrCapture err;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto f1 = load_image_frames(tiff, varno::base::log_to_stderr);
        auto f2 = load_image_frames(png, varno::base::log_to_stderr);
        // Each round merges the palette page as well, so both TIFF routes run alongside PNG
        // decoding in other threads. Six threads of five rounds each make 30.
        if (f1 && f1->size() == 3 && (*f1)[0] && (*f1)[0]->pixels == a.pixels && (*f1)[1] && (*f1)[2] &&
            (*f1)[2]->pixels == b.pixels && f2 && f2->front() && f2->front()->pixels == b.pixels)
          ++good;
      }
    });
  // The threads use images and paths that live in this function, so they have to finish before it
  // can return, and before the count is read.
  for (auto &t : threads)
    t.join();
  err.text();
  EXPECT_EQ(good, 30);
}

namespace {

// PNG stores numbers with the high byte first, the reverse of the TIFF helpers above.
void put_be32(std::vector<std::uint8_t> &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(std::vector<std::uint8_t> &b, const std::string &type, const std::vector<std::uint8_t> &data) {
  // The length counts the data alone, while the checksum covers type and data, so the starting
  // point is noted after the length is written.
  put_be32(b, static_cast<std::uint32_t>(data.size()));
  const std::size_t from = b.size();
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  put_be32(b, crc32_of(b.data() + from, b.size() - from));
}

// A PNG of the given rows of samples (each row's filter byte added), deflated into stored blocks, with `extra`
// chunks between the header and the image data.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour,
                                 const std::vector<std::uint8_t> &samples,
                                 const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &extra = {},
                                 std::uint8_t interlace = 0) {
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  put_be32(header, w);
  put_be32(header, h);
  header.insert(header.end(), {depth, colour, 0, 0, interlace});
  put_chunk(b, "IHDR", header);
  // PNG requires palette, transparency and gamma chunks to come before the image data.
  for (const auto &[type, data] : extra)
    put_chunk(b, type, data);
  // The row size follows from the number of samples, so h must divide it evenly and cannot be
  // zero: 48 bytes of 16-bit grey in four rows give 12 a row.
  const std::size_t row = samples.size() / h;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Filter type 0 leaves the row's bytes as they are.
    raw.push_back(0);
    raw.insert(raw.end(), samples.begin() + static_cast<long>(y * row),
               samples.begin() + static_cast<long>((y + 1) * row));
  }
  // A zlib header, then one final stored block with its length and the complement of that length.
  // The length has 16 bits, so the filtered rows must stay within 65535 bytes; four rows of six
  // grey samples make 28.
  std::vector<std::uint8_t> z{0x78,
                              0x01,
                              0x01,
                              static_cast<std::uint8_t>(raw.size()),
                              static_cast<std::uint8_t>(raw.size() >> 8),
                              static_cast<std::uint8_t>(~raw.size()),
                              static_cast<std::uint8_t>(~raw.size() >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  // The stream ends with an Adler-32 checksum of the unpacked rows: a starts at 1 and adds up the
  // bytes, and s adds up the running values of a and goes into the high half.
  std::uint32_t a = 1, s = 0;
  for (const std::uint8_t v : raw) {
    a = (a + v) % 65521;
    s = (s + a) % 65521;
  }
  put_be32(z, s << 16 | a);
  put_chunk(b, "IDAT", z);
  put_chunk(b, "IEND", {});
  return b;
}

} // namespace

// A page decoded from a PNG whose samples are its pixels is written as the file's own bytes; any other PNG (or a
// page that is not that file's image) is encoded again. Either way the written file reads back as the page.
TEST(WriteDecodedPagePng, TakesThePlainPngsBytesAndEncodesTheRest) {
  TempDir dir;
  std::vector<std::uint8_t> grey(6 * 4), rgb(6 * 4 * 3), grey16(6 * 4 * 2);
  for (std::size_t i = 0; i < grey.size(); ++i)
    grey[i] = static_cast<std::uint8_t>(i * 11);
  // Values past 255 wrap around; the samples only need to vary.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t i = 0; i < grey16.size(); ++i)
    grey16[i] = static_cast<std::uint8_t>(i * 5);
  // A text chunk holds a keyword, a zero byte and then the text.
  const std::vector<std::uint8_t> note{'T', 'i', 't', 'l', 'e', 0, 'd', 'a', 'v', 'a'};
  // 0x2E23 is 11811 pixels per metre on both axes, about 300 per inch; the final 1 says that the
  // unit is the metre.
  const std::vector<std::uint8_t> dpi{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
  std::vector<std::uint8_t> palette;
  for (int i = 0; i < 24; ++i)
    palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(i), 200});
  std::vector<std::uint8_t> indices(grey.size());
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<std::uint8_t>(i % 24);
  struct Case {
    const char *name;
    std::vector<std::uint8_t> png;
    // A note or a resolution leaves the samples equal to the pixels, so the file is taken over.
    // Gamma, transparency, a palette or 16-bit samples are something the decoder may have to
    // convert, so those pages are encoded again.
    bool copied;
  } cases[] = {
      {"grey", png_of(6, 4, 8, 0, grey), true},
      {"grey with a note and a resolution", png_of(6, 4, 8, 0, grey, {{"tEXt", note}, {"pHYs", dpi}}), true},
      {"rgb", png_of(6, 4, 8, 2, rgb), true},
      {"gamma", png_of(6, 4, 8, 0, grey, {{"gAMA", {0, 0, 0xB1, 0x8F}}}), false},
      {"transparent grey", png_of(6, 4, 8, 0, grey, {{"tRNS", {0, 11}}}), false},
      {"palette", png_of(6, 4, 8, 3, indices, {{"PLTE", palette}}), false},
      {"16-bit grey", png_of(6, 4, 16, 0, grey16), false},
  };
  for (const auto &c : cases) {
    const fs::path source = dir.path / "kaynak.png", target = dir.path / "raw_0001.png";
    write_bytes(source, c.png);
    auto frames = load_image_frames(source, varno::base::log_to_stderr);
    ASSERT_TRUE(frames && frames->size() == 1 && frames->front()) << c.name;
    const RgbImage &page = *frames->front();
    ASSERT_TRUE(write_decoded_page_png(target, page, source)) << c.name;
    // Equal bytes mean that the file was taken over, and png_holds_plain_pixels has to give the
    // same verdict for the same PNG.
    EXPECT_EQ(read_bytes(target) == c.png, c.copied) << c.name;
    EXPECT_EQ(png_holds_plain_pixels(c.png), c.copied) << c.name;
    auto back = decode_image_by_extension(target);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->pixels, page.pixels) << c.name;
    // Not the file's image (its top rows only): encoded, never the file's bytes.
    const RgbImage top{page.width, 2, std::vector<std::uint8_t>(page.pixels.begin(), page.pixels.begin() + 6 * 2 * 3)};
    // Three of the sources qualify for copying, so the page itself has to be compared with the
    // file's image. A plain copy here would bring back the two rows that were left out.
    ASSERT_TRUE(write_decoded_page_png(target, top, source)) << c.name;
    auto top_back = decode_image_by_extension(target);
    ASSERT_TRUE(top_back) << c.name;
    EXPECT_EQ(top_back->pixels, top.pixels) << c.name;
  }
  // Interlaced rows, and files cut short or without image data, are not taken as they are.
  EXPECT_FALSE(png_holds_plain_pixels(png_of(6, 4, 8, 0, grey, {}, 1)));
  const auto whole = png_of(6, 4, 8, 0, grey);
  // The closing chunk has no data and takes 12 bytes, so this cuts off just that chunk. The 33
  // bytes of the next check are the signature of 8 and the header chunk of 25, with no image data.
  EXPECT_FALSE(png_holds_plain_pixels({whole.data(), whole.size() - 12}));
  EXPECT_FALSE(png_holds_plain_pixels({whole.data(), 33}));
}
