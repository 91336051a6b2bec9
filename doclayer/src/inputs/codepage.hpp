// Byte-to-text decoders for the character sets that mail, archive and court files bring: lossy UTF-8 and UTF-16,
// and the single-byte code pages of Turkish Windows and DOS. Our own tables, so every byte decodes the same way
// on every machine (iconv and ICU disagree on the undefined positions).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varno::doclayer {

// UTF-8 with every ill-formed sequence (its maximal well-formed prefix, at least one byte) replaced by U+FFFD.
// The counts, when asked for, are the non-ASCII characters of the well-formed stretches and the bytes of the
// ill-formed ones.
struct Utf8Census {
  std::size_t non_ascii = 0;
  std::size_t ill_formed_bytes = 0;
};
std::string utf8_lossy(std::string_view bytes, Utf8Census *census = nullptr);

// UTF-16 as the WHATWG decoder reads it: unpaired surrogates and an odd last byte become U+FFFD.
std::string utf16le_text(std::string_view bytes);
std::string utf16be_text(std::string_view bytes);

// Single-byte code pages: bytes below 0x80 are ASCII, the rest come from the page's table.
std::string windows1254_text(std::string_view bytes);
std::string cp857_text(std::string_view bytes);
std::string cp437_text(std::string_view bytes);

} // namespace varno::doclayer
