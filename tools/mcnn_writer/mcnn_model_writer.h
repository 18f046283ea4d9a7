// Model writer: builds the structure and weights blobs of a CNN model from
// calls that name its layers, in the engine's blob formats (see
// src/cnn/core/mcnn_blob.h). Used by the model tools, the tests (round trips
// writer -> builder) and the build's generated networks.
//
//   mcnnw::Model m(170, 3);
//   auto x = m.Input("data", 3, 64, 64);
//   auto y = m.Conv(x, {.co = 8, .k = 3, .pad = 1});
//   m.Relu(y);
//   m.Output(y, "out");
//   std::vector<float> proto = m.Proto();
//   std::vector<uint8_t> weights = m.Weights();
#ifndef VORLUNE_TOOLS_MCNN_MODEL_WRITER_H
#define VORLUNE_TOOLS_MCNN_MODEL_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace mcnnw {

// An image of the model: its id (1..4095) and shape.
struct Img {
  uint32_t id = 0;
  int dim = 3, c = 1, h = 1, w = 1;
};

// Deterministic weights: uniform in [-scale, scale) from a seed.
struct Fill {
  uint32_t seed = 1;
  float scale = 0.0f;  // 0: sqrt(3 / fan-in)
  const std::vector<float>* values = nullptr;  // explicit values instead
};

struct ConvSpec {
  int co = 1;
  int kh = 3, kw = 3;
  int sh = 1, sw = 1;
  int dh = 1, dw = 1;
  int bias = 1;
  int groups = 1;
  int top = 0, bottom = 0, left = 0, right = 0;
  int padType = 0;
  int padTerm = 0;  // set to 1 automatically when any pad is non-zero
  int padVal = 0;
  int full = 0;
  Fill w, b;
};

struct DeconvSpec {
  int co = 1;
  int kh = 2, kw = 2;
  int sh = 2, sw = 2;
  int dh = 1, dw = 1;
  int bias = 1;
  int groups = 1;
  int top = 0, bottom = 0, left = 0, right = 0;
  Fill w, b;
};

struct PoolSpec {
  int kh = 2, kw = 2;
  int sh = 2, sw = 2;
  int global = 0;
  int top = 0, bottom = 0, left = 0, right = 0;
  int padType = 0, padTerm = 0;
  int method = 0;  // 0 MAX, 1 AVE
  // Output size; 0 = the size the model's framework rule gives.
  int oh = 0, ow = 0;
};

class Model {
 public:
  // framework: proto word 0 (1 is read as 170); platform: 3 CPU, 0 device.
  Model(int framework, int platform, int head0 = 1, int head1 = 1, int head2 = 0, int head3 = 0);

  // A net input: its InpImg layer and image.
  Img Input(const std::string& name, int c, int h, int w, int dim = 3);
  // Names an image as a net output (marks the records of it).
  void Output(const Img& img, const std::string& name);

  Img Conv(const Img& in, const ConvSpec& s);
  Img Deconv(const Img& in, const DeconvSpec& s);
  Img Pool(const Img& in, const PoolSpec& s);
  // ReLU (type 0), PReLU (1/2) with `slopes` values, ReLU6 (other). In place
  // returns the input image.
  Img Relu(const Img& in, int type = 0, bool inPlace = true, const std::vector<float>& slopes = {0.0f});
  Img Sigmoid(const Img& in, bool inPlace = true);
  // BN out = A + B x in: multipliers B, added terms A.
  Img BatchNorm(const Img& in, const std::vector<float>& B, const std::vector<float>& A, bool inPlace = true);
  Img Scale(const Img& in, const std::vector<float>& scale, const std::vector<float>* bias, bool inPlace = true);
  Img Eltwise(const std::vector<Img>& in, int op, const std::vector<float>* coef);
  Img Concat(const std::vector<Img>& in, int axisCode);
  std::vector<Img> Slice(const Img& in, int axisCode, const std::vector<int>& extents);
  Img DropOut(const Img& in, float scale);
  Img Fc(const Img& in, int outputs, int bias, const Fill& w, const Fill& b);
  Img Softmax(const Img& in, int axisCode);
  Img Lrn(const Img& in, int localSize, float alpha, float beta, int region);
  Img UpSample(const Img& in, int factor, const std::vector<float>& multipliers);
  Img ResizeBilinear(const Img& in, int oh, int ow, int alignCorners);
  Img Normalize(const Img& in, int acrossSpatial, int acrossChannel, int channelShared, float eps,
                const std::vector<float>& scale);
  Img Flatten(const Img& in, int axis, int endAxis);
  Img Reshape(const Img& in, int dim, int c, int h, int w);
  Img Permute(const Img& in, int type);
  Img ShuffleChannel(const Img& in, int groups);

  // Detection output over locations, class scores and prior boxes: one
  // record both back ends read (classes, background label, NMS threshold,
  // top_k, keep_top_k, confidence threshold); rows of 6 values out.
  Img DetectionOutput(const Img& loc, const Img& conf, const Img& priors, int classes, int background, float nms,
                      int topK, int keepTopK, float confidence);

  // Raw layer for the types without a helper or for malformed models:
  // code, words before the input quintuples, inputs, outputs, words after,
  // weight record bytes.
  void Raw(int code, const std::vector<float>& before, const std::vector<Img>& in, const std::vector<Img>& out,
           const std::vector<float>& after, const std::vector<uint8_t>& weights);
  Img NewImage(int c, int h, int w, int dim = 3);

  // Explicit id of the next image (ids count up from there).
  void SetNextId(uint32_t id) { nextId_ = id; }
  // Sizing only: weight records are counted, not filled (fast searches).
  void SetDryRun(bool on) { dry_ = on; }
  size_t WeightBytes() const { return dry_ ? dryBytes_ : weights_.size(); }

  std::vector<float> Proto() const;
  std::vector<uint8_t> Weights() const { return weights_; }
  int Layers() const { return layers_; }
  int Framework() const { return framework_; }

  // Weight record helpers (little-endian).
  static void PutI32(std::vector<uint8_t>* v, int32_t x);
  static void PutFloats(std::vector<uint8_t>* v, const std::vector<float>& f);
  static std::vector<float> Make(size_t n, const Fill& f, int fanIn);

 private:
  struct Quint {
    uint32_t id;
    int dim, c, h, w;
  };
  uint32_t Word(const Img& img, bool input) const;
  void PutQuint(const Img& img, bool input);
  void Begin(int code);
  void PutWord(float v) { layerWords_.push_back(v); }
  void PutInt(int v) { layerWords_.push_back(static_cast<float>(v)); }
  void End();

  // Weight record writers of this model (dry runs only count bytes).
  void W32(int32_t x);
  void WFloats(const std::vector<float>& f);
  void WMake(size_t n, const Fill& f, int fanIn);
  bool dry_ = false;
  size_t dryBytes_ = 0;
  int framework_, platform_, head_[4];
  int layers_ = 0;
  uint32_t nextId_ = 1;
  std::vector<float> body_;
  std::vector<float> layerWords_;
  std::vector<uint8_t> weights_;
  std::vector<std::pair<uint32_t, std::string>> inputs_, outputs_;
  std::vector<uint32_t> roles_;  // per id: 0, 7 or 8
  // Word positions of each id's quintuple id words (for role marking), and
  // whether each is an input record.
  std::vector<std::vector<std::pair<size_t, bool>>> idWords_;
};

// Writes a blob to a file; false on failure.
bool WriteFile(const std::string& path, const void* data, size_t bytes);

}  // namespace mcnnw

#endif
