// A front context for the 4:2:2 merge drivers: three frames of 4:2:2 data
// (held logically, packed as 0x501 or split as 0x803), constant or random
// coarse grids, identity tone and output tables, identity alignment grids,
// and every per-slot row buffer at the size the drivers use.
#ifndef VORLUNE_TESTS_HDRFRONT_MERGE_M422_FIXTURE_H
#define VORLUNE_TESTS_HDRFRONT_MERGE_M422_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdrfront/hdr_front.h"
#include "hdrfront/merge/hdr_merge.h"

namespace m422 {

struct Fixture {
  int W, H;
  HdrFrontContext c;
  // Logical frames: luma W x H, chroma W x H (the pair's U at even, V at odd
  // columns of a row).
  std::vector<uint8_t> Y[3], C[3];
  // 0x501 planes and 0x803 planes.
  std::vector<uint8_t> packed[3], luma[3], chroma[3];
  std::vector<int16_t> grids[12];
  std::vector<uint16_t> tone, c812, gainLut;
  std::vector<uint8_t> lumaOut, chromaOut;
  std::vector<int32_t> warp[4][2];
  std::vector<int16_t> corr[8], warpRow[8], wRef[8], wA[8], wB[8], hl[8];
  std::vector<uint32_t> runsA[8], runsB[8], segB[8], segS[8];
  std::vector<uint16_t> gain[8];
  std::vector<int16_t> fine[8][9];
  std::vector<uint8_t> out8, outC8;
  std::vector<uint16_t> ring[8], ringC[8], resY[2], resC[2], firstY, firstC;

