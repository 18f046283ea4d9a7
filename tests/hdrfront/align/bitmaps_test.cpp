// Median-threshold and gradient-code bitmaps against OpenCV and loops
// written from the rules; identical bitmaps through increasing tone curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hdrfront/align/hdr_align_bitmaps.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Smooth texture in [lo, hi] (so that a tone curve keeps levels apart).
cv::Mat Texture(int w, int h, unsigned seed, int lo = 0, int hi = 255) {
  // The blur ties neighbouring samples together, and the min-max stretch then puts the darkest
  // sample at lo and the brightest at hi. The empty kernel size makes OpenCV derive it from the
  // sigma of 2.
  cv::Mat n = vltest::RandomPlane(w, h, seed), f;
  cv::GaussianBlur(n, f, cv::Size(0, 0), 2.0);
  cv::normalize(f, f, lo, hi, cv::NORM_MINMAX);
  return f;
}

// Copies total() elements in one run, so the matrix must be continuous. A view into a larger
// matrix would pick up bytes from outside the view.
std::vector<u8> Bytes(const cv::Mat& m) { return std::vector<u8>(m.data, m.data + m.total() * m.elemSize()); }

// Level samples from the rule, as a Mat.
cv::Mat Level(const std::vector<u8>& img, int pitch, int level, int kind, int w, int h) {
  cv::Mat out(h, w, CV_8UC1);
  // Samples are taken from the middle of each block of 2^level pixels. Level 2 with kind 2 gives
  // half = 2 and step = 8: the first sample is in row 2 at byte 4, the next at byte 12. At level 0
  // half is 0 and the grid starts at the first byte.
  const int half = (1 << level) >> 1, step = (kind == 2 ? 2 : 1) << level;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.at<u8>(y, x) = img[(pitch + kind) * half + y * (pitch << level) + x * step];
  return out;
}

// A bit is set only where the sample is strictly above t, so t = -1 sets every position and t =
// 254 only those of 255. Spare bits at the end of a row stay 0, which lets whole byte vectors be
// compared.
std::vector<u8> Pack(const cv::Mat& samples, int t) {
  const int rowBytes = (samples.cols + 7) >> 3;
  std::vector<u8> out(rowBytes * samples.rows, 0);
  for (int y = 0; y < samples.rows; ++y)
    for (int x = 0; x < samples.cols; ++x)
      if (samples.at<u8>(y, x) > t) out[y * rowBytes + (x >> 3)] |= u8(1 << (x & 7));
  return out;
}

// Mosaic sample matrix, looping tile by tile.
cv::Mat MosaicSamples(const cv::Mat& level, int s) {
  // The level is cut into 4 x 4 cells and each mosaic tile takes adjacent samples from the middle
  // of its cell; nothing is scaled down. The offset is the fraction (1 - 2^-s) / 2 of a cell. For
  // 400 columns and s = 1, a cell is 100 wide and the tile takes its samples 25..74.
  const int bw = level.cols >> s, bh = level.rows >> s, cw = level.cols / 4, ch = level.rows / 4;
  const int num[4] = {0, 1, 3, 7}, den[4] = {1, 4, 8, 16};
  const int offX = num[s] * cw / den[s], offY = num[s] * ch / den[s];
  cv::Mat out(bh, bw, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The last tile in each direction takes the remainder. With bw = 15 the tiles are 3, 3, 3
      // and 6 wide; with bh = 9 the bands are 2, 2, 2 and 3 high.
      const int tW = j < 3 ? bw / 4 : bw - 3 * (bw / 4), tH = i < 3 ? bh / 4 : bh / 4 + bh % 4;
      for (int r = 0; r < tH; ++r)
        for (int c = 0; c < tW; ++c)
          out.at<u8>(i * (bh / 4) + r, j * (bw / 4) + c) = level.at<u8>(i * ch + offY + r, j * cw + offX + c);
    }
  return out;
}

// cum(t): samples <= t.
long Cum(const cv::Mat& m, int t) { return t < 0 ? 0 : cv::countNonZero(m <= t); }

