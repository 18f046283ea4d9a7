// Render test helpers (header only, for the programs that link the render
// library): a render context on the process heap, synthetic scenes with a
// known depth layout, and one render in the render driver's order.
#ifndef VORLUNE_TESTS_SUPPORT_RENDER_FIXTURE_H
#define VORLUNE_TESTS_SUPPORT_RENDER_FIXTURE_H

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_params.h"
#include "refocus/render/render_setup.h"
#include "refocus/render/render_stages.h"

namespace vltest {

// A constructed render context, destroyed and freed with the guard.
class RenderCtx {
 public:
  explicit RenderCtx(WorkerPool* pool) {
    ctx_ = static_cast<RenderContext*>(MMemAlloc(0, sizeof(RenderContext)));
    if (ctx_) RenderContext_Construct(ctx_, pool);
  }
  ~RenderCtx() { Reset(); }
  RenderCtx(const RenderCtx&) = delete;
  RenderCtx& operator=(const RenderCtx&) = delete;
  void Reset() {
    if (!ctx_) return;
    RenderContext_Destroy(ctx_);
    ctx_->~RenderContext();
    MMemFree(0, ctx_);
    ctx_ = nullptr;
  }
  RenderContext* get() const { return ctx_; }
  RenderContext* operator->() const { return ctx_; }

 private:
  RenderContext* ctx_ = nullptr;
};

// A two-plane frame of w x h over owned storage, rows `pad` bytes longer
// than the pixels.
struct Nv21 {
  ImageFrame frame{};
  std::vector<u8> luma, chroma;
  Nv21(int w, int h, u32 fmt = PIXFMT_NV21, int pad = 0) {
    const int lp = w + pad, cp = 2 * ((w + 1) / 2) + pad;
    luma.assign(static_cast<size_t>(lp) * h, 0);
    chroma.assign(static_cast<size_t>(cp) * ((h + 1) / 2), 128);
    frame.uPixFmt = fmt;
    frame.iWidth = w;
    frame.iHeight = h;
    frame.pu8Plane[0] = luma.data();
    frame.pu8Plane[1] = chroma.data();
    frame.iPitch[0] = lp;
    frame.iPitch[1] = cp;
  }
  cv::Mat Y() { return cv::Mat(frame.iHeight, frame.iWidth, CV_8UC1, luma.data(), frame.iPitch[0]); }
  cv::Mat UV() { return cv::Mat(frame.iHeight / 2, frame.iWidth / 2, CV_8UC2, chroma.data(), frame.iPitch[1]); }
};

// A textured picture: smooth gradients, a grid of bright dots and noise.
inline void FillScene(Nv21& f, uint32_t seed) {
  cv::Mat Y = f.Y(), UV = f.UV();
  cv::RNG rng(seed);
  for (int y = 0; y < Y.rows; ++y)
    for (int x = 0; x < Y.cols; ++x)
      Y.at<u8>(y, x) = cv::saturate_cast<u8>(60 + (x * 97 + y * 53) % 120 + rng.uniform(-20, 20));
  for (int y = 8; y < Y.rows; y += 24)
    for (int x = 8; x < Y.cols; x += 24) cv::circle(Y, cv::Point(x, y), 2, cv::Scalar(250), cv::FILLED);
  for (int y = 0; y < UV.rows; ++y)
    for (int x = 0; x < UV.cols; ++x)
      UV.at<cv::Vec2b>(y, x) = cv::Vec2b(static_cast<u8>(100 + (x * 3) % 60), static_cast<u8>(90 + (y * 5) % 70));
}

// A disparity map of rows x cols: a near block (value `nearV`) on a far
// ramp, so the render has an in-focus region and blurred regions.
inline cv::Mat LayeredDisparity(int rows, int cols, u8 nearV = 200) {
  cv::Mat d(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) d.at<u8>(y, x) = static_cast<u8>(40 + (60 * x) / std::max(cols - 1, 1));
  cv::rectangle(d, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 2), cv::Scalar(nearV), cv::FILLED);
  return d;
}

