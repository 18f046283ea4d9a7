/*
 * Builds small cascades of pixel-pair tests that fire on the drawn face pattern, and serves six of
 * them as stored bytes. A build draws jittered pattern windows, gathers random block pairs whose
 * difference stays positive on all of them, then fills stages with the pairs that reject the most
 * windows still passing. Windows are views into integral images, so the integrals have to outlive
 * them. One generator seeded by the spec feeds a whole build, so adding or reordering draws
 * changes the tables.
 */
#include "face/face_fixture_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face/face_image.h"

namespace facetab {

namespace {

constexpr int kW = kWindow;
constexpr int kPositives = 300;
constexpr int kNegatives = 1200;
constexpr int kCandidates = 600;
constexpr int kMiningTries = 30000;
constexpr int kNearMisses = 600;
// Binning: bin = (u + 192) / 8 with u = raw x norm >> 14, about 50 raw / sigma.
constexpr int32_t kScale = 1 << 18;
constexpr int32_t kBias = 24 * 8 * 16384;
// Low enough to sink a stage by itself: of ten classifiers the other nine add at most 9 x 4096 =
// 36864, which leaves 4096 against a stage threshold of 10239.
constexpr int16_t kFail = -32768;

// A window read through an integral image (its own, or a photo level's):
// block means come from the sums, and the normalisation factor is kept.
struct Window {
  const int32_t* sum;  // entry of the window's top-left corner
  int stride;          // integral entries per row
  int32_t norm;
  // Level-L block mean whose top-left pixel is (x, y).
  int Mean(uint16_t code) const {
    // Code 1155, for one, is x 3, y 4, L 1: a 2 x 2 block whose sum is shifted right by 2.
    const int x = code & 31, y = (code >> 5) & 31, L = code >> 10, b = 1 << L;
    const int32_t* r0 = sum + y * stride;
    const int32_t* r1 = sum + (y + b) * stride;
    return (r1[x + b] - r0[x + b] - r1[x] + r0[x]) >> (2 * L);
  }
};

// Both sums run over the 18 x 18 interior, 324 pixels, so v is (324 x sigma) squared and the
// result 2^28 / (324 x sigma): sigma 20 gives 41425. Either term of v can reach 6.8 x 10^9, hence
// the 64 bits. A flat window gives 0, and BuildModel drops windows with that norm.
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
  // The integral has a leading row and column of zeros, so entry (x, y) is the window's own
  // corner. The norm leaves out the one-pixel border, though block means may reach into it. The
  // result points into sum and must not outlive its data.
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

// A raw difference of 10 with norm 41425 gives t = 25 + 192 = 217 and bin (217 + 4) / 8 = 27; a
// difference of 0 lands in bin 24, the middle. The products are unsigned so that an overflow wraps
// instead of being undefined.
inline int Bin(int32_t raw, int32_t norm) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(raw) * static_cast<uint32_t>(norm) + static_cast<uint32_t>(kBias)) >> 14;
  int b = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(kScale) + (1u << 20)) >> 21;
  return b < 0 ? 0 : (b > 47 ? 47 : b);
}

struct Cand {
  uint16_t a, b;  // point codes: a added, b subtracted
  int Raw(const Window& s) const { return s.Mean(a) - s.Mean(b); }
};

// A one-channel image comes back as a header on the same pixels, not a copy, so the result must
// not be written to.
cv::Mat Grey(const cv::Mat& m) {
  if (m.channels() == 1) return m;
  cv::Mat g;
  cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
  return g;
}