  Fixture(int w, int h, unsigned seed) : W(w), H(h) {
    std::memset(&c, 0, sizeof(c));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d8(16, 239);
    for (int f = 0; f < 3; ++f) {
      Y[f].resize((size_t)W * H);
      C[f].resize((size_t)W * H);
      for (auto& e : Y[f]) e = (uint8_t)d8(rng);
      for (auto& e : C[f]) e = (uint8_t)d8(rng);
    }
    Pack();
    c.aiStageConst[0] = 256;
    c.aiStageConst[1] = 128;
    c.aiStageConst[2] = 127;
    c.aiStageConst[3] = 8;
    c.aiStageConst[4] = 12;
    c.aiStageConst[5] = 16;
    c.aiStageConst[6] = 8;
    c.iFrameCount = 3;
    c.frameSlotA = 0;
    c.frameSlotB = 1;
    c.iRefIdx = 2;
    c.iSrcWidth = W;
    c.iSrcHeight = H;
    c.iRowWidth = W;
    c.iGridCols = (W + 31) / 32;
    c.iGridRows = (H + 31) / 32;
    c.iValidWidth = W;
    c.iValidHeight = H;
    c.stFullRect = HdrWorkRect{0, 0, W & ~7, H & ~1};
    c.iBandRowLimit = ((H & ~1) >> 8) * 128;
    c.expShift = 2;
    // Identity tables: tone 16 Y in every frame's section, weight curve 256,
    // normalisation floor(32768 / n); outputs back to 8 bits.
    tone.assign(1024 + 769, 0);
    for (int i = 0; i < 256; ++i) {
      tone[i] = tone[256 + i] = tone[512 + i] = (uint16_t)(16 * i);
      tone[768 + i] = 256;
    }
    for (int n = 1; n <= 768; ++n) tone[1024 + n] = (uint16_t)(32768 / n);
    c.toneLut = tone.data();
    c.fineToneLut = tone.data();
    c812.resize(256);
    // 4 times the curve equals the tone value: recovery is neutral.
    for (int i = 0; i < 256; ++i) c812[i] = (uint16_t)(4 * i);
    c.pu16Linear = c812.data();
    lumaOut.resize(4096);
    for (int i = 0; i < 4096; ++i) lumaOut[i] = (uint8_t)(i >> 4);
    chromaOut.resize(8192);
    for (int i = 0; i < 8192; ++i) chromaOut[i] = (uint8_t)((i & 4095) >> 4);
    c.lumaOutTable = lumaOut.data();
    c.chromaOutTable = chromaOut.data();
    const size_t gsz = (size_t)(c.iGridCols + 2) * (c.iGridRows + 2);
    for (auto& g : grids) g.assign(gsz, 0);
    SetWeights(0, 0, 0);
    c.highlightGrid = grids[3].data();
    c.shadowOffsetGridA = grids[4].data();
    c.corrGridAux = grids[5].data();
    c.highlightOffsetGrid = grids[6].data();
    c.chromaOffsetGrid0 = grids[7].data();
    c.chromaOffsetGrid1 = grids[8].data();
    // Identity alignment: every node 0.
    c.warpGridStride = (W + 128) / 256 + 2;
    const size_t wsz = (size_t)c.warpGridStride * ((H + 128) / 256 + 2);
    for (int k = 0; k < 4; ++k)
      for (int f = 0; f < 2; ++f) warp[k][f].assign(wsz, 0);
    for (int f = 0; f < 2; ++f) {
      c.warpPosX[f] = warp[0][f].data();
      c.warpPosY[f] = warp[1][f].data();
      c.warpSlopeX[f] = warp[2][f].data();
      c.warpSlopeY[f] = warp[3][f].data();
    }
    const int rowLen = W + HDRM_ROW_SPARE;
    for (int s = 0; s < 8; ++s) {
      corr[s].assign((size_t)4 * W + HDRM_ROW_SPARE, 0);
      warpRow[s].assign((size_t)4 * rowLen, 0);
      wRef[s].assign(rowLen, 0);
      wA[s].assign(rowLen, 0);
      wB[s].assign(rowLen, 0);
      hl[s].assign(rowLen, 0);
      runsA[s].assign(2 * (W / 32 + 2) + 4, 0);
      runsB[s].assign(2 * (W / 32 + 2) + 4, 0);
      segB[s].assign(4 * (W / 32 + 2) + 8, 0);
      segS[s].assign(4 * (W / 32 + 2) + 8, 0);
      gain[s].assign((size_t)3 * rowLen, 0);
      c.corrRows[s] = corr[s].data();
      c.warpRow[s] = warpRow[s].data();
      c.weightRowRef[s] = wRef[s].data();
      c.weightRowA[s] = wA[s].data();
      c.weightRowB[s] = wB[s].data();
      c.highlightRow[s] = hl[s].data();
      c.runsA[s] = runsA[s].data();
      c.runsB[s] = runsB[s].data();
      c.segBounds[s] = segB[s].data();
      c.segStates[s] = segS[s].data();
      c.gainRow[s] = gain[s].data();
      for (int k = 0; k < 9; ++k) fine[s][k].assign(rowLen, 0);
      c.fineRow0[s] = fine[s][0].data(); c.fineRowA0[s] = fine[s][1].data(); c.fineRowB0[s] = fine[s][2].data();
      c.fineRow1[s] = fine[s][3].data(); c.fineRowA1[s] = fine[s][4].data(); c.fineRowB1[s] = fine[s][5].data();
      c.fineRow2[s] = fine[s][6].data(); c.fineRowA2[s] = fine[s][7].data(); c.fineRowB2[s] = fine[s][8].data();
    }
  }

  void Pack() {
    for (int f = 0; f < 3; ++f) {
      packed[f].resize((size_t)2 * W * H);
      luma[f] = Y[f];
      chroma[f] = C[f];
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          packed[f][(size_t)y * 2 * W + 2 * x] = Y[f][(size_t)y * W + x];
          packed[f][(size_t)y * 2 * W + 2 * x + 1] = C[f][(size_t)y * W + x];
        }
    }
  }