// Threshold rules from counts: the reference takes the median bin or the one
// below, whichever count is closer to the target (lower on a tie); a moving
// image the one whose count is closer to the reference's.
void RefThresholds(const cv::Mat& ref, const std::vector<cv::Mat>& movs, long target, std::vector<int>* out) {
  // m becomes the first bin at which the running count reaches the target. If that is bin 0, the
  // bin below is -1 with a count of 0, so -1 is a valid threshold and means that every sample is
  // above it.
  int m = 0;
  while (m < 255 && Cum(ref, m) < target) ++m;
  int tr = (target - Cum(ref, m - 1) <= Cum(ref, m) - target) ? m - 1 : m;
  const long sr = Cum(ref, tr);
  // The limit of 254 applies to the stored threshold only; sr was counted at the bin before the
  // limit.
  out->assign(1, std::min(tr, 254));
  for (const auto& mv : movs) {
    int mm = 0;
    while (mm < 255 && Cum(mv, mm) < target) ++mm;
    // The bin is found with the common target, but the choice between it and its neighbour is made
    // against sr. The differences are signed: if sr is already below the lower count, the left
    // side is negative and the lower bin wins; if sr is above the upper count, the right side is
    // negative and the upper bin wins.
    const int t = (sr - Cum(mv, mm - 1) <= Cum(mv, mm) - sr) ? mm - 1 : mm;
    out->push_back(std::min(t, 254));
  }
}

// w and h are the size in samples at the given level, not the image size. kind is the distance in
// bytes between neighbouring pixels, 1 or 2.
struct BitsCase {
  int w, h, level, kind;
};

