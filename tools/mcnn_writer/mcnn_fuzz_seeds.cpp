// mcnn_fuzz_seeds: writes the seed inputs of the CNN model fuzz target: a few
// small models written with the model writer, each as the fuzz input layout
// (choice byte, proto length in words, proto words, weights bytes).
//
//   mcnn_fuzz_seeds OUTPUT_DIR
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mcnn_model_writer.h"

namespace {

// Packs one model as a flat record: choice byte, two-byte word count, proto floats, weights. The
// weights carry no length of their own; they run to the end of the file, so the proto count is
// what marks where they begin.
bool Seed(const std::string& dir, const char* name, uint8_t sel, const mcnnw::Model& m) {
  const std::vector<float> p = m.Proto();
  const std::vector<uint8_t> w = m.Weights();
  std::vector<uint8_t> out;
  out.push_back(sel);
  // The count goes low byte first and has room for 65535 words: 300 words become 0x2C, 0x01. It
  // counts floats, not bytes, hence the factor 4 when the proto is copied.
  out.push_back(static_cast<uint8_t>(p.size() & 0xFF));
  out.push_back(static_cast<uint8_t>((p.size() >> 8) & 0xFF));
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(p.data());
  out.insert(out.end(), pb, pb + p.size() * 4);
  out.insert(out.end(), w.begin(), w.end());
  return mcnnw::WriteFile(dir + "/" + name, out.data(), out.size());
}

}  // namespace

// Each block builds its model in its own scope, so image ids and weights never carry over between
// seeds. Results are joined with &=, which does not short-circuit: a failed write still lets the
// later seeds be written, and the exit code becomes 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcnn_fuzz_seeds OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  {
    mcnnw::Model m(170, 3);
    auto x = m.Input("data", 3, 8, 8);
    mcnnw::ConvSpec c;
    c.co = 4;
    c.top = c.bottom = c.left = c.right = 1;
    auto y = m.Relu(m.Conv(x, c));
    m.Output(y, "out");
    ok &= Seed(dir, "conv_relu", 0, m);
  }
  {
    mcnnw::Model m(170, 3);
    auto x = m.Input("data", 3, 8, 8);
    auto a = m.Pool(x, mcnnw::PoolSpec{});
    mcnnw::PoolSpec ave;
    ave.method = 1;
    auto b = m.Pool(x, ave);
    auto s = m.Eltwise({a, b}, 1, nullptr);
    auto y = m.Concat({a, s}, 1);
    m.Output(m.Softmax(y, 1), "out");
    ok &= Seed(dir, "pool_eltwise_concat", 2, m);
  }
  {
    mcnnw::Model m(170, 3);
    auto x = m.Input("data", 3, 8, 8);
    auto k = m.Input("premask", 3, 8, 8);
    auto y = m.Concat({x, k}, 1);
    mcnnw::ConvSpec c;
    c.co = 2;
    c.kh = c.kw = 1;
    m.Output(m.Conv(y, c), "out");
    ok &= Seed(dir, "two_inputs", 1, m);
  }
  {
    mcnnw::Model m(170, 3);
    auto x = m.Input("data", 3, 4, 4);
    mcnnw::DeconvSpec d;
    d.co = 2;
    auto y = m.Deconv(x, d);
    auto u = m.ResizeBilinear(y, 12, 12, 0);
    m.Output(m.Sigmoid(u), "out");
    ok &= Seed(dir, "deconv_resize", 0, m);
  }
  return ok ? 0 : 1;
}
