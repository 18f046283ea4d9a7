// Video engine test helpers: a context for the kernels (with its pools and
// kernel scratch) whose kernel pool a test can swap. Header only: used by the
// programs that link vl_video.
#ifndef VORLUNE_TESTS_SUPPORT_VIDEO_CTX_H
#define VORLUNE_TESTS_SUPPORT_VIDEO_CTX_H

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/video_frames.h"
#include "video/video_refocus.h"
#include "video/vimg_frame.h"

namespace vltest {

class VideoCtx {
 public:
  // The context of VideoRefocus_Init with a kernel scratch for main frames
  // of width mainWidth. While it lives, calls with a pool use it whatever
  // their size, so that small test planes run in bands.
  explicit VideoCtx(int mainWidth = 640) {
    VideoImg_SetMinPoolSamples(0);
    EXPECT_EQ(VideoRefocus_Init(0, &ctx_), VL_OK);
    if (ctx_) {
      EXPECT_EQ(VideoRefocus_EnsureKernelScratch(ctx_, mainWidth), VL_OK);
      own_ = ctx_->pstKernelPool;
    }
  }
  ~VideoCtx() {
    VideoImg_SetMinPoolSamples(VIDEO_MIN_POOL_SAMPLES);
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

}  // namespace vltest

#endif
