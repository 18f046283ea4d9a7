// Generates the detection tables (pixel-pair) and the +-30 degree
// verification tables (rectangle-feature) of the still detector by boosting
// on the synthetic face pattern (face_pattern.h) against windows of real
// photos: each stage adds weak classifiers chosen from random candidates by
// the real-boosting criterion, with 48-bin lookups from the weighted
// histograms, and a threshold that keeps every pattern window. The window
// statistics, normalisation and binning are the engine's own, so the tables
// act in the detector as they did here.
//
//   face_table_gen PHOTO_DIR OUT_DIR
//
// writes face_s1.inc (frontal), face_s2.inc and face_s2m.inc (profile and
// its mirror), face_s3.inc and face_s3m.inc (+30 degrees and its mirror,
// -30), face_v3.inc and face_v3m.inc (the verification pair for +-30).
//
// The detection tables find the pattern, not faces: they are the tests'
// fixtures (tests/support/face_tables). The library builds in their inert
// form (face_table_inert writes src/face/tables from them), which finds
// nothing. The verification pair goes to src/face/tables as written.
//
//   face_table_gen --tracker OUT_DIR
//
// writes the video tracker's own tables: face_t1.inc (frontal, 18 stages),
// face_t2.inc (default model, 12), face_t3.inc and face_t3m.inc (+30 degrees
// and its mirror, 13). No trained source exists for them, so they are
// placeholders in the stored layout (stage sizes 3, 10, 15, 20, 30, 45, 55,
// 65, 75, 85, 90, 100, then 100) whose first stage rejects every window:
// all lookups 0 and threshold 0 leave a margin of 0, below the 1 a stage
// needs. They never change a result; trained tables replace them in the
// same format.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face/face_image.h"
#include "face/face_pattern.h"
#include "face/face_table_writer.h"

namespace {

using namespace facetab;

constexpr int kW = 20;
const int kStageSizes[] = {3, 10, 15, 20, 25, 30, 35, 40};
constexpr int kPositives = 600;
constexpr int kNegatives = 3000;
constexpr int kCandidates = 300;

// One training window with the engine's statistics.
struct Sample {
  uint8_t lv[4][kW * kW];  // level L block means (top-left anchored)
  int32_t sum[(kW + 1) * (kW + 1)];
  int32_t norm;
  int y;  // +1 pattern, -1 other
};

int32_t NormOf(const uint8_t* px) {
  int64_t s = 0, q = 0;
  for (int y = 1; y < kW - 1; ++y)
    for (int x = 1; x < kW - 1; ++x) {
      s += px[y * kW + x];
      q += px[y * kW + x] * px[y * kW + x];
    }
  const int64_t v = 324 * q - s * s;
  if (v <= 0) return 0;
  const int32_t root = v < (1ll << 31) ? FaceMath_SqrtApprox(static_cast<int32_t>(v))
                                      : static_cast<int32_t>(FaceMath_SqrtU64(static_cast<uint64_t>(v)));
  return root ? (1 << 28) / root : 0;
}

Sample MakeSample(const cv::Mat& win, int label) {
  Sample s{};
  s.y = label;
  const uint8_t* px = win.ptr<uint8_t>(0);
  std::vector<uint8_t> buf(px, px + kW * kW);
  for (int y = 0; y < kW; ++y)
    for (int x = 0; x < kW; ++x) s.lv[0][y * kW + x] = win.at<uint8_t>(y, x);
  for (int y = 0; y <= kW; ++y)
    for (int x = 0; x <= kW; ++x) {
      int32_t v = 0;
      if (x > 0 && y > 0) v = s.sum[(y - 1) * (kW + 1) + x] + s.sum[y * (kW + 1) + x - 1] - s.sum[(y - 1) * (kW + 1) + x - 1] + win.at<uint8_t>(y - 1, x - 1);
      s.sum[y * (kW + 1) + x] = v;
    }
  for (int L = 1; L <= 3; ++L) {
    const int b = 1 << L;
    for (int y = 0; y + b <= kW; ++y)
      for (int x = 0; x + b <= kW; ++x) {
        const int32_t v = s.sum[(y + b) * (kW + 1) + x + b] - s.sum[y * (kW + 1) + x + b] - s.sum[(y + b) * (kW + 1) + x] + s.sum[y * (kW + 1) + x];
        s.lv[L][y * kW + x] = static_cast<uint8_t>(v >> (2 * L));
      }
  }
  s.norm = NormOf(px);
  return s;
}

inline int32_t Bin(int32_t raw, int32_t norm, int32_t bias, int32_t scale) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(raw) * static_cast<uint32_t>(norm) + static_cast<uint32_t>(bias)) >> 14;
  int32_t b = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(scale) + (1u << 20)) >> 21;
  return b < 0 ? 0 : (b > 47 ? 47 : b);
}

