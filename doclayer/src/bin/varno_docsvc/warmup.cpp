#include "doclayer/src/bin/varno_docsvc/warmup.hpp"

namespace varno::docsvc {

std::atomic<bool> &engine_warming() {
  static std::atomic<bool> flag{false};
  return flag;
}

void warm_up() {
  // The OCR backend and the layout model are not wired into the service yet, so there is nothing to warm;
  // the thread ends at once and GET /health keeps reporting the engine as ready.
}

} // namespace varno::docsvc
