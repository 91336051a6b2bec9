// The office XML tokenizer and the walkers over it: any input ends in events or an error, never a crash, and the
// text they return is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/inputs/office/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view xml(reinterpret_cast<const char *>(data), size);
  XmlReader reader(xml);
  XmlEvent event;
  std::size_t events = 0;
  while (reader.next(event) && event.kind != XmlEventKind::eof) {
    if (++events > size + 1)
      __builtin_trap(); // every event consumes input
    for (const auto &attribute : event.attributes)
      (void)xml_attr_by_local_name(event, xml_local_name(attribute.key));
    (void)odf_columns_repeated(event);
    if (auto text = xml_unescape(event.text);
        text && varno::base::is_valid_utf8(event.text) && !varno::base::is_valid_utf8(*text))
      __builtin_trap();
  }
  OfficeLimits limits;
  limits.row_cells = 256;
  limits.markdown_ceiling = 1 << 20;
  limits.log = [](const std::string &) {};
  (void)walk_docx_body(xml, read_docx_style_names(xml, limits), "document.xml");
  (void)walk_odf_body(xml, limits);
  return 0;
}
