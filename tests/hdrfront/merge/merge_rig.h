// Test rig of the per-format merge: a zeroed front context with its own
// tables, grids, alignment grids and per-slot row buffers (every buffer an
// exact-size heap vector), and a bracket of three NV21 frames made from a
// real photograph (building.jpg) at exposures 1:4:16 in linear light.
//
// Tables (independent of the library's generator):
//   tone sections A, B, reference: T(v) = 16 v (12-bit scale, expShift 2)
//   weight curve Wt(v) = 256, normaliser N(s) = floor(32768 / s), N(0) = 0
//   curve8to12 R(v) = 4 v (4 R = T: recovery with zero offsets is neutral)
//   lumaOutTable[i] = i >> 4, chromaOutTable[i] = min(i >> 4, 255)
//   refMapLut, lumaMapA identity, modelBlendA 0.
// So a frame with weight 256 alone comes back unchanged.
#ifndef VORLUNE_TESTS_HDRFRONT_MERGE_MERGE_RIG_H
#define VORLUNE_TESTS_HDRFRONT_MERGE_MERGE_RIG_H

#include <math.h>
#include <stdlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge.h"

namespace mergetest {

struct Nv21 {
  int w = 0, h = 0;
  std::vector<u8> y, c;  // exact sizes: w * h and w * (h / 2)
};

// Bracket frame k (0 dark, 1 mid, 2 bright) of the photo at w x h.
inline std::vector<Nv21> PhotoBracket(int w, int h) {
  cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_COLOR);
  if (bgr.empty()) bgr = cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 120, 150));
  cv::resize(bgr, bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  std::vector<Nv21> out(3);
  const double gains[3] = {0.25, 1.0, 4.0};
  for (int k = 0; k < 3; ++k) {
    Nv21& f = out[k];
    f.w = w;
    f.h = h;
    f.y.resize((size_t)w * h);
    f.c.resize((size_t)w * (h / 2));
    for (int i = 0; i < w * h; ++i) {
      const double lin = pow(yuv.data[i] / 255.0, 2.2) * gains[k];
      const double v = 255.0 * pow(lin > 1 ? 1 : lin, 1 / 2.2);
      f.y[i] = (u8)lrint(v);
    }
    const u8* U = yuv.data + w * h;
    const u8* V = U + (w / 2) * (h / 2);
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        // NV21: V first.
        f.c[(size_t)r * w + 2 * c] = V[r * (w / 2) + c];
        f.c[(size_t)r * w + 2 * c + 1] = U[r * (w / 2) + c];
      }
  }
  return out;
}

struct Rig {
  int W, H;
  HdrFrontContext* ctx;
  std::vector<Nv21> frames;
  std::vector<u16> tone, curve, refMap, lumaMapA;
  std::vector<i16> modelBlend;
  std::vector<u8> lumaOut, chromaOut;
  int gcols, grows, gstride;
  std::vector<i16> wRefG, wAG, wBG, hlG, shadowG, auxG, hlOffG, cOff0G, cOff1G;
  int wcols, wrows;
  std::vector<i32> posX[2], posY[2], slopeX[2], slopeY[2];
  std::vector<i16> slotI16[8][16];
  std::vector<u32> slotU32[8][4];
  std::vector<u16> slotU16[8][2];
  std::vector<i32> slotI32[8];
  std::vector<u8> outY, outC;
  HdrWorkRect rect;

