// How well and how fast text detection boxes the lines and cells of held-out pages: our model beside the stand-in,
// both run by the engine's own detection (detect_text_boxes) in one run.
//
// Pages (models/train/det_pages.py --held-out, seeds from 1,500,000, which no training or held-out evaluation of the
// training uses, in the fonts the training never sees): one set per damage (clean, a skewed scan, a fax, a copy of a
// copy, a phone photo in perspective with a shadow), each page with its truth (one quadrilateral per text line and
// per table cell, the tight box of its ink, marks included) and a label image of every line's ink. Figures per set
// and model:
//   line recall / precision  truth boxes and found boxes matched one to one at IoU 0.5 or more, best first;
//   ink kept                 of every truth box's ink pixels, the share inside the box recognition would crop for
//                            it (the found box, after the engine's unclip and the crop's widening as far as its
//                            neighbours on the line leave room, that holds most of that ink), over all boxes of
//                            the set;
//   cells split              the share of truth table cells matched by a box that overlaps no other cell;
//   ms per page              the detection of one page on every core (the engine's own thread plan), pages one
//                            after another, the model warm.
//
// Run by hand (never by CI): build/bench/det_bench [--pages N] [--sets clean,scan,fax,copy,photo] [--data DIR]
// [--ours FILE] [--standin FILE] [--det-limit N]. Pages missing from --data (default /var/tmp/varno-det-bench) are
// made first (python3 with numpy, OpenCV and PIL, and the training's font packages).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/bench/bench_support.hpp"
#include "ocr/bench/det_truth.hpp"
#include "ocr/src/detect.hpp"
#include "ocr/src/engine.hpp"
#include "ocr/src/recognize.hpp"

namespace {

namespace fs = std::filesystem;
using varno::ocr::Quad;
using Clock = std::chrono::steady_clock;

constexpr int kFirstSeed = 1'500'000;
// Goals, in per cent.
constexpr double kGoalRecall = 99.5, kGoalPrecision = 99.0, kGoalInk = 99.9, kGoalCells = 95.0;

using varno::ocr::bench::env_or;
using varno::ocr::bench::load_average;

struct Page {
  std::string name;
  cv::Mat image;
  cv::Mat ink; // CV_16U: box number + 1 on its ink
  varno::ocr::bench::PageTruth truth;
};

struct Tally {
  size_t truth = 0, found = 0, matched = 0;
  double ink = 0.0, ink_kept = 0.0;
  size_t cells = 0, cells_alone = 0;
  double seconds = 0.0;
  size_t pages = 0;
};

double percent(double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : 100.0; }

// Ink pixels of each truth box, as points.
std::vector<std::vector<cv::Point2f>> ink_of(const Page &page) {
  std::vector<std::vector<cv::Point2f>> ink(page.truth.boxes.size());
  for (int y = 0; y < page.ink.rows; ++y) {
    const auto *row = page.ink.ptr<uint16_t>(y);
    for (int x = 0; x < page.ink.cols; ++x)
      if (row[x] > 0 && row[x] <= ink.size())
        ink[row[x] - 1].emplace_back(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
  }
  return ink;
}

size_t inside(const Quad &quad, const std::vector<cv::Point2f> &points) {
  const std::vector<cv::Point2f> contour(quad.begin(), quad.end());
  const cv::Rect bounds = cv::boundingRect(contour);
  size_t n = 0;
  for (const auto &p : points)
    if (bounds.contains(cv::Point(static_cast<int>(p.x), static_cast<int>(p.y))) &&
        cv::pointPolygonTest(contour, p, false) >= 0)
      ++n;
  return n;
}

void score_page(const Page &page, const std::vector<Quad> &found, Tally &t) {
  const auto &boxes = page.truth.boxes;
  std::vector<std::vector<double>> iou(boxes.size(), std::vector<double>(found.size()));
  struct Pair {
    double iou;
    size_t truth, found;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = 0; j < found.size(); ++j) {
      iou[i][j] = varno::ocr::bench::quad_iou(boxes[i].quad, found[j]);
      if (iou[i][j] >= 0.5)
        pairs.push_back({iou[i][j], i, j});
    }
  std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.iou > b.iou; });
  std::vector<long> match_of_truth(boxes.size(), -1);
  std::vector<bool> used(found.size(), false);
  for (const Pair &p : pairs)
    if (match_of_truth[p.truth] < 0 && !used[p.found]) {
      match_of_truth[p.truth] = static_cast<long>(p.found);
      used[p.found] = true;
      ++t.matched;
    }
  t.truth += boxes.size();
  t.found += found.size();