// A candidate weak classifier: its raw value on a sample.
struct Cand {
  bool rect = false;
  std::vector<uint16_t> codes;  // pixel pair
  RectFeature rf;               // rectangle
  int32_t Raw(const Sample& s) const {
    if (!rect) {
      const int a = static_cast<int>(codes.size()) / 2;
      int32_t r = 0;
      for (int i = 0; i < 2 * a; ++i) {
        const int x = codes[i] & 31, y = (codes[i] >> 5) & 31, L = codes[i] >> 10;
        r += (i < a ? 1 : -1) * s.lv[L][y * kW + x];
      }
      return r;
    }
    auto S = [&s](const Rect& q) {
      return s.sum[(q.y + q.h) * (kW + 1) + q.x + q.w] - s.sum[q.y * (kW + 1) + q.x + q.w] -
             s.sum[(q.y + q.h) * (kW + 1) + q.x] + s.sum[q.y * (kW + 1) + q.x];
    };
    const Rect& A = rf.r1;
    switch (rf.type) {
      case 0: return 2 * S(rf.r2) - S(A);
      case 1: return 2 * S(rf.r2) - S(A);
      case 2:
      case 3: return 3 * S(rf.r2) - S(A);
      default: return 2 * (S(rf.r2) + S(rf.r3)) - S(A);
    }
  }
};

Cand RandomCand(cv::RNG& rng, bool rect) {
  Cand c;
  c.rect = rect;
  if (!rect) {
    const int arity = rng.uniform(0, 10) < 6 ? 1 : 2;
    for (int i = 0; i < 2 * arity; ++i) {
      const int L = rng.uniform(1, 4);
      const int s = 1 << L;
      c.codes.push_back(PointCode(rng.uniform(0, kW - s + 1), rng.uniform(0, kW - s + 1), L));
    }
    return c;
  }
  RectFeature& f = c.rf;
  f.type = rng.uniform(0, 5);
  for (;;) {
    int w = rng.uniform(1, 11), h = rng.uniform(1, 11);
    if (f.type == 0 || f.type == 4) w *= 2;
    if (f.type == 1 || f.type == 4) h *= 2;
    if (f.type == 2) w *= 3;
    if (f.type == 3) h *= 3;
    if (w > kW || h > kW) continue;
    const int x = rng.uniform(0, kW - w + 1), y = rng.uniform(0, kW - h + 1);
    f.r1 = {x, y, w, h};
    switch (f.type) {
      case 0: f.r2 = {x, y, w / 2, h}; break;
      case 1: f.r2 = {x, y, w, h / 2}; break;
      case 2: f.r2 = {x + w / 3, y, w / 3, h}; break;
      case 3: f.r2 = {x, y + h / 3, w, h / 3}; break;
      default:
        f.r2 = {x, y, w / 2, h / 2};
        f.r3 = {x + w / 2, y + h / 2, w / 2, h / 2};
        break;
    }
    return c;
  }
}

// Photos for backgrounds and negatives.
struct Photos {
  std::vector<cv::Mat> bgr;
  cv::Mat Crop(cv::RNG& rng, int side) const {
    for (;;) {
      const cv::Mat& p = bgr[rng.uniform(0, static_cast<int>(bgr.size()))];
      const double f = rng.uniform(0.05, 1.0);
      const int need = static_cast<int>(side / f);
      if (need >= p.cols || need >= p.rows || need < side) continue;
      const int x = rng.uniform(0, p.cols - need), y = rng.uniform(0, p.rows - need);
      cv::Mat c;
      cv::resize(p(cv::Rect(x, y, need, need)), c, cv::Size(side, side), 0, 0, cv::INTER_AREA);
      return c;
    }
  }
};