TEST(MedianBitmaps, HistogramAndBitsFollowTheSampleGrid) {
  const BitsCase cases[] = {{10, 7, 0, 1}, {37, 20, 1, 1}, {16, 9, 2, 2}, {13, 5, 1, 2}};
  for (const auto& c : cases) {
    const int imgW = (c.w << c.level) + 1, imgH = (c.h << c.level) + 1;
    // The row holds kind bytes per pixel and three more, so a kernel that steps by the image width
    // instead of the pitch reads different samples.
    const int pitch = (c.kind == 2 ? 2 * imgW : imgW) + 3;
    const auto img = Bytes(vltest::RandomPlane(pitch, imgH, c.w + c.level));
    const cv::Mat lv = Level(img, pitch, c.level, c.kind, c.w, c.h);
    std::vector<u32> hist(256, 0);
    HdrAlign_Histogram(hist.data(), img.data(), c.level, imgW, imgH, pitch, c.w, c.h, 0, c.kind);
    cv::Mat want;
    const int channels[] = {0}, sizes[] = {256};
    // The upper bound of a calcHist range is exclusive; 256 is needed to count samples of value
    // 255 and to make each bin one level wide.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&lv, 1, channels, cv::Mat(), want, 1, sizes, ranges);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], u32(want.at<float>(v))) << v;
    const int rowBytes = (c.w + 7) >> 3;
    // The ends of the range matter: -1 must set every valid position, and 254 only samples of 255.
    // The 0xEE fill has bits set in the spare positions, so the kernel has to clear them itself.
    for (int t : {-1, 0, 100, 254}) {
      std::vector<u8> bits(rowBytes * c.h, 0xEE);
      ASSERT_EQ(HdrAlign_ThresholdBits(0, img.data(), c.level, imgW, imgH, pitch, c.w, c.h, 0, bits.data(), rowBytes, t,
                                       c.kind, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(bits, Pack(lv, t)) << c.w << " t" << t;
    }
  }
  // A ten-sample row: two bytes, bits 2..7 of the second are 0.
  const std::vector<u8> hi(10 * 2, 200);
  std::vector<u8> bits(4, 0xEE);
  HdrAlign_ThresholdBits(0, hi.data(), 0, 10, 2, 10, 10, 2, 0, bits.data(), 2, 10, 1, nullptr, nullptr);
  EXPECT_EQ(bits, (std::vector<u8>{0xFF, 0x03, 0xFF, 0x03}));
}

TEST(MedianBitmaps, LargeLevelsHistogramOneSampleInSixteen) {
  const int w = 1025, h = 1025;
  const auto img = Bytes(vltest::RandomPlane(w, h, 3));
  std::vector<u32> hist(256, 0), want(256, 0);
  // Only when both sides exceed 1024 is every fourth column of every fourth row counted, here 257
  // x 257 samples. The counts are not scaled back up, so a target taken from the full area would
  // not fit this histogram.
  HdrAlign_Histogram(hist.data(), img.data(), 0, w, h, w, w, h, 0, 1);
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) ++want[img[y * w + x]];
  EXPECT_EQ(hist, want);
  // 1024 x 1025 and 1025 x 1024 count every sample.
  std::fill(hist.begin(), hist.end(), 0);
  // Same image and pitch, but the level is one column narrower. The total alone shows that no
  // sample was skipped.
  HdrAlign_Histogram(hist.data(), img.data(), 0, w, h, w, 1024, h, 0, 1);
  u64 m = 0;
  for (u32 v : hist) m += v;
  EXPECT_EQ(m, u64(1024) * h);
  std::fill(hist.begin(), hist.end(), 0);
  HdrAlign_Histogram(hist.data(), img.data(), 0, w, h, w, w, 1024, 0, 1);
  u64 n = 0;
  for (u32 v : hist) n += v;
  EXPECT_EQ(n, u64(w) * 1024);
}

TEST(MedianBitmaps, MosaicTakesCentredTiles) {
  for (int s : {1, 2, 3}) {
    // 400 x 300 divides evenly at s = 1, while 123 x 77 leaves remainders for the last column and
    // band of tiles.
    for (const cv::Size sz : {cv::Size(400, 300), cv::Size(123, 77)}) {
      const auto img = Bytes(vltest::RandomPlane(sz.width, sz.height, s));
      // This is a header over img without a copy, so img must outlive it. The cast only satisfies
      // the constructor; nothing writes through the matrix.
      cv::Mat lv(sz.height, sz.width, CV_8UC1, const_cast<u8*>(img.data()));
      const int bw = sz.width >> s, bh = sz.height >> s, rowBytes = (bw + 7) >> 3;
      std::vector<u8> bits(rowBytes * bh, 0xEE);
      ASSERT_EQ(HdrAlign_ThresholdBitsMosaic(0, img.data(), 0, sz.width, sz.height, sz.width, sz.width, sz.height, 0,
                                             bits.data(), bw, bh, rowBytes, 127, s, 1, nullptr, nullptr),
                VL_OK);
      EXPECT_EQ(bits, Pack(MosaicSamples(lv, s), 127)) << s << " " << sz;
    }
  }
}

// Gives a zeroed context with two 256-entry halves of scratch as its histograms. The context holds
// bare pointers into the vector, so scratch must outlive it and must not grow. A second call with
// the same vector clears it in place.
HdrFrontContext State(std::vector<u32>* scratch) {
  HdrFrontContext st{};
  scratch->assign(512, 0);
  st.kernelScratchA = scratch->data();
  st.kernelScratchB = scratch->data() + 256;
  st.histDivisor = 16;
  return st;
}

TEST(MedianBitmaps, ThresholdsMatchCountedSplits) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const int w = 41 + seed, h = 29;
    const cv::Mat r = Texture(w, h, seed, 10, 240), a = Texture(w, h, seed + 50, 0, 250), b = Texture(w, h, seed + 90);
    std::vector<int> want;
    // The target is half the sample count, rounded down: 43 x 29 samples give 623.
    RefThresholds(r, {a, b}, long(w * 0.5 * h), &want);
    const auto rb = Bytes(r), ab = Bytes(a), bb = Bytes(b);
    const int rowBytes = (w + 7) >> 3;
    std::vector<u8> br(rowBytes * h), ba(rowBytes * h), bbits(rowBytes * h);
    std::vector<u32> scratch;
    HdrFrontContext st = State(&scratch);
    // State 0 makes the call derive thresholds from the images. The triple form then leaves 2, the
    // value under which stored thresholds are used again.
    u32 state = 0;
    ASSERT_EQ(HdrAlign_MedianBitmapsTriple(0, &st, rb.data(), ab.data(), bb.data(), 0, w, h, w, w, h, 0, br.data(),
                                           ba.data(), bbits.data(), w, h, rowBytes, 0, 1, &state),
              VL_OK);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(st.alignThresholds[0], want[0]) << seed;
    EXPECT_EQ(st.alignThresholds[1], want[1]) << seed;
    EXPECT_EQ(st.alignThresholds[2], want[2]) << seed;
    EXPECT_EQ(br, Pack(r, want[0]));
    EXPECT_EQ(ba, Pack(a, want[1]));
    EXPECT_EQ(bbits, Pack(b, want[2]));
    // The pair form: entries 0 and 2.
    HdrFrontContext sp = State(&scratch);
    // Without this reset the state would still be 2, and the pair call would use the zeroed
    // thresholds of the new context.
    state = 0;
    ASSERT_EQ(HdrAlign_MedianBitmapsPair(0, &sp, rb.data(), ab.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h,
                                         rowBytes, 0, 1, &state),
              VL_OK);
    EXPECT_EQ(sp.alignThresholds[0], want[0]);
    // The pair form's moving image uses entry 2, not entry 1, so callers that mix the two forms
    // must not read entry 1 after a pair call.
    EXPECT_EQ(sp.alignThresholds[2], want[1]);
  }
}

