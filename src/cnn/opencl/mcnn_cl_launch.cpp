// The launch protocol of the device back end and what the layer entries'
// launchers share.
#include <cstring>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "platform/android_log.h"

namespace {

// Runs layers' kernels on the OpenCL queue, one numbered launch at a time. A launcher checks its
// images, derives a texel grid and passes its arguments to mcClLaunch, which ends in mcClLaunchIn.
// There iOpIdx picks the cached kernel: the first launch at a position creates it and sets its
// arguments, and later ones reuse it as it stands. Launches must therefore come in the same order
// on each run, with iOpIdx rewound between runs by the caller. Grids are rounded up to whole work
// groups before they are enqueued, so 9 with a local size of 4 becomes 12.
size_t Up(size_t v, size_t l) { return l ? (v + l - 1) / l * l : v; }

}  // namespace

namespace mcnnclkit {

// Work group shared by the map launchers. Because grids are rounded up to it, a 5-texel side runs
// 8 work items, so kernels launched with it also get coordinates past the map's edge.
const size_t kLocal3[3] = {4, 4, 4};

// Tests the buffer record before the image inside it, since the second test reads through the
// first. The log prints only the record pointers, so two non-null values there mean that an inner
// image is the one absent.
u32 Missing(const McnnClImg& a, const McnnClImg& b) {
  if (!a.pmcImgBuf || !b.pmcImgBuf || !a.pmcImgBuf->img || !b.pmcImgBuf->img) {
    MCNN_CL_LOG("%p %p \n", static_cast<void*>(a.pmcImgBuf), static_cast<void*>(b.pmcImgBuf));
    return MCNN_CL_ERR_DEVICE;
  }
  return 0;
}

// Four neighbouring pixels of a row share one texel, so only the width shrinks, rounding up: a map
// 10 wide, 7 high with 3 channels gives {3, 7, 3}.
void Grid(const McnnClImg& m, size_t g[3]) {
  g[0] = static_cast<size_t>((m.iImgWth + 3) / 4);
  g[1] = static_cast<size_t>(m.iImgHgt);
  g[2] = static_cast<size_t>(m.iImgChnl);
}

// Scans in table order and takes the first row whose six values all match, so a later duplicate
// row is never reached. On false, g and s keep their old values; test the result before using
// them.
bool Find(const Shape* t, size_t n, i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, i32* g, i32* s) {
  for (size_t k = 0; k < n; ++k)
    if (t[k].kh == kh && t[k].kw == kw && t[k].sh == sh && t[k].sw == sw && t[k].dh == dh && t[k].dw == dw) {
      *g = t[k].group;
      *s = t[k].slot;
      return true;
    }
  return false;
}

// Takes the sizes from the first input alone and never compares them with the output, so the
// caller must already know that the two shapes agree.
u32 SameShapeLaunch(const McnnClParamHead* p, McnnClKernel kernel, const char* msg, const McnnClArg* extra,
                    bool grid2d) {
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  // Inputs of kind 1 are refused before any launch, so iOpIdx does not move.
  if (in.iKind == 1) return MCNN_CL_ERR_UNSUPPORTED;
  const cl_mem a = in.pmcImgBuf->img, b = out.pmcImgBuf->img;
  const i32 tw = (in.iImgWth + 3) / 4, H = in.iImgHgt, C = in.iImgChnl;
  size_t gl[3];
  Grid(in, gl);
  // A flat grid has depth 1 here, which the launch rounds up to 4 to fit kLocal3.
  if (grid2d) gl[2] = 1;
  // The order must match the kernel's parameter list, as arguments are set by position. The extra
  // value is argument 2 for group 0, whose enum values are below MCNN_CL_GROUP_SLOTS, and argument
  // 5 for the other groups.
  if (extra && kernel / MCNN_CL_GROUP_SLOTS == 0)  // group 0: the scale comes before the sizes
    st = mcClLaunch(p->pstNet, kernel, {McnnClA(a), McnnClA(b), *extra, McnnClA(tw), McnnClA(H), McnnClA(C)}, gl,
                    kLocal3, true);
  else if (extra)
    st = mcClLaunch(p->pstNet, kernel, {McnnClA(a), McnnClA(b), McnnClA(tw), McnnClA(H), McnnClA(C), *extra}, gl,
                    kLocal3, true);
  else
    st =
        mcClLaunch(p->pstNet, kernel, {McnnClA(a), McnnClA(b), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl, kLocal3, true);
  if (st != 0) MCNN_CL_LOG("%s Err %x \n", msg, st);
  return st;
}

u32 ScratchImg(McnnClNetInfo* ni, u32 id, const McnnClImg& shape, McnnClImg* s) {
  *s = shape;
  s->iImgID = id;
  // The copied shape brings its own buffer pointer along; clearing it keeps a failed lookup from
  // passing that image off as the scratch one.
  s->pmcImgBuf = nullptr;
  const u32 st = mcPickCLImgFromPond(ni, s);
  if (st != 0 || !s->pmcImgBuf) MCNN_CL_LOG("Img_GPU Err! %x %p \n", st, static_cast<void*>(s->pmcImgBuf));
  return st;
}

}  // namespace mcnnclkit

u32 mcClLaunch(McnnClNetInfo* ni, McnnClKernel kernel, std::initializer_list<McnnClArg> args, const size_t global[3],
               const size_t local[3], bool flush) {
  // The kernel stands for its own program too, which suits slots that have a source of their own.
  return mcClLaunchIn(ni, kernel, kernel, args, global, local, flush);
}

// Takes program and kernel apart so that a slot with a null source can run from another slot's
// program, as mcPermuteD1Type3 does from that of slot 0 in group 26.
u32 mcClLaunchIn(McnnClNetInfo* ni, McnnClKernel program, McnnClKernel kernel, std::initializer_list<McnnClArg> args,
                 const size_t global[3], const size_t local[3], bool flush) {
  // iOpNum bounds the launches of a run, so a layer that launches more often than its plan counted
  // ends up here once the positions run out.
  if (ni->iOpIdx < 0 || ni->iOpIdx >= ni->iOpNum || !ni->pCLOpKnl) {
    MCNN_CL_LOG("op index error [%d/%d]\n", ni->iOpIdx, ni->iOpNum);
    return MCNN_CL_ERR_SIZE;
  }
  // Held by reference, so the kernel created below is stored in the net and found again on the
  // next run.
  cl_kernel& k = ni->pCLOpKnl[ni->iOpIdx];
  // With a kernel already in place, the program, kernel and args parameters are all ignored; new
  // argument values do not reach it.
  if (!k) {
    const i32 idx = program;
    // The choice is made per slot: with iUseHalf set, a slot that has no half program still falls
    // back to its float one.
    const McnnClProgSlot& ps =
        ni->stCL.iUseHalf && ni->stCL.astHalf[idx].program ? ni->stCL.astHalf[idx] : ni->stCL.astFloat[idx];
    if (!ps.program) {
      MCNN_CL_LOG("build Kernel failure: %d\n", CL_INVALID_PROGRAM);
      // OpenCL codes are negative, so they come back as large unsigned values: CL_INVALID_PROGRAM,
      // -44, is returned as 0xFFFFFFD4.
      return static_cast<u32>(CL_INVALID_PROGRAM);
    }
    cl_int e = CL_SUCCESS;
    k = clCreateKernel(ps.program, mcClKernelName(kernel / MCNN_CL_GROUP_SLOTS, kernel % MCNN_CL_GROUP_SLOTS), &e);
    if (e != CL_SUCCESS || !k) {
      MCNN_CL_LOG("build Kernel failure: %d\n", e);
      return static_cast<u32>(e != CL_SUCCESS ? e : CL_INVALID_KERNEL);
    }
    cl_int orr = 0;
    cl_uint i = 0;
    // clSetKernelArg copies each value, so the arguments need to live only until this call
    // returns. The codes are ORed together, so with several failures the result shows that
    // something failed, not which: -38 and -51 combine to -33.
    for (const McnnClArg& a : args) orr |= clSetKernelArg(k, i++, a.size, a.value);
    if (orr != 0) {
      MCNN_CL_LOG("Error: setting argument. %d\n", orr);
      return static_cast<u32>(orr);
    }
  }
  // Advances before the enqueue, so a launch that fails there still uses up its position, while
  // the earlier error returns leave the index where it was.
  ++ni->iOpIdx;
  size_t g[3];
  // A zero extent becomes 1 first, because rounding would leave it at 0; with a local size of 4 it
  // then runs 4 items. OpenCL 1.x requires each global size to be a multiple of the local one.
  for (int d = 0; d < 3; ++d) g[d] = Up(global[d] ? global[d] : 1, local[d]);
  // Only queues the work, so the code checked below reports a refused enqueue, not how the kernel
  // ran.
  const cl_int e = clEnqueueNDRangeKernel(ni->stCL.queue, k, 3, nullptr, g, local, 0, nullptr, nullptr);
  if (flush) {
    // Submits queued work in batches without waiting for it. With 10 layers, five flushing
    // launches raise the count to 5 and the sixth flushes and resets it; with one layer the limit
    // is 0 and each such launch flushes.
    if (ni->stCL.iFlushCnt == static_cast<u32>(ni->iLayerNum / 2)) {
      clFlush(ni->stCL.queue);
      ni->stCL.iFlushCnt = 0;
    } else {
      ++ni->stCL.iFlushCnt;
    }
  }
  if (e != CL_SUCCESS) {
    MCNN_CL_LOG("Error: clEnqueueNDRangeKernel kernel. %d \n", e);
    return static_cast<u32>(e);
  }
  return 0;
}

// Ignores its record and launches nothing, so iOpIdx stays put and the caller gets just the code.
u32 mcUnsupportedLayer_cl(void*) { return MCNN_CL_ERR_UNSUPPORTED; }
