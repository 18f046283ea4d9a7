// Subject detector networks: building a BoxNet on the CNN engine's CPU path,
// its forward pass and the decoding of its heads.
#include <cstdio>
#include <cstring>

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "detect/detect_data.h"
#include "detect/subject_det.h"
#include "platform/mmem.h"

namespace {

// The constants of one network.
struct BoxNetSpec {
  i32 side;
  // Cells per side of each square head map, in the order of kHeadNames. The third head is
  // disabled, so its entry only fills in the map's geometry and no buffer is sized from it.
  i32 grids[3];      // "layer50-conv", "layer62-conv", "layer54-conv"
  // All heads share this list and kHeadMasks picks pairs by index: in kSpec256, mask {3, 4, 5}
  // selects 49 x 146, 21 x 46 and 44 x 74.
  i32 anchors[12];   // 6 (width, height) pairs in input pixels
};

const BoxNetSpec kSpec256 = {256, {8, 16, 12}, {175, 210, 91, 189, 91, 100, 49, 146, 21, 46, 44, 74}};
const BoxNetSpec kSpec192 = {192, {6, 12, 12}, {115, 128, 81, 104, 51, 102, 31, 92, 52, 51, 98, 47}};

// This array, kHeadMasks, kHeadEnabled and BoxNetSpec::grids are indexed by the same head number,
// so reordering one means reordering all four.
const char* const kHeadNames[3] = {"layer50-conv", "layer62-conv", "layer54-conv"};
const i32 kHeadMasks[3][3] = {{0, 1, 2}, {3, 4, 5}, {0, 1, 2}};
const i32 kHeadEnabled[3] = {1, 1, 0};
const i32 kHeadChannels = 18;  // 3 anchors x (tx, ty, tw, th, objectness, class)

// The CPU path reads 8-bit R, G, B in stored order.
const u32 kInputPixelCode = 1;

// Rounds up to a multiple of 4: 6 becomes 8, while 8 and 12 stay. For head maps the result counts
// floats, not bytes.
inline i32 Pitch4(i32 w) { return (w + 3) & ~3; }

// Clearing the field first and copying at most MCNN_NAME_LEN - 1 characters keeps the name
// terminated; a longer one is cut silently.
void Name(char* dst, const char* src) {
  std::memset(dst, 0, MCNN_NAME_LEN);
  std::strncpy(dst, src, MCNN_NAME_LEN - 1);
}

// Builds everything or nothing: once the BoxNet exists, each failure goes through BoxNet_Release,
// and *out stays null until the last step succeeds.
i32 Create(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold, const BoxNetSpec& spec,
           const SubjectNetModel* model) {
  if (!out) return VL_BAD_ARG;
  *out = nullptr;
  BoxNet* n = static_cast<BoxNet*>(MMemAlloc(mem, sizeof(BoxNet)));
  if (!n) return VL_NO_MEMORY;
  // BoxNet_Release may meet a half-built network and tells what exists by null pointers. The zero
  // also starts io.iOutImgNum, which is counted up below.
  std::memset(n, 0, sizeof(BoxNet));
  const i32 N = spec.side;
  n->scoreThreshold = scoreThreshold;
  n->overlapThreshold = overlapThreshold;
  n->inputGeometry[0] = 3;
  n->inputGeometry[1] = N;
  n->inputGeometry[2] = N;
  n->inputGeometry[3] = 0;
  for (i32 c = 0; c < 3; ++c) {
    n->scale[c] = 1.0f / 255.0f;
    n->mean[c] = 0.0f;
  }

  // Model descriptor: one input "data", mean and scale per channel.
  SuperNetInf& d = n->model;
  d.iStructSize = 416;
  d.iInpImgNum = 1;
  if (model) {
    d.pfModelProto = model->proto;
    d.iProtoLen = model->words;
    d.pvdModelParam = model->weights;
    d.iParamLen = model->bytes;
  } else {
    d.pfModelProto = DetectData_SubjectProto(N, &d.iProtoLen);
    d.pvdModelParam = DetectData_SubjectWeights(N, &d.iParamLen);
  }
  SuperNetInpInf& in = d.astInpImgInf[0];
  Name(in.acImgName, "data");
  in.iMeanFlag = 1;
  in.iNormFlag = 1;
  in.iMeanNormShape = MCNN_MEANNORM_CHANNEL;
  in.iPixFmt = kInputPixelCode;
  // These point into the BoxNet itself, as do the heads' map pointers, so the struct must not be
  // copied or moved once built.
  in.pfMean = n->mean;
  in.pfNorm = n->scale;

  n->net = mcSuperNetCLCreate(1, &d);
  if (!n->net) {
    std::printf("mcSuperNetCLCreate: %x \n", 0);
    BoxNet_Release(mem, &n);
    return SUBJECT_NET_REFUSED;
  }

  // Forward record: the input (its data pointer is set by the detector) and
  // one output per enabled head.
  SuperNetInOut& io = n->io;
  io.iInpImgNum = 1;
  SuperNetImg& x = io.astInpImg[0];
  x.iElemType = MCNN_ELEM_U8;
  Name(x.acImgName, "data");
  x.iImgChnl = 3;
  x.iImgHgt = N;
  x.iImgWth = N;
  x.iRowPitch = Pitch4(N);
  x.iPlanePitch = x.iRowPitch * N;
  for (i32 h = 0; h < 3; ++h) {
    HeadMap& m = n->maps[h];
    // A disabled head still gets its geometry, but its data pointer stays null.
    m.gridW = m.gridH = spec.grids[h];
    m.channels = kHeadChannels;
    m.pitch = Pitch4(m.gridW);
    if (!kHeadEnabled[h]) continue;
    // The row padding is part of the size: a 6 x 6 grid has pitch 8 and takes 18 * 8 * 6 = 864
    // floats.
    const size_t values = static_cast<size_t>(kHeadChannels) * m.pitch * m.gridH;
    m.data = static_cast<float*>(MMemAlloc(mem, values * sizeof(float)));
    if (!m.data) {
      BoxNet_Release(mem, &n);
      return VL_NO_MEMORY;
    }
    std::memset(m.data, 0, values * sizeof(float));
    // Outputs are packed without gaps for disabled heads, so an output's index equals its head
    // number only while the enabled heads come first.
    SuperNetImg& o = io.astOutImg[io.iOutImgNum++];
    o.iElemType = MCNN_ELEM_F32;
    Name(o.acImgName, kHeadNames[h]);
    o.iImgChnl = kHeadChannels;
    o.iImgHgt = m.gridH;
    o.iImgWth = m.gridW;
    o.iRowPitch = m.pitch;
    o.iPlanePitch = m.pitch * m.gridH;
    // The forward pass and the head decoder share this buffer, so results need no copy between
    // them.
    o.pvdData = m.data;
  }

  // Heads with their own anchor and mask copies.
  for (i32 h = 0; h < 3; ++h) {
    DetectionHead& hd = n->heads[h];
    hd.anchorCount = 3;
    hd.classCount = 1;
    // Each head receives all 12 values, not just its own three pairs, because its mask indexes the
    // full list.
    hd.anchors = static_cast<i32*>(MMemAlloc(mem, sizeof(spec.anchors)));
    hd.mask = static_cast<i32*>(MMemAlloc(mem, sizeof(kHeadMasks[h])));
    if (!hd.anchors || !hd.mask) {
      BoxNet_Release(mem, &n);
      return VL_NO_MEMORY;
    }
    std::memcpy(hd.anchors, spec.anchors, sizeof(spec.anchors));
    std::memcpy(hd.mask, kHeadMasks[h], sizeof(kHeadMasks[h]));
    hd.inputWidth = N;
    hd.inputHeight = N;
    hd.map = &n->maps[h];
    hd.enabled = kHeadEnabled[h];
  }

  // The network's own input image, grey until the first warp.
  n->input = static_cast<ImageFrame*>(MMemAlloc(mem, sizeof(ImageFrame)));
  if (!n->input) {
    BoxNet_Release(mem, &n);
    return VL_NO_MEMORY;
  }
  // Must precede the plane allocation: if that fails, BoxNet_Release reads pu8Plane[0] from this
  // struct.
  std::memset(n->input, 0, sizeof(ImageFrame));
  n->input->uPixFmt = PIXFMT_RGB24;
  n->input->iWidth = N;
  n->input->iHeight = N;
  n->input->iPitch[0] = 3 * N;
  n->input->pu8Plane[0] = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(3) * N * N));
  if (!n->input->pu8Plane[0]) {
    BoxNet_Release(mem, &n);
    return VL_NO_MEMORY;
  }
  std::memset(n->input->pu8Plane[0], 0, static_cast<size_t>(3) * N * N);
  *out = n;
  return VL_OK;
}

}  // namespace

