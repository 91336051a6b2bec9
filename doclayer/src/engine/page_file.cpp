/*
 * Stores one page image as an uncompressed PNG in a folder of its own and ties the life of that
 * folder to a movable handle. Writing checks the size first, then takes a hold on the temporary
 * folder, creates the own folder, builds the handle and only then creates the file. The handle
 * passes the hold and both paths on when moved, and an emptied handle deletes nothing. Reading
 * back decodes the file on disk, so it works only while the handle still owns it.
 */
#include "doclayer/src/engine/page_file.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/imaging/images.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;

// Nothing is created on disk until the size check has passed. An image of 2480 by 3508 has
// 26,099,520 pixel bytes; adding 101,951, 3,508 and 4,096 gives 26,209,075, which is compared with
// the budget. The cast to 64 bits comes before the products, so large dimensions do not overflow.
[[nodiscard]] std::expected<EnginePageFile, std::string>
EnginePageFile::write(const RgbImage &image, const fs::path &working_copy, const fs::path &temp_root) {
  // The engine reads no image file above the decoding budget; such a page goes as its working PNG.
  const std::uint64_t bytes = static_cast<std::uint64_t>(image.width) * image.height * 3;
  // Stored blocks add a filter byte to each row and a few bytes to every block and chunk: well under one in 256.
  if (bytes + bytes / 256 + image.height + 4096 > kDecodeByteBudget)
    return std::unexpected(fmt::format("sayfa motorun okuma sınırını aşıyor ({} bayt)", bytes));
  auto hold = engine_temp_dir(temp_root);
  if (!hold)
    return std::unexpected(hold.error());
  auto folder = std::make_shared<TempFolderHold>(std::move(*hold));
  // Shared by all threads of the process, so two concurrent writes get different folder names,
  // such as handed_0 and handed_1.
  static std::atomic<std::uint64_t> counter{0};
  const fs::path own_folder = folder->path() / fmt::format("handed_{}", counter.fetch_add(1));
  fs::path inner = own_folder;
  // Keeps just the last folder name of the working copy: a/doc000/img_0001.png becomes
  // handed_0/doc000/img_0001.png. Dot names are left out because ".." would lead out of the own
  // folder.
  if (const fs::path parent = working_copy.parent_path().filename(); !parent.empty() && parent != "." && parent != "..")
    inner /= parent;
  const fs::path path = inner / working_copy.filename();
  const auto failed = [&](const fs::path &at) {
    return std::unexpected(fmt::format("{}: {}", base::path_text(at), base::system_error_text(errno)));
  };
  // mkdir also fails when the folder exists. No handle has been built yet, so a folder that this
  // call did not create is not removed.
  if (::mkdir(own_folder.c_str(), 0700) != 0)
    return failed(own_folder);
  // Built before the remaining steps so that each later error return deletes the folder through
  // the destructor.
  EnginePageFile file(std::move(folder), own_folder, path);
  if (inner != own_folder && ::mkdir(inner.c_str(), 0700) != 0)
    return failed(inner);
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return failed(path);
  if (auto written = write_png_fd(fd, image, PngCompression::Stored); !written)
    return std::unexpected(written.error());
  return file;
}

EnginePageFile::EnginePageFile(EnginePageFile &&other) noexcept
    : folder_(std::move(other.folder_)), own_folder_(std::move(other.own_folder_)), path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value, so it is cleared by hand; otherwise the destructor
  // of the source could delete the folder that now belongs to this handle.
  other.own_folder_.clear();
  other.path_.clear();
}

EnginePageFile &EnginePageFile::operator=(EnginePageFile &&other) noexcept {
  if (this != &other) {
    // The folder owned so far must go before its path is overwritten, or nothing would be left to
    // delete it by.
    remove();
    folder_ = std::move(other.folder_);
    own_folder_ = std::move(other.own_folder_);
    path_ = std::move(other.path_);
    other.own_folder_.clear();
    other.path_.clear();
  }
  return *this;
}

EnginePageFile::~EnginePageFile() { remove(); }

// Can be called repeatedly: an empty own folder means there is nothing to delete. Deletion errors
// are dropped, since the destructor has no way to report them. The hold is released last, after
// the files below it are gone.
void EnginePageFile::remove() {
  if (!own_folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(own_folder_, ignored);
  }
  own_folder_.clear();
  path_.clear();
  folder_.reset();
}

[[nodiscard]] std::expected<RgbImage, std::string> EnginePageFile::read() const {
  return decode_image_by_extension(path_);
}

} // namespace varno::doclayer
