// Summed-area tables of the render: weights and weight x value of the work
// luma and chroma over planes padded by the kernel radius.
//
// With r the luma radius (iLumaDiam / 2) and r2 = max(r / 2, 1):
//   Wp  (H + 2r) x (W + 2r) i16: the weights, 0 in the margin;
//   P   padded luma (reflect-101) x Wp;
//   Wh  (H/2 + 2 r2) x (W/2 + 2 r2) i16: 2x2 means of the weights, its
//       margin reflect-101 from the interior;
//   Q   padded chroma (reflect-101) x Wh per channel;
// and SAT(X)[y+1][x+1] = sum of X[0..y][0..x] (0 in row and column 0) as
// wrapping 32-bit integers: matLumaWeightSum = SAT(Wp), matLumaSum = SAT(P),
// matChromaWeightSum = SAT(Wh), matChromaSum = SAT(Q). Temporaries come from
// the render arena.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_SAT_H
#define VORLUNE_REFOCUS_RENDER_RENDER_SAT_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

struct RenderContext;

// Builds the four tables. weights may be the interior view (r, r) of
// paddedWeights, whose margin is then filled around it in place.
// RENDER_OK, RENDER_NO_MEMORY (tables keep their contents), RENDER_BAD_ARG
// when the tables do not have the sizes the set-up gives them.
i32 Render_BuildSumTables(RenderContext* ctx, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* weights,
                          cv::Mat* paddedWeights, i32 r);
// Rebuilds matLumaSum and matChromaSum from new values with the padded
// weights of an earlier Render_BuildSumTables.
i32 Render_BuildSumTablesFromOut(RenderContext* ctx, const cv::Mat* luma, const cv::Mat* chroma,
                                 const cv::Mat* weights, const cv::Mat* paddedWeights, i32 r);

// Task record: source (i16 or i32, 1 or 2 interleaved channels) into its
// table of one more row and column.
struct SummedAreaRec {
  const cv::Mat* pSrc;
  cv::Mat* pTable;
  i32 iChannels;
  i32 iDepth;  // CV_16S or CV_32S
};
void SummedArea_Task(void* rec);

#endif
