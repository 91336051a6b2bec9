#pragma once

// The session file `.varno_pages/_session.json` of an output folder: the analysis page records with their
// working keys, kept between runs of the service so a review or a recognition can go on after a restart or a
// crash. Writers report their failures on standard error only; every write is atomic.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

std::filesystem::path session_file_path(const std::string &output);

// The interim file of a running analysis (status "analyzing", opts {}, no stats); also tells the project
// record the page count. Nothing happens for an empty output folder text. A file that cannot be written is told to
// `log`, as in every function below.
void save_interim_session(const std::string &output, const std::vector<PageRecord> &records, const base::LogSink &log);

// Sets the job state's session status and writes the session from the job state; writes nothing when it holds
// no pages or no output folder.
void save_session(const std::string &status, const base::LogSink &log);
// Writes the session again with the status last written or loaded.
void resave_session(const base::LogSink &log);

// Blanks every image path (raw, working, preview) whose real path does not lie inside the output folder's
// `.varno_pages`, with a warning line; a link leading out counts as outside.
void confine_session_paths(std::vector<PageRecord> &records, const std::string &output, const base::LogSink &log);

enum class SessionLoad {
  loaded,
  // No file, or one that cannot be read, is not UTF-8 or is not JSON.
  not_found,
  // A job took the slot while the file was read.
  busy,
};

struct LoadedSession {
  SessionLoad outcome = SessionLoad::not_found;
  // The records as the job state now holds them: keyed afresh, image paths confined.
  std::vector<PageRecord> pages;
  std::size_t needs_review = 0;
  std::string status;
};

// Reads the session of the output folder and makes it the job state's analysis (and, when recognised, result)
// pages. Unless it is loaded, the job state is untouched and no pages are returned; the running state is checked
// under the same lock hold that replaces the pages.
LoadedSession load_session(const std::string &output, const base::LogSink &log);

} // namespace varno::doclayer