// Uniform references step down below their value; 255 gives 254 at most.
TEST(MedianBitmaps, UniformImagesAndTopBin) {
  struct Case {
    int ref, mov, wantRef, wantMov;
  } cases[] = {{0, 0, -1, -1}, {77, 77, 76, 76}, {255, 255, 254, 254}, {255, 0, 254, -1}, {0, 255, -1, 254}};
  // With 72 equal samples the target is 36, and the counts 0 and 72 are equally far from it, so
  // the tie takes the bin below. The reference count is then 0, which pulls the moving image to
  // its lower bin as well. Each threshold ends up one below the image's value, and all bitmaps are
  // fully set.
  for (const auto& c : cases) {
    const int w = 12, h = 6, rowBytes = 2;
    std::vector<u8> r(w * h, u8(c.ref)), m(w * h, u8(c.mov)), br(rowBytes * h), bm(rowBytes * h);
    std::vector<u32> scratch;
    HdrFrontContext st = State(&scratch);
    u32 state = 0;
    HdrAlign_MedianBitmapsPair(0, &st, r.data(), m.data(), 0, w, h, w, w, h, 0, br.data(), bm.data(), w, h, rowBytes, 0,
                               1, &state);
    EXPECT_EQ(st.alignThresholds[0], c.wantRef) << c.ref << "/" << c.mov;
    EXPECT_EQ(st.alignThresholds[2], c.wantMov) << c.ref << "/" << c.mov;
    EXPECT_EQ(br, Pack(cv::Mat(h, w, CV_8UC1, r.data()), c.wantRef));
    EXPECT_EQ(bm, Pack(cv::Mat(h, w, CV_8UC1, m.data()), c.wantMov));
  }
}

// Tone curves that keep every level apart leave the bitmaps unchanged: the
// three exposures of one scene give one bitmap.
TEST(MedianBitmaps, IncreasingToneCurvesGiveIdenticalBitmaps) {
  const int w = 203, h = 151;
  // The base stays within 0..99 so that the curves never reach their limit of 254: their highest
  // outputs are 129, 201 and 250. At the limit, different levels would merge and the split could
  // move.
  const cv::Mat base = Texture(w, h, 17, 0, 99);
  std::vector<u8> c1(256), c2(256), c3(256);
  for (int v = 0; v < 256; ++v) {
    c1[v] = u8(std::min(254, v + 30));
    c2[v] = u8(std::min(254, 2 * v + 3));
    c3[v] = u8(std::min(254, int(std::lround(250.0 * std::sqrt(v / 99.0)) - (v == 0 ? 0 : 0))));
  }
  // Rounding could make two neighbouring levels of the square-root curve equal. The other two
  // curves rise by 1 and 2 per level and need no check.
  for (int v = 1; v < 100; ++v) ASSERT_GT(c3[v], c3[v - 1]);
  cv::Mat r, a, b;
  // LUT maps each base value through a 256-entry table. An increasing curve changes the levels but
  // not their order, so the running counts at matching levels agree and the same samples end up
  // above the split.
  cv::LUT(base, cv::Mat(c1).reshape(1, 1), r);
  cv::LUT(base, cv::Mat(c2).reshape(1, 1), a);
  cv::LUT(base, cv::Mat(c3).reshape(1, 1), b);
  const auto rb = Bytes(r), ab = Bytes(a), bb = Bytes(b);
  for (int level : {0, 1, 2}) {
    for (int s : {0, 1, 2}) {
      const int lw = w >> level, lh = h >> level;
      const int bw = lw >> s, bh = lh >> s, rowBytes = (bw + 7) >> 3;
      std::vector<u8> br(rowBytes * bh), ba(rowBytes * bh), bbits(rowBytes * bh);
      std::vector<u32> scratch;
      HdrFrontContext st = State(&scratch);
      u32 state = 0;
      ASSERT_EQ(HdrAlign_MedianBitmapsTriple(0, &st, rb.data(), ab.data(), bb.data(), level, w, h, w, lw, lh, 0,
                                             br.data(), ba.data(), bbits.data(), bw, bh, rowBytes, s, 1, &state),
                VL_OK);
      EXPECT_EQ(br, ba) << level << " " << s;
      EXPECT_EQ(br, bbits) << level << " " << s;
      // Three empty bitmaps would also be equal, so at least one set bit is required.
      EXPECT_NE(std::count(br.begin(), br.end(), 0), long(br.size()));
    }
  }
}

