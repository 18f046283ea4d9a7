// A small reader of the few tables of a TFLite model file that the
// segmentation converter needs (model, operator codes, subgraph, tensors,
// operators, buffers and the option tables of the operators it maps). It reads
// the flatbuffer wire format directly: every offset is checked against the
// file size, so a damaged file fails to load instead of reading out of bounds.
#ifndef VORLUNE_TOOLS_SEG_CONVERT_TFLITE_READER_H
#define VORLUNE_TOOLS_SEG_CONVERT_TFLITE_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tfl {

// Builtin operator codes used by the converted network.
enum Op : int {
  kAdd = 0,
  kAveragePool = 1,
  kConcat = 2,
  kConv = 3,
  kDepthwise = 4,
  kDequantize = 6,
  kLogistic = 14,
  kMaxPool = 17,
  kMul = 18,
  kRelu = 19,
  kRelu6 = 21,
  kReshape = 22,
  kResizeBilinear = 23,
  kMean = 40,
  kTransposeConv = 67,
  kHardSwish = 117,
  kCustom = 32,
};

struct Tensor {
  std::vector<int> shape;
  int type = 0;  // 0 float32, 1 float16, 2 int32
  uint32_t buffer = 0;
  std::string name;
  std::vector<float> data;  // constant contents, expanded to float32 (empty if none)
};

struct Operator {
  int op = -1;              // builtin code
  std::string custom;       // custom code name
  std::vector<int> inputs, outputs;
  // Options, where the operator has them.
  int padding = 0;  // 0 SAME, 1 VALID
  int strideW = 1, strideH = 1;
  int filterW = 0, filterH = 0;
  int depthMult = 1;
  int act = 0;  // 0 none, 1 relu, 3 relu6
  int dilW = 1, dilH = 1;
  bool alignCorners = false, halfPixel = false;
  std::vector<uint8_t> customOptions;
};

struct Model {
  std::vector<Tensor> tensors;
  std::vector<Operator> ops;
  std::vector<int> inputs, outputs;
};

// Loads a model; false with a reason in `err` on a malformed file.
bool Load(const std::vector<uint8_t>& file, Model* m, std::string* err);

// Constant tensors produced by DEQUANTIZE are folded into the tensors they
// feed: after this, every operator input that is a weight carries data.
void FoldDequantize(Model* m);

float HalfToFloat(uint16_t h);

}  // namespace tfl

#endif
