/*
 * Parses a TFLite flatbuffer into the flat Model of tensors and operators that the converter and
 * the reference run work from. Load wraps the bytes in a Buf and walks down from the root Table,
 * copying names, shapes, constants and options out, so the Model doesn't depend on the file's
 * bytes afterwards. Malformed offsets throw deep inside the helpers, and Load turns the exception
 * into false plus a message. FoldDequantize is a separate pass for after Load, which turns
 * half-float weights behind a dequantize operator into plain float constants.
 */
#include "tflite_reader.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tfl {

namespace {

// Bounds-checked view of the flatbuffer; every read throws on a bad offset.
class Buf {
 public:
  explicit Buf(const std::vector<uint8_t>& b) : b_(b) {}
  template <typename T>
  T Get(size_t pos) const {
    // Testing pos first keeps the subtraction from wrapping; pos + sizeof(T) could overflow for a
    // huge offset.
    if (pos > b_.size() || b_.size() - pos < sizeof(T)) throw std::runtime_error("offset outside the file");
    T v;
    // Copied bytewise because pos need not be aligned for T.
    std::memcpy(&v, b_.data() + pos, sizeof(T));
    return v;
  }
  size_t Size() const { return b_.size(); }
  // Does no check of its own: callers pass a position and length that Table::Vec has already
  // validated.
  const uint8_t* At(size_t pos) const { return b_.data() + pos; }

 private:
  const std::vector<uint8_t>& b_;
};

// One table: its position and the position of its field slots.
struct Table {
  const Buf* buf;
  size_t pos;
  size_t vt;
  uint16_t vtSize;