TEST(MedianBitmaps, CachedStateAndContextHistograms) {
  const int w = 30, h = 20, rowBytes = 4;
  const auto r = Bytes(Texture(w, h, 1)), a = Bytes(Texture(w, h, 2));
  std::vector<u8> br(rowBytes * h), ba(rowBytes * h);
  std::vector<u32> scratch;
  HdrFrontContext st = State(&scratch);
  st.alignThresholds[0] = 40;
  st.alignThresholds[2] = 200;
  // In state 2 the stored thresholds 40 and 200 must be used as they are; the histogram pointers
  // are still null at this point.
  u32 state = 2;
  HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h, rowBytes, 0, 1,
                             &state);
  EXPECT_EQ(st.alignThresholds[0], 40);
  EXPECT_EQ(st.alignThresholds[2], 200);
  EXPECT_EQ(br, Pack(cv::Mat(h, w, CV_8UC1, const_cast<u8*>(r.data())), 40));
  EXPECT_EQ(ba, Pack(cv::Mat(h, w, CV_8UC1, const_cast<u8*>(a.data())), 200));
  // State 1: the per-frame histograms of the context; frame B unless clipMode is 1.
  std::vector<u32> hr(256, 0), ha(256, 0), hb(256, 0);
  hr[50] = 100;   // all reference samples at 50: threshold 49
  ha[10] = 100;   // frame A's at 10
  hb[90] = 100;   // frame B's at 90
  // The histogram array is indexed by frame slot: iRefIdx selects the reference, frameSlotA and
  // frameSlotB the two moving frames. The context keeps only pointers, so later edits of hr and hb
  // are seen by the next call.
  st.apu32Hist[0] = hr.data();
  st.apu32Hist[1] = ha.data();
  st.apu32Hist[2] = hb.data();
  st.iRefIdx = 0;
  st.frameSlotA = 1;
  st.frameSlotB = 2;
  // 20 x 80 / 16 is 100, the number of counts placed in each histogram.
  st.iValidWidth = 20;
  st.iValidHeight = 80;
  st.histDivisor = 16;  // target 50: half of each histogram
  for (u32 clip : {1u, 2u}) {
    st.clipMode = clip;
    // The state is set again before each call, since a call that finds it cached would keep the
    // previous thresholds.
    state = 1;
    ASSERT_EQ(HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h,
                                         rowBytes, 0, 1, &state),
              VL_OK);
    EXPECT_EQ(st.alignThresholds[0], 49);
    // The reference count at 49 is 0, so the moving frame also takes the bin just below its only
    // filled one: 9 for frame A, 89 for frame B.
    EXPECT_EQ(st.alignThresholds[2], clip == 1 ? 9 : 89);
  }
  // A tie between the moving frame's two splits takes the lower bin: the
  // reference splits 50 / 50 at bin 40; frame B has 40 through 19 and 60
  // through 20, both 10 from 50.
  std::fill(hr.begin(), hr.end(), 0);
  std::fill(hb.begin(), hb.end(), 0);
  // The count reaches exactly 50 at bin 40, a distance of 0, so the reference stays at 40 instead
  // of stepping down.
  hr[40] = 50;
  hr[60] = 50;
  hb[10] = 40;
  hb[20] = 20;
  hb[30] = 40;
  st.clipMode = 2;
  state = 1;
  ASSERT_EQ(HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h,
                                       rowBytes, 0, 1, &state),
            VL_OK);
  EXPECT_EQ(st.alignThresholds[0], 40);
  EXPECT_EQ(st.alignThresholds[2], 19);
  hb[20] = 21;  // 61 through 20: 11 against 10, the lower bin still
  state = 1;
  HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h, rowBytes, 0, 1,
                             &state);
  EXPECT_EQ(st.alignThresholds[2], 19);
  hb[20] = 19;  // 59 through 20: 9 against 10, bin 20
  state = 1;
  HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h, rowBytes, 0, 1,
                             &state);
  EXPECT_EQ(st.alignThresholds[2], 20);
  // A missing histogram is reported as VL_NO_MEMORY. The state is not set again before the triple
  // call below, which expects the same answer, so the failed pair call must not have marked the
  // thresholds as cached.
  st.apu32Hist[2] = nullptr;
  state = 1;
  EXPECT_EQ(HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h,
                                       rowBytes, 0, 1, &state),
            VL_NO_MEMORY);
  EXPECT_EQ(HdrAlign_MedianBitmapsTriple(0, &st, r.data(), a.data(), a.data(), 0, w, h, w, w, h, 0, br.data(),
                                         ba.data(), ba.data(), w, h, rowBytes, 0, 1, &state),
            VL_NO_MEMORY);
  // State 0 builds its histograms in the scratch memory, so a null scratch pointer fails even
  // though both images are present.
  st.kernelScratchA = nullptr;
  state = 0;
  EXPECT_EQ(HdrAlign_MedianBitmapsPair(0, &st, r.data(), a.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(), w, h,
                                       rowBytes, 0, 1, &state),
            VL_NO_MEMORY);
}

