#pragma once
// Program entry of varno_ocr: the one-shot run over image paths, or the daemon with --serve.

#include <ostream>
#include <span>
#include <string>

namespace varno::ocr {

inline constexpr const char *kUsageLine =
    "Kullanım: varno_ocr <görsel> [--det o] [--rec o] [--dict t] [--trt] [--json] [--det-limit N] "
    "[--trt-cache PATH] [--fp32|--det-fp32|--rec-fp32]  |  --serve";

// `args` are the arguments after the program name.
int ocr_cli_main(std::span<const std::string> args, std::ostream &out, std::ostream &err);

} // namespace varno::ocr