i32 BoxNet_Create256(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold) {
  return Create(mem, out, scoreThreshold, overlapThreshold, kSpec256, nullptr);
}

i32 BoxNet_Create192(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold) {
  return Create(mem, out, scoreThreshold, overlapThreshold, kSpec192, nullptr);
}

// The model replaces only the graph and weights. Side, grids and anchors still come from kSpec256,
// so its two enabled heads must give 18 channels on 8 x 8 and 16 x 16 cells. A null model selects
// the built-in tables.
i32 BoxNet_Create256WithModel(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold,
                              const SubjectNetModel* model) {
  return Create(mem, out, scoreThreshold, overlapThreshold, kSpec256, model);
}

// As above with kSpec192: the enabled heads must be 6 x 6 and 12 x 12.
i32 BoxNet_Create192WithModel(MemHandle mem, BoxNet** out, float scoreThreshold, float overlapThreshold,
                              const SubjectNetModel* model) {
  return Create(mem, out, scoreThreshold, overlapThreshold, kSpec192, model);
}

// Takes finished and half-built networks alike, and needs the same mem that created them. The
// handle is cleared, so a second call through it does nothing and returns VL_OK.
i32 BoxNet_Release(MemHandle mem, BoxNet** handle) {
  if (!handle || !*handle) return VL_OK;
  BoxNet* n = *handle;
  // The engine's network goes first, while the mean, scale and map buffers it was given still
  // exist.
  if (n->net) mcSuperNetCLRelease(1, n->net);
  for (i32 h = 0; h < 3; ++h) {
    MMemFree(mem, n->heads[h].anchors);
    MMemFree(mem, n->heads[h].mask);
    MMemFree(mem, n->maps[h].data);
  }
  if (n->input) {
    MMemFree(mem, n->input->pu8Plane[0]);
    MMemFree(mem, n->input);
  }
  MMemFree(mem, n);
  *handle = nullptr;
  return VL_OK;
}

// Needs the input's data pointer set in n->io beforehand. An engine failure is returned as its own
// status code, not as a VL_ value.
i32 BoxNet_Run(BoxNet* n) {
  if (!n) return VL_BAD_ARG;
  const u32 st = mcSuperNetCLForward(n->net, 1, &n->io);
  if (st != 0) {
    std::printf("Error: mcSuperNetCLForward: %x \n", st);
    // The maps may hold a partial pass: nothing of it, nor of the last
    // pass, is decoded.
    n->candidateCount = 0;
    return static_cast<i32>(st);
  }
  // Reset once before the loop, not per head, because the enabled heads share one candidate array
  // and one counter.
  n->candidateCount = 0;
  for (i32 h = 0; h < 3; ++h)
    if (n->heads[h].enabled) BoxNet_DecodeHead(&n->heads[h], n->candidates, &n->candidateCount, n->scoreThreshold);
  return VL_OK;
}
