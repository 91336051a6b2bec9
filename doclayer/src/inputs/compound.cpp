/*
 * Opens an OLE compound file through libgsf and copies single streams out of it into memory. The
 * handle from `open_compound_file` releases its libgsf object itself, and its raw pointer is what
 * `read_compound_stream` takes as `root`. Opening fails with a text, reading with an empty
 * optional.
 */
#include "doclayer/src/inputs/compound.hpp"

#include <gsf/gsf.h>

#include <algorithm>
#include <mutex>

namespace varno::doclayer {
namespace {

struct GObjectUnref {
  void operator()(void *object) const {
    if (object)
      g_object_unref(object);
  }
};

// Takes ownership of `error`, which may be null; the message is copied before the free that would
// invalidate it.
std::string take_error(GError *error, const char *fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error)
    g_error_free(error);
  return text;
}

} // namespace

std::expected<CompoundFile, std::string> open_compound_file(const std::filesystem::path &path) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  GError *error = nullptr;
  GsfInput *input = gsf_input_stdio_new(path.c_str(), &error);
  if (!input)
    return std::unexpected(take_error(error, "dosya açılamadı"));
  GsfInfile *ole = gsf_infile_msole_new(input, &error);
  // The reader holds its own reference to the input, so ours is dropped whether or not the open
  // succeeded.
  g_object_unref(input);
  if (!ole)
    return std::unexpected(take_error(error, "bileşik dosya okunamadı"));
  return CompoundFile(ole, [](GsfInfile *p) { g_object_unref(p); });
}

std::optional<std::string> read_compound_stream(GsfInfile *root, std::string_view storage, std::string_view name,
                                                std::uint64_t ceiling, bool *cut) {
  const std::string storage_text(storage), name_text(name);
  GsfInput *child = storage.empty() ? gsf_infile_child_by_vname(root, name_text.c_str(), nullptr)
                                    : gsf_infile_child_by_vname(root, storage_text.c_str(), name_text.c_str(),
                                                                static_cast<const char *>(nullptr));
  std::unique_ptr<GsfInput, GObjectUnref> input(child);
  // libgsf's streams are infiles too, so the type alone cannot tell them from storages; a stream
  // reports a negative child count.
  if (!input || (GSF_IS_INFILE(input.get()) && gsf_infile_num_children(GSF_INFILE(input.get())) >= 0))
    return std::nullopt;
  const gsf_off_t size = gsf_input_size(input.get());
  if (size < 0)
    return std::nullopt;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), ceiling));
  // Set only once a stream is found, so callers must initialise it.
  if (cut)
    *cut = static_cast<std::uint64_t>(size) > ceiling;
  std::string bytes(wanted, '\0');
  std::size_t done = 0;
  // With size 100000 and ceiling 70000, this reads 65536 bytes, then 4464; a failed piece discards
  // everything read before it.
  while (done < wanted) {
    const std::size_t piece = std::min<std::size_t>(wanted - done, 1 << 16);
    if (gsf_input_read(input.get(), piece, reinterpret_cast<guint8 *>(bytes.data() + done)) == nullptr)
      return std::nullopt;
    done += piece;
  }
  return bytes;
}

} // namespace varno::doclayer
