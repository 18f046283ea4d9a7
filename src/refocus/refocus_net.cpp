#include "refocus/refocus_net.h"

#include "cnn/mcnn_netinst.h"
#include "platform/mmem.h"

namespace {

// The engine stores the set-up callback as an untyped pointer; these two
// conversions are the only place it changes type.
static_assert(sizeof(void*) == sizeof(McnnNetSetupFn), "callback and data pointers share one size");

McnnNetSetupFn SetupOf(void* p) { return reinterpret_cast<McnnNetSetupFn>(p); }

// The engine's answer for a call of the instance layer. Its layers answer a
// failed allocation with codes of their own (a convolution 3, a
// deconvolution 531, ...), which the disparity steps would pass on as an
// unsupported value or worse; a failure during which an allocation on this
// thread came back empty is a memory failure, whatever code carried it. The
// instance layer allocates on the calling thread (its layers' parallel loops
// only compute), so the thread's count sees every one of its allocations.
i32 NetStatus(u32 code, long failedBefore) {
  if (code == 0) return VL_OK;
  if (MMemThreadFailedAllocations() != failedBefore) return VL_NO_MEMORY;
  return static_cast<i32>(code);
}

i32 Create(MemHandle mem, i32 netId, void* setup, McnnNetInst** inst) {
  const long failedBefore = MMemThreadFailedAllocations();
  return NetStatus(mcNetInstCreate(mem, netId, SetupOf(setup), inst), failedBefore);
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
  const long failedBefore = MMemThreadFailedAllocations();
  return NetStatus(mcNetInstRunU8(inst, bgr, static_cast<u64>(bgrStride > 0 ? bgrStride : 0), mask,
                                  static_cast<u64>(maskStride > 0 ? maskStride : 0)),
                   failedBefore);
}

void Release(McnnNetInst** inst) { mcNetInstRelease(inst); }

const QdsNetOps kCnnOps = {Create, ProcSize, RunU8, Release};

}  // namespace

const QdsNetOps* RefocusNet_CnnOps(void) { return &kCnnOps; }

void* RefocusNet_SetupArg(u32 (*setup)(McnnNetInst*)) { return reinterpret_cast<void*>(setup); }
