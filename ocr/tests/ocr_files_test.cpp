#include "ocr/src/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ocr/src/engine.hpp"
#include "ocr/src/pipeline.hpp"
#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

using ::testing::HasSubstr;

// Paths that must be refused at once: none of them may make a read wait or grow without end.
struct Hostile {
  testing::TempDir tmp;
  std::string fifo = tmp.file("fifo");
  std::string sparse = tmp.file("huge.png");
  Hostile() {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::write_file(sparse, "");
    EXPECT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(kImageFileByteLimit + 1)), 0);
  }
};

TEST(OcrFiles, OnlyRegularFilesWithinTheLimit) {
  Hostile h;
  testing::write_file(h.tmp.file("ten"), "0123456789");
  EXPECT_EQ(read_regular_file(h.tmp.file("ten"), 10).value_or("?"), "0123456789");
  EXPECT_EQ(regular_file_size(h.tmp.file("ten"), 10).value_or(0), 10u);
  struct Case {
    std::string path;
    std::uint64_t limit;
    const char *reason;
  };
  const Case cases[] = {
      {h.tmp.file("ten"), 9, "dosya çok büyük (10 bayt, sınır 9)"},
      {h.fifo, 1024, "normal bir dosya değil"},
      {"/dev/zero", 1024, "normal bir dosya değil"},
      {h.tmp.path().string(), 1024, "normal bir dosya değil"},
      {h.tmp.file("missing"), 1024, "No such file"},
      {h.tmp.file("ten") + std::string("\0x", 2), 1024, "Invalid argument"},
  };
  for (const auto &c : cases) {
    auto read = read_regular_file(c.path, c.limit);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_THAT(read.error(), HasSubstr(c.reason)) << c.path;
    EXPECT_FALSE(regular_file_size(c.path, c.limit).has_value()) << c.path;
  }
}

TEST(OcrFiles, DictionaryAndImagesNeverWaitOnAFifoOrReadPastTheBudget) {
  Hostile h;
  for (const std::string &path : {h.fifo, std::string("/dev/zero")}) {
    std::ostringstream err;
    EXPECT_EQ(load_dictionary(path, err).size(), 2u) << path;
    EXPECT_THAT(err.str(), HasSubstr("sözlük açılamadı")) << path;
  }
  for (const std::string &path : {h.fifo, h.sparse, std::string("/dev/zero")}) {
    EXPECT_TRUE(read_image_unicode(path).empty()) << path;
  }
}

TEST(OcrFiles, AModelThatIsAFifoFailsTheBuildInsteadOfBlockingIt) {
  Hostile h;
  for (bool det : {true, false}) {
    OcrConfig config;
    config.det_model_path = det ? h.fifo : (testing::synthetic_models() / "dark_det.onnx").string();
    config.rec_model_path = det ? (testing::synthetic_models() / "bars_rec.onnx").string() : h.fifo;
    config.dict_path = h.fifo;
    std::ostringstream err;
    auto engine = create_ocr_engine(config, err);
    ASSERT_FALSE(engine.has_value());
    EXPECT_THAT(engine.error(), HasSubstr("model dosyası açılamadı: " + h.fifo + ": normal bir dosya değil"));
  }
}

} // namespace
} // namespace varno::ocr
