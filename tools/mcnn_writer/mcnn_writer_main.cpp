// mcnn_model_writer: writes the structure and weights blobs of a model from
// a small text description.
//
//   mcnn_model_writer model.txt proto.bin weights.bin
//
// Description: one statement per line, '#' starts a comment.
//   model framework=170 platform=3
//   input NAME c=3 h=64 w=64 -> x          (a net input named NAME)
//   conv x -> y co=16 k=3 s=1 pad=1 [d=1 g=1 bias=1 seed=1]
//   deconv y -> z co=8 k=2 s=2 [pad=0 bias=1 seed=2]
//   pool y -> p k=2 s=2 [method=0 pad=0 global=0]
//   relu y [type=0 inplace=1 slope=0.1]     (in place keeps the name)
//   sigmoid y [inplace=1]
//   bn y [seed=3]                           (multipliers near 1, small terms)
//   dropout y scale=0.5
//   concat a,b -> c axis=768
//   eltwise a,b -> c op=1
//   upsample y -> u factor=2
//   resize y -> r h=32 w=32 [align=1]
//   softmax y axis=768
//   fc y -> f n=10 [bias=1 seed=4]
//   output y NAME
// Weights are deterministic from each layer's seed.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mcnn_model_writer.h"

namespace {

struct Line {
  std::string verb;
  std::vector<std::string> in, out;
  std::map<std::string, std::string> kv;
};

std::vector<std::string> Split(const std::string& s, char c) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  std::string t;
  while (std::getline(ss, t, c))
    if (!t.empty()) v.push_back(t);
  return v;
}

bool Parse(const std::string& text, Line* l) {
  std::stringstream ss(text);
  std::string tok;
  bool arrow = false;
  if (!(ss >> l->verb)) return false;
  while (ss >> tok) {
    if (tok == "->") {
      arrow = true;
    } else if (tok.find('=') != std::string::npos) {
      l->kv[tok.substr(0, tok.find('='))] = tok.substr(tok.find('=') + 1);
    } else {
      for (const std::string& n : Split(tok, ',')) (arrow ? l->out : l->in).push_back(n);
    }
  }
  return true;
}