  // The part of the page each box's crop takes, as the engine crops it: widened at its ends, as far as its
  // neighbours on the line leave room.
  const std::vector<varno::ocr::CropRoom> rooms = varno::ocr::crop_rooms(found);
  std::vector<Quad> widened;
  widened.reserve(found.size());
  for (size_t j = 0; j < found.size(); ++j)
    widened.push_back(varno::ocr::widened_text_box(found[j], rooms[j]));
  const auto ink = ink_of(page);
  for (size_t i = 0; i < boxes.size(); ++i) {
    size_t best = 0;
    for (const Quad &w : widened)
      best = std::max(best, inside(w, ink[i]));
    t.ink += static_cast<double>(ink[i].size());
    t.ink_kept += static_cast<double>(best);
    if (!boxes[i].cell)
      continue;
    ++t.cells;
    if (match_of_truth[i] < 0)
      continue;
    bool alone = true;
    for (size_t k = 0; k < boxes.size(); ++k)
      if (k != i && boxes[k].cell && iou[k][static_cast<size_t>(match_of_truth[i])] > 0.1)
        alone = false;
    t.cells_alone += alone ? 1 : 0;
  }
}

std::vector<Page> load_pages(const fs::path &folder, int count) {
  std::vector<Page> pages;
  for (int i = 0; i < count; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "%07d", kFirstSeed + i);
    Page page;
    page.name = (folder / stem).string();
    page.image = cv::imread(page.name + ".png", cv::IMREAD_COLOR);
    page.ink = cv::imread(page.name + ".ink.png", cv::IMREAD_UNCHANGED);
    auto truth = varno::ocr::bench::read_page_truth(page.name + ".json");
    if (page.image.empty() || page.ink.type() != CV_16UC1 || !truth) {
      std::cerr << "det_bench: " << page.name << " is missing or unreadable"
                << (truth ? std::string() : ": " + truth.error()) << "\n";
      continue;
    }
    page.truth = std::move(*truth);
    pages.push_back(std::move(page));
  }
  return pages;
}

std::unique_ptr<varno::ocr::OcrEngine> open_engine(const std::string &det_model, const std::string &source,
                                                   int det_limit) {
  varno::ocr::OcrConfig config;
  config.det_model_path = det_model;
  config.rec_model_path = source + "/models/latin_rec.onnx";
  config.dict_path = source + "/models/latin_dict.txt";
  config.det_limit = det_limit;
  std::ostringstream err;
  auto engine = varno::ocr::create_ocr_engine(config, err);
  if (!engine) {
    std::cerr << "det_bench: " << det_model << ": " << engine.error() << "\n";
    return nullptr;
  }
  return std::move(*engine);
}

bool run_set(varno::ocr::OcrEngine &engine, const std::vector<Page> &pages, Tally &t) {
  if (!pages.empty()) // warm: the first run prepares the kernels
    (void)varno::ocr::detect_text_boxes(engine, pages.front().image);
  for (const Page &page : pages) {
    const auto start = Clock::now();
    auto boxes = varno::ocr::detect_text_boxes(engine, page.image);
    t.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!boxes) {
      std::cerr << "det_bench: " << page.name << ": " << boxes.error() << "\n";
      return false;
    }
    ++t.pages;
    score_page(page, *boxes, t);
  }
  return true;
}

std::string figure(double value, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void print_row(const std::string &set, const std::string &model, const Tally &t) {
  const double recall = percent(static_cast<double>(t.matched), static_cast<double>(t.truth));
  const double precision = percent(static_cast<double>(t.matched), static_cast<double>(t.found));
  const double ink = percent(t.ink_kept, t.ink);
  const double cells = percent(static_cast<double>(t.cells_alone), static_cast<double>(t.cells));
  auto mark = [](double v, double goal) { return v >= goal ? std::string(" ") : std::string("!"); };
  std::printf("%-7s %-8s %8s%s %8s%s %8s%s %8s%s %9s %6zu %6zu\n", set.c_str(), model.c_str(), figure(recall).c_str(),
              mark(recall, kGoalRecall).c_str(), figure(precision).c_str(), mark(precision, kGoalPrecision).c_str(),
              figure(ink).c_str(), mark(ink, kGoalInk).c_str(), figure(cells).c_str(), mark(cells, kGoalCells).c_str(),
              figure(t.pages ? 1000.0 * t.seconds / static_cast<double>(t.pages) : 0.0, 0).c_str(), t.truth, t.cells);
}

} // namespace