cv::Mat ToWindow(const cv::Mat& canvas) {
  cv::Mat g, w;
  cv::cvtColor(canvas, g, cv::COLOR_BGR2GRAY);
  cv::resize(g, w, cv::Size(kW, kW), 0, 0, cv::INTER_AREA);
  return w;
}

// The pattern in a window: size ratio, shift, small turn and lighting jitter.
cv::Mat PatternWindow(const Photos& ph, cv::RNG& rng, PatternPose pose, float angle, bool nearMiss) {
  constexpr int kC = 60;
  cv::Mat canvas = ph.Crop(rng, kC);
  float u = static_cast<float>(rng.uniform(0.88, 1.16));
  float dx = static_cast<float>(rng.uniform(-0.05, 0.05)), dy = static_cast<float>(rng.uniform(-0.05, 0.05));
  if (nearMiss) {
    switch (rng.uniform(0, 3)) {
      case 0: dx = static_cast<float>(rng.uniform(0.25, 0.45)) * (rng.uniform(0, 2) ? 1 : -1); break;
      case 1: dy = static_cast<float>(rng.uniform(0.25, 0.45)) * (rng.uniform(0, 2) ? 1 : -1); break;
      default: u = rng.uniform(0, 2) ? static_cast<float>(rng.uniform(1.6, 2.2)) : static_cast<float>(rng.uniform(0.45, 0.6)); break;
    }
  }
  DrawFacePattern(canvas, cv::Point2f(kC / 2.0f + dx * kC, kC / 2.0f + dy * kC), u * kC,
                  angle + static_cast<float>(rng.uniform(-4.0, 4.0)), pose);
  cv::Mat w = ToWindow(canvas);
  const double gain = rng.uniform(0.7, 1.25), off = rng.uniform(-30.0, 30.0);
  w.convertTo(w, CV_8U, gain, off);
  cv::Mat noise(w.size(), CV_16S);
  rng.fill(noise, cv::RNG::NORMAL, 0, 3);
  cv::Mat w16;
  w.convertTo(w16, CV_16S);
  w16 += noise;
  w16.convertTo(w, CV_8U);
  return w;
}

struct Chosen {
  Cand c;
  int32_t bias, scale;
  int16_t lut[kBins];
};

// Binning of a candidate from the pattern windows' t range.
void ChooseBins(const Cand& c, const std::vector<Sample>& all, int32_t* bias, int32_t* scale) {
  std::vector<double> t;
  for (const Sample& s : all)
    if (s.y > 0) t.push_back(static_cast<double>(c.Raw(s)) * s.norm / 16384.0);
  std::sort(t.begin(), t.end());
  double lo = t[t.size() / 50], hi = t[t.size() - 1 - t.size() / 50];
  const double span = std::max(hi - lo, 64.0);
  lo -= 0.4 * span;
  hi += 0.4 * span;
  int32_t m = static_cast<int32_t>(std::lround(44.0 * 2097152.0 / (hi - lo)));
  m = std::max(64, std::min(16383, m));
  const double off = 1.5 * 2097152.0 / m - lo;
  *scale = m;
  *bias = static_cast<int32_t>(std::llround(std::max(-2.0e9, std::min(2.0e9, off * 16384.0))));
}