  Table(const Buf* b, size_t p) : buf(b), pos(p) {
    const int32_t so = b->Get<int32_t>(p);
    // The stored offset is signed and subtracted, so the vtable may lie on either side of the
    // table: a table at 100 holding 20 has its vtable at 80.
    const int64_t v = static_cast<int64_t>(p) - so;
    if (v < 0 || static_cast<size_t>(v) >= b->Size()) throw std::runtime_error("bad vtable");
    vt = static_cast<size_t>(v);
    vtSize = b->Get<uint16_t>(vt);
  }
  // Position of field `i`, or 0 when absent.
  size_t Field(int i) const {
    // Two 16-bit sizes precede the slots, so field 3 sits at byte 10 and needs a vtable of at
    // least 12 bytes. A shorter vtable means the writer didn't know the field, which then counts
    // as absent.
    const size_t slot = 4 + 2 * static_cast<size_t>(i);
    if (slot + 2 > vtSize) return 0;
    const uint16_t off = buf->Get<uint16_t>(vt + slot);
    return off ? pos + off : 0;
  }
  template <typename T>
  T Scalar(int i, T def) const {
    const size_t f = Field(i);
    return f ? buf->Get<T>(f) : def;
  }
  // Position an offset field points at, or 0.
  size_t Ref(int i) const {
    const size_t f = Field(i);
    if (!f) return 0;
    // Offsets are relative to the field that holds them, not to the table or the file start.
    const size_t t = f + buf->Get<uint32_t>(f);
    if (t >= buf->Size()) throw std::runtime_error("offset outside the file");
    return t;
  }
  bool Has(int i) const { return Field(i) != 0; }
  // Call only when Has(i) is true; an absent field gives position 0, which is not a table.
  Table Sub(int i) const { return Table(buf, Ref(i)); }
  // Vector field: element count and position of the first element.
  uint32_t Vec(int i, size_t* first, size_t elemSize) const {
    const size_t v = Ref(i);
    if (!v) {
      *first = 0;
      return 0;
    }
    const uint32_t n = buf->Get<uint32_t>(v);
    // The count read above has proved that 4 bytes exist at v, so the subtraction can't wrap.
    // Dividing instead of multiplying n by elemSize avoids overflow on a huge count.
    if ((buf->Size() - v - 4) / elemSize < n) throw std::runtime_error("vector outside the file");
    *first = v + 4;
    return n;
  }
  std::vector<int> Ints(int i) const {
    size_t p;
    const uint32_t n = Vec(i, &p, 4);
    std::vector<int> out(n);
    for (uint32_t k = 0; k < n; ++k) out[k] = buf->Get<int32_t>(p + 4 * k);
    return out;
  }
  std::vector<Table> Tables(int i) const {
    size_t p;
    const uint32_t n = Vec(i, &p, 4);
    std::vector<Table> out;
    for (uint32_t k = 0; k < n; ++k) {
      const size_t e = p + 4 * k;
      // Each element is an offset from its own position, hence e is added rather than p.
      out.emplace_back(buf, e + buf->Get<uint32_t>(e));
    }
    return out;
  }
  std::string Str(int i) const {
    size_t p;
    const uint32_t n = Vec(i, &p, 1);
    return n ? std::string(reinterpret_cast<const char*>(buf->At(p)), n) : std::string();
  }
  std::vector<uint8_t> Bytes(int i) const {
    size_t p;
    const uint32_t n = Vec(i, &p, 1);
    return n ? std::vector<uint8_t>(buf->At(p), buf->At(p) + n) : std::vector<uint8_t>();
  }
};

// Builtin-options union members the converter reads.
enum OptionsType : uint8_t {
  kConv2DOptions = 1,
  kDepthwiseConv2DOptions = 2,
  kPool2DOptions = 5,
  kAddOptions = 11,
  kMulOptions = 21,
  kResizeBilinearOptions = 15,
};

// Slot numbers follow each option table's own layout: the depth multiplier takes slot 3 in the
// depthwise case, so activation and dilations sit one later than for a plain convolution. An
// absent options table or an unlisted type leaves the Operator's defaults untouched.
void ReadOptions(const Table& t, uint8_t type, Operator* o) {
  if (!t.Has(4)) return;
  const Table x = t.Sub(4);
  switch (type) {
    case kConv2DOptions:
      o->padding = x.Scalar<int8_t>(0, 0);
      o->strideW = x.Scalar<int32_t>(1, 1);
      o->strideH = x.Scalar<int32_t>(2, 1);
      o->act = x.Scalar<int8_t>(3, 0);
      o->dilW = x.Scalar<int32_t>(4, 1);
      o->dilH = x.Scalar<int32_t>(5, 1);
      break;
    case kDepthwiseConv2DOptions:
      o->padding = x.Scalar<int8_t>(0, 0);
      o->strideW = x.Scalar<int32_t>(1, 1);
      o->strideH = x.Scalar<int32_t>(2, 1);
      o->depthMult = x.Scalar<int32_t>(3, 1);
      o->act = x.Scalar<int8_t>(4, 0);
      o->dilW = x.Scalar<int32_t>(5, 1);
      o->dilH = x.Scalar<int32_t>(6, 1);
      break;
    case kPool2DOptions:
      o->padding = x.Scalar<int8_t>(0, 0);
      o->strideW = x.Scalar<int32_t>(1, 1);
      o->strideH = x.Scalar<int32_t>(2, 1);
      o->filterW = x.Scalar<int32_t>(3, 0);
      o->filterH = x.Scalar<int32_t>(4, 0);
      o->act = x.Scalar<int8_t>(5, 0);
      break;
    case kAddOptions:
    case kMulOptions:
      o->act = x.Scalar<int8_t>(0, 0);
      break;
    case kResizeBilinearOptions:
      o->alignCorners = x.Scalar<uint8_t>(2, 0) != 0;
      o->halfPixel = x.Scalar<uint8_t>(3, 0) != 0;
      break;
    default:
      break;
  }
}

}  // namespace

// Widens an IEEE half to float; every half value is exactly representable.
float HalfToFloat(uint16_t h) {
  const uint32_t s = (h >> 15) & 1, e = (h >> 10) & 31, f = h & 1023;
  float v;
  if (e == 0)
    v = static_cast<float>(f) * (1.0f / 16777216.0f);  // subnormal: f x 2^-24
  else if (e == 31)
    v = f ? NAN : INFINITY;
  else {
    // Rebias the exponent from 15 to 127 (+112) and widen the fraction from 10 to 23 bits. 0x3C00
    // has e = 15, f = 0, giving exponent 127, which is 1.0.
    uint32_t bits = ((e + 112) << 23) | (f << 13);
    std::memcpy(&v, &bits, 4);
  }
  return s ? -v : v;
}

