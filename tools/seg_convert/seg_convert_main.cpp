// seg_convert: converts the person-segmentation TFLite model (fetched by
// setup.sh beside this file) into the segmentation net (320 x 320), the HDR
// subject net (288 x 288) and the depth engine's two-class net (160 x 160,
// a person mask standing in for the depth classes), and checks the converted
// nets against a float run of the original graph.
//
//   seg_convert convert MODEL.tflite OUTPUT_DIR
//       writes seg_proto.bin, seg_weights.bin, hdr_proto.bin, hdr_weights.bin,
//       depth_proto.bin, depth_weights.bin
//   seg_convert check MODEL.tflite MASK_DIR PHOTO...
//       prints the IoU table (engine CPU forward against the reference) and
//       writes each photo's reference mask at 256 x 256 as MASK_DIR/NAME.png
//   seg_convert depth MODEL.tflite - PHOTO...
//       net 1012 (zero premask) against the graph at 160, and the same with a
//       random premask (which must change nothing)
//   seg_convert device MODEL.tflite - PHOTO...
//       the OpenCL back end's forward of the nets at 256, 320 and 288 against
//       the reference at each size and against the CPU forward
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_net.h"
#include "cnn/mcnn_gpu.h"
#include "seg_convert.h"

namespace {

bool Read(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

segconv::Target SegTarget() { return segconv::Target{}; }

segconv::Target HdrTarget() {
  segconv::Target t;
  t.size = 288;
  t.inName = "data";
  t.outName = "topout";
  t.inMean = 128.0f;
  t.inScale = 1.0f;
  return t;
}

// Net 1012: "data" (the byte minus 128) and "premask" in, "3out" out with
// plane 0 - plane 1 the person logit; it runs on the CPU.
segconv::Target DepthTarget() {
  segconv::Target t;
  t.size = 160;
  t.inName = "data";
  t.outName = "3out";
  t.inMean = 128.0f;
  t.inScale = 1.0f;
  t.logitInChannel0 = true;
  t.premaskName = "premask";
  return t;
}

bool Build(const tfl::Model& g, const segconv::Target& t, int platform, mcnnw::Model* m) {
  std::string err;
  if (!segconv::Convert(g, t, m, &err)) {
    std::fprintf(stderr, "conversion failed: %s\n", err.c_str());
    return false;
  }
  (void)platform;
  return true;
}

SuperNetImg Plane(const std::string& name, i32 elem, i32 c, i32 side, void* data) {
  SuperNetImg e = {};
  e.iElemType = elem;
  std::strncpy(e.acImgName, name.c_str(), MCNN_NAME_LEN - 1);
  e.iImgChnl = c;
  e.iImgHgt = e.iImgWth = side;
  e.iRowPitch = side;
  e.iPlanePitch = side * side;
  e.pvdData = data;
  return e;
}

// The same on the OpenCL back end.
bool ForwardDevice(const std::vector<float>& proto, const std::vector<uint8_t>& weights, const SuperNetInpInf& in,
                   const segconv::Target& t, const cv::Mat& bgr, cv::Mat* diff) {
  SuperNetInf d = {};
  d.iStructSize = sizeof d;
  d.iInpImgNum = 1;
  d.iProtoLen = static_cast<u32>(proto.size());
  d.pfModelProto = proto.data();
  d.pvdModelParam = weights.data();
  d.iParamLen = weights.size();
  d.astInpImgInf[0] = in;
  PST_MCNNNETCL* net = mcSuperNetCLCreate_cl(1, &d);
  if (!net) {
    std::fprintf(stderr, "device build failed\n");
    return false;
  }
  cv::Mat px;
  cv::resize(bgr, px, cv::Size(t.size, t.size), 0, 0, cv::INTER_AREA);
  std::vector<float> out(2 * static_cast<size_t>(t.size) * t.size);
  SuperNetInOut io = {};
  io.iInpImgNum = io.iOutImgNum = 1;
  io.astInpImg[0] = Plane(t.inName, 1, 3, t.size, px.data);
  io.astOutImg[0] = Plane(t.outName, 116, 2, t.size, out.data());
  const u32 st = mcSuperNetCLForward_cl(net, 1, &io);
  mcSuperNetCLRelease_cl(1, net);
  if (st) {
    std::fprintf(stderr, "device forward failed: %x\n", st);
    return false;
  }
  *diff = cv::Mat(t.size, t.size, CV_32F);
  const size_t n = static_cast<size_t>(t.size) * t.size;
  for (size_t k = 0; k < n; ++k) diff->ptr<float>()[k] = out[n + k] - out[k];
  return true;
}

// Engine forward of a converted net (built for the CPU, platform 3, or for
// the device, platform 0) on an 8-bit B,G,R photo resized to the net size;
// returns channel 1 - channel 0 (the clamped logit).
bool Forward(const mcnnw::Model& m, const segconv::Target& t, const cv::Mat& bgr, cv::Mat* diff, bool device = false) {
  const std::vector<float> proto = m.Proto();
  const std::vector<uint8_t> weights = m.Weights();
  float mean[3] = {t.inMean, t.inMean, t.inMean}, norm[3] = {1.0f / t.inScale, 1.0f / t.inScale, 1.0f / t.inScale};
  SuperNetInpInf in = {};
  std::strncpy(in.acImgName, t.inName.c_str(), sizeof in.acImgName - 1);
  in.iMeanFlag = t.inMean != 0.0f;
  in.iNormFlag = t.inScale != 1.0f;
  in.iPixFmt = 2;
  in.pfMean = mean;
  in.pfNorm = norm;
  if (device) return ForwardDevice(proto, weights, in, t, bgr, diff);
  PST_MCNNNET net = nullptr;
  u32 st = mcCreateNet(proto.data(), weights.data(), static_cast<u32>(proto.size()), weights.size(), 1, &in, &net);
  if (st) {
    std::fprintf(stderr, "build failed: %x\n", st);
    return false;
  }
  cv::Mat px;
  cv::resize(bgr, px, cv::Size(t.size, t.size), 0, 0, cv::INTER_AREA);
  std::vector<float> out(2 * static_cast<size_t>(t.size) * t.size);
  SuperNetImg ie = {}, oe = {};
  ie.iElemType = 1;
  std::strncpy(ie.acImgName, t.inName.c_str(), MCNN_NAME_LEN - 1);
  ie.iImgChnl = 3;
  ie.iImgHgt = ie.iImgWth = t.size;
  ie.iRowPitch = t.size;
  ie.iPlanePitch = t.size * t.size;
  ie.pvdData = px.data;
  oe = ie;
  std::memset(oe.acImgName, 0, sizeof oe.acImgName);
  std::strncpy(oe.acImgName, t.outName.c_str(), MCNN_NAME_LEN - 1);
  oe.iElemType = 116;
  oe.iImgChnl = 2;
  oe.pvdData = out.data();
  st = mcNetForward(1, &ie, 4, net, 1, &oe);
  mcReleaseNet(&net);
  if (st) {
    std::fprintf(stderr, "forward failed: %x\n", st);
    return false;
  }
  *diff = cv::Mat(t.size, t.size, CV_32F);
  const size_t n = static_cast<size_t>(t.size) * t.size;
  for (size_t k = 0; k < n; ++k) diff->ptr<float>()[k] = out[n + k] - out[k];
  return true;
}

// Net 1012's CPU forward with its two inputs; plane 0 - plane 1.
bool ForwardDepth(const mcnnw::Model& m, const segconv::Target& t, const cv::Mat& bgr, const std::vector<u8>& premask,
                  cv::Mat* diff) {
  const std::vector<float> proto = m.Proto();
  const std::vector<uint8_t> weights = m.Weights();
  float mean[3] = {t.inMean, t.inMean, t.inMean}, norm[3] = {1.0f, 1.0f, 1.0f};
  SuperNetInpInf in[2] = {};
  std::strncpy(in[0].acImgName, t.inName.c_str(), sizeof in[0].acImgName - 1);
  in[0].iMeanFlag = 1;
  in[0].iPixFmt = 2;
  in[0].pfMean = mean;
  in[0].pfNorm = norm;
  std::strncpy(in[1].acImgName, t.premaskName.c_str(), sizeof in[1].acImgName - 1);
  in[1].iPixFmt = 4;
  PST_MCNNNET net = nullptr;
  u32 st = mcCreateNet(proto.data(), weights.data(), static_cast<u32>(proto.size()), weights.size(), 2, in, &net);
  if (st) {
    std::fprintf(stderr, "build failed: %x\n", st);
    return false;
  }
  cv::Mat px;
  cv::resize(bgr, px, cv::Size(t.size, t.size), 0, 0, cv::INTER_AREA);
  std::vector<float> out(2 * static_cast<size_t>(t.size) * t.size);
  SuperNetImg ie[2] = {}, oe = {};
  for (int k = 0; k < 2; ++k) {
    ie[k].iElemType = 1;
    std::strncpy(ie[k].acImgName, k ? t.premaskName.c_str() : t.inName.c_str(), MCNN_NAME_LEN - 1);
    ie[k].iImgChnl = k ? 1 : 3;
    ie[k].iImgHgt = ie[k].iImgWth = t.size;
    ie[k].iRowPitch = t.size;
    ie[k].iPlanePitch = t.size * t.size;
    ie[k].pvdData = k ? const_cast<u8*>(premask.data()) : px.data;
  }
  oe = ie[0];
  std::memset(oe.acImgName, 0, sizeof oe.acImgName);
  std::strncpy(oe.acImgName, t.outName.c_str(), MCNN_NAME_LEN - 1);
  oe.iElemType = 116;
  oe.iImgChnl = 2;
  oe.pvdData = out.data();
  st = mcNetForward(2, ie, 4, net, 1, &oe);
  mcReleaseNet(&net);
  if (st) {
    std::fprintf(stderr, "forward failed: %x\n", st);
    return false;
  }
  *diff = cv::Mat(t.size, t.size, CV_32F);
  const size_t n = static_cast<size_t>(t.size) * t.size;
  for (size_t k = 0; k < n; ++k) diff->ptr<float>()[k] = out[k] - out[n + k];
  return true;
}

double IoU(const cv::Mat& a, const cv::Mat& b) {
  const int inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
  return uni ? static_cast<double>(inter) / uni : 1.0;
}

// Reference logits of the graph at `side` for a B,G,R photo.
bool GraphAt(const tfl::Model& g, const cv::Mat& bgr, int side, cv::Mat* logit) {
  cv::Mat p, f;
  cv::resize(bgr, p, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  cv::cvtColor(p, p, cv::COLOR_BGR2RGB);
  p.convertTo(f, CV_32FC3, 1.0 / 255.0);
  std::vector<float> v(f.ptr<float>(), f.ptr<float>() + static_cast<size_t>(side) * side * 3), l;
  std::string err;
  if (!segconv::Reference(g, side, v, &l, &err)) return false;
  *logit = cv::Mat(side, side, CV_32F, l.data()).clone();
  return true;
}

// Per photo and size (256: the segmentation net at the model's own size, 320
// net 12, 288 net 5): IoU of the device mask against the graph's mask at
// that size, IoU against the CPU mask and the largest logit difference
// between device and CPU relative to max(1, |CPU|).
int DeviceTable(const tfl::Model& g, int n, char** photos) {
  segconv::Target t256 = SegTarget();
  t256.size = 256;
  const segconv::Target ts[3] = {t256, SegTarget(), HdrTarget()};
  std::printf("%-16s %5s %9s %9s %9s\n", "photo", "side", "dev/graph", "dev/cpu", "rel diff");
  for (int k = 0; k < n; ++k) {
    const cv::Mat bgr = cv::imread(photos[k], cv::IMREAD_COLOR);
    if (bgr.empty()) return 1;
    std::string name = photos[k];
    name = name.substr(name.find_last_of('/') + 1);
    for (const segconv::Target& t : ts) {
      mcnnw::Model mc(187, 3), md(187, 0);
      if (!Build(g, t, 3, &mc) || !Build(g, t, 0, &md)) return 1;
      cv::Mat ref, cpu, dev;
      if (!GraphAt(g, bgr, t.size, &ref) || !Forward(mc, t, bgr, &cpu) || !Forward(md, t, bgr, &dev, true)) return 1;
      double rel = 0;
      for (size_t i = 0; i < cpu.total(); ++i) {
        const double a = cpu.ptr<float>()[i], b = dev.ptr<float>()[i];
        rel = std::max(rel, std::fabs(a - b) / std::max(1.0, std::fabs(a)));
      }
      std::printf("%-16s %5d %9.4f %9.4f %9.2e\n", name.c_str(), t.size, IoU(ref > 0, dev > 0), IoU(cpu > 0, dev > 0),
                  rel);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s convert MODEL OUT_DIR | check MODEL MASK_DIR PHOTO...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], dir = argv[3];
  std::vector<uint8_t> file;
  tfl::Model g;
  std::string err;
  if (!Read(argv[2], &file) || !tfl::Load(file, &g, &err)) {
    std::fprintf(stderr, "cannot read %s %s\n", argv[2], err.c_str());
    return 1;
  }
  tfl::FoldDequantize(&g);
  if (mode == "convert") {
    mcnnw::Model seg(187, 0), hdr(187, 0), depth(187, 3);
    if (!Build(g, SegTarget(), 0, &seg) || !Build(g, HdrTarget(), 0, &hdr) || !Build(g, DepthTarget(), 3, &depth))
      return 1;
    for (auto& [name, m] :
         {std::pair<const char*, mcnnw::Model*>{"seg", &seg}, {"hdr", &hdr}, {"depth", &depth}}) {
      const std::vector<float> p = m->Proto();
      const std::vector<uint8_t> w = m->Weights();
      if (!mcnnw::WriteFile(dir + "/" + name + "_proto.bin", p.data(), p.size() * 4) ||
          !mcnnw::WriteFile(dir + "/" + name + "_weights.bin", w.data(), w.size()))
        return 1;
      std::printf("%s: %d layers, %zu words, %zu weight bytes\n", name, m->Layers(), p.size(), w.size());
    }
    return 0;
  }
  if (mode == "device") return DeviceTable(g, argc - 4, argv + 4);
  if (mode == "depth") {
    const segconv::Target t = DepthTarget();
    mcnnw::Model m(187, 3);
    if (!Build(g, t, 3, &m)) return 1;
    std::printf("%-16s %9s %9s\n", "photo", "1012/g160", "premask");
    std::vector<u8> zero(160 * 160, 0), noise(160 * 160);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<u8>((i * 2654435761u) >> 24);
    for (int k = 4; k < argc; ++k) {
      const cv::Mat bgr = cv::imread(argv[k], cv::IMREAD_COLOR);
      cv::Mat ref, a, b;
      if (bgr.empty() || !GraphAt(g, bgr, 160, &ref) || !ForwardDepth(m, t, bgr, zero, &a) ||
          !ForwardDepth(m, t, bgr, noise, &b))
        return 1;
      std::string name = argv[k];
      name = name.substr(name.find_last_of('/') + 1);
      std::printf("%-16s %9.4f %9.2g\n", name.c_str(), IoU(ref > 0, a > 0), cv::norm(a, b, cv::NORM_INF));
    }
    return 0;
  }
  if (mode != "check") return 2;
  segconv::Target t256 = SegTarget();
  t256.size = 256;
  mcnnw::Model m256(187, 3), m320(187, 3), m288(187, 3);
  if (!Build(g, t256, 3, &m256) || !Build(g, SegTarget(), 3, &m320) || !Build(g, HdrTarget(), 3, &m288)) return 1;
  // Columns: reference foreground at 256; IoU against the 256 reference of
  // the engine at 256, net 12 at 320, net 5 at 288, the graph itself at 320
  // and 288; IoU of net 12 and net 5 against the graph at their own size.
  std::printf("%-16s %7s %8s %8s %8s %8s %8s %8s %8s\n", "photo", "fg", "eng256", "n12/256", "n5/256", "g320",
              "g288", "n12/g320", "n5/g288");
  for (int k = 4; k < argc; ++k) {
    const cv::Mat bgr = cv::imread(argv[k], cv::IMREAD_COLOR);
    if (bgr.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[k]);
      return 1;
    }
    cv::Mat px, rgbf;
    cv::resize(bgr, px, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
    cv::cvtColor(px, px, cv::COLOR_BGR2RGB);
    px.convertTo(rgbf, CV_32FC3, 1.0 / 255.0);
    std::vector<float> rgb(rgbf.ptr<float>(), rgbf.ptr<float>() + 256 * 256 * 3), logits;
    if (!segconv::Reference(g, 256, rgb, &logits, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    const cv::Mat ref = cv::Mat(256, 256, CV_32F, logits.data()) > 0;
    cv::Mat d256, d320, d288;
    if (!Forward(m256, t256, bgr, &d256) || !Forward(m320, SegTarget(), bgr, &d320) ||
        !Forward(m288, HdrTarget(), bgr, &d288))
      return 1;
    // The larger nets' masks are compared at 256 (their logits resized).
    cv::resize(d320, d320, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    cv::resize(d288, d288, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    std::string name = argv[k];
    name = name.substr(name.find_last_of('/') + 1);
    // The graph itself at 320 and 288: how much of the change with the size
    // is the model's own, and the masks the converted nets must reproduce.
    cv::Mat r320, r288;
    for (int side : {320, 288}) {
      cv::Mat p, f;
      cv::resize(bgr, p, cv::Size(side, side), 0, 0, cv::INTER_AREA);
      cv::cvtColor(p, p, cv::COLOR_BGR2RGB);
      p.convertTo(f, CV_32FC3, 1.0 / 255.0);
      std::vector<float> v(f.ptr<float>(), f.ptr<float>() + static_cast<size_t>(side) * side * 3), l;
      if (!segconv::Reference(g, side, v, &l, &err)) return 1;
      const cv::Mat lm(side, side, CV_32F, l.data());
      std::string base = name.substr(0, name.find_last_of('.'));
      cv::imwrite(dir + "/" + base + "_" + std::to_string(side) + ".png", lm > 0);
      cv::resize(lm, side == 320 ? r320 : r288, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    }
    std::printf("%-16s %6.1f%% %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f\n", name.c_str(),
                100.0 * cv::countNonZero(ref) / (256.0 * 256), IoU(ref, d256 > 0), IoU(ref, d320 > 0),
                IoU(ref, d288 > 0), IoU(ref, r320 > 0), IoU(ref, r288 > 0), IoU(r320 > 0, d320 > 0),
                IoU(r288 > 0, d288 > 0));
    cv::imwrite(dir + "/" + name.substr(0, name.find_last_of('.')) + ".png", ref);
  }
  return 0;
}
