#include "refocus/refocus_net.h"

#include "cnn/mcnn_netinst.h"

namespace {

// The engine stores the set-up callback as an untyped pointer; these two
// conversions are the only place it changes type.
static_assert(sizeof(void*) == sizeof(McnnNetSetupFn), "callback and data pointers share one size");

McnnNetSetupFn SetupOf(void* p) { return reinterpret_cast<McnnNetSetupFn>(p); }

i32 Create(MemHandle mem, i32 netId, void* setup, McnnNetInst** inst) {
  return static_cast<i32>(mcNetInstCreate(mem, netId, SetupOf(setup), inst));
}

i32 ProcSize(i32 netId, i32* width, i32* height) {
  u32 w = 0, h = 0;
  const u32 st = mcNetInstGetProcSize(netId, &w, &h);
  // A side beyond i32 would be no network's; it reads as no size.
  *width = w <= 0x7FFFFFFFu ? static_cast<i32>(w) : 0;
  *height = h <= 0x7FFFFFFFu ? static_cast<i32>(h) : 0;
  return static_cast<i32>(st);
}

i32 RunU8(McnnNetInst* inst, const u8* bgr, i32 bgrStride, u8* mask, i32 maskStride) {
  return static_cast<i32>(mcNetInstRunU8(inst, bgr, static_cast<u64>(bgrStride > 0 ? bgrStride : 0), mask,
                                         static_cast<u64>(maskStride > 0 ? maskStride : 0)));
}

void Release(McnnNetInst** inst) { mcNetInstRelease(inst); }

const QdsNetOps kCnnOps = {Create, ProcSize, RunU8, Release};

}  // namespace

const QdsNetOps* RefocusNet_CnnOps(void) { return &kCnnOps; }

void* RefocusNet_SetupArg(u32 (*setup)(McnnNetInst*)) { return reinterpret_cast<void*>(setup); }
