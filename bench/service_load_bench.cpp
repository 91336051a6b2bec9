// GET /health and GET /page_img of the real service under 200 concurrent clients: p50 and p99 latency first while
// the service is idle (after one analysis of a generated folder, so there are page previews to fetch), then while
// a second analysis of the same folder runs. Prints both, how many requests were answered, and the ratio of the
// p99s on its own line. Run by hand.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/service_spawn.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 200;
constexpr int kRequestsPerClient = 10;
constexpr int kCopies = 12; // copies of each sample scan in the analysed folder

// Every client alternates GET /health and GET /page_img (when there is a preview address) on fresh connections.
Figures measure(std::uint16_t port, const std::string &token, const std::string &image_target) {
  std::vector<double> times;
  std::mutex lock;
  std::vector<std::thread> clients;
  const std::string health = get_request("/health", token);
  const std::string image = image_target.empty() ? health : get_request(image_target, token);
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const auto start = Clock::now();
        const Reply reply = http_exchange(port, (c + i) % 2 == 0 ? health : image);
        if (reply.status == 0)
          continue;
        std::lock_guard guard(lock);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
    });
  for (auto &client : clients)
    client.join();
  return figures_of(std::move(times), kClients * kRequestsPerClient);
}

std::string job_status(std::uint16_t port, const std::string &token) {
  const Reply reply = http_exchange(port, get_request("/analyze_result", token));
  const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  return parsed.is_object() && parsed.contains("status") && parsed["status"].is_string()
             ? parsed["status"].get<std::string>()
             : std::string();
}

bool start_analysis(std::uint16_t port, const std::string &token, const fs::path &input, const fs::path &output) {
  const nlohmann::json body = {{"input", input.string()}, {"output", output.string()}, {"use_dedup", false}};
  return http_exchange(port, post_request("/analyze", token, body.dump())).status == 200;
}

void wait_until_done(std::uint16_t port, const std::string &token) {
  std::this_thread::sleep_for(200ms);
  while (job_status(port, token) == "running")
    std::this_thread::sleep_for(200ms);
}

} // namespace

int main() {
  prepare_many_clients();

  // A folder of distinct scans: each copy of a sample scan gets its own name (duplicates are not filtered).
  char scratch_template[] = "/tmp/varno-load-XXXXXX";
  if (::mkdtemp(scratch_template) == nullptr) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  const fs::path scratch = scratch_template;
  const fs::path input = scratch / "dava";
  fs::create_directories(input);
  const fs::path samples = fs::path(VARNO_SOURCE_DIR) / "samples";
  for (const char *name : {"teblig_mazbatasi.png", "durusma_tutanagi_tarama.pdf"})
    for (int i = 0; i < kCopies; ++i)
      fs::copy_file(samples / name, input / (std::to_string(i) + "_" + name));

  const std::string program = std::string(VARNO_BUILD_DIR) + "/varno_docsvc";
  const std::uint16_t port = free_port();
  const std::string token = "yuk-olcumu-" + std::to_string(::getpid());
  std::vector<std::string> env_items = {"VARNO_PORT=" + std::to_string(port), "VARNO_TOKEN=" + token,
                                        "VARNO_DATA_DIR=" + (scratch / "data").string(), "PATH=/usr/bin:/bin"};
  const pid_t service = spawn_quiet(program, env_items);
  if (service < 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  auto finish = [&](int code) {
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return code;
  };
  const auto ready_by = Clock::now() + 60s;
  while (http_exchange(port, get_request("/health", token)).status != 200) {
    if (Clock::now() > ready_by) {
      std::fprintf(stderr, "the service did not answer\n");
      return finish(1);
    }
    std::this_thread::sleep_for(50ms);
  }

  // A first analysis leaves previews to fetch.
  if (!start_analysis(port, token, input, scratch / "cikti1")) {
    std::fprintf(stderr, "the first analysis did not start\n");
    return finish(1);
  }
  wait_until_done(port, token);
  std::string image_target;
  {
    const auto parsed =
        nlohmann::json::parse(http_exchange(port, get_request("/analyze_result", token)).body, nullptr, false);
    if (parsed.is_object() && parsed["pages"].is_array())
      for (const auto &page : parsed["pages"])
        if (page.contains("img") && page["img"].is_string()) {
          const std::string address = page["img"].get<std::string>();
          if (const auto at = address.find("/page_img"); at != std::string::npos) {
            image_target = address.substr(at);
            break;
          }
        }
  }
  if (image_target.empty())
    std::fprintf(stderr, "no preview address: measuring GET /health only\n");

  const Figures idle = measure(port, token, image_target);

  if (!start_analysis(port, token, input, scratch / "cikti2")) {
    std::fprintf(stderr, "the second analysis did not start\n");
    return finish(1);
  }
  std::this_thread::sleep_for(500ms);
  const Figures busy = measure(port, token, image_target);
  const bool still_running = job_status(port, token) == "running";
  wait_until_done(port, token);

  std::printf("idle: p50 %.2f ms  p99 %.2f ms  answered %d/%d\n", idle.p50 * 1e3, idle.p99 * 1e3, idle.answered,
              idle.asked);
  std::printf("busy: p50 %.2f ms  p99 %.2f ms  answered %d/%d  (analysis %s when the clients ended)\n", busy.p50 * 1e3,
              busy.p99 * 1e3, busy.answered, busy.asked, still_running ? "still running" : "done");
  std::printf("busy/idle p99 ratio: %.2f\n", idle.p99 > 0 ? busy.p99 / idle.p99 : 0.0);
  return finish(idle.answered == idle.asked && busy.answered == busy.asked ? 0 : 1);
}
