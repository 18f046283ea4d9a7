// CNN model blobs on the device back end: the proto (float words) and the
// weights bytes that build an OpenCL net, in the layout of the cnn_model
// target (one choice byte, two bytes with the proto's length in words, the
// proto words, then the weights bytes; bit 0 of the choice adds a second
// input image "premask", bit 1 picks BGR rather than the default pixel
// format). A net the back end accepts is released again. A built-in device
// net made at the first input stays alive, so the shared device state and
// its programs are made once rather than for every input. Without an OpenCL
// device every net is refused and only the descriptor checks run.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cnn/mcnn_gpu.h"
#include "cnn/mcnn_netinst.h"
#include "fuzz_input.h"

namespace {

// A built-in device net (the HDR network) held to the end of the program.
void KeepDeviceState() {
  static bool done = false;
  static McnnNetInst* keeper = nullptr;
  if (done) return;
  done = true;
  mcNetInstCreate(0, 5, mcGetHdrNetSetup(), &keeper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeepDeviceState();
  vlfuzz::Cursor in(data, size);
  const uint8_t sel = in.Byte();
  size_t words = in.U16();
  if (words * 4 > in.Left()) words = in.Left() / 4;
  std::vector<uint8_t> protoBytes = in.Take(words * 4);
  std::vector<float> proto(words);
  if (words) std::memcpy(proto.data(), protoBytes.data(), words * 4);
  std::vector<uint8_t> weights = vlfuzz::Exact(in.Rest(), in.Left(), in.Left());

  static const float kMean[3] = {128, 128, 128}, kNorm[3] = {1, 1, 1};
  SuperNetInf d{};
  d.iStructSize = sizeof d;
  d.iInpImgNum = (sel & 1) ? 2 : 1;
  d.iProtoLen = static_cast<u32>(words);
  d.pfModelProto = words ? proto.data() : nullptr;
  d.pvdModelParam = weights.empty() ? nullptr : weights.data();
  d.iParamLen = weights.size();
  const char* names[2] = {"data", "premask"};
  for (int i = 0; i < 2; ++i) {
    std::strncpy(d.astInpImgInf[i].acImgName, names[i], MCNN_NAME_LEN - 1);
    d.astInpImgInf[i].iMeanFlag = 1;
    d.astInpImgInf[i].iPixFmt = (sel & 2) ? 1 : 2;
    d.astInpImgInf[i].pfMean = kMean;
    d.astInpImgInf[i].pfNorm = kNorm;
  }
  PST_MCNNNETCL* nets = mcSuperNetCLCreate_cl(1, &d);
  if (nets) mcSuperNetCLRelease_cl(1, nets);
  return 0;
}
