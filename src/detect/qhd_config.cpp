#include "detect/qhd_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/mmem.h"

// clang-format off
const char g_qhdConfigText[] =
    "[net]@batch=64@subdivisions=8@height=208@width=208@channels=3@momentum=0.9@decay=0.0005@angle=90@"
    "saturation = 1.5@exposure = 1.5@hue=0@learning_rate=0.001@max_batches = 40000@policy=steps@"
    "steps=500,15000,30000@scales=10,.1,.1@#learning_rate=0.0001@#policy=poly@#power=4@#max_batches=800000@@"
    "[convolutional]@batch_normalize=1@filters=8@size=3@stride=1@pad=1@activation=leaky@@"
    "[maxpool]@size=2@stride=2@@"
    "[convolutional]@batch_normalize=1@filters=16@size=3@stride=1@pad=1@activation=leaky@@"
    "[maxpool]@size=2@stride=2@@"
    "[convolutional]@batch_normalize=1@filters=24@size=3@stride=1@pad=1@activation=leaky@@"
    "[maxpool]@size=2@stride=2@@"
    "[convolutional]@batch_normalize=1@filters=32@size=3@stride=1@pad=1@activation=leaky@@"
    "[convolutional]@batch_normalize=1@filters=64@size=3@stride=1@pad=1@activation=leaky@@"
    "[convolutional]@batch_normalize=1@filters=32@size=1@stride=1@pad=1@activation=leaky@@"
    "[convolutional]@batch_normalize=1@filters=64@size=3@stride=1@pad=1@activation=leaky@@"
    "[maxpool]@size=2@stride=2@#######@@"
    "[convolutional]@batch_normalize=1@size=3@stride=1@pad=1@filters=96@activation=leaky@@"
    "[convolutional]@batch_normalize=1@size=1@stride=1@pad=1@filters=48@activation=leaky@@"
    "[convolutional]@batch_normalize=1@size=3@stride=1@pad=1@filters=96@activation=leaky@@"
    "[convolutional]@size=1@stride=1@pad=1@filters=54@activation=linear@@"
    "[region]@anchors = 0.118,0.144, 0.142,0.198, 0.161,0.269, 0.208,0.240, 0.212,0.343, 0.303,0.438, "
    "0.353,0.210, 0.399,0.618, 0.491,0.340@"
    "#anchors = 0.105,0.130, 0.150,0.210, 0.220,0.300, 0.310,0.420, 0.450,0.580@"
    "bias_match=1@classes=1@coords=4@num=9@softmax=1@jitter=0.2@rescore=1@object_scale=5@noobject_scale=1@"
    "class_scale=1@coord_scale=1@absolute=1@thresh = .6@random=0";
// clang-format on

