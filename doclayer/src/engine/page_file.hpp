// A page's pixels handed to the engine through memory rather than through its working PNG.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"

namespace varno::doclayer {

// The pixels as a PNG whose blocks are stored, not compressed, in the process's private temporary folder (below
// `temp_root`): the engine reads it as it reads any page file, to the pixels the working PNG of the same image gives,
// without the cost of compressing and inflating them. Written and read at once, the file lives in the page cache. It is
// named after the working copy it stands for ("doc000/img_0001.png" in a folder of its own), so that what the engine
// says about it names the page. The file goes when its handle goes; the temporary folder is held as long as any handle
// is.
class EnginePageFile {
public:
  [[nodiscard]] static std::expected<EnginePageFile, std::string>
  write(const RgbImage &image, const std::filesystem::path &working_copy, const std::filesystem::path &temp_root);

  EnginePageFile(EnginePageFile &&other) noexcept;
  EnginePageFile &operator=(EnginePageFile &&other) noexcept;
  EnginePageFile(const EnginePageFile &) = delete;
  EnginePageFile &operator=(const EnginePageFile &) = delete;
  ~EnginePageFile();

  const std::filesystem::path &path() const { return path_; }
  // The pixels as they were written.
  [[nodiscard]] std::expected<RgbImage, std::string> read() const;

private:
  EnginePageFile(std::shared_ptr<TempFolderHold> folder, std::filesystem::path own_folder, std::filesystem::path path)
      : folder_(std::move(folder)), own_folder_(std::move(own_folder)), path_(std::move(path)) {}
  void remove();

  std::shared_ptr<TempFolderHold> folder_;
  std::filesystem::path own_folder_; // holds the file alone, below the private folder
  std::filesystem::path path_;
};

} // namespace varno::doclayer
