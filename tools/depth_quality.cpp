// Depth quality of the still job, step by step, on stereo pairs with ground
// truth (aloe from opencv-doc, motorcycle from python3-skimage). It runs the
// still exports as an application does (calibration of two equal cameras
// side by side, NV21 frames, CalcDisparityData, the "PMPD" blob) and, through
// the engine's log hook, keeps the disparity map as each step leaves it:
//
//   CSD   the matcher's map, warped back into the main view
//   SDRF  after the segmentation- and region-guided refinement
//   DBF   after the bilateral-grid solve
//   DDRF  after the layer and edge clean-up
//   blob  the map the blob carries
//
// and scores each against the truth at the map's size: the share of known
// pixels the map covers (non-zero), Spearman's rank correlation over them,
// and the share of wrongly ordered pairs among pixel pairs whose true
// disparities differ by more than a tenth of the range (ties count half).
// For reference: OpenCV's StereoSGBM (3-way) on the pair at the same size,
// alone (its valid pixels) and densified by the WLS filter.
//
//   vorlune_depth_quality [--pair aloe|motorcycle] [--dump DIR]
//
// --dump writes every scored map as DIR/<pair>_<step>.png (near is bright).
//
// A second table follows each pair: the pixels the matcher leaves (zero in
// the SDRF map) taken as row runs, by the map values on either side of the
// run (a side more than 8 levels farther than the other; "left farther" is
// background left of a nearer edge, what the auxiliary view cannot see), and
// for each later map the share of those pixels it puts more than 3 px nearer
// or farther than the truth (its values taken to disparities as in --dump).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "api/still_api.h"
#include "refocus/refocus_engine.h"
#include "support/depth_truth.h"
#include "support/still_job.h"

namespace {

// The engine whose steps are watched, and the maps kept at each step's end.
RefocusEngineCtx* g_engine = nullptr;
std::vector<std::pair<std::string, cv::Mat>> g_steps;

void Watch(const char*, const char* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof(line), format, args);
  static const char* const kSteps[] = {"CSD", "SDRF", "DBF", "DDRF"};
  for (const char* s : kSteps) {
    const std::string end = std::string(s) + " end";
    if (std::strncmp(line, end.c_str(), end.size()) == 0 && g_engine && g_engine->work[7] &&
        !g_engine->work[7]->empty())
      g_steps.emplace_back(s, g_engine->work[7]->clone());
  }
}

struct Row {
  std::string name;
  vltest::DepthScore score;
  vltest::DepthScore onMatched;  // over the pixels the matcher's map covers
  vltest::DepthScore onSgbm;     // over StereoSGBM's valid pixels
  vltest::DepthScore onLeft;     // over the known pixels the matcher leaves
};

// Each 8-bit value of a map (near small) to the median truth of its pixels;
// values no pixel holds take the nearest value that has one.
std::vector<float> LevelToTruth(const cv::Mat& map, const cv::Mat& truth) {
  std::vector<std::vector<float>> byLevel(256);
  for (int y = 0; y < truth.rows; ++y)
    for (int x = 0; x < truth.cols; ++x) {
      const float t = truth.at<float>(y, x);
      const u8 v = map.at<u8>(y, x);
      if (t == t && v) byLevel[v].push_back(t);
    }
  std::vector<float> level(256, 0.0f);
  std::vector<bool> has(256, false);
  for (int v = 0; v < 256; ++v)
    if (!byLevel[v].empty()) {
      std::nth_element(byLevel[v].begin(), byLevel[v].begin() + byLevel[v].size() / 2, byLevel[v].end());
      level[v] = byLevel[v][byLevel[v].size() / 2];
      has[v] = true;
    }
  for (int v = 0; v < 256; ++v) {
    if (has[v]) continue;
    for (int k = 1; k < 256; ++k) {
      if (v - k >= 0 && has[v - k]) {
        level[v] = level[v - k];
        break;
      }
      if (v + k < 256 && has[v + k]) {
        level[v] = level[v + k];
        break;
      }
    }
  }
  return level;
}

