/*
 * Builds a small network in memory (convolution, ReLU, pooling, deconvolution), creates nets from
 * its prototype and weight buffers, and runs them on a constant 16 x 16 picture of three channels.
 * The test checks the creation and the statuses, not the output values. The buffers are passed by
 * pointer and stay alive until after the release.
 */
#include <gtest/gtest.h>

#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "mcnn_model_writer.h"
#include "support/cnn_layer_check.h"

TEST(NetSmoke, BuildsAndRuns) {
  mcnnw::Model m(170, 3);
  auto x = m.Input("data", 3, 16, 16);
  mcnnw::ConvSpec c;
  c.co = 4;
  c.top = c.bottom = c.left = c.right = 1;
  auto y = m.Conv(x, c);
  m.Relu(y);
  mcnnw::PoolSpec p;
  auto z = m.Pool(y, p);
  mcnnw::DeconvSpec d;
  d.co = 2;
  auto o = m.Deconv(z, d);
  m.Output(o, "out");
  std::vector<float> proto = m.Proto();
  std::vector<uint8_t> w = m.Weights();
  SuperNetInf inf{};
  inf.iStructSize = sizeof inf;
  inf.iInpImgNum = 1;
  inf.iProtoLen = static_cast<u32>(proto.size());
  inf.pfModelProto = proto.data();
  inf.pvdModelParam = w.data();
  inf.iParamLen = w.size();
  std::strcpy(inf.astInpImgInf[0].acImgName, "data");
  inf.astInpImgInf[0].iPixFmt = 2;
  PST_MCNNNETCL* nets = mcSuperNetCLCreate(1, &inf);
  ASSERT_NE(nets, nullptr);
  std::vector<u8> img(16 * 16 * 3, 100);
  std::vector<float> out(2 * 16 * 16, -1);
  SuperNetInOut io{};
  io.iInpImgNum = 1;
  io.iOutImgNum = 1;
  io.astInpImg[0] = SuperNetImg{1, "data", 3, 16, 16, 16 * 3, 16 * 16 * 3, img.data()};
  io.astOutImg[0] = SuperNetImg{116, "out", 2, 16, 16, 16, 256, out.data()};
  EXPECT_EQ(mcSuperNetCLForward(nets, 1, &io), 0u);
  // The second run on the same nets shows that a forward pass leaves them usable.
  EXPECT_EQ(mcSuperNetCLForward(nets, 1, &io), 0u);
  mcSuperNetCLRelease(1, nets);
}