// The pattern in a window with size, shift, turn, lighting and noise jitter;
// reduced by area or by sampling, as the tracker's scan images are.
cv::Mat PatternWindow(const FixtureSpec& spec, const std::vector<cv::Mat>& levels, cv::RNG& rng) {
  constexpr int kC = 48;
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
  // y grows downwards, so the lift is subtracted: 0.09 moves the centre up by 4.3 of the 48
  // pixels.
  const float dy = static_cast<float>(rng.uniform(-0.03, 0.03)) - spec.lift;
  DrawFacePattern(canvas, cv::Point2f(kC / 2.0f + dx * kC, kC / 2.0f + dy * kC), u * kC,
                  spec.angle + static_cast<float>(rng.uniform(-4.0, 4.0)), spec.pose);
  cv::Mat g = Grey(canvas), w;
  const int how = rng.uniform(0, 3);
  if (how == 0) {
    cv::resize(g, w, cv::Size(kW, kW), 0, 0, cv::INTER_AREA);
  } else {
    cv::Mat mid;
    cv::resize(g, mid, cv::Size(rng.uniform(24, 36), rng.uniform(24, 36)), 0, 0, cv::INTER_NEAREST);
    cv::resize(mid, w, cv::Size(kW, kW), 0, 0, how == 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
  }
  w.convertTo(w, CV_8U, rng.uniform(0.75, 1.2), rng.uniform(-25.0, 25.0));
  // The noise is added in signed 16 bits because 8 unsigned bits cannot hold its negative half;
  // the last conversion saturates to 0..255.
  cv::Mat noise(w.size(), CV_16S), w16;
  rng.fill(noise, cv::RNG::NORMAL, 0, 2.5);
  w.convertTo(w16, CV_16S);
  w16 += noise;
  w16.convertTo(w, CV_8U);
  return w;
}

// A window the model must reject: the pattern of either pose at any
// quarter turn, shifted or wrongly sized, or another pose in place.
cv::Mat NearMiss(const FixtureSpec& spec, const std::vector<cv::Mat>& levels, cv::RNG& rng) {
  FixtureSpec other = spec;
  other.pose = rng.uniform(0, 2) ? kPatternFrontal : kPatternProfile;
  other.angle = 90.0f * static_cast<float>(rng.uniform(0, 4)) + static_cast<float>(rng.uniform(-35.0, 35.0));
  // The difference is taken round the circle: for a spec at 30 degrees a draw of 15 counts as the
  // same pose, a draw of 60 does not. Left in place, such a window would be a positive filed among
  // the negatives.
  const bool samePose = other.pose == spec.pose && std::fabs(std::remainder(other.angle - spec.angle, 360.0f)) < 20.0f;
  cv::Mat w;
  if (samePose) {
    // The right pose off its place: moved by a quarter or more, or resized.
    other.lift = spec.lift + (rng.uniform(0, 2) ? 1.0f : -1.0f) * static_cast<float>(rng.uniform(0.25, 0.45));
    w = PatternWindow(other, levels, rng);
    if (rng.uniform(0, 2)) cv::transpose(w, w);
  } else {
    w = PatternWindow(other, levels, rng);
  }
  if (rng.uniform(0, 2)) cv::flip(w, w, 1);
  return w;
}

// Grey pyramids of the photos (steps of 1.25 down to 40 pixels), so that
// negative windows are plain crops.
std::vector<cv::Mat> Pyramid(const std::vector<cv::Mat>& photos) {
  std::vector<cv::Mat> levels;
  for (const cv::Mat& p : photos) {
    cv::Mat g = Grey(p);
    // A photo of 640 x 480 gives 12 levels, from 480 rows down to 40. No level has a side under
    // 40, so window positions can be drawn from it without a size check.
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
    // The upper bound is exclusive, so L is 1 or 2 and blocks are 2 or 4 pixels wide. The two
    // codes can come out equal; BuildModel skips such a pair.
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

// Works in order: positive windows, pools of pairs with their cuts, pattern stages, rejecting
// tail. Each stage is trained on negatives that passed all the stages before it.
PairModel BuildModel(const FixtureSpec& spec, const Source& src) {
  cv::RNG rng(spec.seed);
  const std::vector<cv::Mat>& levels = src.levels;
  const std::vector<Integral>& levelSums = src.sums;
  std::vector<Integral> posSums;
  const int extra = static_cast<int>(spec.earlyPoses.size());
  posSums.reserve(kPositives * (1 + extra));
  std::vector<Window> pos, early, neg;
  for (int i = 0; i < kPositives; ++i) {
    posSums.emplace_back(PatternWindow(spec, levels, rng));
    Window s = posSums.back().At(0, 0);
    if (s.norm) pos.push_back(s);
  }
  // The early stages also pass the other poses.
  early = pos;
  for (const EarlyPose& e : spec.earlyPoses) {
    FixtureSpec other = spec;
    other.pose = e.pose;
    other.angle = e.angle;
    other.lift = e.lift;
    for (int i = 0; i < kPositives / 2; ++i) {
      cv::Mat w = PatternWindow(other, levels, rng);
      if (e.mirror) cv::flip(w, w, 1);
      posSums.emplace_back(w);
      Window s = posSums.back().At(0, 0);
      if (s.norm) early.push_back(s);
    }
  }
  // Candidates the pattern orders with a clear margin, and their cut bin;
  // pool 1 holds those that order every pose of the early stages.
  std::vector<Cand> pools[2];
  std::vector<int> cuts[2];
  // The early pool takes smaller margins: few pairs order five poses alike.
  const int earlyMin = 25;
  // Stops at the first bin under need, so a result below need only means failure, while any other
  // is the true minimum. That is why one scan with need 25 can also answer the stricter test for
  // 27.
  auto lowest = [&](const Cand& c, const std::vector<Window>& set, int need) {
    int lo = kBins;
    for (const Window& s : set) {
      lo = std::min(lo, Bin(c.Raw(s), s.norm));
      if (lo < need) break;
    }
    return lo;
  };
  for (int k = 0; k < 40 * kCandidates; ++k) {
    const bool more0 = static_cast<int>(pools[0].size()) < kCandidates;
    const bool more1 = extra > 0 && static_cast<int>(pools[1].size()) < kCandidates / 2;
    if (!more0 && !more1) break;
    Cand c = RandomCand(rng);
    if (c.a == c.b) continue;
    const int lo = lowest(c, pos, earlyMin);
    // Bin 27 stands for a difference of about 0.4 sigma. The cut lies one bin under the lowest
    // seen, which leaves some room for pattern windows that were not drawn: lowest 29, cut 28.
    if (more0 && lo >= 27) {
      pools[0].push_back(c);
      cuts[0].push_back(lo - 1);
    }
    if (more1 && lo >= earlyMin) {
      const int all = lowest(c, early, earlyMin);
      if (all >= earlyMin) {
        pools[1].push_back(c);
        cuts[1].push_back(all - 1);
      }
    }
  }
  // Near misses: drawn once, then mined like photo windows (one try in
  // four).
  std::vector<Integral> missSums;
  missSums.reserve(kNearMisses);
  for (int i = 0; i < kNearMisses; ++i) missSums.emplace_back(NearMiss(spec, levels, rng));
  PairModel m;
  std::deque<Integral> noiseSums;  // negatives when no photo is at hand
  // With twelve classifiers one kFail could be outweighed: the other eleven reach 45056, less
  // 32768 is 12288, just over their threshold of 12287. The cap keeps clear of that.
  const int weak = std::max(1, std::min(10, spec.weakPerStage));
  for (int st = 0; st < spec.stages; ++st) {
    const int pool = st < spec.earlyStages && extra > 0 ? 1 : 0;
    const std::vector<Cand>& cands = pools[pool];
    const std::vector<int>& cut = cuts[pool];
    if (cands.empty()) break;
    // Negatives that pass the stages so far.
    std::vector<Window> kept;
    // Looks for kFail alone and adds no sums, which is enough because the threshold set below lets
    // a stage pass only when none of its classifiers fails.
    auto passes = [&](const Window& s) {
      for (const PairStage& ps : m.stages)
        for (const PairWeak& w : ps.weak) {
          const Cand c{w.codes[0], w.codes[1]};
          if (w.lut[Bin(c.Raw(s), s.norm)] == kFail) return false;
        }
      return true;
    };
    // The model has grown by a stage since neg was filled, so the old negatives are sifted again
    // and only the gap up to kNegatives is mined.
    for (const Window& s : neg)
      if (passes(s)) kept.push_back(s);
    neg.swap(kept);
    // Later stages let fewer windows through, so the tries can run out with neg short or even
    // empty. The stage is built all the same.
    for (int tries = 0; static_cast<int>(neg.size()) < kNegatives && tries < kMiningTries; ++tries) {
      Window s;
      if (tries % 4 == 0) {
        s = missSums[static_cast<size_t>(rng.uniform(0, kNearMisses))].At(0, 0);
      } else if (levelSums.empty()) {
        noiseSums.emplace_back(NegativeWindow(levels, rng));
        s = noiseSums.back().At(0, 0);
      } else {
        const size_t li = static_cast<size_t>(rng.uniform(0, static_cast<int>(levels.size())));
        s = levelSums[li].At(rng.uniform(0, levels[li].cols - kW + 1), rng.uniform(0, levels[li].rows - kW + 1));
      }
      if (s.norm && passes(s)) neg.push_back(s);
    }
    // rejects[ci]: bit j set when candidate ci rejects negative j.
    const size_t nn = neg.size(), words = (nn + 63) / 64;
    std::vector<uint64_t> rejects(cands.size() * words, 0);
    for (size_t ci = 0; ci < cands.size(); ++ci)
      for (size_t j = 0; j < nn; ++j)
        if (Bin(cands[ci].Raw(neg[j]), neg[j].norm) < cut[ci]) rejects[ci * words + j / 64] |= 1ull << (j % 64);
    PairStage ps;
    std::vector<uint64_t> rejected(words, 0);
    std::vector<char> used(cands.size(), 0);
    // Greedy cover: each round takes the pair that rejects the most negatives not yet rejected in
    // this stage. If A rejects 1, 2 and 3, B rejects 2 and 3, and C rejects 4, then C follows A. A
    // count of 0 still beats the initial -1, so the stage fills up even with nothing left to
    // reject.
    for (int k = 0; k < weak; ++k) {
      int best = -1, bestCount = -1;
      for (size_t ci = 0; ci < cands.size(); ++ci) {
        if (used[ci]) continue;
        const uint64_t* r = rejects.data() + ci * words;
        int n = 0;
        for (size_t j = 0; j < words; ++j) n += __builtin_popcountll(r[j] & ~rejected[j]);
        if (n > bestCount) {
          bestCount = n;
          best = static_cast<int>(ci);
        }
      }
      if (best < 0) break;
      used[best] = 1;
      for (size_t j = 0; j < words; ++j) rejected[j] |= rejects[best * words + j];
      PairWeak w;
      w.codes.push_back(cands[best].a);
      w.codes.push_back(cands[best].b);
      w.bias = kBias;
      w.scale = kScale;
      // With cut 28, bins 0 to 27 give kFail, bin 28 gives 1024, bin 29 gives 1280, and bins from
      // 40 up give 4096.
      for (int b = 0; b < kBins; ++b)
        w.lut[b] = b < cut[best] ? kFail : static_cast<int16_t>(1024 + 256 * std::min(b - cut[best], 12));
      ps.weak.push_back(w);
    }
    // A stage passes when its sum exceeds the threshold: ten classifiers at their lowest passing
    // value make 10240 against 10239.
    ps.threshold = 1024 * static_cast<int32_t>(ps.weak.size()) - 1;
    m.stages.push_back(ps);
  }
  // A sum of 0 cannot exceed the threshold of 1, so these stages reject whatever reaches them,
  // whichever blocks the codes name.
  for (int k = 0; k < spec.rejectingTail; ++k) {
    PairStage ps;
    PairWeak w;
    w.codes.push_back(PointCode(0, 0, 1));
    w.codes.push_back(PointCode(2, 2, 1));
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

// The temporary Source lives until BuildModel has returned, which covers the windows that point
// into it.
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

namespace {

// Raised whenever the builder's output changes.
constexpr uint32_t kCacheVersion = 0x46540003u;

// The file holds the version, the count 6, then each table as a 32-bit length and its bytes, with
// nothing after the last. *out is set only when the whole file fits this layout. Specs and photos
// are not recorded, so the version alone tells old tables from current ones.
bool ReadCache(const char* path, std::vector<std::vector<uint8_t>>* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint32_t head[2] = {0, 0};
  bool ok = std::fread(head, sizeof(head), 1, f) == 1 && head[0] == kCacheVersion && head[1] == 6;
  std::vector<std::vector<uint8_t>> t;
  for (uint32_t k = 0; ok && k < 6; ++k) {
    uint32_t n = 0;
    ok = std::fread(&n, sizeof(n), 1, f) == 1 && n > 0 && n < (1u << 24);
    if (!ok) break;
    t.emplace_back(n);
    ok = std::fread(t.back().data(), 1, n, f) == n;
  }
  uint8_t extra;
  ok = ok && std::fread(&extra, 1, 1, f) == 0;
  std::fclose(f);
  if (ok) *out = std::move(t);
  return ok;
}

// Failure is silent, as the caller already has the tables in memory. The process id keeps two
// processes from writing to the same temporary file.
void WriteCache(const char* path, const std::vector<std::vector<uint8_t>>& t) {
  const std::string tmp = std::string(path) + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  const uint32_t head[2] = {kCacheVersion, static_cast<uint32_t>(t.size())};
  bool ok = std::fwrite(head, sizeof(head), 1, f) == 1;
  for (const auto& b : t) {
    const uint32_t n = static_cast<uint32_t>(b.size());
    ok = ok && std::fwrite(&n, sizeof(n), 1, f) == 1 && std::fwrite(b.data(), 1, n, f) == n;
  }
  // fclose stands first so that the file is closed even after a failed write; its result also
  // shows whether the last buffered bytes got out.
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
}

}  // namespace

// Only the first call's cacheFile counts; later calls return the same tables whatever they pass.
const std::vector<std::vector<uint8_t>>& TrackerFixtureTables(const char* cacheFile) {
  static std::once_flag once;
  static std::vector<std::vector<uint8_t>> tables;
  std::call_once(once, [cacheFile] {
    if (cacheFile && ReadCache(cacheFile, &tables)) return;
    // The windows are tiny: OpenCV's own threads would only spin.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(0);
    const std::vector<cv::Mat> photos = FixturePhotos();
    FixtureSpec frontal;
    frontal.rejectingTail = 3;
    frontal.seed = 11;
    // The side views are looked for where the frontal cascade passed its
    // first three stages.
    frontal.earlyStages = 3;
    // Pose, angle and lift repeat those of the profile and tilt specs below, and mirror stands for
    // their mirrored tables. Change them together, or the first three stages may drop what those
    // tables look for.
    frontal.earlyPoses = {{kPatternProfile, 0.0f, 0.09f, false}, {kPatternProfile, 0.0f, 0.09f, true},
                          {kPatternFrontal, 30.0f, 0.11f, false}, {kPatternFrontal, 30.0f, 0.11f, true}};
    FixtureSpec deflt = frontal;
    deflt.earlyPoses.clear();
    deflt.earlyStages = 0;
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
    // The push order is the index of each table, in the cache file too, and ReadCache accepts
    // exactly six.
    tables.push_back(WritePair(f, false));
    tables.push_back(WritePair(d, false));
    tables.push_back(WritePair(p, false));
    tables.push_back(WritePair(MirrorPair(p), true));
    tables.push_back(WritePair(t, false));
    tables.push_back(WritePair(MirrorPair(t), true));
    cv::setNumThreads(threads);
    if (cacheFile) WriteCache(cacheFile, tables);
  });
  return tables;
}

}  // namespace facetab