int main(int argc, char **argv) {
  const std::string source = env_or("VARNO_SOURCE_DIR", VARNO_SOURCE_DIR);
  int count = 8;
  int det_limit = 960;
  std::string sets = "clean,scan,fax,copy,photo";
  std::string data = "/var/tmp/varno-det-bench";
  std::string ours = source + "/models/text_det.onnx";
  std::string standin = source + "/models/onnx/ch_PP-OCRv4_det_infer.fused.onnx";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "det_bench: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--pages")
      count = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--sets")
      sets = next();
    else if (arg == "--data")
      data = next();
    else if (arg == "--ours")
      ours = next();
    else if (arg == "--standin")
      standin = next();
    else if (arg == "--det-limit")
      det_limit = std::atoi(next().c_str());
    else {
      std::cerr << "usage: det_bench [--pages N] [--sets clean,scan,fax,copy,photo] [--data DIR] [--ours FILE] "
                   "[--standin FILE] [--det-limit N]\n";
      return 2;
    }
  }
  std::vector<std::string> set_names;
  for (std::stringstream in(sets); in.good();) {
    std::string name;
    std::getline(in, name, ',');
    if (!name.empty())
      set_names.push_back(name);
  }

  // Pages not made yet are made now, from their seeds.
  for (const auto &set : set_names) {
    char last[16];
    std::snprintf(last, sizeof last, "%07d", kFirstSeed + count - 1);
    if (fs::exists(fs::path(data) / set / (std::string(last) + ".json")))
      continue;
    const std::string command = "/usr/bin/python3 '" + source + "/models/train/det_pages.py' --held-out --out '" +
                                data + "' --first " + std::to_string(kFirstSeed) + " --count " + std::to_string(count) +
                                " --sets " + set;
    std::cerr << "det_bench: making the " << set << " pages\n";
    if (std::system(command.c_str()) != 0) {
      std::cerr << "det_bench: the pages could not be made (" << command << ")\n";
      return 1;
    }
  }

  struct Model {
    std::string name, path;
    std::unique_ptr<varno::ocr::OcrEngine> engine;
  };
  std::vector<Model> models;
  for (auto [name, path] : {std::pair<std::string, std::string>{"ours", ours}, {"stand-in", standin}}) {
    if (!fs::exists(path)) {
      std::cerr << "det_bench: no " << name << " model at " << path << "; left out\n";
      continue;
    }
    auto engine = open_engine(path, source, det_limit);
    if (engine)
      models.push_back({name, path, std::move(engine)});
  }
  if (models.empty())
    return 1;

  std::printf("det_bench: %d held-out pages a set from seed %d, det_limit %d, load average %s\n", count, kFirstSeed,
              det_limit, load_average().c_str());
  for (const auto &m : models)
    std::printf("  %-8s %s\n", m.name.c_str(), m.path.c_str());
  std::printf("goals: recall >= %.1f, precision >= %.1f, ink kept >= %.1f, cells split >= %.1f (! = goal missed)\n",
              kGoalRecall, kGoalPrecision, kGoalInk, kGoalCells);
  std::printf("%-7s %-8s %9s %9s %9s %9s %9s %6s %6s\n", "set", "model", "recall", "precis.", "ink kept", "cells",
              "ms/page", "boxes", "cells");
  std::map<std::string, Tally> totals;
  for (const auto &set : set_names) {
    const auto pages = load_pages(fs::path(data) / set, count);
    for (auto &m : models) {
      Tally t;
      if (!run_set(*m.engine, pages, t))
        return 1;
      print_row(set, m.name, t);
      Tally &all = totals[m.name];
      all.truth += t.truth;
      all.found += t.found;
      all.matched += t.matched;
      all.ink += t.ink;
      all.ink_kept += t.ink_kept;
      all.cells += t.cells;
      all.cells_alone += t.cells_alone;
      all.seconds += t.seconds;
      all.pages += t.pages;
    }
  }
  for (auto &m : models)
    print_row("all", m.name, totals[m.name]);
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
