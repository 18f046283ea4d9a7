// Layer proto and weight loaders of the CPU net (used by the builder).
//
// Weight records follow the layouts in cnn/core/mcnn_blob.h. A batch-norm
// record is multiplier-first (n, the n multipliers B, n, the n added terms
// A, out = A + B x in) for every back end, so one blob serves the CPU and the
// device nets; the model writer emits that order.
#ifndef VORLUNE_CNN_CPU_MCNN_LOADERS_H
#define VORLUNE_CNN_CPU_MCNN_LOADERS_H

#include "cnn/cpu/mcnn_net.h"

// Where a proto loader puts what it reads: the net, the unit it fills, the
// next free image records with how many remain, and the layer record.
struct McnnProtoCtx {
  McnnNet* net;
  McnnProtoReader* r;
  McnnLayerUnit* unit;
  McnnImage* nextIn;
  i32 inLeft;
  McnnImage* nextOut;
  i32 outLeft;
  void* record;
  u32 inputCount;
  const SuperNetInpInf* inputs;
};

// Reads the section of the layer whose code word was just read into ctx's
// unit and record; 0 or a code. *paramBytes receives the room its weight
// arrays take in the parameter block.
u32 mcLoadLayerProto(i32 code, McnnProtoCtx* ctx, u64* paramBytes);

// Bounded writer into one layer's room of the parameter block. A measuring
// writer (`at` null) makes every check of a real one and moves the blob's
// read position the same way, but writes nothing and points nothing: the
// builder runs the loaders with it before the block exists.
struct McnnParamWriter {
  float* at;
  u64 room;  // floats left in this layer's room
  // n floats from the blob, or false (nothing copied) when they do not fit
  // the room or the blob.
  bool Take(McnnWeightReader* w, i32 n, float** where) {
    if (n < 0 || static_cast<u64>(n) > room) return false;
    if (!w->Floats(n, at)) return false;
    room -= static_cast<u64>(n);
    if (!at) return true;
    *where = at;
    at += n;
    return true;
  }
  bool Copy(const float* src, u64 n, float** where) {
    if (n > room || (!src && n)) return false;
    room -= n;
    if (!at) return true;
    for (u64 i = 0; i < n; ++i) at[i] = src[i];
    *where = at;
    at += n;
    return true;
  }
};

// Reads the unit's weight record; 0 or a code (4106 for counts that differ
// from the proto or do not fit the room, 884 for proposal counts).
u32 mcLoadLayerWeights(McnnNet* net, McnnLayerUnit* unit, McnnWeightReader* w, McnnParamWriter* p, u32 inputCount,
                       const SuperNetInpInf* inputs);
// Room (bytes) of the unit's weight arrays, from its records.
u64 mcLayerParamBytes(const McnnNet* net, const McnnLayerUnit* unit, u32 inputCount, const SuperNetInpInf* inputs);

// The type's messages when its proto loader or its weight loader fails.
const char* mcLayerInitErrText(i32 code);
const char* mcLayerParamErrText(i32 code);

#endif