TEST(MedianBitmaps, AllocationFailuresAnswerFour) {
  const int w = 30, h = 20, rowBytes = 4;
  const auto r = Bytes(Texture(w, h, 1)), a = Bytes(Texture(w, h, 2));
  std::vector<u8> br(rowBytes * h), ba(rowBytes * h);
  std::vector<u32> scratch;
  // Each of the first four allocations of a triple call is made to fail in turn, and each failure
  // must reach the caller. Context and state are new in every round, so no round starts from
  // cached thresholds.
  for (long nth = 1; nth <= 4; ++nth) {
    HdrFrontContext st = State(&scratch);
    u32 state = 0;
    vltest::AllocFailure fail(nth);
    const i32 rc = HdrAlign_MedianBitmapsTriple(0, &st, r.data(), a.data(), a.data(), 0, w, h, w, w, h, 0, br.data(),
                                                ba.data(), ba.data(), w, h, rowBytes, 0, 1, &state);
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
  }
  vltest::AllocFailure fail(1);
  // With null as its last two arguments, ThresholdBits still needs memory of its own and must
  // report when it gets none.
  EXPECT_EQ(HdrAlign_ThresholdBits(0, r.data(), 0, w, h, w, w, h, 0, br.data(), rowBytes, 5, 1, nullptr, nullptr),
            VL_NO_MEMORY);
}

TEST(MedianBitmaps, ArenaCarvesHistogramsAndRows) {
  const int w = 64, h = 64, rowBytes = 8;
  const auto r = Bytes(Texture(w, h, 4)), a = Bytes(Texture(w, h, 5)), b = Bytes(Texture(w, h, 6));
  std::vector<u8> br(rowBytes * h), ba(rowBytes * h), bb(rowBytes * h);
  // 3072 bytes equal three 256-entry u32 histograms, and 3 * 8 * 8 adds 192. With the 16 bytes
  // counted as used beforehand, the arena is exactly full after the call, with no slack at the
  // end.
  std::vector<u8> arena(3072 + 3 * 8 * rowBytes + 16);
  std::vector<u32> scratch;
  HdrFrontContext st = State(&scratch);
  // used goes in as the offset of the first free byte and comes back advanced, so earlier contents
  // of the arena are kept.
  i32 used = 16;
  u32 state = 0;
  ASSERT_EQ(HdrAlign_MedianBitmapsArena(0, &st, r.data(), a.data(), b.data(), 0, w, h, w, w, h, 0, br.data(), ba.data(),
                                        bb.data(), w, h, rowBytes, 0, 1, &state, arena.data(), &used, 1),
            VL_OK);
  EXPECT_EQ(used, 16 + 3072 + 3 * 8 * rowBytes);
  // This form leaves 1 where the triple form leaves 2. The pair and triple forms read 1 as a
  // request for the context's histograms, so a state value should not be passed from one form to
  // the other.
  EXPECT_EQ(state, 1u);
  std::vector<int> want;
  const cv::Mat rm(h, w, CV_8UC1, const_cast<u8*>(r.data())), am(h, w, CV_8UC1, const_cast<u8*>(a.data())),
      bm(h, w, CV_8UC1, const_cast<u8*>(b.data()));
  RefThresholds(rm, {am, bm}, long(w * 0.5 * h), &want);
  // With a last argument of 1 the thresholds go to entries 3..5, and entry 0 keeps its zero.
  EXPECT_EQ(st.alignThresholds[3], want[0]);
  EXPECT_EQ(st.alignThresholds[4], want[1]);
  EXPECT_EQ(st.alignThresholds[5], want[2]);
  EXPECT_EQ(st.alignThresholds[0], 0);
  EXPECT_EQ(ba, Pack(am, want[1]));
  // Any non-zero state is cached.
  st.alignThresholds[3] = 3;
  // Null images are accepted for the third frame, and with cached thresholds the arena pointers
  // may be null too. The result must follow the 3 written by hand above.
  HdrAlign_MedianBitmapsArena(0, &st, r.data(), a.data(), nullptr, 0, w, h, w, w, h, 0, br.data(), ba.data(), nullptr,
                              w, h, rowBytes, 0, 1, &state, nullptr, nullptr, 1);
  EXPECT_EQ(br, Pack(rm, 3));
}