// Real boosting: the candidate with the smallest Z and its lookup.
Chosen BestWeak(const std::vector<Sample>& all, const std::vector<double>& w, cv::RNG& rng, bool rect) {
  Chosen best{};
  double bestZ = 1e300;
  for (int k = 0; k < kCandidates; ++k) {
    Cand c = RandomCand(rng, rect);
    int32_t bias, scale;
    ChooseBins(c, all, &bias, &scale);
    double wp[kBins] = {}, wn[kBins] = {};
    for (size_t i = 0; i < all.size(); ++i) {
      const int b = Bin(c.Raw(all[i]), all[i].norm, rect ? bias : bias, scale);
      (all[i].y > 0 ? wp : wn)[b] += w[i];
    }
    double z = 0;
    for (int b = 0; b < kBins; ++b) z += std::sqrt(wp[b] * wn[b]);
    if (z < bestZ) {
      bestZ = z;
      best.c = c;
      best.bias = bias;
      best.scale = scale;
      const double eps = 1.0 / all.size();
      for (int b = 0; b < kBins; ++b) {
        double h = 0.5 * std::log((wp[b] + eps) / (wn[b] + eps));
        h = std::max(-4.0, std::min(4.0, h));
        best.lut[b] = static_cast<int16_t>(std::lround(h * 2048.0));
      }
    }
  }
  return best;
}

int32_t WeakValue(const Chosen& ch, const Sample& s) { return ch.lut[Bin(ch.c.Raw(s), s.norm, ch.bias, ch.scale)]; }

struct Trained {
  PairModel pair;
  RectModel rect;
};

Trained Train(const Photos& ph, PatternPose pose, float angle, bool rect, uint32_t seed) {
  cv::RNG rng(seed);
  std::vector<Sample> pos, neg;
  for (int i = 0; i < kPositives; ++i) pos.push_back(MakeSample(PatternWindow(ph, rng, pose, angle, false), 1));
  std::vector<std::vector<Chosen>> stages;
  std::vector<int32_t> thresholds;
  auto passesAll = [&](const Sample& s) {
    for (size_t j = 0; j < stages.size(); ++j) {
      int32_t sum = 0;
      for (const Chosen& ch : stages[j]) sum += WeakValue(ch, s);
      if (sum - thresholds[j] < 1) return false;
    }
    return true;
  };
  for (int size : kStageSizes) {
    // Negatives that pass the stages so far: photo windows and near misses of
    // the pattern (shifted or wrongly sized) or of the other poses.
    std::vector<Sample> kept;
    for (const Sample& s : neg)
      if (passesAll(s)) kept.push_back(s);
    neg.swap(kept);
    for (int tries = 0; static_cast<int>(neg.size()) < kNegatives && tries < 400000; ++tries) {
      cv::Mat w;
      const int kind = rng.uniform(0, 10);
      if (kind < 7) w = ToWindow(ph.Crop(rng, 20));
      else if (kind < 9) w = PatternWindow(ph, rng, pose, angle, true);
      else w = PatternWindow(ph, rng, pose == kPatternFrontal ? kPatternProfile : kPatternFrontal, angle + 45.0f, false);
      Sample s = MakeSample(w, -1);
      if (s.norm != 0 && passesAll(s)) neg.push_back(s);
    }
    std::vector<Sample> all = pos;
    all.insert(all.end(), neg.begin(), neg.end());
    std::vector<double> w(all.size());
    for (size_t i = 0; i < all.size(); ++i) w[i] = all[i].y > 0 ? 0.5 / pos.size() : 0.5 / std::max<size_t>(neg.size(), 1);
    std::vector<Chosen> st;
    for (int k = 0; k < size; ++k) {
      Chosen ch = BestWeak(all, w, rng, rect);
      double tot = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        w[i] *= std::exp(-all[i].y * WeakValue(ch, all[i]) / 2048.0);
        tot += w[i];
      }
      for (double& v : w) v /= tot;
      st.push_back(ch);
    }
    int32_t minPos = INT32_MAX;
    for (const Sample& s : pos) {
      int32_t sum = 0;
      for (const Chosen& ch : st) sum += WeakValue(ch, s);
      minPos = std::min(minPos, sum);
    }
    stages.push_back(st);
    thresholds.push_back(minPos - 1);
    int passN = 0;
    for (const Sample& s : neg) passN += passesAll(s);
    std::printf("  stage %zu: %d weak, %zu photo/near-miss windows, %d still pass\n", stages.size(), size, neg.size(),
                passN);
  }
  Trained out;
  for (size_t j = 0; j < stages.size(); ++j) {
    if (rect) {
      RectStage rs;
      rs.threshold = thresholds[j];
      for (const Chosen& ch : stages[j]) {
        RectFeature f = ch.c.rf;
        f.c = 8192 - ch.bias;
        f.d = ch.scale;
        std::copy(ch.lut, ch.lut + kBins, f.lut);
        rs.features.push_back(f);
      }
      out.rect.stages.push_back(rs);
    } else {
      PairStage ps;
      ps.threshold = thresholds[j];
      for (const Chosen& ch : stages[j]) {
        PairWeak pw;
        pw.codes = ch.c.codes;
        pw.bias = ch.bias;
        pw.scale = ch.scale;
        std::copy(ch.lut, ch.lut + kBins, pw.lut);
        ps.weak.push_back(pw);
      }
      out.pair.stages.push_back(ps);
    }
  }
  return out;
}

