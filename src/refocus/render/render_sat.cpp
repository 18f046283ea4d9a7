/*
 * Pads luma, chroma and weights by the kernel radius, multiplies values by weights and integrates
 * the results into the context's tables. Both builders check the table sizes, let a shared step
 * make the products in arena blocks, then hand one record per table to the worker pool. The full
 * builder also prepares the weight margin and fills the two weight tables; the other relies on
 * both being there already. Tables are written only after the shared step has succeeded, so an
 * error return leaves them unchanged.
 */
#include "refocus/render/render_sat.h"

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/render/render_context.h"
#include "refocus/render/weighted_value.h"

namespace {

// Each entry is the running sum of its row plus the entry above, so rows must be done in order.
// Source rows {1, 2} and {3, 4} give table rows {0, 0, 0}, {0, 1, 3} and {0, 4, 10}. The table
// must have one row and one column more than the source.
template <typename T, i32 C>
void Integrate(const cv::Mat& src, cv::Mat& tab) {
  const i32 rows = src.rows, cols = src.cols;
  std::memset(tab.ptr(0), 0, static_cast<size_t>(tab.cols) * tab.elemSize());
  for (i32 y = 0; y < rows; ++y) {
    const T* s = src.ptr<T>(y);
    const u32* up = tab.ptr<u32>(y);
    u32* row = tab.ptr<u32>(y + 1);
    for (i32 c = 0; c < C; ++c) row[c] = 0;
    u32 acc[C] = {};
    for (i32 x = 0; x < cols; ++x)
      for (i32 c = 0; c < C; ++c) {
        // Negative samples are added modulo 2^32: -1 becomes 0xFFFFFFFF. Differences of entries
        // are still right as long as the true window sum fits in 32 signed bits.
        acc[c] += static_cast<u32>(static_cast<i32>(s[C * x + c]));
        row[C * (x + 1) + c] = up[C * (x + 1) + c] + acc[c];
      }
  }
}

// The margin of `whole` around its interior (r on every side) filled in
// place: constant 0, or reflect-101 of the interior.
void FillMargin(cv::Mat& whole, i32 r, bool reflect) {
  const i32 rows = whole.rows, cols = whole.cols;
  const i32 ih = rows - 2 * r, iw = cols - 2 * r;
  const size_t es = whole.elemSize();
  for (i32 y = r; y < r + ih; ++y) {
    u8* row = whole.ptr(y);
    for (i32 x = 0; x < r; ++x) {
      if (reflect) {
        // With iw = 5 and r = 2, columns 0 and 1 take columns 4 and 3, and columns 7 and 8 take 5
        // and 4; the edge column itself is not repeated.
        const i32 sl = cv::borderInterpolate(x - r, iw, cv::BORDER_REFLECT_101) + r;
        const i32 sr = cv::borderInterpolate(iw + x, iw, cv::BORDER_REFLECT_101) + r;
        std::memcpy(row + x * es, row + sl * es, es);
        std::memcpy(row + (r + iw + x) * es, row + sr * es, es);
      } else {
        std::memset(row + x * es, 0, es);
        std::memset(row + (r + iw + x) * es, 0, es);
      }
    }
  }
  // Top and bottom come last because they copy whole rows, side margins included; that is what
  // fills the corners when reflecting.
  for (i32 y = 0; y < r; ++y) {
    u8* top = whole.ptr(y);
    u8* bottom = whole.ptr(r + ih + y);
    if (reflect) {
      std::memcpy(top, whole.ptr(cv::borderInterpolate(y - r, ih, cv::BORDER_REFLECT_101) + r), cols * es);
      std::memcpy(bottom, whole.ptr(cv::borderInterpolate(ih + y, ih, cv::BORDER_REFLECT_101) + r), cols * es);
    } else {
      std::memset(top, 0, cols * es);
      std::memset(bottom, 0, cols * es);
    }
  }
}

struct SatBlocks {
  cv::Mat P, Wh, Q, paddedLuma, paddedChroma;
};

// Steps shared by both builders: P from the padded luma and Wp, Wh and Q from
// the weights and the padded chroma. Blocks stay in `blocks` (freed by its
// owner).
i32 Products(RenderContext* ctx, MMemOwnedList& blocks, SatBlocks& b, const cv::Mat* luma, const cv::Mat* chroma,
             const cv::Mat* weights, const cv::Mat& Wp, i32 r) {
  const i32 H = luma->rows, W = luma->cols, Hc = chroma->rows, Wc = chroma->cols;
  const i32 r2 = std::max(r / 2, 1);
  const i32 ph = H + 2 * r, pw = W + 2 * r, ch = Hc + 2 * r2, cw = Wc + 2 * r2;
  void* pP = blocks.Alloc(static_cast<size_t>(ph) * pw * 4);
  void* pWh = blocks.Alloc(static_cast<size_t>(ch) * cw * 2);
  void* pQ = blocks.Alloc(static_cast<size_t>(ch) * cw * 8);
  void* pL = blocks.Alloc(static_cast<size_t>(ph) * pw);
  if (!pP || !pWh || !pQ || !pL) return RENDER_NO_MEMORY;
  ImgOp_MatWrap(&b.P, pP, pw, ph, pw * 4, CV_32SC1);
  ImgOp_MatWrap(&b.Wh, pWh, cw, ch, cw * 2, CV_16SC1);
  ImgOp_MatWrap(&b.Q, pQ, cw, ch, cw * 8, CV_32SC2);
  ImgOp_MatWrap(&b.paddedLuma, pL, pw, ph, pw, CV_8UC1);
  WorkerPool* pool = ctx->pstPool;
  cv::copyMakeBorder(*luma, b.paddedLuma, r, r, r, r, cv::BORDER_REFLECT_101);
  WeightedValue_Luma(pool, 8, &b.paddedLuma, &Wp, &b.P);
  // The padded luma is only needed for P. Freeing it before the chroma plane is allocated lowers
  // the peak use of the arena, and the header is dropped so that it does not point at freed
  // memory.
  blocks.Free(pL);
  b.paddedLuma.release();

  cv::Mat inner(b.Wh, cv::Rect(r2, r2, Wc, Hc));
  ImgOp_DownScale2xS16(pool, 8, weights->ptr<i16>(), W, H, static_cast<i32>(weights->step / 2), inner.ptr<i16>(), Wc,
                       Hc, static_cast<i32>(inner.step / 2));
  // Unlike the zero margin of Wp, this one is reflected, so the margin of Q holds weighted chroma
  // and not 0.
  FillMargin(b.Wh, r2, true);
  void* pC = blocks.Alloc(static_cast<size_t>(ch) * cw * 2);
  if (!pC) return RENDER_NO_MEMORY;
  ImgOp_MatWrap(&b.paddedChroma, pC, cw, ch, cw * 2, CV_8UC2);
  cv::copyMakeBorder(*chroma, b.paddedChroma, r2, r2, r2, r2, cv::BORDER_REFLECT_101);
  WeightedValue_Chroma(pool, 8, &b.paddedChroma, &b.Wh, &b.Q);
  return RENDER_OK;
}

// The table side is the padded side plus 1. For D = 21, r = 10 and r2 = 5, so luma tables are 21
// and chroma tables 11 larger than their planes, which is what the set-up creates. The integration
// itself checks no sizes.
bool TablesFit(const RenderContext* ctx, const cv::Mat* luma, const cv::Mat* chroma, i32 r) {
  const i32 r2 = std::max(r / 2, 1);
  const cv::Size ls(luma->cols + 2 * r + 1, luma->rows + 2 * r + 1);
  const cv::Size cs(chroma->cols + 2 * r2 + 1, chroma->rows + 2 * r2 + 1);
  return ctx->matLumaSum.size() == ls && ctx->matLumaWeightSum.size() == ls && ctx->matChromaSum.size() == cs &&
         ctx->matChromaWeightSum.size() == cs && ctx->matLumaSum.type() == CV_32SC1 &&
         ctx->matLumaWeightSum.type() == CV_32SC1 && ctx->matChromaSum.type() == CV_32SC2 &&
         ctx->matChromaWeightSum.type() == CV_32SC1 && luma->size() == ctx->matLuma.size();
}

}  // namespace