// ---- gradient codes ----

cv::Mat CodesReference(const cv::Mat& lv) {
  cv::Mat s;
  lv.convertTo(s, CV_32S);
  // Codes exist only for positions with a neighbour on all four sides, so the level must be at
  // least 3 x 3. The samples are widened to signed 32 bits first, because 8-bit subtraction would
  // turn negative differences into 0.
  const cv::Rect inner(1, 1, lv.cols - 2, lv.rows - 2);
  cv::Mat up = s(inner - cv::Point(0, 1)), down = s(inner + cv::Point(0, 1));
  cv::Mat left = s(inner - cv::Point(1, 0)), right = s(inner + cv::Point(1, 0));
  // Bit 0 is set where the sample above exceeds the one below by more than 4, bit 1 where the left
  // one exceeds the right one by more than 4. Slopes rising to the right or downwards set nothing.
  // The masks hold 255, so the AND reduces them to the values 1 and 2.
  cv::Mat b0 = (up - down) > 4, b1 = (left - right) > 4;  // 255 where set
  cv::Mat code = (b0 & 1) | (b1 & 2), out;
  // The outermost rows and columns copy the nearest computed code; a 3 x 3 level has one computed
  // code that fills all nine positions.
  cv::copyMakeBorder(code, out, 1, 1, 1, 1, cv::BORDER_REPLICATE);
  return out;
}

TEST(GradientCodes, MatchOpenCvDifferencesWithReplicatedEdges) {
  const BitsCase cases[] = {{3, 3, 0, 1}, {40, 30, 0, 1}, {17, 9, 1, 1}, {22, 11, 2, 2}, {5, 4, 1, 2}};
  for (const auto& c : cases) {
    const int imgW = (c.w << c.level) + 2, imgH = (c.h << c.level) + 2;
    const int pitch = (c.kind == 2 ? 2 * imgW : imgW);
    const auto img = Bytes(vltest::RandomPlane(pitch, imgH, c.w * 3 + c.kind));
    const cv::Mat lv = Level(img, pitch, c.level, c.kind, c.w, c.h);
    std::vector<u8> codes(c.w * c.h, 0xEE);
    ASSERT_EQ(HdrAlign_GradientCodes(img.data(), c.level, imgW, imgH, pitch, c.w, c.h, 0, codes.data(), c.w, c.kind),
              VL_OK);
    EXPECT_EQ(codes, Bytes(CodesReference(lv))) << c.w << "x" << c.h;
  }
}

TEST(GradientCodes, RampsAndTheMarginOfFour) {
  struct Case {
    int stepX, stepY;
    u8 want;
  } cases[] = {{0, 0, 0}, {3, 0, 0}, {-3, 0, 2}, {-2, 0, 0}, {0, -2, 0}, {0, -3, 1}, {-3, -3, 3}};
  // Neighbours two samples apart: a step of 2 is a difference of exactly 4, 3 of 6.
  for (const auto& c : cases) {
    const int w = 9, h = 7;
    std::vector<u8> img(w * h);
    // The values run from 58 to 124 at most, so no ramp wraps around in 8 bits and creates a false
    // edge.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img[y * w + x] = u8(100 + c.stepX * x + c.stepY * y);
    std::vector<u8> codes(w * h, 0xEE);
    HdrAlign_GradientCodes(img.data(), 0, w, h, w, w, h, 0, codes.data(), w, 1);
    EXPECT_EQ(codes, std::vector<u8>(w * h, c.want)) << c.stepX << "," << c.stepY;
  }
  // Exactly 4 sets nothing, 5 sets the bit: a single column pair.
  for (int d : {4, 5}) {
    // The centre row is 50 + d, 0, 50 and the rows above and below are 0, so only the left-right
    // difference of d counts. The one computed code then spreads over all nine positions.
    std::vector<u8> img = {0, 0, 0, u8(50 + d), 0, 50, 0, 0, 0};
    std::vector<u8> codes(9);
    HdrAlign_GradientCodes(img.data(), 0, 3, 3, 3, 3, 3, 0, codes.data(), 3, 1);
    EXPECT_EQ(codes, std::vector<u8>(9, d == 5 ? 2 : 0)) << d;
  }
}