// A placeholder of `stages` stages: random one-pair classifiers (fixed
// seed, so the output is reproducible), every lookup and threshold 0.
PairModel InertModel(int stages, uint32_t seed) {
  static const int kSizes[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100};
  cv::RNG rng(seed);
  PairModel m;
  for (int j = 0; j < stages; ++j) {
    PairStage st;
    st.threshold = 0;
    const int n = j < 12 ? kSizes[j] : 100;
    for (int k = 0; k < n; ++k) {
      PairWeak w;
      for (int p = 0; p < 2; ++p) {
        const int L = rng.uniform(1, 4), side = 1 << L;
        w.codes.push_back(PointCode(rng.uniform(0, kW - side + 1), rng.uniform(0, kW - side + 1), L));
      }
      w.bias = 0;
      w.scale = 1 << 14;
      st.weak.push_back(w);
    }
    m.stages.push_back(st);
  }
  return m;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path);
  out << ToArrayText(bytes);
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PHOTO_DIR OUT_DIR | --tracker OUT_DIR\n", argv[0]);
    return 2;
  }
  try {
    if (std::string(argv[1]) == "--tracker") {
      const std::string dir = argv[2];
      Write(dir + "/face_t1.inc", WritePair(InertModel(18, 101), false));
      Write(dir + "/face_t2.inc", WritePair(InertModel(12, 102), false));
      const PairModel t3 = InertModel(13, 103);
      Write(dir + "/face_t3.inc", WritePair(t3, false));
      Write(dir + "/face_t3m.inc", WritePair(MirrorPair(t3), true));
      return 0;
    }
    Photos ph;
    const char* files[] = {"baboon.jpg", "fruits.jpg", "building.jpg", "home.jpg", "graf1.png",
                           "board.jpg",  "pic1.png",   "pic3.png",     "pic5.png", "starry_night.jpg"};
    for (const char* f : files) {
      cv::Mat m = cv::imread(std::string(argv[1]) + "/" + f, cv::IMREAD_COLOR);
      if (!m.empty()) ph.bgr.push_back(m);
    }
    if (ph.bgr.empty()) throw std::runtime_error("no photos in " + std::string(argv[1]));
    const std::string dir = argv[2];
    std::printf("detection, frontal\n");
    const Trained s1 = Train(ph, kPatternFrontal, 0.0f, false, 11);
    Write(dir + "/face_s1.inc", WritePair(s1.pair, false));
    std::printf("detection, profile\n");
    const Trained s2 = Train(ph, kPatternProfile, 0.0f, false, 22);
    Write(dir + "/face_s2.inc", WritePair(s2.pair, false));
    Write(dir + "/face_s2m.inc", WritePair(MirrorPair(s2.pair), true));
    std::printf("detection, +30 degrees\n");
    const Trained s3 = Train(ph, kPatternFrontal, 30.0f, false, 33);
    Write(dir + "/face_s3.inc", WritePair(s3.pair, false));
    Write(dir + "/face_s3m.inc", WritePair(MirrorPair(s3.pair), true));
    std::printf("verification, +30 degrees\n");
    const Trained v3 = Train(ph, kPatternFrontal, 30.0f, true, 44);
    Write(dir + "/face_v3.inc", WriteRect(v3.rect, false));
    Write(dir + "/face_v3m.inc", WriteRect(MirrorRect(v3.rect), true));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