namespace {

constexpr char kSep = '@';

template <typename T>
T* AllocZero(MemHandle mem) {
  void* p = MMemAlloc(mem, sizeof(T));
  if (p) MMemSet(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

CfgList* List_Make(MemHandle mem) { return AllocZero<CfgList>(mem); }

bool List_Insert(CfgList* l, void* val, MemHandle mem) {
  CfgNode* n = AllocZero<CfgNode>(mem);
  if (!n) return false;
  n->val = val;
  n->prev = l->back;
  if (l->back)
    l->back->next = n;
  else
    l->front = n;
  l->back = n;
  ++l->size;
  return true;
}

void Options_Free(CfgList* options, MemHandle mem) {
  if (!options) return;
  for (CfgNode* n = options->front; n;) {
    CfgNode* next = n->next;
    CfgOption* o = static_cast<CfgOption*>(n->val);
    MMemFree(mem, o->key);
    MMemFree(mem, o);
    MMemFree(mem, n);
    n = next;
  }
  MMemFree(mem, options);
}

void Section_Free(CfgSection* s, MemHandle mem) {
  if (!s) return;
  MMemFree(mem, s->type);
  Options_Free(s->options, mem);
  MMemFree(mem, s);
}

void Sections_Free(CfgList* sections, MemHandle mem) {
  if (!sections) return;
  for (CfgNode* n = sections->front; n;) {
    CfgNode* next = n->next;
    Section_Free(static_cast<CfgSection*>(n->val), mem);
    MMemFree(mem, n);
    n = next;
  }
  MMemFree(mem, sections);
}

// A fatal configuration error: the message, ": " and the current error's text.
void ConfigError(const char* msg) { std::perror(msg); }

// Product of positive sizes below 2^31, else -1.
i64 SafeProduct(std::initializer_list<i64> v) {
  i64 p = 1;
  for (i64 x : v) {
    if (x < 0) return -1;
    p *= x;
    if (p >= (i64(1) << 31)) return -1;
  }
  return p;
}

}  // namespace

char* NetCfg_ReadLine(const char* text, i32* pos, MemHandle mem, i32* failed) {
  if (!text[*pos]) return nullptr;
  i32 end = *pos;
  while (text[end] && text[end] != kSep) ++end;
  const i32 len = end - *pos;
  char* line = static_cast<char*>(MMemAlloc(mem, static_cast<size_t>(len) + 1));
  if (!line) {
    if (failed) *failed = 1;
    return nullptr;
  }
  std::memcpy(line, text + *pos, static_cast<size_t>(len));
  line[len] = '\0';
  *pos = text[end] ? end + 1 : end;
  return line;
}

void NetCfg_Strip(char* s) {
  char* d = s;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') *d++ = *s;
  *d = '\0';
}

i32 NetCfg_ReadOption(char* s, CfgList* options, MemHandle mem) {
  const size_t len = std::strlen(s);
  char* val = nullptr;
  size_t i = 0;
  for (; i < len; ++i)
    if (s[i] == '=') {
      s[i] = '\0';
      val = s + i + 1;
      break;
    }
  if (len > 0 && i == len - 1) return 0;
  CfgOption* o = AllocZero<CfgOption>(mem);
  if (!o) return -1;
  o->key = s;
  o->val = val;
  if (!List_Insert(options, o, mem)) {
    MMemFree(mem, o);
    return -1;
  }
  return 1;
}

const char* NetCfg_Find(const CfgList* options, const char* key) {
  if (!options) return nullptr;
  for (const CfgNode* n = options->front; n; n = n->next) {
    const CfgOption* o = static_cast<const CfgOption*>(n->val);
    if (std::strcmp(o->key, key) == 0) return o->val;
  }
  return nullptr;
}

i32 NetCfg_FindInt(const CfgList* options, const char* key, i32 def) {
  const char* v = NetCfg_Find(options, key);
  if (v) return std::atoi(v);
  std::fprintf(stderr, "%s: Using default '%d'\n", key, def);
  return def;
}

i32 NetCfg_FindIntQuiet(const CfgList* options, const char* key, i32 def) {
  const char* v = NetCfg_Find(options, key);
  return v ? std::atoi(v) : def;
}

float NetCfg_FindFloat(const CfgList* options, const char* key, float def) {
  const char* v = NetCfg_Find(options, key);
  if (v) return static_cast<float>(std::atof(v));
  std::fprintf(stderr, "%s: Using default '%lf'\n", key, static_cast<double>(def));
  return def;
}

float NetCfg_FindFloatQuiet(const CfgList* options, const char* key, float def) {
  const char* v = NetCfg_Find(options, key);
  return v ? static_cast<float>(std::atof(v)) : def;
}

const char* NetCfg_FindStr(const CfgList* options, const char* key, const char* def) {
  const char* v = NetCfg_Find(options, key);
  if (v) return v;
  if (def) std::fprintf(stderr, "%s: Using default '%s'\n", key, def);
  return def;
}

i32 NetCfg_FileError(const char* name) {
  std::fprintf(stderr, "Couldn't open file: %s\n", name);
  return DET_NET_ERR_MEMORY;
}

i32 NetCfg_ParseNet(const CfgList* options, DetNet* net) {
  net->batch = 1;
  net->h = NetCfg_FindIntQuiet(options, "height", 0);
  net->w = NetCfg_FindIntQuiet(options, "width", 0);
  net->c = NetCfg_FindIntQuiet(options, "channels", 0);
  const i64 hwc = SafeProduct({net->h, net->w, net->c});
  net->inputs = NetCfg_FindIntQuiet(options, "inputs", hwc < 0 ? 0 : static_cast<i32>(hwc));
  if (!net->inputs && !(net->h && net->w && net->c)) {
    ConfigError("No input parameters supplied");
    return DET_NET_ERR_MEMORY;
  }
  // Sizes the layers can be built on: positive and of a bounded product.
  if (net->h < 0 || net->w < 0 || net->c < 0 || hwc < 0) return DET_NET_ERR_MEMORY;
  return DET_NET_OK;
}

i32 NetCfg_ParseConv(const CfgList* options, const CfgParams& p, DetLayer* out) {
  const i32 n = NetCfg_FindInt(options, "filters", 1);
  const i32 size = NetCfg_FindInt(options, "size", 1);
  const i32 stride = NetCfg_FindInt(options, "stride", 1);
  const i32 pad = NetCfg_FindIntQuiet(options, "pad", 0);
  i32 padding = NetCfg_FindIntQuiet(options, "padding", 0);
  const i32 groups = NetCfg_FindIntQuiet(options, "groups", 1);
  if (pad) padding = size / 2;
  const i32 activation = Act_FromName(NetCfg_FindStr(options, "activation", "logistic"));
  if (!(p.h && p.w && p.c)) {
    ConfigError("Layer before convolutional layer must output image.");
    return DET_NET_ERR_MEMORY;
  }
  const i32 bn = NetCfg_FindIntQuiet(options, "batch_normalize", 0);
  // A layer that cannot be run with these sizes is not built.
  if (n < 1 || size < 1 || stride < 1 || padding < 0 || groups < 1 || p.c % groups || n % groups ||
      p.h + 2 * padding < size || p.w + 2 * padding < size ||
      SafeProduct({p.c, n, size, size}) < 0 || SafeProduct({p.h + 2 * padding, p.w + 2 * padding, n}) < 0 ||
      SafeProduct({p.h + 2 * padding, p.w + 2 * padding, p.c}) < 0)
    return DET_NET_ERR_MEMORY;
  *out = ConvLayer_Make(p.batch, p.h, p.w, p.c, n, groups, size, stride, padding, activation, bn, p.mem);
  return out->output ? DET_NET_OK : DET_NET_ERR_MEMORY;
}

i32 NetCfg_ParseMaxpool(const CfgList* options, const CfgParams& p, DetLayer* out) {
  const i32 stride = NetCfg_FindInt(options, "stride", 1);
  const i32 size = NetCfg_FindInt(options, "size", stride);
  const i32 padding = NetCfg_FindIntQuiet(options, "padding", (size - 1) / 2);
  if (!(p.h && p.w && p.c)) {
    ConfigError("Layer before max-pool layer must output image.");
    return DET_NET_ERR_MEMORY;
  }
  // The forward reads a 2 x 2 window at stride 2 within the input: the
  // output may not reach past half the input.
  if (stride < 1 || padding < 0 || (p.h + 2 * padding) / stride > (p.h + 1) / 2 ||
      (p.w + 2 * padding) / stride > (p.w + 1) / 2 || (p.h + 2 * padding) / stride < 1 ||
      (p.w + 2 * padding) / stride < 1)
    return DET_NET_ERR_MEMORY;
  *out = MaxpoolLayer_Make(p.batch, p.h, p.w, p.c, size, stride, padding, p.mem);
  return out->output ? DET_NET_OK : DET_NET_ERR_MEMORY;
}

i32 NetCfg_ParseRegion(const CfgList* options, const CfgParams& p, DetLayer* out) {
  const i32 coords = NetCfg_FindInt(options, "coords", 4);
  const i32 classes = NetCfg_FindInt(options, "classes", 20);
  const i32 num = NetCfg_FindInt(options, "num", 1);
  // The region layer reorders its input in place: it must be exactly the
  // incoming map.
  if (coords != 4 || classes < 1 || num < 1 || SafeProduct({p.h, p.w, num, classes + coords + 1}) != p.inputs ||
      p.h * p.w * num * (classes + coords + 1) != p.h * p.w * p.c)
    return DET_NET_ERR_MEMORY;
  DetLayer l = RegionLayer_Make(p.batch, p.w, p.h, num, classes, coords, p.mem, p.net ? &p.net->rng : nullptr);
  if (!l.output) return DET_NET_ERR_MEMORY;
  l.softmax = NetCfg_FindInt(options, "softmax", 0);
  const char* a = NetCfg_Find(options, "anchors");
  if (a) {
    i32 count = 1;
    for (const char* s = a; *s; ++s)
      if (*s == ',') ++count;
    // Values beyond the table (2 x num) are not read.
    for (i32 i = 0; i < count && i < 2 * num; ++i) {
      const float bias = static_cast<float>(std::atof(a));
      l.biases[i] = bias * static_cast<float>((i % 2 == 0) ? l.w : l.h);
      const char* next = std::strchr(a, ',');
      if (!next) break;
      a = next + 1;
    }
  }
  *out = l;
  return DET_NET_OK;
}

i32 NetCfg_ParseShortcut(const CfgList* options, const CfgParams& p, DetLayer* out) {
  const char* from = NetCfg_Find(options, "from");
  if (!from) return DET_NET_ERR_MEMORY;
  i32 index = std::atoi(from);
  if (index < 0) index = p.index + index;
  if (index < 0 || index >= p.index || !p.net) return DET_NET_ERR_MEMORY;
  const DetLayer& src = p.net->layers[index];
  *out = ShortcutLayer_Make(p.batch, index, p.w, p.h, p.c, src.outW, src.outH, src.outC, p.mem);
  if (!out->output) return DET_NET_ERR_MEMORY;
  out->activation = Act_FromName(NetCfg_FindStr(options, "activation", "linear"));
  return DET_NET_OK;
}

void NetCfg_FreeNet(DetNet* net, MemHandle mem) {
  if (!net) return;
  DetNet_Free(net, mem);
  MMemFree(mem, net);
}

DetNet* NetCfg_Parse(const char* text, MemHandle mem) {
  CfgList* sections = List_Make(mem);
  if (!sections) return nullptr;
  CfgSection* current = nullptr;
  i32 pos = 0, nu = 0, failed = 0;
  char* line;
  while ((line = NetCfg_ReadLine(text, &pos, mem, &failed)) != nullptr) {
    ++nu;
    NetCfg_Strip(line);
    switch (line[0]) {
      case '[': {
        CfgSection* s = AllocZero<CfgSection>(mem);
        CfgList* opts = s ? List_Make(mem) : nullptr;
        if (!s || !opts || !List_Insert(sections, s, mem)) {
          MMemFree(mem, opts);
          MMemFree(mem, s);
          MMemFree(mem, line);
          failed = 1;
          break;
        }
        s->type = line;
        s->options = opts;
        current = s;
        break;
      }
      case '\0':
      case '#':
      case ';':
        MMemFree(mem, line);
        break;
      default: {
        // An option before the first section has no section to go to.
        const i32 r = current ? NetCfg_ReadOption(line, current->options, mem) : 0;
        if (r < 0) failed = 1;
        if (r == 0) std::fprintf(stderr, "Config file error line %d, could parse: %s\n", nu, line);
        if (r <= 0) MMemFree(mem, line);
        break;
      }
    }
    if (failed) break;
  }
  if (failed) {
    Sections_Free(sections, mem);
    return nullptr;
  }
  if (!sections->front) {
    ConfigError("Config file has no sections");
    Sections_Free(sections, mem);
    return nullptr;
  }
  const CfgSection* first = static_cast<const CfgSection*>(sections->front->val);
  if (std::strcmp(first->type, "[net]") != 0 && std::strcmp(first->type, "[network]") != 0) {
    ConfigError("First section must be [net] or [network]");
    Sections_Free(sections, mem);
    return nullptr;
  }
  DetNet* net = AllocZero<DetNet>(mem);
  const i32 layerCount = sections->size - 1;
  if (net) {
    net->layers = static_cast<DetLayer*>(MMemAlloc(mem, sizeof(DetLayer) * static_cast<size_t>(layerCount + 1)));
    if (net->layers) MMemSet(net->layers, 0, sizeof(DetLayer) * static_cast<size_t>(layerCount + 1));
  }
  if (!net || !net->layers || NetCfg_ParseNet(first->options, net) != DET_NET_OK) {
    NetCfg_FreeNet(net, mem);
    Sections_Free(sections, mem);
    return nullptr;
  }
  CfgParams p{};
  p.batch = 1;
  p.h = net->h;
  p.w = net->w;
  p.c = net->c;
  p.inputs = net->inputs;
  p.net = net;
  p.mem = mem;
  i32 st = DET_NET_OK;
  CfgNode* node = sections->front->next;
  for (i32 i = 0; node; node = node->next, ++i) {
    CfgSection* s = static_cast<CfgSection*>(node->val);
    p.index = i;
    DetLayer l{};
    const char* t = s->type;
    if (!std::strcmp(t, "[convolutional]") || !std::strcmp(t, "[conv]")) {
      st = NetCfg_ParseConv(s->options, p, &l);
    } else if (!std::strcmp(t, "[maxpool]") || !std::strcmp(t, "[max]")) {
      st = NetCfg_ParseMaxpool(s->options, p, &l);
    } else if (!std::strcmp(t, "[region]")) {
      st = NetCfg_ParseRegion(s->options, p, &l);
    } else if (!std::strcmp(t, "[shortcut]")) {
      st = NetCfg_ParseShortcut(s->options, p, &l);
    } else {
      // A layer that cannot be run: the network cannot be built.
      std::fprintf(stderr, "Type not recognized: %s\n", t);
      st = DET_NET_ERR_MEMORY;
    }
    if (st != DET_NET_OK) break;
    net->layers[i] = l;
    net->n = i + 1;
    p.h = l.outH;
    p.w = l.outW;
    p.c = l.outC;
    p.inputs = l.outputs;
    // The section's texts are no longer needed.
    Options_Free(s->options, mem);
    s->options = nullptr;
  }
  Sections_Free(sections, mem);
  if (st != DET_NET_OK) {
    NetCfg_FreeNet(net, mem);
    return nullptr;
  }
  if (net->n > 0) {
    net->output = net->layers[net->n - 1].output;
    net->outputs = net->layers[net->n - 1].outputs;
  }
  return net;
}