// The pixels the matcher leaves, by the kind of their row run, and how each
// later map misplaces them.
void HoleKinds(const std::vector<std::pair<std::string, cv::Mat>>& maps, const cv::Mat& truth) {
  const cv::Mat* sdrf = nullptr;
  for (const auto& s : maps)
    if (s.first == "SDRF" && s.second.size() == truth.size()) sdrf = &s.second;
  if (!sdrf) return;
  enum { kBorder, kLeftFar, kRightFar, kAlike, kKinds };
  static const char* const kNames[kKinds] = {"run at the border", "left side farther", "right side farther",
                                             "sides alike"};
  cv::Mat kind(truth.size(), CV_8UC1, cv::Scalar(255));
  long count[kKinds] = {};
  for (int y = 0; y < truth.rows; ++y) {
    const u8* r = sdrf->ptr<u8>(y);
    for (int x = 0; x < truth.cols;) {
      if (r[x]) {
        ++x;
        continue;
      }
      int e = x;
      while (e < truth.cols && !r[e]) ++e;
      int k = kBorder;
      if (x > 0 && e < truth.cols) k = r[x - 1] > r[e] + 8 ? kLeftFar : r[e] > r[x - 1] + 8 ? kRightFar : kAlike;
      for (int i = x; i < e; ++i)
        if (truth.at<float>(y, i) == truth.at<float>(y, i)) {
          kind.at<u8>(y, i) = static_cast<u8>(k);
          ++count[k];
        }
      x = e;
    }
  }
  std::printf("  pixels the matcher leaves, by row run: too near / too far (> 3 px) in each map\n");
  std::printf("  %-20s %8s", "run", "pixels");
  for (const auto& s : maps)
    if (s.first != "CSD" && s.first != "SDRF" && s.second.size() == truth.size()) std::printf(" | %-15s", s.first.c_str());
  std::printf("\n");
  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-20s %8ld", kNames[k], count[k]);
    for (const auto& s : maps) {
      if (s.first == "CSD" || s.first == "SDRF" || s.second.size() != truth.size()) continue;
      const std::vector<float> level = LevelToTruth(s.second, truth);
      long nearer = 0, farther = 0;
      for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
          if (kind.at<u8>(y, x) != k) continue;
          const float d = level[s.second.at<u8>(y, x)], t = truth.at<float>(y, x);
          nearer += d > t + 3.0f;
          farther += d < t - 3.0f;
        }
      const double n = count[k] ? static_cast<double>(count[k]) : 1.0;
      std::printf(" | %5.1f%% / %5.1f%%", 100.0 * nearer / n, 100.0 * farther / n);
    }
    std::printf("\n");
  }
}

// The map (near bright) and, beside it, where it is off: red where a pixel
// is more than 3 px from the truth after taking the map's values to
// disparities (8-bit maps: each value to the median truth of its pixels;
// disparity maps as they are).
void Dump(const std::string& dir, const std::string& file, const cv::Mat& nearness, const cv::Mat& valid,
          const cv::Mat& truth, bool disparity) {
  if (dir.empty()) return;
  cv::Mat n8;
  cv::normalize(nearness, n8, 0, 255, cv::NORM_MINMAX, CV_8U, valid);
  n8.setTo(0, ~valid);
  std::vector<std::vector<float>> byLevel(256);
  for (int y = 0; y < truth.rows; ++y)
    for (int x = 0; x < truth.cols; ++x) {
      const float t = truth.at<float>(y, x);
      if (t == t && valid.at<u8>(y, x)) byLevel[cv::saturate_cast<u8>(nearness.at<float>(y, x))].push_back(t);
    }
  float level[256] = {};
  for (int v = 0; v < 256; ++v)
    if (!byLevel[v].empty()) {
      std::nth_element(byLevel[v].begin(), byLevel[v].begin() + byLevel[v].size() / 2, byLevel[v].end());
      level[v] = byLevel[v][byLevel[v].size() / 2];
    }
  cv::Mat grey, off;
  cv::cvtColor(n8, grey, cv::COLOR_GRAY2BGR);
  off = grey.clone();
  for (int y = 0; y < truth.rows; ++y)
    for (int x = 0; x < truth.cols; ++x) {
      const float t = truth.at<float>(y, x), v = nearness.at<float>(y, x);
      if (t != t || !valid.at<u8>(y, x)) continue;
      const float d = disparity ? v : level[cv::saturate_cast<u8>(v)];
      if (std::fabs(d - t) > 3.0f) off.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 255);
    }
  cv::Mat both;
  cv::hconcat(grey, off, both);
  cv::imwrite(dir + "/" + file + ".png", both);
}