  Rig(int w, int h) : W(w), H(h) {
    ctx = static_cast<HdrFrontContext*>(calloc(1, sizeof(HdrFrontContext)));
    frames = PhotoBracket(w, h);
    tone.assign(1024 + HDRM_NORM_LAST + 1, 0);
    for (int v = 0; v < 256; ++v) tone[v] = tone[256 + v] = tone[512 + v] = (u16)(16 * v);
    for (int v = 0; v < 256; ++v) tone[768 + v] = 256;
    for (int s = 1; s <= HDRM_NORM_LAST; ++s) tone[1024 + s] = (u16)(32768 / s);
    curve.resize(256);
    refMap.resize(256);
    lumaMapA.resize(256);
    modelBlend.assign(256, 0);
    for (int v = 0; v < 256; ++v) {
      curve[v] = (u16)(4 * v);
      refMap[v] = (u16)v;
      lumaMapA[v] = (u16)v;
    }
    lumaOut.resize(4096);
    chromaOut.resize(8192);
    for (int i = 0; i < 4096; ++i) lumaOut[i] = (u8)(i >> 4);
    for (int i = 0; i < 8192; ++i) chromaOut[i] = (u8)((i >> 4) > 255 ? 255 : (i >> 4));
    HdrFrontContext* c = ctx;
    c->toneLut = tone.data();
    c->pu16Linear = curve.data();
    c->refMapLut = refMap.data();
    c->lumaMapA = lumaMapA.data();
    c->modelBlendA = modelBlend.data();
    c->lumaOutTable = lumaOut.data();
    c->chromaOutTable = chromaOut.data();
    c->expShift = 2;
    c->iFrameCount = 3;
    c->frameSlotA = 0;
    c->frameSlotB = 2;
    c->iRefIdx = 1;
    c->iSrcWidth = w;
    c->iSrcHeight = h;
    const i32 k[7] = {256, 128, 127, 8, 12, 16, 8};
    for (int i = 0; i < 7; ++i) c->aiStageConst[i] = k[i];
    rect = HdrWorkRect{0, 0, w & ~7, h & ~1};
    c->stFullRect = rect;
    c->iValidLeft = 0;
    c->iValidTop = 0;
    c->iValidWidth = rect.width;
    c->iValidHeight = rect.height;
    c->iRowWidth = w;
    c->iBandRowLimit = ((h & ~1) >> 8) * 128;
    c->fineMapH = -1;
    // 32-pixel grids.
    c->iGridCols = (w + 31) >> 5;
    c->iGridRows = (h + 31) >> 5;
    gcols = c->iGridCols + 2;
    grows = c->iGridRows + 2;
    gstride = gcols;
    for (auto* g : {&wRefG, &wAG, &wBG, &hlG, &shadowG, &auxG, &hlOffG, &cOff0G, &cOff1G})
      g->assign((size_t)gcols * grows, 0);
    wRefG.assign(wRefG.size(), 256);
    c->weightGridRef = wRefG.data();
    c->weightGridA = wAG.data();
    c->weightGridB = wBG.data();
    c->highlightGrid = hlG.data();
    c->shadowOffsetGridA = shadowG.data();
    c->corrGridAux = auxG.data();
    c->highlightOffsetGrid = hlOffG.data();
    c->chromaOffsetGrid0 = cOff0G.data();
    c->chromaOffsetGrid1 = cOff1G.data();
    // Alignment grids: 256-pixel cells, zero displacement.
    wcols = ((w + 128) >> 8) + 2;
    wrows = ((h + 128) >> 8) + 2;
    c->warpGridStride = wcols;
    for (int f = 0; f < 2; ++f) {
      for (auto* g : {&posX[f], &posY[f], &slopeX[f], &slopeY[f]}) g->assign((size_t)wcols * wrows, 0);
      c->warpPosX[f] = posX[f].data();
      c->warpPosY[f] = posY[f].data();
      c->warpSlopeX[f] = slopeX[f].data();
      c->warpSlopeY[f] = slopeY[f].data();
    }
    // Slot rows.
    const size_t len = (size_t)w + HDRM_ROW_SPARE;
    for (int s = 0; s < 8; ++s) {
      auto& I = slotI16[s];
      I[0].assign(4 * (size_t)w + 8, 0);  // corrRows
      I[1].assign(4 * len, 0);            // warpRow
      for (int k2 = 2; k2 < 16; ++k2) I[k2].assign(len, 0);
      c->corrRows[s] = I[0].data();
      c->warpRow[s] = I[1].data();
      c->weightRowRef[s] = I[2].data();
      c->weightRowA[s] = I[3].data();
      c->weightRowB[s] = I[4].data();
      c->highlightRow[s] = I[5].data();
      c->fineRow0[s] = I[6].data();
      c->fineRowA0[s] = I[7].data();
      c->fineRowB0[s] = I[8].data();
      c->fineRow1[s] = I[9].data();
      c->fineRowA1[s] = I[10].data();
      c->fineRowB1[s] = I[11].data();
      c->fineRow2[s] = I[12].data();
      c->fineRowA2[s] = I[13].data();
      c->fineRowB2[s] = I[14].data();
      c->fineSlopeRowA[s] = I[15].data();
      slotI32[s].assign(len, 0);
      c->fineBaseRowA[s] = slotI32[s].data();
      const size_t runs = 2 * (size_t)(gcols + (w >> 3)) + 8;
      for (auto& u : slotU32[s]) u.assign(runs * 2, 0);
      c->runsA[s] = slotU32[s][0].data();
      c->runsB[s] = slotU32[s][1].data();
      c->segBounds[s] = slotU32[s][2].data();
      c->segStates[s] = slotU32[s][3].data();
      slotU16[s][0].assign(3 * len, 0);
      slotU16[s][1].assign(len, 0);
      c->gainRow[s] = slotU16[s][0].data();
      c->refMappedRow[s] = slotU16[s][1].data();
    }
    outY.assign((size_t)w * h, 0);
    outC.assign((size_t)w * (h / 2), 0);
    c->outLuma = outY.data();
    c->outChroma = outC.data();
  }
  ~Rig() { free(ctx); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Frame lists in frame order.
  void Planes(u8* luma[3], u8* chroma[3]) {
    for (int k = 0; k < 3; ++k) {
      luma[k] = frames[k].y.data();
      chroma[k] = frames[k].c.data();
    }
  }
  void FillGrid(std::vector<i16>& g, i16 v) { g.assign(g.size(), v); }
  // Grid constant down each column (so every row of a column expands alike).
  void ColumnGrid(std::vector<i16>& g, const std::vector<i16>& perCol) {
    for (int r = 0; r < grows; ++r)
      for (int c = 0; c < gcols; ++c) g[(size_t)r * gstride + c] = perCol[c];
  }
  // Whole-pixel displacement (dx, dy) of frame f (0 A, 1 B): grids hold
  // 1/256 pixel, so every node carries 256 d.
  void Shift(int f, int dx, int dy) {
    posX[f].assign(posX[f].size(), dx * 256);
    posY[f].assign(posY[f].size(), dy * 256);
  }

  i32 MergeJob(u32 index, i32 first, i32 end, HdrProgressFn cb = nullptr, void* user = nullptr) {
    u8* l[3];
    u8* ch[3];
    Planes(l, ch);
    const vlfront::HdrRowJob job{index, first, end, first - rect.top};
    return HdrGain_Merge801(&job, ctx, l, W, H, W, ch, W, &rect, nullptr, nullptr, cb, user, 21, 0);
  }
  // The eight jobs of the merge, one after another.
  i32 MergeAll() {
    for (u32 i = 0; i < 8; ++i) {
      u32 j[4];
      HdrFront_SplitRows(ctx, j, (i32)i, 8);
      const i32 st = MergeJob(i, (i32)j[1], (i32)j[2]);
      if (st) return st;
    }
    return 0;
  }
};

}  // namespace mergetest

#endif