int I(const Line& l, const char* k, int d) {
  auto it = l.kv.find(k);
  return it == l.kv.end() ? d : std::stoi(it->second);
}
float F(const Line& l, const char* k, float d) {
  auto it = l.kv.find(k);
  return it == l.kv.end() ? d : std::stof(it->second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s description.txt proto.bin weights.bin\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[1]);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::unique_ptr<mcnnw::Model> m;
  std::map<std::string, mcnnw::Img> img;
  std::string text;
  int lineNo = 0;
  try {
    while (std::getline(f, text)) {
      ++lineNo;
      if (text.find('#') != std::string::npos) text = text.substr(0, text.find('#'));
      Line l;
      if (!Parse(text, &l)) continue;
      auto in = [&](size_t k) {
        if (k >= l.in.size() || !img.count(l.in[k])) throw std::runtime_error("unknown input image");
        return img[l.in[k]];
      };
      auto put = [&](const mcnnw::Img& o) { img[l.out.empty() ? l.in.at(0) : l.out.at(0)] = o; };
      if (l.verb == "model") {
        m = std::make_unique<mcnnw::Model>(I(l, "framework", 170), I(l, "platform", 3));
        continue;
      }
      if (!m) throw std::runtime_error("no model line first");
      const mcnnw::Fill w{static_cast<uint32_t>(I(l, "seed", lineNo)), 0.0f, nullptr};
      const mcnnw::Fill b{static_cast<uint32_t>(I(l, "seed", lineNo) + 7919), 0.0f, nullptr};
      if (l.verb == "input") {
        img[l.out.at(0)] = m->Input(l.in.at(0), I(l, "c", 3), I(l, "h", 1), I(l, "w", 1));
      } else if (l.verb == "output") {
        m->Output(in(0), l.in.at(1));
      } else if (l.verb == "conv") {
        mcnnw::ConvSpec s;
        s.co = I(l, "co", 1);
        s.kh = s.kw = I(l, "k", 3);
        s.sh = s.sw = I(l, "s", 1);
        s.dh = s.dw = I(l, "d", 1);
        s.groups = I(l, "g", 1);
        s.bias = I(l, "bias", 1);
        s.top = s.bottom = s.left = s.right = I(l, "pad", 0);
        s.w = w;
        s.b = b;
        put(m->Conv(in(0), s));
      } else if (l.verb == "deconv") {
        mcnnw::DeconvSpec s;
        s.co = I(l, "co", 1);
        s.kh = s.kw = I(l, "k", 2);
        s.sh = s.sw = I(l, "s", 2);
        s.bias = I(l, "bias", 1);
        s.top = s.bottom = s.left = s.right = I(l, "pad", 0);
        s.w = w;
        s.b = b;
        put(m->Deconv(in(0), s));
      } else if (l.verb == "pool") {
        mcnnw::PoolSpec s;
        s.kh = s.kw = I(l, "k", 2);
        s.sh = s.sw = I(l, "s", 2);
        s.method = I(l, "method", 0);
        s.global = I(l, "global", 0);
        s.top = s.bottom = s.left = s.right = I(l, "pad", 0);
        put(m->Pool(in(0), s));
      } else if (l.verb == "relu") {
        put(m->Relu(in(0), I(l, "type", 0), I(l, "inplace", 1) != 0, {F(l, "slope", 0.0f)}));
      } else if (l.verb == "sigmoid") {
        put(m->Sigmoid(in(0), I(l, "inplace", 1) != 0));
      } else if (l.verb == "bn") {
        const mcnnw::Img x = in(0);
        const int n = x.dim == 1 ? x.w : x.c;
        std::vector<float> B = mcnnw::Model::Make(n, mcnnw::Fill{w.seed, 0.1f, nullptr}, 1);
        for (float& v : B) v += 1.0f;
        put(m->BatchNorm(x, B, mcnnw::Model::Make(n, mcnnw::Fill{b.seed, 0.1f, nullptr}, 1), I(l, "inplace", 1) != 0));
      } else if (l.verb == "dropout") {
        put(m->DropOut(in(0), F(l, "scale", 1.0f)));
      } else if (l.verb == "concat" || l.verb == "eltwise") {
        std::vector<mcnnw::Img> xs;
        for (size_t k = 0; k < l.in.size(); ++k) xs.push_back(in(k));
        put(l.verb == "concat" ? m->Concat(xs, I(l, "axis", 768)) : m->Eltwise(xs, I(l, "op", 1), nullptr));
      } else if (l.verb == "upsample") {
        put(m->UpSample(in(0), I(l, "factor", 2), {1.0f}));
      } else if (l.verb == "resize") {
        put(m->ResizeBilinear(in(0), I(l, "h", 2), I(l, "w", 2), I(l, "align", 0)));
      } else if (l.verb == "softmax") {
        put(m->Softmax(in(0), I(l, "axis", 768)));
      } else if (l.verb == "fc") {
        put(m->Fc(in(0), I(l, "n", 1), I(l, "bias", 1), w, b));
      } else {
        throw std::runtime_error("unknown statement " + l.verb);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineNo, e.what());
    return 1;
  }
  if (!m) {
    std::fprintf(stderr, "%s: no model\n", argv[1]);
    return 1;
  }
  const std::vector<float> proto = m->Proto();
  const std::vector<uint8_t> weights = m->Weights();
  if (!mcnnw::WriteFile(argv[2], proto.data(), proto.size() * 4) ||
      !mcnnw::WriteFile(argv[3], weights.data(), weights.size())) {
    std::fprintf(stderr, "cannot write the blobs\n");
    return 1;
  }
  std::printf("%zu proto words, %zu weight bytes, %d layers\n", proto.size(), weights.size(), m->Layers());
  return 0;
}
