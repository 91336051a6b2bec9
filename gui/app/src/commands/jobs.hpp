// The long jobs of the service (quick processing, analysis, recognition): the start request, the relay of the
// progress stream to the window as `pipeline-progress`, and the result request once the stream reports the end.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/app/src/commands/shell_handle.hpp"

namespace varno::desktop {

using nlohmann::json;

inline constexpr std::string_view stream_broken_text =
    "İlerleme akışı beklenmedik şekilde kesildi — sonuç EKSİK olabilir, bu çıktıyı rapor olarak kullanmayın. "
    "Servis günlüğünü (service.log) kontrol edip işi yeniden çalıştırın.";
inline constexpr std::string_view window_gone_text = "arayüz penceresi kapandı — iş arka planda sürüyor";

// Reads the progress stream piece by piece and relays its "progress" records.
class ProgressRelay {
public:
  enum class State { reading, ended, broken, dropped };
  explicit ProgressRelay(const ShellHandle &shell) : shell_(shell) {}
  // Takes the next piece of the body; the state says whether to read on.
  State feed(std::string_view piece);
  // The body ended: an open stream is then broken.
  State finish();
  State state() const { return state_; }

private:
  void line(std::string_view text);
  const ShellHandle &shell_;
  std::string pending_;
  State state_ = State::reading;
  unsigned failed_emits_ = 0;
};

// Arguments of `process` and `analyze`, as read by the command table.
struct FolderJobArgs {
  std::string input;
  std::string output;
  bool use_trt = false;
  std::uint32_t dpi = 0;
  bool use_digital = false;
  std::optional<std::vector<std::string>> file_types;
  std::string zone_mode;
  std::optional<bool> use_dedup;
  std::optional<bool> dedup_byte_verify;
  std::optional<std::vector<std::string>> exclude;
};

struct RecognizeArgs {
  json pages;
  std::string zone_mode;
  bool use_trt = false;
  std::optional<std::string> output;
};

json folder_job_body(const FolderJobArgs &args);
json recognize_body(const RecognizeArgs &args);

[[nodiscard]] std::expected<void, std::string> relay_progress(const ShellHandle &shell, std::uint64_t from);
[[nodiscard]] std::expected<json, std::string> start_job(const ShellHandle &shell, std::string_view start_route,
                                                         const json &body, std::string_view result_route);
[[nodiscard]] std::expected<json, std::string> reattach(const ShellHandle &shell, std::uint64_t from,
                                                        std::string_view result_path);

} // namespace varno::desktop
