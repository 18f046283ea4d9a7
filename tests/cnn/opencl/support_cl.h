// Shared helpers of the device back end's tests: device presence, models
// written twice (CPU platform and device platform) from one builder, and
// runs of both back ends on the same inputs.
#ifndef VORLUNE_TESTS_CNN_OPENCL_SUPPORT_CL_H
#define VORLUNE_TESTS_CNN_OPENCL_SUPPORT_CL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "cnn/opencl/mcnn_cl.h"
#include "mcnn_model_writer.h"

namespace cltest {

// Asks for counts before handles. Only the first platform is examined, and a device of any type on
// it is enough, so a CPU-only OpenCL runtime also counts as present.
inline bool HaveDevice() {
  cl_uint np = 0;
  if (clGetPlatformIDs(0, nullptr, &np) != CL_SUCCESS || np == 0) return false;
  cl_platform_id p;
  if (clGetPlatformIDs(1, &p, nullptr) != CL_SUCCESS) return false;
  cl_uint nd = 0;
  return clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &nd) == CL_SUCCESS && nd > 0;
}

// A macro rather than a function because GTEST_SKIP returns from the function it is expanded in,
// so it has to stand directly in the test body, ahead of any device work.
#define CL_REQUIRE_DEVICE() \
  if (!cltest::HaveDevice()) GTEST_SKIP() << "no OpenCL device on this machine"

struct Blobs {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
};

// Builds the same layers for the CPU (platform 3) and the device (0).
using Builder = std::function<void(mcnnw::Model&)>;
// Each call runs the builder on a fresh model, so a builder must give the same layers every time
// it is called; otherwise the two back ends would be compared on different nets.
inline Blobs Write(const Builder& b, int platform, int framework = 170) {
  mcnnw::Model m(framework, platform);
  b(m);
  return Blobs{m.Proto(), m.Weights()};
}

struct Input {
  std::string name = "data";
  int c = 3, h = 8, w = 8;
  int elem = MCNN_ELEM_F32;
  u32 pixFmt = 16;
  std::vector<float> mean, norm;
  std::vector<float> f32;
  std::vector<uint8_t> u8;
};

// The descriptor borrows: its proto, weight, mean and norm pointers lead into `b` and `in`, so
// both must outlive every use of it.
inline SuperNetInf Descriptor(const Blobs& b, const Input& in) {
  SuperNetInf d{};
  d.iStructSize = sizeof d;
  d.iInpImgNum = 1;
  d.iProtoLen = static_cast<u32>(b.proto.size());
  d.pfModelProto = b.proto.data();
  d.pvdModelParam = b.weights.data();
  d.iParamLen = b.weights.size();
  // The zeroed struct terminates a shorter name; a name of MCNN_NAME_LEN bytes or more is cut and
  // fills the field without a terminator.
  std::memcpy(d.astInpImgInf[0].acImgName, in.name.c_str(), std::min<size_t>(MCNN_NAME_LEN, std::strlen(in.name.c_str())));
  d.astInpImgInf[0].iMeanFlag = in.mean.empty() ? 0 : 1;
  d.astInpImgInf[0].iNormFlag = in.norm.empty() ? 0 : 1;
  d.astInpImgInf[0].iPixFmt = in.pixFmt;
  d.astInpImgInf[0].pfMean = in.mean.empty() ? nullptr : in.mean.data();
  d.astInpImgInf[0].pfNorm = in.norm.empty() ? nullptr : in.norm.data();
  return d;
}

inline SuperNetImg Entry(const char* name, int elem, int c, int h, int w, void* data) {
  SuperNetImg e{};
  e.iElemType = elem;
  std::memcpy(e.acImgName, name, std::min<size_t>(MCNN_NAME_LEN, std::strlen(name)));
  e.iImgChnl = c;
  e.iImgHgt = h;
  e.iImgWth = w;
  e.iRowPitch = w;
  // Rows and planes are packed without padding, so for w = 5 and h = 4 the plane pitch is 20.
  e.iPlanePitch = w * h;
  e.pvdData = data;
  return e;
}

struct Output {
  std::string name = "out";
  int c = 1, h = 1, w = 1;
};

