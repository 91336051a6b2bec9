/*
 * Takes a command by name, reads its typed arguments, runs it and passes the answer or an error
 * text to the reply callback. `dispatch_command` searches the table of async commands first and
 * runs a match on a detached thread; other names go to `run_sync` on the calling thread. The
 * bodies leave at the first refused argument, before anything is sent, and then call the job,
 * service request, update or local functions. The callback of an async command therefore runs on
 * that command's thread, and several can run at once.
 */
#include "gui/app/src/commands/dispatch.hpp"

#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/commands/args.hpp"
#include "gui/app/src/commands/jobs.hpp"
#include "gui/app/src/commands/local.hpp"
#include "gui/app/src/commands/requests.hpp"
#include "gui/app/src/commands/updates.hpp"
#include "gui/app/src/service/service_process.hpp"
#include "gui/app/src/settings.hpp"

namespace varno::desktop {

namespace {

using nlohmann::json;
using Outcome = std::expected<json, std::string>;
using AsyncBody = std::function<Outcome(const CommandArgs &, const ShellHandle &)>;

// Unwraps a typed argument or returns its refusal from the enclosing body.
#define VARNO_ARG(name, expr)                                                                                          \
  auto name##_read = (expr);                                                                                           \
  if (!name##_read)                                                                                                    \
    return std::unexpected(name##_read.error());                                                                       \
  auto name = std::move(*name##_read)

// Lets a command that yields nothing still answer with JSON: success becomes null, an error keeps
// its text.
Outcome no_value(std::expected<void, std::string> result) {
  if (!result)
    return std::unexpected(result.error());
  return json(nullptr);
}

// Shared by `process` and `analyze`, which take the same arguments and differ only in the start
// and result routes. The call blocks until the job's progress stream finishes, so it belongs on a
// thread of its own.
Outcome folder_job(const CommandArgs &a, const ShellHandle &shell, const char *start, const char *result) {
  VARNO_ARG(input, a.text("input"));
  VARNO_ARG(output, a.text("output"));
  VARNO_ARG(use_trt, a.flag("useTrt"));
  VARNO_ARG(dpi, a.u32("dpi"));
  VARNO_ARG(use_digital, a.flag("useDigital"));
  VARNO_ARG(file_types, a.optional_texts("fileTypes"));
  VARNO_ARG(zone_mode, a.text("zoneMode"));
  // The two dedup switches may be missing here; `folder_job_body` then fills in true.
  VARNO_ARG(use_dedup, a.optional_flag("useDedup"));
  VARNO_ARG(dedup_byte_verify, a.optional_flag("dedupByteVerify"));
  VARNO_ARG(exclude, a.optional_texts("exclude"));
  FolderJobArgs args{input,     output,    use_trt,           dpi,    use_digital, file_types,
                     zone_mode, use_dedup, dedup_byte_verify, exclude};
  return start_job(shell, start, folder_job_body(args), result);
}

Outcome recognize_command(const CommandArgs &a, const ShellHandle &shell) {
  // Taken as any JSON and passed on unchanged, so null is accepted here too; only a missing key is
  // refused.
  VARNO_ARG(pages, a.value("pages"));
  VARNO_ARG(zone_mode, a.text("zoneMode"));
  VARNO_ARG(use_trt, a.flag("useTrt"));
  VARNO_ARG(output, a.optional_text("output"));
  return start_job(shell, "/recognize", recognize_body(RecognizeArgs{pages, zone_mode, use_trt, output}), "/result");
}

Outcome reattach_command(const CommandArgs &a, const ShellHandle &shell) {
  // Read as unsigned 64 bit because it goes into the query of the progress request; a negative
  // number is refused before the service is contacted.
  VARNO_ARG(from, a.u64("from"));
  VARNO_ARG(result_path, a.text("resultPath"));
  return reattach(shell, from, result_path);
}

// The lookup result is dereferenced at once, so `command` must be a name that
// `service_request_for` knows. A new command needs its entry there before it is sent through this
// function.
Outcome request(std::string_view command, const json &body) {
  return run_service_request(*service_request_for(command), body);
}

Outcome relayout_command(const CommandArgs &a, const ShellHandle &) {
  VARNO_ARG(doc, a.text("doc"));
  VARNO_ARG(page, a.u32("page"));
  VARNO_ARG(orient, a.number("orient"));
  VARNO_ARG(deskew, a.flag("deskew"));
  return request("relayout", json{{"doc", doc}, {"page", page}, {"orient", orient}, {"deskew", deskew}});
}

Outcome reprocess_command(const CommandArgs &a, const ShellHandle &) {
  VARNO_ARG(doc, a.text("doc"));
  // Signed, unlike the page of `relayout`, so a negative page number passes this check and goes
  // into the body.
  VARNO_ARG(page, a.i64("page"));
  VARNO_ARG(zones, a.optional_value("zones"));
  VARNO_ARG(blocks, a.optional_value("blocks"));
  VARNO_ARG(orient, a.optional_number("orient"));
  VARNO_ARG(deskew, a.optional_flag("deskew"));
  VARNO_ARG(zone_mode, a.text("zoneMode"));
  VARNO_ARG(use_trt, a.flag("useTrt"));
  json body{{"doc", doc}, {"page", page}, {"zone_mode", zone_mode}, {"use_trt", use_trt}};
  // Optional arguments that were not given are left out of the body rather than sent as null. An
  // explicit null from the front-end has the same effect: {"zones": null} yields a body without
  // "zones".
  if (zones)
    body["zones"] = *zones;
  if (blocks)
    body["blocks"] = *blocks;
  if (orient)
    body["orient"] = *orient;
  if (deskew)
    body["deskew"] = *deskew;
  return request("reprocess_page", body);
}

Outcome scan_command(const CommandArgs &a, const ShellHandle &) {
  VARNO_ARG(input, a.text("input"));
  VARNO_ARG(file_types, a.optional_texts("fileTypes"));
  // Both dedup switches are required for a scan, whereas the folder jobs have defaults for them.
  VARNO_ARG(use_dedup, a.flag("useDedup"));
  VARNO_ARG(dedup_byte_verify, a.flag("dedupByteVerify"));
  // Missing file types are sent as an explicit null, so the key is present in the body in either
  // case.
  return request("scan", json{{"input", input},
                              {"file_types", file_types ? json(*file_types) : json(nullptr)},
                              {"use_dedup", use_dedup},
                              {"dedup_byte_verify", dedup_byte_verify}});
}

Outcome download_command(const CommandArgs &, const ShellHandle &shell) {
  // Without a stored result of an update check the download is refused here and `download_update`
  // is not called.
  if (!checked_update())
    return std::unexpected(std::string("Önce güncelleme denetimi yapın"));
  return download_update(shell);
}

struct AsyncCommand {
  // Only a view, so the name must outlive the table; the string literals used below live as long
  // as the program.
  std::string_view name;
  AsyncBody body;
};

// Built once on the first call and not changed afterwards, so concurrent readers need no lock.
// This table is searched before `run_sync`: a name entered in both places would only ever run as
// an async command.
const std::vector<AsyncCommand> &async_commands() {
  static const std::vector<AsyncCommand> table{
      {"process", [](const CommandArgs &a, const ShellHandle &s) { return folder_job(a, s, "/process", "/result"); }},
      {"analyze",
       [](const CommandArgs &a, const ShellHandle &s) { return folder_job(a, s, "/analyze", "/analyze_result"); }},
      {"recognize", recognize_command},
      {"reattach", reattach_command},
      {"relayout", relayout_command},
      {"reprocess_page", reprocess_command},
      {"save_zones",
       [](const CommandArgs &a, const ShellHandle &) -> Outcome {
         // The lambda needs its explicit `-> Outcome`: VARNO_ARG returns a `std::unexpected` and
         // the last line an `Outcome`, and no single return type could be deduced from the two.
         VARNO_ARG(pages, a.value("pages"));
         return request("save_zones", json{{"pages", pages}});
       }},
      {"load_review",
       [](const CommandArgs &a, const ShellHandle &) -> Outcome {
         VARNO_ARG(output, a.text("output"));
         return request("load_review", json{{"output", output}});
       }},
      {"scan", scan_command},
      {"scan_progress", [](const CommandArgs &, const ShellHandle &) { return request("scan_progress", json()); }},
      {"hardware", [](const CommandArgs &, const ShellHandle &) { return request("hardware", json()); }},
      {"projects",
       [](const CommandArgs &a, const ShellHandle &) -> Outcome {
         VARNO_ARG(root, a.text("root"));
         return request("projects", json{{"root", root}});
       }},
      {"project_suggest",
       [](const CommandArgs &a, const ShellHandle &) -> Outcome {
         VARNO_ARG(input, a.text("input"));
         VARNO_ARG(root, a.text("root"));
         return request("project_suggest", json{{"input", input}, {"root", root}});
       }},
      {"check_update", [](const CommandArgs &, const ShellHandle &) { return check_update(); }},
      {"download_update", download_command},
  };
  return table;
}

// The sync commands; nothing for other names.
std::optional<Outcome> run_sync(std::string_view name, const CommandArgs &a, const ShellHandle &shell) {
  // Everything in this function holds up the calling thread until it returns, so a command that
  // waits for a job belongs in the async table.
  if (name == "job_status")
    return service_get();
  if (name == "pause")
    return no_value(service_post("/pause"));
  if (name == "resume")
    return no_value(service_post("/resume"));
  if (name == "cancel")
    return no_value(cancel_job());
  if (name == "open_folder") {
    auto path = a.text("path");
    return path ? no_value(open_folder(*path)) : Outcome(std::unexpected(path.error()));
  }
  if (name == "open_file") {
    auto path = a.text("path");
    return path ? no_value(open_file(*path)) : Outcome(std::unexpected(path.error()));
  }
  if (name == "open_url") {
    auto url = a.text("url");
    return url ? no_value(open_url(*url)) : Outcome(std::unexpected(url.error()));
  }
  if (name == "app_version")
    return json(std::string(app_version_text));
  if (name == "runtime_present")
    return json(runtime_present());
  if (name == "run_installer")
    return run_installer(shell);
  if (name == "take_update_intent")
    return json(take_update_intent());
  // An empty optional means that the name is unknown. A known command that failed returns a filled
  // optional holding an error, and the caller must keep the two apart.
  return std::nullopt;
}

} // namespace

std::string unknown_command_text(std::string_view name) { return "Bilinmeyen komut: " + std::string(name); }

bool dispatch_command(std::string_view name, const json &args, const ShellHandle &shell, CommandReply reply) {
  for (const auto &command : async_commands()) {
    if (command.name != name)
      continue;
    // One thread per call: job commands hold theirs for the whole job while polls must still be answered.
    std::thread([body = command.body, name = std::string(name), args, shell, reply = std::move(reply)] {
      Outcome outcome;
      // An exception that leaves a thread function ends the whole process, so it is turned into a
      // rejection text here.
      try {
        // `CommandArgs` is built inside the thread because it keeps a reference: it must refer to
        // the thread's own copy of `args`, as the caller's JSON may be gone by now.
        outcome = body(CommandArgs(name, args), shell);
      } catch (const std::exception &e) {
        outcome = std::unexpected(std::string("İş parçacığı hatası: ") + e.what());
      } catch (...) {
        outcome = std::unexpected(std::string("İş parçacığı hatası: bilinmeyen hata"));
      }
      // Stands outside the try, so a failing callback is not answered a second time. The callback
      // must not throw, since nothing on this thread would catch it.
      reply(std::move(outcome));
    }).detach();
    return true;
  }
  // The caller's `args` can be used directly here, because the command finishes before this
  // function returns.
  const CommandArgs typed(name, args);
  Outcome outcome;
  try {
    auto sync = run_sync(name, typed, shell);
    // Returns before `reply` is called, which leaves the answer for an unknown name to the caller.
    if (!sync)
      return false;
    outcome = std::move(*sync);
  } catch (const std::exception &e) {
    outcome = std::unexpected(std::string("İş parçacığı hatası: ") + e.what());
  }
  reply(std::move(outcome));
  return true;
}

} // namespace varno::desktop