// Median of the 5 x 5 window around (x, y), clipped to the map.
inline u8 FocusValue(const cv::Mat& m, int x, int y) {
  std::vector<u8> v;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int yy = y + dy, xx = x + dx;
      if (yy >= 0 && yy < m.rows && xx >= 0 && xx < m.cols) v.push_back(m.at<u8>(yy, xx));
    }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct RenderRequest {
  RenderEngineState st;
  int blurLevel = 40;   // the engine's blur level (driver: 35 * level + 25) / 50
  int focusX = -1;      // focus point in disparity coordinates (-1: centre)
  int focusY = -1;
  int shineP = 15;      // spot area fraction in 1/100000 (the engine's p)
};

// First render of a context: bind, creation settings, initialisation,
// stretch and reciprocal table. Status of the first failing call.
inline i32 RenderFirst(RenderContext* ctx, ImageFrame* in, ImageFrame* out, cv::Mat* disp, const RenderRequest& rq) {
  i32 s = RenderContext_BindImages(ctx, in, out);
  if (s) return s;
  RenderContext_CopyCreationSettings(ctx, &rq.st);
  u32 lo = 255, hi = 0;
  ImgOp_ImagePercentile(disp, &lo, &hi, 20);
  s = RenderInit(ctx, disp, static_cast<u8>(lo), static_cast<u8>(hi), 0);
  if (s) return s;
  Render_LevelFromMap(ctx, disp);
  RenderContext_CopyRenderSettings(ctx, &rq.st);
  if (ctx->iRenderMode == 1 || ctx->iRenderMode == 2) s = Render_BuildRadiusTable(ctx);
  if (s) return s;
  Render_SetSpotThresholds(ctx, 5, 60, 3);
  Render_SetParams(ctx, 5, rq.shineP, 20, 5.0f, 3.0f, 0.35f);
  return Render_UpdateHighlights(ctx, &ctx->matDispNorm);
}

// One render on an initialised context, in the driver's order.
inline i32 RenderOnce(RenderContext* ctx, ImageFrame* out, const RenderRequest& rq) {
  RenderContext_CopyRenderSettings(ctx, &rq.st);
  Render_SetSpotThresholds(ctx, 5, 60, 3);
  Render_SetParams(ctx, 5, rq.shineP, 20, 5.0f, 3.0f, 0.35f);
  const int level = std::max((35 * rq.blurLevel + 25) / 50, 3);
  const cv::Mat& dn = ctx->matDispNorm;
  const u8 focus = FocusValue(dn, rq.focusX < 0 ? dn.cols / 2 : rq.focusX, rq.focusY < 0 ? dn.rows / 2 : rq.focusY);
  i32 s;
  if (ctx->iRenderMode == 1) {
    Render_SetupDefault(ctx, level);
    s = Render_SetupArtMask(ctx, ctx->iArtDegree, level);
    if (!s) s = Render_PrepareMNDS(ctx, &dn, focus);
    if (!s) s = Render_BlurDFDS(ctx);
  } else if (ctx->iRenderMode == 2) {
    Render_SetupMode2(ctx, level);
    s = Render_SetupArtMask(ctx, ctx->iArtDegree, level);
    if (!s) s = Render_PrepareMNTP(ctx, &dn, focus);
    if (!s) s = Render_BlurDFTP(ctx);
  } else {
    if (ctx->iKernelShape == 4)
      Render_SetupMaskKernels(ctx, level, ctx->iArtDegree);
    else
      Render_SetupDefault(ctx, level);
    s = Render_PrepareDefault(ctx, &dn, focus);
    if (!s) s = Render_BlurDefault(ctx);
  }
  if (s) return s;
  return RenderContext_WriteOutput(ctx, out);
}

}  // namespace vltest

#endif