// Tensors and operators are appended, so `m` must arrive empty for the file's tensor indices to
// match. On failure it may be left partly filled.
bool Load(const std::vector<uint8_t>& file, Model* m, std::string* err) {
  try {
    const Buf b(file);
    const Table root(&b, b.Get<uint32_t>(0));
    std::vector<int> codes;
    std::vector<std::string> customs;
    for (const Table& oc : root.Tables(1)) {
      const int deprecated = oc.Scalar<int8_t>(0, 0);
      const int code = oc.Scalar<int32_t>(3, 0);
      // The older field is one signed byte, so codes above 127 live in the newer field. The larger
      // wins: 3 with no newer field gives 3, and 127 beside 150 gives 150.
      codes.push_back(code > deprecated ? code : deprecated);
      customs.push_back(oc.Str(1));
    }
    const std::vector<Table> buffers = root.Tables(4);
    const std::vector<Table> subgraphs = root.Tables(2);
    if (subgraphs.empty()) throw std::runtime_error("no subgraph");
    // Only the first subgraph is converted.
    const Table& g = subgraphs[0];
    for (const Table& t : g.Tables(0)) {
      Tensor x;
      x.shape = t.Ints(0);
      x.type = t.Scalar<int8_t>(1, 0);
      x.buffer = t.Scalar<uint32_t>(2, 0);
      x.name = t.Str(3);
      // Data stays empty for tensors without stored bytes and for element types other than the
      // three below; FoldDequantize takes non-empty data as the mark of a constant.
      if (x.buffer < buffers.size()) {
        const std::vector<uint8_t> raw = buffers[x.buffer].Bytes(0);
        if (x.type == 0) {
          x.data.resize(raw.size() / 4);
          if (!x.data.empty()) std::memcpy(x.data.data(), raw.data(), x.data.size() * 4);
        } else if (x.type == 1) {
          x.data.resize(raw.size() / 2);
          for (size_t k = 0; k < x.data.size(); ++k)
            x.data[k] = HalfToFloat(static_cast<uint16_t>(raw[2 * k] | (raw[2 * k + 1] << 8)));
        } else if (x.type == 2) {
          x.data.resize(raw.size() / 4);
          for (size_t k = 0; k < x.data.size(); ++k) {
            int32_t v;
            std::memcpy(&v, raw.data() + 4 * k, 4);
            // Integers go into the same float array, exact up to 2^24 in magnitude.
            x.data[k] = static_cast<float>(v);
          }
        }
      }
      m->tensors.push_back(std::move(x));
    }
    m->inputs = g.Ints(1);
    m->outputs = g.Ints(2);
    for (const Table& t : g.Tables(3)) {
      Operator o;
      const uint32_t idx = t.Scalar<uint32_t>(0, 0);
      if (idx >= codes.size()) throw std::runtime_error("operator code index out of range");
      o.op = codes[idx];
      o.custom = customs[idx];
      o.inputs = t.Ints(1);
      o.outputs = t.Ints(2);
      // Negative inputs pass, since TFLite marks an omitted optional input with -1; code indexing
      // tensors by an input must test the sign first. Outputs have no such case.
      for (int v : o.inputs)
        if (v >= static_cast<int>(m->tensors.size())) throw std::runtime_error("tensor index out of range");
      for (int v : o.outputs)
        if (v < 0 || v >= static_cast<int>(m->tensors.size())) throw std::runtime_error("tensor index out of range");
      ReadOptions(t, t.Scalar<uint8_t>(3, 0), &o);
      o.customOptions = t.Bytes(5);
      m->ops.push_back(std::move(o));
    }
  } catch (const std::exception& e) {
    *err = e.what();
    return false;
  }
  return true;
}

// Copies the constant into the dequantize output's tensor and drops the operator, so consumers
// keep their tensor indices. Operators whose input has no loaded data are kept, and the order of
// the rest is unchanged.
void FoldDequantize(Model* m) {
  std::vector<Operator> kept;
  for (Operator& o : m->ops) {
    if (o.op == kDequantize && o.inputs.size() == 1 && o.outputs.size() == 1 && o.inputs[0] >= 0 &&
        !m->tensors[o.inputs[0]].data.empty()) {
      m->tensors[o.outputs[0]].data = m->tensors[o.inputs[0]].data;
      continue;
    }
    kept.push_back(std::move(o));
  }
  m->ops = std::move(kept);
}

}  // namespace tfl
