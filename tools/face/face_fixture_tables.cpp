#include "face/face_fixture_tables.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face/face_image.h"

namespace facetab {

namespace {

constexpr int kW = kWindow;
constexpr int kPositives = 300;
constexpr int kNegatives = 1500;
constexpr int kCandidates = 900;
constexpr int kMiningTries = 30000;
// Binning: bin = (u + 192) / 8 with u = raw x norm >> 14, about 50 raw / sigma.
constexpr int32_t kScale = 1 << 18;
constexpr int32_t kBias = 24 * 8 * 16384;
constexpr int16_t kFail = -32768;

// A window read through an integral image (its own, or a photo level's):
// block means come from the sums, and the normalisation factor is kept.
struct Window {
  const int32_t* sum;  // entry of the window's top-left corner
  int stride;          // integral entries per row
  int32_t norm;
  // Level-L block mean whose top-left pixel is (x, y).
  int Mean(uint16_t code) const {
    const int x = code & 31, y = (code >> 5) & 31, L = code >> 10, b = 1 << L;
    const int32_t* r0 = sum + y * stride;
    const int32_t* r1 = sum + (y + b) * stride;
    return (r1[x + b] - r0[x + b] - r1[x] + r0[x]) >> (2 * L);
  }
};

int32_t NormOf(int64_t inner, int64_t squares) {
  const int64_t v = 324 * squares - inner * inner;
  if (v <= 0) return 0;
  const int32_t root = v < (1ll << 31) ? FaceMath_SqrtApprox(static_cast<int32_t>(v))
                                      : static_cast<int32_t>(FaceMath_SqrtU64(static_cast<uint64_t>(v)));
  return root ? (1 << 28) / root : 0;
}

// An integral image with squares, and windows at any place in it.
struct Integral {
  cv::Mat sum, sq;  // CV_32S, CV_64F
  explicit Integral(const cv::Mat& grey) { cv::integral(grey, sum, sq, CV_32S, CV_64F); }
  Window At(int x, int y) const {
    Window w;
    w.sum = sum.ptr<int32_t>(y) + x;
    w.stride = static_cast<int>(sum.step1());
    auto S = [&](const cv::Mat& m, int x0, int y0, int x1, int y1) {
      if (m.depth() == CV_32S)
        return static_cast<double>(m.at<int32_t>(y1, x1)) - m.at<int32_t>(y0, x1) - m.at<int32_t>(y1, x0) + m.at<int32_t>(y0, x0);
      return m.at<double>(y1, x1) - m.at<double>(y0, x1) - m.at<double>(y1, x0) + m.at<double>(y0, x0);
    };
    const int64_t inner = static_cast<int64_t>(S(sum, x + 1, y + 1, x + kW - 1, y + kW - 1));
    const int64_t squares = static_cast<int64_t>(S(sq, x + 1, y + 1, x + kW - 1, y + kW - 1) + 0.5);
    w.norm = NormOf(inner, squares);
    return w;
  }
};

inline int Bin(int32_t raw, int32_t norm) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(raw) * static_cast<uint32_t>(norm) + static_cast<uint32_t>(kBias)) >> 14;
  int b = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(kScale) + (1u << 20)) >> 21;
  return b < 0 ? 0 : (b > 47 ? 47 : b);
}

struct Cand {
  uint16_t a, b;  // point codes: a added, b subtracted
  int Raw(const Window& s) const { return s.Mean(a) - s.Mean(b); }
};

cv::Mat Grey(const cv::Mat& m) {
  if (m.channels() == 1) return m;
  cv::Mat g;
  cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
  return g;
}

