// The head network in the darknet form that OpenCV DNN reads: the embedded
// configuration with its separators turned into lines, and a weight file made
// from a weight table (per convolution: biases, then for batch-normalised
// layers unit scales, zero means and unit variances, then the weights).
#ifndef VORLUNE_TESTS_SUPPORT_HEAD_DARKNET_H
#define VORLUNE_TESTS_SUPPORT_HEAD_DARKNET_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "detect/detect_data.h"
#include "detect/qhd_config.h"
#include "detect/qhd_net.h"

namespace vltest {

inline std::vector<uchar> HeadDarknetCfg() {
  std::string cfg = g_qhdConfigText;
  for (char& c : cfg)
    if (c == '@') c = '\n';
  return std::vector<uchar>(cfg.begin(), cfg.end());
}

// The weight file for the layers of `net` (parsed from the embedded text)
// from a weight table (null: the built-in one).
inline std::vector<uchar> HeadDarknetWeights(const DetNet& net, const float* table = nullptr) {
  std::vector<uchar> out;
  auto put = [&](const void* p, size_t n) {
    const uchar* c = static_cast<const uchar*>(p);
    out.insert(out.end(), c, c + n);
  };
  const int32_t header[3] = {0, 2, 0};
  put(header, sizeof header);
  const uint64_t seen = 0;
  put(&seen, sizeof seen);
  i64 count = 0;
  if (!table) table = DetectData_HeadWeights(&count);
  i64 pos = 0;
  for (i32 i = 0; i < net.n; ++i) {
    const DetLayer& l = net.layers[i];
    if (l.kind != DET_LAYER_CONV) continue;
    const i64 nw = static_cast<i64>(l.c / l.groups) * l.n * l.size * l.size;
    put(table + pos + nw, sizeof(float) * l.n);
    if (l.batchNormalize) {
      const std::vector<float> one(l.n, 1.0f), zero(l.n, 0.0f);
      put(one.data(), sizeof(float) * l.n);
      put(zero.data(), sizeof(float) * l.n);
      put(one.data(), sizeof(float) * l.n);
    }
    put(table + pos, sizeof(float) * nw);
    pos += nw + l.n;
  }
  return out;
}

inline cv::dnn::Net HeadDarknetNet(const DetNet& net, const float* table = nullptr) {
  return cv::dnn::readNetFromDarknet(HeadDarknetCfg(), HeadDarknetWeights(net, table));
}

}  // namespace vltest

#endif
