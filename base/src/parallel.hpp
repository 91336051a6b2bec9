#pragma once

// The one data-parallel helper of the service: independent pieces of work on the oneTBB pool.

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

namespace varno::base {

struct PieceFailure {
  std::size_t index = 0;
  std::string message; // never empty
};

// Runs piece(i) for every i in [0, count) and waits for all of them. A piece fails by returning an error or by
// throwing; the others still run to the end. Gives the failure of the lowest index, or nothing when all succeeded.
template <typename Piece> std::optional<PieceFailure> run_in_parallel(std::size_t count, const Piece &piece) {
  std::vector<std::optional<std::string>> failures(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    try {
      const std::expected<void, std::string> done = piece(i);
      if (!done)
        failures[i] = done.error();
    } catch (const std::exception &e) {
      failures[i] = e.what();
    } catch (...) {
      failures[i] = std::string();
    }
  });
  for (std::size_t i = 0; i < count; ++i)
    if (failures[i])
      // A failure without words must still read as a failure.
      return PieceFailure{i, failures[i]->empty() ? std::string("bilinmeyen hata") : std::move(*failures[i])};
  return std::nullopt;
}

} // namespace varno::base
