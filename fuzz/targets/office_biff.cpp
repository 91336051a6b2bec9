// The Excel 97-2003 record reader over hostile bytes: reads stay inside the stream, strings joined over CONTINUE
// records stay inside their records, and a sheet never holds more cells than its records can carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doclayer/src/inputs/office/biff.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view stream(reinterpret_cast<const char *>(data), size);
  const auto sheets = read_biff8_workbook(stream);
  if (!sheets)
    return 0;
  for (const auto &sheet : *sheets) {
    // The smallest cell is six bytes of a MULRK record; a sheet's records are read once, nested charts skipped.
    if (sheet.cells.size() > size / 6 + 1)
      __builtin_trap();
    for (const auto &cell : sheet.cells)
      (void)xls_cell_text(cell.value);
  }
  return 0;
}
