#pragma once

// The engine's readings of page images kept by the images' content, so that pixels already read with the
// recognition's settings are not read again.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "doclayer/src/engine/reply.hpp"

namespace varno::doclayer {

// A page read whole to find its orientation, and found upright, is usually the page recognition asks for next (once
// the analysis has made it ready, or the user has reviewed it): its reading is kept under the file's path with the
// SHA-256 of the file's bytes, and given back only while the file holds those bytes. The oldest readings go first
// beyond `capacity`; a reading given back is no longer kept.
class KeptReadings {
public:
  explicit KeptReadings(std::size_t capacity = 2048) : capacity_(capacity) {}

  void keep(const std::filesystem::path &image, OcrPageRecord reading);
  std::optional<OcrPageRecord> take(const std::filesystem::path &image);
  std::size_t size() const { return kept_.size(); }

private:
  struct Kept {
    std::string path;
    std::string digest;
    OcrPageRecord reading;
  };
  std::size_t capacity_;
  std::deque<Kept> kept_;
};

} // namespace varno::doclayer