// The pattern in a window with size, shift, turn, lighting and noise jitter;
// reduced by area or by sampling, as the tracker's scan images are.
cv::Mat PatternWindow(const FixtureSpec& spec, const std::vector<cv::Mat>& levels, cv::RNG& rng) {
  constexpr int kC = 80;
  cv::Mat canvas;
  std::vector<const cv::Mat*> big;
  for (const cv::Mat& l : levels)
    if (l.cols > kC && l.rows > kC) big.push_back(&l);
  if (big.empty() || rng.uniform(0, 4) == 0) {
    canvas = cv::Mat(kC, kC, CV_8UC3, cv::Scalar(rng.uniform(20, 230), rng.uniform(20, 230), rng.uniform(20, 230)));
  } else {
    const cv::Mat& l = *big[rng.uniform(0, static_cast<int>(big.size()))];
    cv::cvtColor(l(cv::Rect(rng.uniform(0, l.cols - kC + 1), rng.uniform(0, l.rows - kC + 1), kC, kC)), canvas,
                 cv::COLOR_GRAY2BGR);
  }
  const float u = static_cast<float>(rng.uniform(0.9, 1.1));
  const float dx = static_cast<float>(rng.uniform(-0.04, 0.04));
  const float dy = static_cast<float>(rng.uniform(-0.03, 0.03)) - spec.lift;
  DrawFacePattern(canvas, cv::Point2f(kC / 2.0f + dx * kC, kC / 2.0f + dy * kC), u * kC,
                  spec.angle + static_cast<float>(rng.uniform(-4.0, 4.0)), spec.pose);
  cv::Mat g = Grey(canvas), w;
  const int how = rng.uniform(0, 3);
  if (how == 0) {
    cv::resize(g, w, cv::Size(kW, kW), 0, 0, cv::INTER_AREA);
  } else {
    cv::Mat mid;
    cv::resize(g, mid, cv::Size(rng.uniform(24, 40), rng.uniform(24, 40)), 0, 0, cv::INTER_NEAREST);
    cv::resize(mid, w, cv::Size(kW, kW), 0, 0, how == 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
  }
  w.convertTo(w, CV_8U, rng.uniform(0.75, 1.2), rng.uniform(-25.0, 25.0));
  cv::Mat noise(w.size(), CV_16S), w16;
  rng.fill(noise, cv::RNG::NORMAL, 0, 2.5);
  w.convertTo(w16, CV_16S);
  w16 += noise;
  w16.convertTo(w, CV_8U);
  return w;
}

// Grey pyramids of the photos (steps of 1.25 down to 40 pixels), so that
// negative windows are plain crops.
std::vector<cv::Mat> Pyramid(const std::vector<cv::Mat>& photos) {
  std::vector<cv::Mat> levels;
  for (const cv::Mat& p : photos) {
    cv::Mat g = Grey(p);
    while (std::min(g.cols, g.rows) >= 40) {
      levels.push_back(g);
      cv::Mat next;
      cv::resize(g, next, cv::Size(g.cols * 4 / 5, g.rows * 4 / 5), 0, 0, cv::INTER_AREA);
      g = next;
    }
  }
  return levels;
}

cv::Mat NegativeWindow(const std::vector<cv::Mat>& levels, cv::RNG& rng) {
  if (levels.empty()) {
    cv::Mat w(kW, kW, CV_8U);
    rng.fill(w, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(w, w, cv::Size(5, 5), rng.uniform(0.5, 2.0));
    return w;
  }
  const cv::Mat& l = levels[rng.uniform(0, static_cast<int>(levels.size()))];
  return l(cv::Rect(rng.uniform(0, l.cols - kW + 1), rng.uniform(0, l.rows - kW + 1), kW, kW)).clone();
}

Cand RandomCand(cv::RNG& rng) {
  Cand c{};
  for (int k = 0; k < 2; ++k) {
    const int L = rng.uniform(1, 3), side = 1 << L;
    const uint16_t code = PointCode(rng.uniform(0, kW - side + 1), rng.uniform(0, kW - side + 1), L);
    (k == 0 ? c.a : c.b) = code;
  }
  return c;
}

// Photo levels with their integrals, shared by the models of one build.
struct Source {
  std::vector<cv::Mat> levels;
  std::vector<Integral> sums;
  explicit Source(const std::vector<cv::Mat>& photos) : levels(Pyramid(photos)) {
    sums.reserve(levels.size());
    for (const cv::Mat& l : levels) sums.emplace_back(l);
  }
};

PairModel BuildModel(const FixtureSpec& spec, const Source& src) {
  cv::RNG rng(spec.seed);
  const std::vector<cv::Mat>& levels = src.levels;
  const std::vector<Integral>& levelSums = src.sums;
  std::vector<Integral> posSums;
  posSums.reserve(kPositives);
  std::vector<Window> pos, neg;
  for (int i = 0; i < kPositives; ++i) {
    posSums.emplace_back(PatternWindow(spec, levels, rng));
    Window s = posSums.back().At(0, 0);
    if (s.norm) pos.push_back(s);
  }
  // Candidates the pattern orders with a clear margin, and their cut bin.
  std::vector<Cand> cands;
  std::vector<int> cut;
  for (int k = 0; k < 20 * kCandidates && static_cast<int>(cands.size()) < kCandidates; ++k) {
    Cand c = RandomCand(rng);
    if (c.a == c.b) continue;
    int lo = kBins;
    for (const Window& s : pos) {
      lo = std::min(lo, Bin(c.Raw(s), s.norm));
      if (lo < 27) break;
    }
    if (lo < 27) continue;
    cands.push_back(c);
    cut.push_back(lo - 1);
  }
  PairModel m;
  std::deque<Integral> noiseSums;  // negatives when no photo is at hand
  const int weak = std::max(1, std::min(10, spec.weakPerStage));
  for (int st = 0; st < spec.stages && !cands.empty(); ++st) {
    // Negatives that pass the stages so far.
    std::vector<Window> kept;
    auto passes = [&](const Window& s) {
      for (const PairStage& ps : m.stages)
        for (const PairWeak& w : ps.weak) {
          const Cand c{w.codes[0], w.codes[1]};
          if (w.lut[Bin(c.Raw(s), s.norm)] == kFail) return false;
        }
      return true;
    };
    for (const Window& s : neg)
      if (passes(s)) kept.push_back(s);
    neg.swap(kept);
    for (int tries = 0; static_cast<int>(neg.size()) < kNegatives && tries < kMiningTries; ++tries) {
      Window s;
      if (levelSums.empty()) {
        noiseSums.emplace_back(NegativeWindow(levels, rng));
        s = noiseSums.back().At(0, 0);
      } else {
        const size_t li = static_cast<size_t>(rng.uniform(0, static_cast<int>(levels.size())));
        s = levelSums[li].At(rng.uniform(0, levels[li].cols - kW + 1), rng.uniform(0, levels[li].rows - kW + 1));
      }
      if (s.norm && passes(s)) neg.push_back(s);
    }
    // rejects[ci][j]: candidate ci rejects negative j.
    const size_t nn = neg.size();
    std::vector<uint8_t> rejects(cands.size() * nn);
    for (size_t ci = 0; ci < cands.size(); ++ci)
      for (size_t j = 0; j < nn; ++j) rejects[ci * nn + j] = Bin(cands[ci].Raw(neg[j]), neg[j].norm) < cut[ci];
    PairStage ps;
    std::vector<uint8_t> rejected(nn, 0);
    std::vector<char> used(cands.size(), 0);
    for (int k = 0; k < weak; ++k) {
      int best = -1, bestCount = -1;
      for (size_t ci = 0; ci < cands.size(); ++ci) {
        if (used[ci]) continue;
        const uint8_t* r = rejects.data() + ci * nn;
        int n = 0;
        for (size_t j = 0; j < nn; ++j) n += r[j] & (rejected[j] ^ 1);
        if (n > bestCount) {
          bestCount = n;
          best = static_cast<int>(ci);
        }
      }
      if (best < 0) break;
      used[best] = 1;
      for (size_t j = 0; j < nn; ++j) rejected[j] |= rejects[best * nn + j];
      PairWeak w;
      w.codes = {cands[best].a, cands[best].b};
      w.bias = kBias;
      w.scale = kScale;
      for (int b = 0; b < kBins; ++b)
        w.lut[b] = b < cut[best] ? kFail : static_cast<int16_t>(1024 + 256 * std::min(b - cut[best], 12));
      ps.weak.push_back(w);
    }
    ps.threshold = 1024 * static_cast<int32_t>(ps.weak.size()) - 1;
    m.stages.push_back(ps);
  }
  for (int k = 0; k < spec.rejectingTail; ++k) {
    PairStage ps;
    PairWeak w;
    w.codes = {PointCode(0, 0, 1), PointCode(2, 2, 1)};
    w.bias = kBias;
    w.scale = kScale;
    for (int b = 0; b < kBins; ++b) w.lut[b] = 0;
    ps.weak.push_back(w);
    ps.threshold = 1;
    m.stages.push_back(ps);
  }
  return m;
}

}  // namespace

PairModel PatternPairModel(const FixtureSpec& spec, const std::vector<cv::Mat>& negatives) {
  return BuildModel(spec, Source(negatives));
}

std::vector<cv::Mat> FixturePhotos() {
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  std::vector<cv::Mat> out;
  for (const char* f : {"fruits.jpg", "building.jpg", "home.jpg", "graf1.png", "board.jpg", "pic1.png", "pic3.png",
                        "baboon.jpg", "messi5.jpg", "starry_night.jpg", "apple.jpg"}) {
    cv::Mat m = cv::imread(dir + f, cv::IMREAD_COLOR);
    if (!m.empty()) out.push_back(m);
  }
  return out;
}

const std::vector<std::vector<uint8_t>>& TrackerFixtureTables() {
  static std::once_flag once;
  static std::vector<std::vector<uint8_t>> tables;
  std::call_once(once, [] {
    // The windows are tiny: OpenCV's own threads would only spin.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(0);
    const std::vector<cv::Mat> photos = FixturePhotos();
    FixtureSpec frontal;
    frontal.rejectingTail = 3;
    frontal.seed = 11;
    FixtureSpec deflt = frontal;
    deflt.rejectingTail = 0;
    deflt.stages = 4;
    deflt.seed = 12;
    FixtureSpec profile;
    profile.pose = kPatternProfile;
    profile.rejectingTail = 1;
    profile.seed = 13;
    FixtureSpec tilt;
    tilt.angle = 30.0f;
    tilt.lift = 0.11f;
    tilt.rejectingTail = 1;
    tilt.seed = 14;
    const Source src(photos);
    const PairModel f = BuildModel(frontal, src);
    const PairModel d = BuildModel(deflt, src);
    const PairModel p = BuildModel(profile, src);
    const PairModel t = BuildModel(tilt, src);
    tables.push_back(WritePair(f, false));
    tables.push_back(WritePair(d, false));
    tables.push_back(WritePair(p, false));
    tables.push_back(WritePair(MirrorPair(p), true));
    tables.push_back(WritePair(t, false));
    tables.push_back(WritePair(MirrorPair(t), true));
    cv::setNumThreads(threads);
  });
  return tables;
}

}  // namespace facetab