void SummedArea_Task(void* rec) {
  const SummedAreaRec* t = static_cast<const SummedAreaRec*>(rec);
  if (t->iDepth == CV_16S)
    Integrate<i16, 1>(*t->pSrc, *t->pTable);
  else if (t->iChannels == 2)
    Integrate<i32, 2>(*t->pSrc, *t->pTable);
  else
    Integrate<i32, 1>(*t->pSrc, *t->pTable);
}

i32 Render_BuildSumTables(RenderContext* ctx, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* weights,
                          cv::Mat* paddedWeights, i32 r) {
  if (!TablesFit(ctx, luma, chroma, r) || paddedWeights->rows != luma->rows + 2 * r ||
      paddedWeights->cols != luma->cols + 2 * r || paddedWeights->type() != CV_16SC1)
    return RENDER_BAD_ARG;
  MMemOwnedList blocks(ctx->hMemMgr);
  SatBlocks b;
  // Wp: the weights in the interior (already there when `weights` is its
  // view), 0 around them.
  cv::Mat inner(*paddedWeights, cv::Rect(r, r, luma->cols, luma->rows));
  if (inner.data != weights->data) weights->copyTo(inner);
  // Must precede the products, which read the margin too.
  FillMargin(*paddedWeights, r, false);
  const i32 st = Products(ctx, blocks, b, luma, chroma, weights, *paddedWeights, r);
  if (st != RENDER_OK) return st;
  SummedAreaRec recs[4] = {{paddedWeights, &ctx->matLumaWeightSum, 1, CV_16S},
                           {&b.P, &ctx->matLumaSum, 1, CV_32S},
                           {&b.Wh, &ctx->matChromaWeightSum, 1, CV_16S},
                           {&b.Q, &ctx->matChromaSum, 2, CV_32S}};
  // Each record has its own source and its own table, so the four can run in parallel.
  WorkerPool_RunBands(ctx->pstPool, SummedArea_Task, recs, sizeof(SummedAreaRec), 4);
  return RENDER_OK;
}

i32 Render_BuildSumTablesFromOut(RenderContext* ctx, const cv::Mat* luma, const cv::Mat* chroma,
                                 const cv::Mat* weights, const cv::Mat* paddedWeights, i32 r) {
  if (!TablesFit(ctx, luma, chroma, r) || paddedWeights->rows != luma->rows + 2 * r ||
      paddedWeights->cols != luma->cols + 2 * r || paddedWeights->type() != CV_16SC1)
    return RENDER_BAD_ARG;
  MMemOwnedList blocks(ctx->hMemMgr);
  SatBlocks b;
  const i32 st = Products(ctx, blocks, b, luma, chroma, weights, *paddedWeights, r);
  if (st != RENDER_OK) return st;
  // Wh was recomputed only as a factor of Q; both weight tables stay as they are.
  SummedAreaRec recs[2] = {{&b.P, &ctx->matLumaSum, 1, CV_32S}, {&b.Q, &ctx->matChromaSum, 2, CV_32S}};
  WorkerPool_RunBands(ctx->pstPool, SummedArea_Task, recs, sizeof(SummedAreaRec), 2);
  return RENDER_OK;
}