  // A photo bracket in place of the random frames: frame 0 dark, 1 bright,
  // 2 (the reference) mid, exposures 1 : 4 : 16 apart in linear light,
  // clipped; 4:2:2 chroma (the photo's U, V averaged over each pixel pair).
  void PhotoBracket() {
    cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_COLOR);
    if (bgr.empty()) bgr = cv::Mat(H, W, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::resize(bgr, bgr, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    const double gains[3] = {0.25, 4.0, 1.0};
    for (int f = 0; f < 3; ++f)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const cv::Vec3b p = yuv.at<cv::Vec3b>(y, x);
          const double lin = std::pow(p[0] / 255.0, 2.2) * gains[f];
          Y[f][(size_t)y * W + x] = (uint8_t)std::lrint(255.0 * std::pow(lin > 1 ? 1 : lin, 1 / 2.2));
          const int x0 = x & ~1;
          const cv::Vec3b a = yuv.at<cv::Vec3b>(y, x0), b = yuv.at<cv::Vec3b>(y, x0 + 1);
          const int c = (x & 1) ? 2 : 1;  // U at even columns, V at odd
          C[f][(size_t)y * W + x] = (uint8_t)((a[c] + b[c] + 1) / 2);
        }
    Pack();
  }

  // Constant weight grids (1/256 units) of the reference, A and B.
  void SetWeights(int r, int a, int b) {
    for (auto& e : grids[0]) e = (int16_t)r;
    for (auto& e : grids[1]) e = (int16_t)a;
    for (auto& e : grids[2]) e = (int16_t)b;
    c.weightGridRef = grids[0].data();
    c.weightGridA = grids[1].data();
    c.weightGridB = grids[2].data();
  }

  // Random weight grids with zero cells, so rows have zero runs of A and B.
  void RandomWeights(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 256), z(0, 2);
    for (int k = 0; k < 3; ++k)
      for (auto& e : grids[k]) e = (int16_t)((k > 0 && z(rng) == 0) ? 0 : d(rng));
  }

  // Every grid row like the first: weights that do not change down the
  // frame (so families that expand on different rows agree).
  void FlatColumns() {
    const int st = c.iGridCols + 2;
    for (int k = 0; k < 3; ++k)
      for (size_t i = st; i < grids[k].size(); ++i) grids[k][i] = grids[k][i % st];
  }

  // 8-bit outputs in the format's layout.
  void Outputs8(bool packedFmt) {
    if (packedFmt) {
      out8.assign((size_t)2 * W * H, 0);
      c.outLuma = out8.data();
      c.outChroma = nullptr;
    } else {
      out8.assign((size_t)W * H, 0);
      outC8.assign((size_t)W * H, 0);
      c.outLuma = out8.data();
      c.outChroma = outC8.data();
    }
  }

  // 16-bit results: split (parity planes, rings, first block) or unsplit.
  // rowElems: elements per luma row (2W packed, W for 0x803).
  void Outputs16(bool split, int rowElems, bool withChroma) {
    const int rows = split ? (H + 1) / 2 : H;
    for (int p = 0; p < 2; ++p) {
      resY[p].assign((size_t)rows * rowElems, 0xBEEF);
      resC[p].assign(withChroma ? (size_t)rows * W : 0, 0xBEEF);
    }
    c.resultLumaEven = resY[0].data();
    c.resultLumaOdd = split ? resY[1].data() : nullptr;
    c.resultChromaEven = withChroma ? resC[0].data() : nullptr;
    c.resultChromaOdd = (withChroma && split) ? resC[1].data() : nullptr;
    for (int s = 0; s < 8; ++s) {
      ring[s].assign(split ? (size_t)128 * rowElems : 0, 0);
      ringC[s].assign(split && withChroma ? (size_t)128 * W : 0, 0);
      c.ringLuma[s] = split ? ring[s].data() : nullptr;
      c.ringChroma[s] = split && withChroma ? ringC[s].data() : nullptr;
    }
    firstY.assign(split ? (size_t)128 * rowElems : 0, 0);
    firstC.assign(split && withChroma ? (size_t)128 * W : 0, 0);
    c.firstBlockLuma = split ? firstY.data() : nullptr;
    c.firstBlockChroma = split && withChroma ? firstC.data() : nullptr;
  }

  HdrWorkRect Rect() const { return c.stFullRect; }
};

}  // namespace m422

#endif
