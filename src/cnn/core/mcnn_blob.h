// The two model blobs and bounded readers over them.
//
// Structure blob (McnnModelProto): little-endian float32 words. An integer
// word holds the float of that integer; a few words are genuine floats taken
// bit for bit. Layout: word 0 framework code (1 is read as 170), words 1-4
// kept, word 5 platform (3 = CPU, 0 = GPU), word 6 layer count L, then L
// layer sections (type code word and that type's parameter words), the
// marker 0xAAAA, the net inputs (count, 11-word name entries) and the net
// outputs (count, name entries). A name entry is the image id word followed by
// ten words of two characters each (c0 + 256 x c1; 0x20 or 0 = no character).
// An image quintuple is iImgID, iImgDim, iImgChnl, iImgHgt, iImgWth.
//
// Weights blob (McnnModelWeights): the layers' weight records in layer
// order, little-endian i32 counts and float32 data, no header. Records:
//   BN        i32 n, n multipliers (the record's B), i32 n, n added terms (A)
//   Conv, Deconv, FC
//             u32 flag (0 = float data), i32 k, k kernel floats;
//             with the bias flag 1: i32 b, b bias floats
//   Eltwise   operations 1, 3, 4 only: i32 m, m coefficients
//   Relu      slope-count floats, no count word
//   Scale     i32 n, n factors; with the bias flag 1: i32 m, m terms
//   UpSample, Normalize
//             i32 n, n floats
//   PriorBox  i32 a, a min sizes; i32 b, b max sizes; i32 c, c aspect ratios
//   Proposal  i32 r, r ratios; i32 s, s scales
// The BN record is multiplier-first for every back end: the CPU and the
// device loaders both read n multipliers, then n added terms, so one blob runs
// on both.
//
// Every read is bounded by the blob's length: a read past the end yields 0
// and marks the reader, so a loader refuses the blob instead of reading on.
#ifndef VORLUNE_CNN_CORE_MCNN_BLOB_H
#define VORLUNE_CNN_CORE_MCNN_BLOB_H

#include <cstring>

#include "cnn/core/mcnn_types.h"

// Layer type codes (word 0 of a layer section).
enum McnnLayerType {
  MCNN_LAYER_BN = 0x5500,
  MCNN_LAYER_CONV = 0x5501,
  MCNN_LAYER_DROPOUT = 0x5502,
  MCNN_LAYER_ELTWISE = 0x5503,
  MCNN_LAYER_FC = 0x5504,
  MCNN_LAYER_LRN = 0x5505,
  MCNN_LAYER_POOLING = 0x5506,
  MCNN_LAYER_RELU = 0x5507,
  MCNN_LAYER_SOFTMAX = 0x5508,
  MCNN_LAYER_DECONV = 0x5509,
  MCNN_LAYER_INPIMG = 0x550A,
  MCNN_LAYER_CONCAT = 0x550B,
  MCNN_LAYER_SCALE = 0x550C,
  MCNN_LAYER_ROIPOOL = 0x550D,
  MCNN_LAYER_SIGMOID = 0x550E,
  MCNN_LAYER_GPU_0F = 0x550F,  // device back end only
  MCNN_LAYER_UPSAMPLE = 0x5510,
  MCNN_LAYER_SLICE = 0x5511,
  MCNN_LAYER_NORMALIZE = 0x5512,
  MCNN_LAYER_FLATTEN = 0x5513,
  MCNN_LAYER_DETOUT = 0x5514,
  MCNN_LAYER_RESHAPE = 0x5515,
  MCNN_LAYER_GPU_16 = 0x5516,  // device back end only
  MCNN_LAYER_PRIORBOX = 0x5517,
  MCNN_LAYER_SHUFFLE = 0x5518,
  MCNN_LAYER_GPU_19 = 0x5519,  // device back end only
  MCNN_LAYER_PERMUTE = 0x551A,
  MCNN_LAYER_RESIZE_BILINEAR = 0x551B,
  MCNN_LAYER_PROPOSAL = 0x551C
};

#define MCNN_LAYER_FIRST 0x5500
#define MCNN_LAYER_SLOTS 30
#define MCNN_PROTO_HEADER_WORDS 7
#define MCNN_PROTO_MARKER 0xAAAA
#define MCNN_NAME_ENTRY_WORDS 11
#define MCNN_NAME_LEN 20
#define MCNN_PLATFORM_CPU 3
#define MCNN_PLATFORM_GPU 0
#define MCNN_WEIGHT_FLAG_FLOAT 0u
#define MCNN_WEIGHT_FLAG_HALF 0x01306B47u

// True for the codes the CPU path runs (0x5500..0x551C without the device-only
// codes 0x550F, 0x5516, 0x5519).
inline bool McnnIsCpuLayer(i32 code) {
  return code >= MCNN_LAYER_BN && code <= MCNN_LAYER_PROPOSAL && code != MCNN_LAYER_GPU_0F &&
         code != MCNN_LAYER_GPU_16 && code != MCNN_LAYER_GPU_19;
}

// An integer word: truncation toward zero, saturated to the i32 range (a
// non-number reads as 0), so no outside word can make the conversion
// undefined.
inline i32 McnnWordToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return 0x7FFFFFFF;
  if (v <= -2147483648.0f) return static_cast<i32>(0x80000000u);
  return static_cast<i32>(v);
}

// Reads proto words from a position, never past the proto's length.
struct McnnProtoReader {
  const float* words = nullptr;
  u32 len = 0;
  u32 pos = 0;
  bool overrun = false;

  float Float() {
    if (pos >= len) {
      overrun = true;
      ++pos;
      return 0.0f;
    }
    return words[pos++];
  }
  i32 Int() { return McnnWordToInt(Float()); }
  u32 Uint() { return static_cast<u32>(Int()); }
  bool Left(u32 n) const { return pos <= len && len - pos >= n; }
};

// One name entry (11 words): the id word and up to 20 characters; positions
// not written stay NUL.
void McnnReadNameEntry(McnnProtoReader* r, u32* idWord, char name[MCNN_NAME_LEN]);
// Writes one name entry: the id word and `name` (at most 20 characters,
// padded with spaces).
void McnnWriteNameEntry(u32 idWord, const char* name, float out[MCNN_NAME_ENTRY_WORDS]);

// Names are compared within their 20 bytes (a full-length name has no NUL).
inline bool McnnNameEqual(const char* a, const char* b) { return std::strncmp(a, b, MCNN_NAME_LEN) == 0; }

// Reads the weights blob from a position, never past its length.
struct McnnWeightReader {
  const u8* data = nullptr;
  u64 len = 0;
  u64 pos = 0;

  bool I32(i32* v) {
    if (!data || pos > len || len - pos < 4) return false;
    std::memcpy(v, data + pos, 4);
    pos += 4;
    return true;
  }
  bool U32(u32* v) {
    i32 t;
    if (!I32(&t)) return false;
    *v = static_cast<u32>(t);
    return true;
  }
  // n floats (n >= 0) into dst, or past them when dst is null; false when
  // fewer than n remain.
  bool Floats(i32 n, float* dst) {
    if (n < 0) return false;
    const u64 bytes = static_cast<u64>(n) * 4u;
    if (!data || pos > len || len - pos < bytes) return bytes == 0 && pos <= len;
    if (bytes && dst) std::memcpy(dst, data + pos, bytes);
    pos += bytes;
    return true;
  }
};

#endif
