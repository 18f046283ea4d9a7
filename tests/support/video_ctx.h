// Video engine test helpers: a context for the kernels (with its pools and
// kernel scratch) whose kernel pool a test can swap, and ImageFrame views of
// OpenCV matrices. Header only: used by the programs that link vl_video.
#ifndef VORLUNE_TESTS_SUPPORT_VIDEO_CTX_H
#define VORLUNE_TESTS_SUPPORT_VIDEO_CTX_H

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "video/video_refocus.h"

namespace vltest {

class VideoCtx {
 public:
  // The context of VideoRefocus_Init with a kernel scratch for main frames
  // of width mainWidth.
  explicit VideoCtx(int mainWidth = 640) {
    EXPECT_EQ(VideoRefocus_Init(0, &ctx_), VL_OK);
    if (ctx_) {
      EXPECT_EQ(VideoRefocus_EnsureKernelScratch(ctx_, mainWidth), VL_OK);
      own_ = ctx_->pstKernelPool;
    }
  }
  ~VideoCtx() {
    if (!ctx_) return;
    ctx_->pstKernelPool = own_;
    VideoRefocus_Uninit(&ctx_);
  }
  VideoCtx(const VideoCtx&) = delete;
  VideoCtx& operator=(const VideoCtx&) = delete;
  VideoRefocusCtx* get() const { return ctx_; }
  VideoRefocusCtx* operator->() const { return ctx_; }
  // The kernels run on `pool` (null: the calling thread) until the next call.
  void UsePool(WorkerPool* pool) { ctx_->pstKernelPool = pool; }
  WorkerPool* OwnPool() const { return own_; }

 private:
  VideoRefocusCtx* ctx_ = nullptr;
  WorkerPool* own_ = nullptr;
};

// A one-plane 0x701 frame over an 8-bit matrix.
inline ImageFrame GreyFrame(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<int32_t>(m.step[0]);
  return f;
}

// A two-plane frame (0x802 unless told) over a luma matrix of w x h and a
// chroma matrix of (w / 2) x (h / 2) pairs (CV_8UC2).
inline ImageFrame TwoPlaneFrame(cv::Mat& y, cv::Mat& uv, uint32_t fmt = PIXFMT_NV21) {
  ImageFrame f{};
  f.uPixFmt = fmt;
  f.iWidth = y.cols;
  f.iHeight = y.rows;
  f.pu8Plane[0] = y.data;
  f.pu8Plane[1] = uv.data;
  f.iPitch[0] = static_cast<int32_t>(y.step[0]);
  f.iPitch[1] = static_cast<int32_t>(uv.step[0]);
  return f;
}

}  // namespace vltest

#endif