bool RunPair(const vltest::TruthPair& p, const std::string& dump) {
  const int W = p.left.cols & ~1, H = p.left.rows & ~1;
  const cv::Mat left = p.left(cv::Rect(0, 0, W, H)), right = p.right(cv::Rect(0, 0, W, H));
  const cv::Mat truth = p.truth(cv::Rect(0, 0, W, H));
  g_steps.clear();
  std::vector<u8> blob;
  const i32 rc = vltest::RunStillDisparity(left, right, 60.0, &blob, [](void* handle) {
    g_engine = static_cast<StillApiCtx*>(handle)->job->engine;
    RefocusEngine_SetLogCallback(g_engine, Watch);
  });
  g_engine = nullptr;
  if (rc != VL_OK) {
    std::fprintf(stderr, "%s: the still exports answered %d\n", p.name.c_str(), rc);
    return false;
  }
  std::vector<std::pair<std::string, cv::Mat>> maps = g_steps;
  maps.emplace_back("blob", vltest::BlobMap(blob));
  const cv::Size size2 = maps.back().second.size();
  const cv::Mat gt = vltest::TruthAtSize(truth, size2);

  // OpenCV's semi-global matcher at the same size, on grey views, with the
  // usual parameters for block size 5 and a disparity range that covers
  // the truth's (its best case), alone and densified by the WLS filter.
  cv::Mat l, r;
  cv::resize(left, l, size2, 0, 0, cv::INTER_AREA);
  cv::resize(right, r, size2, 0, 0, cv::INTER_AREA);
  cv::cvtColor(l, l, cv::COLOR_BGR2GRAY);
  cv::cvtColor(r, r, cv::COLOR_BGR2GRAY);
  double tmax = 0;
  cv::minMaxIdx(gt, nullptr, &tmax, nullptr, nullptr, gt == gt);
  const int bs = 5, nd = (static_cast<int>(tmax) / 16 + 2) * 16;
  cv::Ptr<cv::StereoSGBM> sgbm =
      cv::StereoSGBM::create(0, nd, bs, 8 * bs * bs, 32 * bs * bs, 1, 0, 10, 100, 2, cv::StereoSGBM::MODE_SGBM_3WAY);
  cv::Mat dl, dr, dw, sg, sw;
  sgbm->compute(l, r, dl);
  dl.convertTo(sg, CV_32F, 1.0 / 16);
  const cv::Mat sgValid = dl >= 0;
  cv::Ptr<cv::StereoMatcher> rm = cv::ximgproc::createRightMatcher(sgbm);
  rm->compute(r, l, dr);
  cv::Ptr<cv::ximgproc::DisparityWLSFilter> wls = cv::ximgproc::createDisparityWLSFilter(sgbm);
  wls->filter(dl, l, dw, dr);
  dw.convertTo(sw, CV_32F, 1.0 / 16);
  const cv::Mat swValid = dw >= 0;

  // Each map over its own pixels, over the matcher's, over StereoSGBM's and
  // over the known pixels the matcher leaves without a value.
  cv::Mat matched;
  for (const auto& s : maps)
    if (s.first == "CSD" && s.second.size() == size2) matched = s.second > 0;
  if (matched.empty()) matched = cv::Mat(size2, CV_8UC1, cv::Scalar(255));
  std::vector<Row> rows;
  auto add = [&](const std::string& name, const cv::Mat& nearness, const cv::Mat& valid, bool disparity) {
    rows.push_back({name, vltest::ScoreDepth(nearness, gt, valid, disparity),
                    vltest::ScoreDepth(nearness, gt, valid & matched, disparity),
                    vltest::ScoreDepth(nearness, gt, valid & sgValid, disparity),
                    vltest::ScoreDepth(nearness, gt, valid & ~matched, disparity)});
    Dump(dump, p.name + "_" + name, nearness, valid, gt, disparity);
  };
  for (const auto& s : maps) {
    if (s.second.size() != size2) {
      std::fprintf(stderr, "%s: the %s map is %dx%d, the blob's %dx%d\n", p.name.c_str(), s.first.c_str(),
                   s.second.cols, s.second.rows, size2.width, size2.height);
      continue;
    }
    // 255 is the far end; 0 marks pixels without a value.
    cv::Mat nearness;
    cv::subtract(cv::Scalar(255), s.second, nearness, cv::noArray(), CV_32F);
    add(s.first, nearness, s.second > 0, false);
  }
  add("SGBM 3-way", sg, sgValid, true);
  add("SGBM 3-way + WLS", sw, swValid, true);

  std::printf("%s (%dx%d, map %dx%d; Spearman / wrong pairs)\n", p.name.c_str(), W, H, size2.width, size2.height);
  std::printf("  %-16s %-30s | %-16s | %-16s | %-24s\n", "map", "own pixels: coverage, >2 px", "matcher's pixels",
              "SGBM's pixels", "pixels the matcher leaves");
  auto pair = [](const vltest::DepthScore& d) {
    char b[32];
    std::snprintf(b, sizeof(b), "%.3f %5.2f%%", d.spearman, 100.0 * d.wrongPairs);
    return std::string(d.count > 1 ? b : "-");
  };
  for (const Row& row : rows) {
    char bad[16] = "";
    if (row.score.bad2 >= 0) std::snprintf(bad, sizeof(bad), "%5.1f%%", 100.0 * row.score.bad2);
    std::printf("  %-16s %5.1f%% %6s %-16s | %-16s | %-16s | %5.1f%% %s\n", row.name.c_str(),
                100.0 * row.score.coverage, bad, pair(row.score).c_str(), pair(row.onMatched).c_str(),
                pair(row.onSgbm).c_str(), 100.0 * row.onLeft.coverage, pair(row.onLeft).c_str());
  }
  HoleKinds(maps, gt);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, dump;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pair" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--pair aloe|motorcycle] [--dump DIR]\n", argv[0]);
      return 2;
    }
  }
  const vltest::TruthPair pairs[] = {vltest::LoadAloeTruth(), vltest::LoadMotorcycleTruth()};
  bool ran = false, ok = true;
  for (const vltest::TruthPair& p : pairs) {
    if (!only.empty() && p.name != only) continue;
    if (!p.ok) {
      std::fprintf(stderr, "%s: the pair or its truth is not installed\n", p.name.c_str());
      ok = false;
      continue;
    }
    ran = true;
    ok = RunPair(p, dump) && ok;
  }
  if (!ran) {
    std::fprintf(stderr, "no pair to score\n");
    return 1;
  }
  return ok ? 0 : 1;
}
