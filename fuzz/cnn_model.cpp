// CNN model blobs: the proto (float words) and the weights bytes that build a
// CPU net. Input: one byte of choices (bit 0: a second input image
// "premask"; bit 1: BGR rather than the default pixel format), two bytes with
// the proto's length in words, the proto words, then the weights bytes; each
// blob is handed over in an exact-size copy. A net the builder accepts is
// released again, so the create path and its clean-up both run.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cnn/cpu/mcnn_net.h"
#include "cnn/core/mcnn_supernet.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const uint8_t sel = in.Byte();
  size_t words = in.U16();
  if (words * 4 > in.Left()) words = in.Left() / 4;
  std::vector<uint8_t> protoBytes = in.Take(words * 4);
  std::vector<float> proto(words);
  if (words) std::memcpy(proto.data(), protoBytes.data(), words * 4);
  std::vector<uint8_t> weights = vlfuzz::Exact(in.Rest(), in.Left(), in.Left());

  static const float kMean[3] = {128, 128, 128}, kNorm[3] = {1, 1, 1};
  SuperNetInpInf inputs[2] = {};
  const char* names[2] = {"data", "premask"};
  for (int i = 0; i < 2; ++i) {
    std::strncpy(inputs[i].acImgName, names[i], MCNN_NAME_LEN - 1);
    inputs[i].iMeanFlag = 1;
    inputs[i].iPixFmt = (sel & 2) ? 1 : 2;
    inputs[i].pfMean = kMean;
    inputs[i].pfNorm = kNorm;
  }
  const u32 count = (sel & 1) ? 2 : 1;
  PST_MCNNNET net = nullptr;
  const u32 rc = mcCreateNet(words ? proto.data() : nullptr, weights.empty() ? nullptr : weights.data(),
                             static_cast<u32>(words), weights.size(), count, inputs, &net);
  if (rc == 0) mcReleaseNet(&net);
  return 0;
}