TEST(GradientCodes, MosaicTilesFromTheRule) {
  for (int s : {1, 2}) {
    const int w = 160, h = 120;
    const auto img = Bytes(vltest::RandomPlane(w, h, 40 + s));
    const cv::Mat lv(h, w, CV_8UC1, const_cast<u8*>(img.data()));
    const int bw = w >> s, bh = h >> s, cw = w / 4, ch = h / 4;
    // These are the centring offsets for s = 1 and 2: cells of 40 x 30 give 10 and 7, then 15 and
    // 11, with the division rounding down.
    const int offX = s == 1 ? cw / 4 : 3 * cw / 8, offY = s == 1 ? ch / 4 : 3 * ch / 8;
    cv::Mat want(bh, bw, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 4; ++i) {
      const int bandH = i < 3 ? bh / 4 : bh - 3 * (bh / 4), y0 = i * (bh / 4);
      for (int j = 0; j < 4; ++j) {
        const int tileW = j < 3 ? bw / 4 : bw - 3 * (bw / 4), x0 = j * (bw / 4);
        // The tile's samples, one column to the left of its code positions.
        const cv::Mat src = lv(cv::Rect(j * cw + offX - 1, i * ch + offY, tileW, bandH));
        // Each tile is coded as an image of its own. Its edges repeat codes from inside the tile,
        // and samples of a neighbouring tile never enter a difference, since the two are not
        // adjacent in the level.
        cv::Mat ref = CodesReference(src);
        ref.copyTo(want(cv::Rect(x0, y0, tileW, bandH)));
      }
    }
    std::vector<u8> codes(bw * bh, 0xEE);
    HdrAlign_GradientCodesMosaic(img.data(), 0, w, h, w, w, h, 0, codes.data(), bw, bh, bw, s, 1);
    EXPECT_EQ(codes, Bytes(want)) << s;
  }
}

// Fewer than three samples: codes 0 and nothing written outside (exact buffers).
TEST(GradientCodes, SmallLevelsAndTilesStayInside) {
  // The buffers have exactly the size of the level. Below three samples in either direction there
  // is no inner position to copy from, so each code must be written as 0.
  for (const cv::Size sz : {cv::Size(2, 5), cv::Size(5, 2), cv::Size(1, 1), cv::Size(3, 3)}) {
    const auto img = Bytes(vltest::RandomPlane(sz.width, sz.height, 2));
    std::vector<u8> codes(sz.area(), 0xEE);
    HdrAlign_GradientCodes(img.data(), 0, sz.width, sz.height, sz.width, sz.width, sz.height, 0, codes.data(), sz.width,
                           1);
    if (sz.width < 3 || sz.height < 3) {
      EXPECT_EQ(codes, std::vector<u8>(sz.area(), 0)) << sz;
    }
  }
  // A mosaic of 8 x 8 positions: tiles and bands of 2 samples.
  const auto img = Bytes(vltest::RandomPlane(32, 32, 3));
  std::vector<u8> codes(8 * 8, 0xEE);
  HdrAlign_GradientCodesMosaic(img.data(), 0, 32, 32, 32, 32, 32, 0, codes.data(), 8, 8, 8, 2, 1);
  EXPECT_EQ(codes, std::vector<u8>(64, 0));
  // Bands of 3 rows and tiles of 3 columns: one computed code each.
  std::vector<u8> c12(12 * 12, 0xEE);
  // The level is 24 x 24 inside a 32 x 32 image, so the width and the pitch differ.
  HdrAlign_GradientCodesMosaic(img.data(), 0, 32, 32, 32, 24, 24, 0, c12.data(), 12, 12, 12, 1, 1);
  // y / 3 * 3 + 1 is the middle row of the band and x / 3 * 3 + 1 the middle column of the tile:
  // position (7, 5) must equal the code at (7, 4).
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(c12[y * 12 + x], c12[(y / 3 * 3 + 1) * 12 + x / 3 * 3 + 1]) << x << "," << y;
}

}  // namespace
