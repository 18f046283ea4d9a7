/*
 * Builds a network as two blobs, a proto made of floats and a byte stream of weights, from one
 * call per layer. Each layer method works out its output shape, appends its code, parameters and
 * image records to the body, adds its weights and returns the image that the next call takes as
 * input. Call order is therefore layer order in both blobs. Proto() joins header, body, marker and
 * name lists at the end, and sets the role bits of net inputs and outputs there, because a role
 * may be given after the records were written. In a dry run weights are counted instead of stored.
 */
#include "mcnn_model_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "cnn/core/mcnn_blob.h"

namespace mcnnw {

namespace {

// The state wraps modulo 2^32, which gives the same sequence for the same seed on every platform.
// The low bits of such a generator repeat quickly, so Make uses the upper 24.
uint32_t Lcg(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}

// Rounds a quotient up: 7 / 2 gives 3.5 and then 4. Plain integer division would cut it to 3.
int CeilDiv(int a, int b) { return static_cast<int>(std::ceil(static_cast<float>(a) / static_cast<float>(b))); }

}  // namespace

Model::Model(int framework, int platform, int head0, int head1, int head2, int head3)
    : framework_(framework), platform_(platform), head_{head0, head1, head2, head3} {
  // Both tables are indexed by image id, so their length has to match the limit in NewImage.
  roles_.assign(4096, 0);
  idWords_.resize(4096);
}

// Copies the value in the host's byte order, as PutFloats does for floats.
void Model::PutI32(std::vector<uint8_t>* v, int32_t x) {
  uint8_t b[4];
  std::memcpy(b, &x, 4);
  v->insert(v->end(), b, b + 4);
}

void Model::PutFloats(std::vector<uint8_t>* v, const std::vector<float>& f) {
  const size_t at = v->size();
  v->resize(at + f.size() * 4);
  // An empty vector may return a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!f.empty()) std::memcpy(v->data() + at, f.data(), f.size() * 4);
}

// Explicit values win over the generator and must have exactly n entries, otherwise this throws.
// Generated values depend only on seed, scale and fan-in, so repeated runs give identical blobs.
std::vector<float> Model::Make(size_t n, const Fill& f, int fanIn) {
  if (f.values) {
    if (f.values->size() != n) throw std::runtime_error("explicit weights of the wrong count");
    return *f.values;
  }
  // Uniform values in [-s, s) have variance s * s / 3, so this default gives variance 1 / fanIn
  // and keeps activations at a steady size. A 3 x 3 kernel over 3 channels has fan-in 27 and s =
  // 0.333.
  const float scale = f.scale > 0 ? f.scale : std::sqrt(3.0f / static_cast<float>(fanIn > 0 ? fanIn : 1));
  std::vector<float> v(n);
  uint32_t s = f.seed * 2654435761u + 12345u;
  // The 24 bits left after the shift fit a float exactly; dividing by 2^24 gives [0, 1), which is
  // then stretched to [-1, 1) and scaled.
  for (auto& x : v) x = (static_cast<float>(Lcg(&s) >> 8) / 16777216.0f * 2.0f - 1.0f) * scale;
  return v;
}

// W32, WFloats and WMake must add the same number of bytes in both modes, since a dry run is used
// to learn a net's weight size.
void Model::W32(int32_t x) {
  if (dry_)
    dryBytes_ += 4;
  else
    PutI32(&weights_, x);
}

void Model::WFloats(const std::vector<float>& f) {
  if (dry_)
    dryBytes_ += f.size() * 4;
  else
    PutFloats(&weights_, f);
}

// A dry run skips Make altogether, and with it the count check on explicit values.
void Model::WMake(size_t n, const Fill& f, int fanIn) {
  if (dry_)
    dryBytes_ += n * 4;
  else
    PutFloats(&weights_, Make(n, f, fanIn));
}

// Ids are handed out in sequence and never reused. 4095 is the last one; the next request throws
// before the id could index past roles_ and idWords_.
Img Model::NewImage(int c, int h, int w, int dim) {
  if (nextId_ >= 4096) throw std::runtime_error("more than 4095 images");
  Img m;
  m.id = nextId_++;
  m.dim = dim;
  m.c = c;
  m.h = h;
  m.w = w;
  return m;
}

uint32_t Model::Word(const Img& img, bool input) const {
  return img.id | ((input ? MCNN_TAG_INPUT : MCNN_TAG_OUTPUT) << MCNN_ID_NODE_SHIFT);
}

// Writes the five words that describe an image (tagged id, dim, c, h, w) and remembers where the
// id word will land, so that Proto() can find it again.
void Model::PutQuint(const Img& img, bool input) {
  // The position must be taken before the id word is added. Begin has already put the layer code
  // into body_ while the parameters still wait in layerWords_, so the sum is the final index: 10
  // words in body_ and 2 waiting give 12.
  idWords_[img.id].push_back({body_.size() + layerWords_.size(), input});
  PutInt(static_cast<int>(Word(img, input)));
  PutInt(img.dim);
  PutInt(img.c);
  PutInt(img.h);
  PutInt(img.w);
}

// Every layer is framed by Begin and End. The code goes straight to body_, the remaining words
// collect in layerWords_ until End appends them.
void Model::Begin(int code) {
  layerWords_.clear();
  body_.push_back(static_cast<float>(code));
}

void Model::End() {
  body_.insert(body_.end(), layerWords_.begin(), layerWords_.end());
  layerWords_.clear();
  // The header written by Proto() carries this count, and net inputs are included in it because
  // Input also ends here.
  ++layers_;
}

Img Model::Input(const std::string& name, int c, int h, int w, int dim) {
  Img o = NewImage(c, h, w, dim);
  roles_[o.id] = MCNN_ROLE_NET_INPUT;
  inputs_.push_back({o.id, name});
  Begin(MCNN_LAYER_INPIMG);
  PutQuint(o, false);
  End();
  return o;
}

// Adds no layer and may come after the image's records are written. It replaces an earlier role,
// so an image holds one role at a time.
void Model::Output(const Img& img, const std::string& name) {
  roles_[img.id] = MCNN_ROLE_NET_OUTPUT;
  outputs_.push_back({img.id, name});
}

// Computes the output shape, then writes sixteen parameters, two image records and the weights.
// With `full` set the layer is fully connected and its output is a single row of co values.
Img Model::Conv(const Img& in, const ConvSpec& s) {
  const int padTerm = s.padTerm || s.top || s.bottom || s.left || s.right;
  Img o;
  if (s.full) {
    o = NewImage(1, 1, s.co, 1);
  } else {
    const int Hp = s.top + in.h + s.bottom, Wp = s.left + in.w + s.right;
    // The dilated kernel spans d * (k - 1) + 1 pixels, and integer division drops a partial last
    // step. For 320 pixels, padding 1 + 1, kernel 3, dilation 1 and stride 2: (322 - 3) / 2 + 1 =
    // 160.
    o = NewImage(s.co, (Hp - (s.dh * (s.kh - 1) + 1)) / s.sh + 1, (Wp - (s.dw * (s.kw - 1) + 1)) / s.sw + 1);
  }
  Begin(MCNN_LAYER_CONV);
  for (int v : {s.kh, s.kw, s.sh, s.sw, s.dh, s.dw, s.bias, s.groups, s.top, s.bottom, s.left, s.right, s.padType,
                padTerm, s.padVal, s.full})
    PutInt(v);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  const int cig = in.c / s.groups;
  size_t k;
  int nb;
  if (s.full) {
    k = static_cast<size_t>(s.co) * s.kh * s.kw * in.c / s.groups;
    nb = s.co;
  } else {
    k = static_cast<size_t>(s.co / s.groups) * s.kh * s.kw * in.c;
    nb = s.co;
  }
  // Weight record: a zero word, the value count, the values, and with bias 1 also the bias count
  // and biases. A 3 x 3 kernel from 3 to 4 channels in one group has 108 values and 4 biases, so 4
  // + 4 + 432 + 4 + 16 = 460 bytes.
  W32(0);
  W32(static_cast<int32_t>(k));
  WMake(k, s.w, s.kh * s.kw * cig);
  if (s.bias == 1) {
    W32(nb);
    Fill b = s.b;
    // Without this default, Make would use fan-in 1 and spread the biases over about 1.73 either
    // way.
    if (b.scale == 0 && !b.values) b.scale = 0.1f;
    WMake(nb, b, 1);
  }
  return o;
}

Img Model::Deconv(const Img& in, const DeconvSpec& s) {
  // The reverse of the convolution formula, with the paddings cropped from the result. Input 4,
  // kernel 4, stride 2, dilation 1 and padding 1 + 1: 3 * 2 + 3 + 1 = 10, less 2 leaves 8.
  const int Hf = (in.h - 1) * s.sh + s.dh * (s.kh - 1) + 1, Wf = (in.w - 1) * s.sw + s.dw * (s.kw - 1) + 1;
  Img o = NewImage(s.co, Hf - s.top - s.bottom, Wf - s.left - s.right);
  const int padTerm = s.top || s.bottom || s.left || s.right;
  Begin(MCNN_LAYER_DECONV);
  for (int v : {s.kh, s.kw, s.sh, s.sw, s.dh, s.dw, s.bias, s.groups, s.top, s.bottom, s.left, s.right, padTerm})
    PutInt(v);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  const size_t k = static_cast<size_t>(s.kw) * in.c * s.kh / s.groups * s.co;
  W32(0);
  W32(static_cast<int32_t>(k));
  // An output pixel is reached by about kernel area / stride area input pixels per channel, so
  // that quotient is the fan-in. The added 1 keeps it above zero when the stride exceeds the
  // kernel.
  WMake(k, s.w, s.kh * s.kw * in.c / s.groups / (s.sh * s.sw) + 1);
  if (s.bias == 1) {
    W32(s.co);
    Fill b = s.b;
    if (b.scale == 0 && !b.values) b.scale = 0.1f;
    WMake(s.co, b, 1);
  }
  return o;
}

// Explicit output sizes are kept only when both are given; if either is zero, both are computed.
// Global pooling instead fills each missing side with 1.
Img Model::Pool(const Img& in, const PoolSpec& s) {
  int oh = s.oh, ow = s.ow;
  const int padTerm = s.padTerm || s.top || s.bottom || s.left || s.right;
  if (s.global) {
    oh = oh ? oh : 1;
    ow = ow ? ow : 1;
  } else if (!oh || !ow) {
    const int pH = s.top + s.bottom, pW = s.left + s.right;
    // The framework number picks the rounding. For input 8, kernel 3, stride 2 and no padding, 17
    // gives floor(2.5 + 1) = 3, 187 gives ceil(6 / 2) = 3 and the rest give ceil(2.5) + 1 = 4. The
    // 187 rule leaves padding out of the size.
    if (framework_ == 17) {
      oh = static_cast<int>(std::floor(static_cast<float>(in.h - s.kh + pH) / s.sh + 1.0f));
      ow = static_cast<int>(std::floor(static_cast<float>(in.w - s.kw + pW) / s.sw + 1.0f));
    } else if (framework_ == 187) {
      oh = CeilDiv(in.h - s.kh + 1, s.sh);
      ow = CeilDiv(in.w - s.kw + 1, s.sw);
    } else {
      oh = CeilDiv(in.h - s.kh + pH, s.sh) + 1;
      ow = CeilDiv(in.w - s.kw + pW, s.sw) + 1;
    }
  }
  Img o = NewImage(in.c, oh, ow);
  Begin(MCNN_LAYER_POOLING);
  // Width comes before height here for stride and kernel, the opposite of Conv and Deconv.
  for (int v : {s.sw, s.sh, s.kw, s.kh, s.global, s.top, s.bottom, s.left, s.right, s.padType, padTerm, s.method})
    PutInt(v);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

// In place, input and output records share one id and no image is created. The slope count stands
// in the proto, so the slopes go into the weights without a count word, unlike BatchNorm and
// Scale.
Img Model::Relu(const Img& in, int type, bool inPlace, const std::vector<float>& slopes) {
  Img o = inPlace ? in : NewImage(in.c, in.h, in.w, in.dim);
  Begin(MCNN_LAYER_RELU);
  PutInt(type);
  PutInt(static_cast<int>(slopes.size()));
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  WFloats(slopes);
  return o;
}

Img Model::Sigmoid(const Img& in, bool inPlace) {
  Img o = inPlace ? in : NewImage(in.c, in.h, in.w, in.dim);
  Begin(MCNN_LAYER_SIGMOID);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

Img Model::BatchNorm(const Img& in, const std::vector<float>& B, const std::vector<float>& A, bool inPlace) {
  Img o = inPlace ? in : NewImage(in.c, in.h, in.w, in.dim);
  Begin(MCNN_LAYER_BN);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  // Multipliers first, then the added terms (every back end reads this order).
  W32(static_cast<int32_t>(B.size()));
  WFloats(B);
  W32(static_cast<int32_t>(A.size()));
  WFloats(A);
  return o;
}

Img Model::Scale(const Img& in, const std::vector<float>& scale, const std::vector<float>* bias, bool inPlace) {
  Img o = inPlace ? in : NewImage(in.c, in.h, in.w, in.dim);
  Begin(MCNN_LAYER_SCALE);
  // This flag has to agree with the weights: the second count and array follow only when it is 1.
  PutInt(bias ? 1 : 0);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  W32(static_cast<int32_t>(scale.size()));
  WFloats(scale);
  if (bias) {
    W32(static_cast<int32_t>(bias->size()));
    WFloats(*bias);
  }
  return o;
}

Img Model::Eltwise(const std::vector<Img>& in, int op, const std::vector<float>* coef) {
  // The output has the largest input plane (a product may pair a map with a
  // C x 1 x 1 gate, in either order).
  const Img* big = &in[0];
  // The comparison is strict, so among planes of equal size the first input gives the output its
  // shape. `in` must not be empty.
  for (const Img& x : in)
    if (x.h * x.w > big->h * big->w) big = &x;
  Img o = NewImage(big->c, big->h, big->w, big->dim);
  Begin(MCNN_LAYER_ELTWISE);
  PutInt(op);
  PutInt(static_cast<int>(in.size()));
  for (const Img& x : in) PutQuint(x, true);
  PutQuint(o, false);
  End();
  // These operations always store a coefficient count, zero when `coef` is null. Two coefficients
  // therefore add 8 bytes to the weights; other operations store nothing, even if `coef` is given.
  if (op == 1 || op == 3 || op == 4) {
    W32(coef ? static_cast<int32_t>(coef->size()) : 0);
    if (coef) WFloats(*coef);
  }
  return o;
}

// The output starts as the first input's shape and grows along one side chosen by the axis code:
// 768 adds channels, 769 and 512 heights, 770, 513 and 256 widths. Joining 3 and 1 channels with
// 768 gives 4. The axis is written after the image records.
Img Model::Concat(const std::vector<Img>& in, int axis) {
  Img o = in[0];
  o.id = 0;
  for (size_t k = 1; k < in.size(); ++k) {
    if (axis == 768) o.c += in[k].c;
    if (axis == 769 || axis == 512) o.h += in[k].h;
    if (axis == 770 || axis == 513 || axis == 256) o.w += in[k].w;
  }
  o = NewImage(o.c, o.h, o.w, o.dim);
  Begin(MCNN_LAYER_CONCAT);
  PutInt(static_cast<int>(in.size()));
  for (const Img& x : in) PutQuint(x, true);
  PutQuint(o, false);
  PutInt(axis);
  End();
  return o;
}

// Creates one output per entry of `extents`, using Concat's axis codes. The output count sits
// between the input record and the output records.
std::vector<Img> Model::Slice(const Img& in, int axis, const std::vector<int>& extents) {
  std::vector<Img> outs;
  for (int e : extents) {
    Img o = NewImage(axis == 768 ? e : in.c, (axis == 769 || axis == 512) ? e : in.h,
                     (axis == 770 || axis == 513 || axis == 256) ? e : in.w, in.dim);
    outs.push_back(o);
  }
  Begin(MCNN_LAYER_SLICE);
  PutQuint(in, true);
  PutInt(static_cast<int>(outs.size()));
  for (const Img& o : outs) PutQuint(o, false);
  PutInt(axis);
  End();
  return outs;
}

// Works in place: both records name the same image and the caller gets its own handle back. The
// scale is a proto word, so no weights are written.
Img Model::DropOut(const Img& in, float scale) {
  Begin(MCNN_LAYER_DROPOUT);
  PutWord(scale);
  PutQuint(in, true);
  PutQuint(in, false);
  End();
  return in;
}

Img Model::Fc(const Img& in, int outputs, int bias, const Fill& w, const Fill& b) {
  Img o = NewImage(1, 1, outputs, 1);
  Begin(MCNN_LAYER_FC);
  PutInt(bias);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  // The whole input is treated as one vector. An 8 x 4 x 4 input has 128 values, so 10 outputs
  // need 1280 weights, each with fan-in 128.
  const size_t inN = static_cast<size_t>(in.c) * in.h * in.w;
  W32(0);
  W32(static_cast<int32_t>(inN * outputs));
  WMake(inN * outputs, w, static_cast<int>(inN));
  if (bias == 1) {
    W32(outputs);
    Fill bb = b;
    if (bb.scale == 0 && !bb.values) bb.scale = 0.1f;
    WMake(outputs, bb, 1);
  }
  return o;
}

Img Model::Softmax(const Img& in, int axis) {
  Begin(MCNN_LAYER_SOFTMAX);
  PutQuint(in, true);
  PutQuint(in, false);
  PutInt(axis);
  End();
  return in;
}

Img Model::Lrn(const Img& in, int localSize, float alpha, float beta, int region) {
  Begin(MCNN_LAYER_LRN);
  PutInt(localSize);
  PutWord(alpha);
  PutWord(beta);
  PutInt(region);
  PutQuint(in, true);
  PutQuint(in, false);
  End();
  return in;
}

Img Model::UpSample(const Img& in, int factor, const std::vector<float>& multipliers) {
  Img o = NewImage(in.c, in.h * factor, in.w * factor);
  Begin(MCNN_LAYER_UPSAMPLE);
  PutInt(factor);
  PutInt(static_cast<int>(multipliers.size()));
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  // The count is repeated here although the proto has it, so an empty list still takes 4 bytes of
  // weights.
  W32(static_cast<int32_t>(multipliers.size()));
  WFloats(multipliers);
  return o;
}

// The target size is not a parameter of its own; it appears only in the output record.
Img Model::ResizeBilinear(const Img& in, int oh, int ow, int alignCorners) {
  Img o = NewImage(in.c, oh, ow);
  Begin(MCNN_LAYER_RESIZE_BILINEAR);
  PutInt(alignCorners);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

Img Model::Normalize(const Img& in, int acrossSpatial, int acrossChannel, int channelShared, float eps,
                     const std::vector<float>& scale) {
  Img o = NewImage(in.c, in.h, in.w, in.dim);
  Begin(MCNN_LAYER_NORMALIZE);
  PutInt(acrossSpatial);
  PutInt(acrossChannel);
  PutInt(channelShared);
  PutWord(eps);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  W32(static_cast<int32_t>(scale.size()));
  WFloats(scale);
  return o;
}

// The result is one row of c * h * w values whatever the axes are; these are only recorded.
Img Model::Flatten(const Img& in, int axis, int endAxis) {
  Img o = NewImage(1, 1, in.c * in.h * in.w, 1);
  Begin(MCNN_LAYER_FLATTEN);
  PutInt(axis);
  PutInt(endAxis);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

Img Model::Reshape(const Img& in, int dim, int c, int h, int w) {
  Img o = NewImage(c, h, w, dim);
  Begin(MCNN_LAYER_RESHAPE);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

Img Model::Permute(const Img& in, int type) {
  // Row `type` lists which input side becomes c, h and w, so `type` must be 0 to 5. Type 3 turns 2
  // x 4 x 6 into 4 x 6 x 2.
  const int d[6][3] = {{in.c, in.h, in.w}, {in.c, in.w, in.h}, {in.h, in.c, in.w},
                       {in.h, in.w, in.c}, {in.w, in.c, in.h}, {in.w, in.h, in.c}};
  Img o = NewImage(d[type][0], d[type][1], d[type][2]);
  Begin(MCNN_LAYER_PERMUTE);
  PutInt(type);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

Img Model::ShuffleChannel(const Img& in, int groups) {
  Img o = NewImage(in.c, in.h, in.w, in.dim);
  Begin(MCNN_LAYER_SHUFFLE);
  PutInt(groups);
  PutQuint(in, true);
  PutQuint(o, false);
  End();
  return o;
}

Img Model::DetectionOutput(const Img& loc, const Img& conf, const Img& priors, int classes, int background,
                           float nms, int topK, int keepTopK, float confidence) {
  // One row of six values for each detection kept.
  Img o = NewImage(1, keepTopK, 6);
  Begin(MCNN_LAYER_DETOUT);
  PutInt(classes);
  PutInt(background);
  PutWord(nms);
  PutInt(topK);
  PutInt(keepTopK);
  PutWord(confidence);
  PutInt(3);
  PutQuint(loc, true);
  PutQuint(conf, true);
  PutQuint(priors, true);
  PutQuint(o, false);
  End();
  return o;
}

// Writes a layer exactly as given, with no shape worked out and no weight counts added. The output
// images must already have ids, because PutQuint indexes its table by them.
void Model::Raw(int code, const std::vector<float>& before, const std::vector<Img>& in, const std::vector<Img>& out,
                const std::vector<float>& after, const std::vector<uint8_t>& weights) {
  Begin(code);
  for (float v : before) PutWord(v);
  for (const Img& x : in) PutQuint(x, true);
  for (const Img& x : out) PutQuint(x, false);
  for (float v : after) PutWord(v);
  End();
  if (dry_)
    dryBytes_ += weights.size();
  else
    weights_.insert(weights_.end(), weights.begin(), weights.end());
}

std::vector<float> Model::Proto() const {
  std::vector<float> p = {static_cast<float>(framework_), static_cast<float>(head_[0]), static_cast<float>(head_[1]),
                          static_cast<float>(head_[2]), static_cast<float>(head_[3]), static_cast<float>(platform_),
                          static_cast<float>(layers_)};
  // Positions in idWords_ count from the start of body_, so the header length is added to reach
  // the same word in p. Only this copy is patched, so Proto() can be called repeatedly.
  const size_t base = p.size();
  p.insert(p.end(), body_.begin(), body_.end());
  // Every record of a net input carries its role; of a net output, the
  // record of its last producer and any reader after it (in-place layers
  // re-produce an image, and the builder takes one output record per name).
  for (uint32_t id = 1; id < 4096; ++id) {
    if (!roles_[id]) continue;
    const auto& at = idWords_[id];
    size_t first = 0;
    // A convolution followed by an in-place ReLU leaves three records of one image: output, input,
    // output. The loop stops with first = 2, so only the ReLU's output record gets the role.
    if (roles_[id] == MCNN_ROLE_NET_OUTPUT)
      for (size_t k = 0; k < at.size(); ++k)
        if (!at[k].second) first = k;
    for (size_t k = first; k < at.size(); ++k) {
      // Id words are stored as float values, not bit patterns, so the word is converted to an
      // integer to set bits and then converted back. A float holds it exactly as long as it stays
      // below 2^24.
      const uint32_t w = static_cast<uint32_t>(p[base + at[k].first]) | (roles_[id] << MCNN_ID_ROLE_SHIFT);
      p[base + at[k].first] = static_cast<float>(w);
    }
  }
  p.push_back(static_cast<float>(MCNN_PROTO_MARKER));
  // Each list is a count followed by entries of fixed length, in the order the names were
  // declared. The id word carries the output tag for net inputs too, matching the record Input
  // writes.
  auto names = [&](const std::vector<std::pair<uint32_t, std::string>>& list, uint32_t role) {
    p.push_back(static_cast<float>(list.size()));
    for (const auto& e : list) {
      float entry[MCNN_NAME_ENTRY_WORDS];
      McnnWriteNameEntry(e.first | (MCNN_TAG_OUTPUT << MCNN_ID_NODE_SHIFT) | (role << MCNN_ID_ROLE_SHIFT),
                         e.second.c_str(), entry);
      p.insert(p.end(), entry, entry + MCNN_NAME_ENTRY_WORDS);
    }
  };
  names(inputs_, MCNN_ROLE_NET_INPUT);
  names(outputs_, MCNN_ROLE_NET_OUTPUT);
  return p;
}

bool WriteFile(const std::string& path, const void* data, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  // fclose runs first so that the file is closed even after a short write. Its result counts as
  // well, since buffered bytes may only fail to reach the disk at this point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace mcnnw
