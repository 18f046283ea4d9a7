// CNN layer checks: owned feature maps, conversion to and from OpenCV DNN
// blobs, and the one helper that runs a layer on every CPU path (and, once it
// exists, the device), requires the same bytes from all of them and sweeps
// the allocation-failure hook over it.
#ifndef VORLUNE_TESTS_SUPPORT_CNN_LAYER_CHECK_H
#define VORLUNE_TESTS_SUPPORT_CNN_LAYER_CHECK_H

#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "cnn/core/mcnn_types.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace vltest {

// Layer kernels run with the thread count last set on the calling thread;
// the layer entries set 4 unless a record says otherwise. Tests of kernels
// called directly use the same count.
class CnnThreadsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { omp_set_num_threads(4); }
};
inline ::testing::Environment* const kCnnThreadsEnv =
    ::testing::AddGlobalTestEnvironment(new CnnThreadsEnvironment);

// A feature map that owns exactly C x pitch floats (AddressSanitizer sees any
// access past them). Pitch defaults to the engine's (H x W rounded up to 4).
class CnnMap {
 public:
  CnnMap() = default;
  CnnMap(int c, int h, int w, int pitch = -1, int dim = 3) {
    img_.iImgDim = dim;
    img_.iImgID = 0;
    img_.iImgChnl = c;
    img_.iImgHgt = h;
    img_.iImgWth = w;
    img_.iImgPitch = pitch >= 0 ? pitch : McnnPitchOf(h, w);
    buf_.assign(static_cast<size_t>(c) * img_.iImgPitch + (c == 0 ? 1 : 0), 0.0f);
    img_.pfImgData = buf_.data();
  }
  CnnMap(const CnnMap& o) : img_(o.img_), buf_(o.buf_) { img_.pfImgData = buf_.data(); }
  CnnMap& operator=(const CnnMap& o) {
    img_ = o.img_;
    buf_ = o.buf_;
    img_.pfImgData = buf_.data();
    return *this;
  }
  McnnImage* img() { return &img_; }
  const McnnImage* img() const { return &img_; }
  float* data() { return buf_.data(); }
  const float* data() const { return buf_.data(); }
  std::vector<float>& buf() { return buf_; }
  const std::vector<float>& buf() const { return buf_; }
  int C() const { return img_.iImgChnl; }
  int H() const { return img_.iImgHgt; }
  int W() const { return img_.iImgWth; }
  int pitch() const { return img_.iImgPitch; }
  float& at(int c, int y, int x) { return buf_[static_cast<size_t>(c) * img_.iImgPitch + y * img_.iImgWth + x]; }
  float at(int c, int y, int x) const {
    return buf_[static_cast<size_t>(c) * img_.iImgPitch + y * img_.iImgWth + x];
  }
  // Uniform values in [lo, hi) everywhere (padding floats included).
  CnnMap& Random(uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (auto& v : buf_) v = d(rng);
    return *this;
  }
  CnnMap& Fill(float v) {
    std::fill(buf_.begin(), buf_.end(), v);
    return *this;
  }
  // 1 x C x H x W blob of the plane values.
  cv::Mat Blob() const {
    const int sz[4] = {1, C(), H(), W()};
    cv::Mat b(4, sz, CV_32F);
    float* d = b.ptr<float>();
    for (int c = 0; c < C(); ++c)
      std::memcpy(d + static_cast<size_t>(c) * H() * W(), data() + static_cast<size_t>(c) * pitch(),
                  sizeof(float) * H() * W());
    return b;
  }
  static CnnMap FromBlob(const cv::Mat& b) {
    CnnMap m(b.size[1], b.dims > 2 ? b.size[2] : 1, b.dims > 3 ? b.size[3] : 1);
    const float* s = b.ptr<float>();
    for (int c = 0; c < m.C(); ++c)
      std::memcpy(m.data() + static_cast<size_t>(c) * m.pitch(), s + static_cast<size_t>(c) * m.H() * m.W(),
                  sizeof(float) * m.H() * m.W());
    return m;
  }

 private:
  McnnImage img_{};
  std::vector<float> buf_;
};

inline std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Largest |a - b| over the H x W values of every plane; planes of equal shape.
inline double CnnMaxDiff(const CnnMap& a, const CnnMap& b) {
  double m = 0;
  for (int c = 0; c < a.C(); ++c)
    for (int y = 0; y < a.H(); ++y)
      for (int x = 0; x < a.W(); ++x) {
        const double d = std::fabs(static_cast<double>(a.at(c, y, x)) - b.at(c, y, x));
        if (!(d <= m)) m = d;  // NaN counts as a difference
      }
  return m;
}

inline bool CnnSameBytes(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs one OpenCV DNN layer on the inputs (1 x C x H x W blobs) and returns
// its first output.
inline cv::Mat DnnLayer(cv::dnn::LayerParams lp, const std::vector<cv::Mat>& inputs) {
  cv::dnn::Net net;
  std::vector<cv::String> names;
  for (size_t i = 0; i < inputs.size(); ++i) names.push_back("in" + std::to_string(i));
  net.setInputsNames(names);
  const int id = net.addLayer(lp.name.empty() ? "layer" : lp.name, lp.type, lp);
  for (size_t i = 0; i < inputs.size(); ++i) net.connect(0, static_cast<int>(i), id, static_cast<int>(i));
  for (size_t i = 0; i < inputs.size(); ++i) net.setInput(inputs[i], names[i]);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net.forward().clone();
}

// What a layer run produced on one path: its status and the bytes it wrote.
struct CnnRun {
  u32 status = 0;
  std::vector<float> out;
};

// Runs `run` once per CPU path, requires the same status and bytes from
// every path, and returns the scalar path's run. The device path joins the
// comparison when the back end exists.
inline CnnRun CnnRunAllPaths(const std::function<CnnRun()>& run) {
  CnnRun first;
  bool have = false;
  ForEachPath([&](VlPath) {
    CnnRun r = run();
    if (!have) {
      first = r;
      have = true;
      return;
    }
    EXPECT_EQ(r.status, first.status);
    EXPECT_TRUE(CnnSameBytes(r.out, first.out)) << "paths differ";
  });
  return first;
}

// Fails allocation n = 1, 2, ... of `run` until a run completes without
// reaching the failing allocation; every run that met a failure must answer
// a non-zero status (and `expect`, when given). Returns the number of
// allocations a clean run makes.
inline long CnnAllocFailureSweep(const std::function<u32()>& run, u32 expect = 0, long maxN = 64) {
  for (long n = 1; n <= maxN; ++n) {
    u32 st;
    long count;
    {
      AllocFailure af(n);
      st = run();
      count = af.Count();
    }
    if (count < n) {
      return count;  // this run met no failure
    }
    EXPECT_NE(st, 0u) << "allocation " << n << " failed but the call reported success";
    if (expect != 0) {
      EXPECT_EQ(st, expect) << "allocation " << n;
    }
  }
  return maxN;
}

}  // namespace vltest

#endif