inline SuperNetInOut InOut(Input& in, const Output& o, std::vector<float>* out) {
  SuperNetInOut io{};
  io.iInpImgNum = 1;
  io.iOutImgNum = 1;
  const bool u8 = in.elem == MCNN_ELEM_U8;
  io.astInpImg[0] = Entry(in.name.c_str(), in.elem, in.c, in.h, in.w, u8 ? static_cast<void*>(in.u8.data()) : in.f32.data());
  // Only the low 16 bits of the format choose the row pitch. With w = 8, a low half of 8 gives 32,
  // 4 gives 8, and others except 16 give 24.
  if (u8 && (in.pixFmt & 0xFFFF) != 16) {
    const int bpp = (in.pixFmt & 0xFFFF) == 4 ? 1 : ((in.pixFmt & 0xFFFF) == 8 ? 4 : 3);
    io.astInpImg[0].iRowPitch = in.w * bpp;
  }
  // Sizing comes before data() is taken, and the vector must not be resized while `io` is in use.
  // The fill value makes elements that a forward leaves unwritten stand out.
  out->assign(static_cast<size_t>(o.c) * o.h * o.w, -12345.0f);
  io.astOutImg[0] = Entry(o.name.c_str(), MCNN_ELEM_F32, o.c, o.h, o.w, out->data());
  return io;
}

// Runs the CPU net of the builder; returns the status.
inline u32 RunCpu(const Builder& b, Input in, const Output& o, std::vector<float>* out, int framework = 170) {
  const Blobs bl = Write(b, 3, framework);
  const SuperNetInf d = Descriptor(bl, in);
  PST_MCNNNETCL* nets = mcSuperNetCLCreate(1, &d);
  // Keeps a failed creation apart from a zero forward status.
  if (!nets) return 0xDEAD;
  SuperNetInOut io = InOut(in, o, out);
  io.iThreadNum = 4;
  const u32 st = mcSuperNetCLForward(nets, 1, &io);
  mcSuperNetCLRelease(1, nets);
  return st;
}

// A device net of the builder, released with the object.
class GpuNet {
 public:
  // The descriptor is built from the members, not the arguments, so its pointers stay valid as
  // long as the net does.
  GpuNet(const Builder& b, const Input& in, int framework = 170) : blobs_(Write(b, 0, framework)), in_(in) {
    const SuperNetInf d = Descriptor(blobs_, in_);
    nets_ = mcSuperNetCLCreate_cl(1, &d);
  }
  ~GpuNet() {
    if (nets_) mcSuperNetCLRelease_cl(1, nets_);
  }
  // A copy would release the same nets a second time in its destructor.
  GpuNet(const GpuNet&) = delete;
  GpuNet& operator=(const GpuNet&) = delete;
  bool ok() const { return nets_ != nullptr; }
  // Reads nets_[0], so ok() must be checked first.
  ST_MCNNNETCL* net() const { return static_cast<ST_MCNNNETCL*>(nets_[0]); }
  u32 Run(Input& in, const Output& o, std::vector<float>* out) {
    SuperNetInOut io = InOut(in, o, out);
    return mcSuperNetCLForward_cl(nets_, 1, &io);
  }
  // A forward with entries the caller filled (other element types).
  u32 Run(SuperNetInOut& io) { return mcSuperNetCLForward_cl(nets_, 1, &io); }

 private:
  Blobs blobs_;
  Input in_;
  PST_MCNNNETCL* nets_ = nullptr;
};

// A fixed seed repeats the same values on each run of the same build.
inline std::vector<float> Random(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = d(g);
  return v;
}

// Largest difference relative to max(1, |reference|).
inline double RelDiff(const std::vector<float>& a, const std::vector<float>& ref) {
  // Differing lengths give a value far above any tolerance.
  if (a.size() != ref.size()) return 1e30;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The floor of 1 makes small references compare absolutely: 0.75 against 0.5 gives 0.25, while
    // 201 against 200 gives 0.005.
    const double d = std::fabs(static_cast<double>(a[i]) - ref[i]) / std::max(1.0, std::fabs(static_cast<double>(ref[i])));
    if (!(d <= m)) m = d;  // NaN counts as the largest
  }
  return m;
}

}  // namespace cltest

#endif
