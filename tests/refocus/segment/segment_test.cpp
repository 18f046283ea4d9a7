// The segmentation beside the disparity driver, with a face region: first
// with a small network of the test's own (a 1x1 convolution with a
// threshold) behind the net table, for the step order of each segmentation
// mode as the log hook sees it and a one-thread pool that refuses the task;
// then through the CNN engine's own instances, which every engine starts with;
// last, the record's bytes whatever way the steps overlap, also with the
// pooled task's SRE held before or after CSD.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cnn/mcnn_netinst.h"
#include "refocus/refocus_net.h"
#include "refocus/refocus_steps.h"
#include "support/fixtures.h"
#include "support/still_frames.h"

namespace {

// The test's network instance, handed through the table as the engine's
// opaque instance type.
struct TestNet {
  int netId;
};

using vltest::RefocusTranscript;

std::atomic<int> g_live{0};

i32 NetCreate(MemHandle, i32 netId, void*, McnnNetInst** inst) {
  if (*inst) return VL_BAD_ARG;
  *inst = reinterpret_cast<McnnNetInst*>(new TestNet{netId});
  ++g_live;
  return VL_OK;
}
i32 NetSize(i32, i32* w, i32* h) {
  *w = 48;
  *h = 48;
  return VL_OK;
}
i32 NetRun(McnnNetInst* inst, const u8* bgr, i32 stride, u8* mask, i32 maskStride) {
  if (!inst) return VL_BAD_ARG;
  const cv::Mat in(48, 48, CV_8UC3, const_cast<u8*>(bgr), stride);
  cv::Mat out(48, 48, CV_8UC1, mask, maskStride), conv;
  cv::transform(in, conv, cv::Matx13f(-0.2f, -0.3f, 0.5f));
  cv::threshold(conv, out, 10, 255, cv::THRESH_BINARY);
  return VL_OK;
}
void NetRelease(McnnNetInst** inst) {
  if (!inst || !*inst) return;
  delete reinterpret_cast<TestNet*>(*inst);
  *inst = nullptr;
  --g_live;
}
const QdsNetOps kOps = {NetCreate, NetSize, NetRun, NetRelease};

struct Scene {
  vltest::NvFrame main, aux;
  IntRect face{130, 70, 190, 130};
  i32 code = 1;
  Scene() {
    cv::Mat l, r, t;
    vltest::SyntheticLayers(320, 240, 6, 18, 30, &l, &r, &t);
    main = vltest::NvFromBgr(l);
    aux = vltest::NvFromBgr(r);
  }
  DetectionSet Detections() {
    DetectionSet d{};
    d.csdValue = 60.0f;
    d.faces = &face;
    d.faceCodes = &code;
    d.faceCount = 1;
    return d;
  }
};

struct Engine {
  RefocusEngineCtx* e = nullptr;
  explicit Engine(i32 mode) {
    EXPECT_EQ(RefocusEngine_Create(&e, 1), VL_OK);
    e->segmentationMode = mode;
    e->disp.net = &kOps;
    e->netId = 12;
    RefocusEngine_SetLogCallback(e, RefocusTranscript::Sink);
  }
  ~Engine() {
    RefocusEngine_SetLogCallback(e, nullptr);
    RefocusEngine_Destroy(&e);
  }
};

size_t At(const std::vector<std::string>& v, const char* line, size_t from = 0) {
  auto it = std::find(v.begin() + static_cast<long>(from), v.end(), std::string(line));
  return it == v.end() ? std::string::npos : static_cast<size_t>(it - v.begin());
}

}  // namespace

TEST(RefocusSegmentation, StepOrderPerModeWithAFace) {
  Scene s;
  for (i32 mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Engine a(mode);
    RefocusTranscript t;
    DetectionSet d = s.Detections();
    ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d), VL_OK);
    EXPECT_EQ(a.e->regionCount, 1);
    const std::vector<std::string> l = RefocusTranscript::Steps();
    const size_t rsr = At(l, "RSR end \n"), csd = At(l, "CSD end \n"), sdrf = At(l, "SDRF end \n"),
                 dbf = At(l, "DBF end \n"), ddrf = At(l, "DDRF end \n");
    ASSERT_NE(rsr, std::string::npos);
    EXPECT_LT(At(l, "EPRT end \n"), At(l, "CDM end \n"));
    EXPECT_LT(At(l, "CDM end \n"), csd);
    EXPECT_LT(csd, sdrf);
    EXPECT_LT(sdrf, dbf);
    EXPECT_LT(dbf, ddrf);
    EXPECT_EQ(l.back(), "CD all end \n");
    const size_t icf = At(l, "ICF end \n");
    ASSERT_NE(icf, std::string::npos);
    EXPECT_LT(icf, dbf);  // the solver is collected before DBF
    if (mode == 0) {
      EXPECT_EQ(At(l, "QDS end \n"), std::string::npos);  // the network ran on the driver's thread
      EXPECT_GT(icf, rsr);  // posted once SRE has refined the mask
    } else if (mode == 1) {
      const size_t pspp = At(l, "PSPP end \n"), qds = At(l, "QDS end \n");
      EXPECT_LT(pspp, rsr);
      EXPECT_NE(qds, std::string::npos);
      EXPECT_LT(qds, sdrf);
      EXPECT_GT(icf, csd);  // posted after the network run was collected
    } else {
      const size_t psp = At(l, "PSP end \n"), qds = At(l, "QDS end \n"), sre = At(l, "SRE end \n");
      EXPECT_LT(psp, rsr);
      EXPECT_LT(psp, qds);
      EXPECT_GT(sre, rsr);  // the task waits for the upright views
      EXPECT_LT(qds, sre);
      EXPECT_LT(sre, icf);
      EXPECT_NE(At(l, "ICF end \n", icf + 1), std::string::npos);  // the task logs it twice
      EXPECT_LT(At(l, "ICF end \n", icf + 1), dbf);
    }
    EXPECT_NE(a.e->solver, nullptr);
    EXPECT_EQ(a.e->memHandle, 0u);
  }
  EXPECT_EQ(g_live.load(), 0);  // every network instance went back
}

// A one-thread pool with all its slots taken refuses the segmentation task:
// the calculation goes on without it (logged) instead of waiting for an id
// that was never issued, and ICF runs on the calling thread.
TEST(RefocusSegmentation, RefusedTaskIsSkipped) {
  Scene s;
  Engine a(2);
  std::atomic<bool> release{false};
  struct Block {
    std::atomic<bool>* release;
  } block{&release};
  std::vector<i32> ids;
  for (int i = 0; i < WORKER_POOL_SLOTS; ++i)
    ids.push_back(WorkerPool_Post(
        a.e->pool1,
        [](void* p) {
          while (!static_cast<Block*>(p)->release->load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        },
        &block));
  for (i32 id : ids) ASSERT_GE(id, 0);
  RefocusTranscript t;
  DetectionSet d = s.Detections();
  EXPECT_EQ(RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d), VL_OK);
  const std::vector<std::string> l = RefocusTranscript::Steps();
  EXPECT_NE(At(l, "PSP task not posted (-4) \n"), std::string::npos);
  EXPECT_EQ(At(l, "QDS end \n"), std::string::npos);
  EXPECT_NE(At(l, "ICF end \n"), std::string::npos);
  EXPECT_EQ(l.back(), "CD all end \n");
  release = true;
  for (i32 id : ids) WorkerPool_Wait(a.e->pool1, id);
  EXPECT_EQ(g_live.load(), 0);
}

// Every engine starts with the CNN engine's instance layer behind its net
// table. With a network the CPU runs (the depth network of the built-in
// set), the segmentation of each mode runs through it: the instance is made,
// run on the prepared input (the mask it leaves is the instance layer's own
// answer for that input) and released.
TEST(RefocusSegmentation, RunsThroughTheCnnEngine) {
  Scene s;
  for (i32 mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    RefocusEngineCtx* e = nullptr;
    ASSERT_EQ(RefocusEngine_Create(&e, 1), VL_OK);
    EXPECT_EQ(e->disp.net, RefocusNet_CnnOps());
    e->segmentationMode = mode;
    ASSERT_EQ(RefocusEngine_SetNet(e, 1012, RefocusNet_SetupArg(mcGetDepthNetSetup())), VL_OK);
    RefocusEngine_SetLogCallback(e, RefocusTranscript::Sink);
    {
      RefocusTranscript t;
      DetectionSet d = s.Detections();
      ASSERT_EQ(RefocusEngine_CalcDisparity(e, &s.main.frame, &s.aux.frame, &d), VL_OK);
      const std::vector<std::string> l = RefocusTranscript::Steps();
      if (mode != 0) {
        EXPECT_NE(At(l, "QDS end \n"), std::string::npos);
      }
      EXPECT_NE(At(l, "ICF end \n"), std::string::npos);
      EXPECT_EQ(l.back(), "CD all end \n");
    }
    EXPECT_EQ(e->net, nullptr);  // the run's instance went back to the CNN engine
    RefocusEngine_SetLogCallback(e, nullptr);
    RefocusEngine_Destroy(&e);
  }

  // The table's calls are the instance layer's: same size, same mask.
  const QdsNetOps* ops = RefocusNet_CnnOps();
  i32 w = 0, h = 0;
  ASSERT_EQ(ops->getProcSize(1012, &w, &h), 0);
  u32 uw = 0, uh = 0;
  ASSERT_EQ(mcNetInstGetProcSize(1012, &uw, &uh), 0u);
  EXPECT_EQ(w, static_cast<i32>(uw));
  EXPECT_EQ(h, static_cast<i32>(uh));
  i32 w0 = -1, h0 = -1;
  EXPECT_EQ(ops->getProcSize(0, &w0, &h0), 2);
  McnnNetInst* viaTable = nullptr;
  McnnNetInst* direct = nullptr;
  ASSERT_EQ(ops->create(0, 1012, RefocusNet_SetupArg(mcGetDepthNetSetup()), &viaTable), 0);
  ASSERT_EQ(mcNetInstCreate(0, 1012, mcGetDepthNetSetup(), &direct), 0u);
  cv::Mat img(h, w, CV_8UC3), a(h, w, CV_8UC1), b(h, w, CV_8UC1);
  cv::randu(img, 0, 256);
  ASSERT_EQ(ops->runU8(viaTable, img.data, static_cast<i32>(img.step[0]), a.data, static_cast<i32>(a.step[0])), 0);
  ASSERT_EQ(mcNetInstRunU8(direct, img.data, img.step[0], b.data, b.step[0]), 0u);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  ops->release(&viaTable);
  EXPECT_EQ(viaTable, nullptr);
  mcNetInstRelease(&direct);
  // Without a set-up callback the instance layer refuses the net.
  McnnNetInst* none = nullptr;
  EXPECT_EQ(ops->create(0, 1012, nullptr, &none), 2);
  EXPECT_EQ(none, nullptr);
}

// Segmentation mode 0 runs SRE on the driver's thread as soon as one face
// region exists: the mask copy (work slot 8) then holds the refined mask, the
// same one the posted mode 1 makes after CSD. Without a region no
// segmentation runs and the slot keeps what it held.
TEST(RefocusSegmentation, DirectModeRefinesTheMaskForOneRegion) {
  Scene s;
  cv::Mat masks[2];
  for (i32 faces : {0, 1}) {
    for (i32 mode : {0, 1}) {
      SCOPED_TRACE(faces);
      SCOPED_TRACE(mode);
      Engine a(mode);
      cv::Mat* slot = a.e->work[REFOCUS_SLOT_MASK];
      ASSERT_NE(slot, nullptr);
      slot->create(240, 320, CV_8UC1);
      slot->setTo(77);  // a value the refined mask does not hold everywhere
      DetectionSet d = s.Detections();
      d.faceCount = faces;
      ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d), VL_OK);
      EXPECT_EQ(a.e->regionCount, faces);
      ASSERT_EQ(slot->size(), cv::Size(320, 240));
      if (faces == 0) {
        EXPECT_EQ(cv::countNonZero(*slot != 77), 0);
      } else {
        EXPECT_GT(cv::countNonZero(*slot != 77), 0);
        masks[mode] = slot->clone();
      }
    }
  }
  EXPECT_EQ(cv::norm(masks[0], masks[1], cv::NORM_INF), 0.0);
}

// Allocations of a network's instance and of its run failed in turn through
// the engine's table: each answer is VL_NO_MEMORY or the unfailed answer
// with the same mask, never a layer's own code for its missing buffer (the
// depth net's convolutions answer 3 and its deconvolutions 531 there).
TEST(RefocusSegmentation, CnnCallsWithoutMemoryAnswerNoMemory) {
  const QdsNetOps* ops = RefocusNet_CnnOps();
  const i32 id = 1012;
  void* setup = RefocusNet_SetupArg(mcGetDepthNetSetup());
  i32 w = 0, h = 0;
  ASSERT_EQ(ops->getProcSize(id, &w, &h), VL_OK);
  cv::Mat img(h, w, CV_8UC3), ref(h, w, CV_8UC1), out(h, w, CV_8UC1);
  cv::randu(img, 0, 256);
  auto run = [&](McnnNetInst* inst, cv::Mat* mask) {
    return ops->runU8(inst, img.data, static_cast<i32>(img.step[0]), mask->data, static_cast<i32>(mask->step[0]));
  };
  McnnNetInst* inst = nullptr;
  long creates = 0, runs = 0;
  {
    vltest::AllocFailure count(0);
    ASSERT_EQ(ops->create(0, id, setup, &inst), VL_OK);
    creates = count.Count();
  }
  {
    vltest::AllocFailure count(0);
    ASSERT_EQ(run(inst, &ref), VL_OK);
    runs = count.Count();
  }
  ops->release(&inst);
  ASSERT_GT(creates, 0);
  ASSERT_GT(runs, 8);

  int noMemory = 0;
  for (long n = 1; n <= creates; ++n) {
    McnnNetInst* made = nullptr;
    i32 rc;
    {
      vltest::AllocFailure fail(n);
      rc = ops->create(0, id, setup, &made);
    }
    EXPECT_TRUE(rc == VL_NO_MEMORY || rc == VL_OK) << "instance allocation " << n << ": " << rc;
    if (rc == VL_NO_MEMORY) ++noMemory;
    ops->release(&made);
  }
  EXPECT_GE(noMemory, 1);
  noMemory = 0;
  ASSERT_EQ(ops->create(0, id, setup, &inst), VL_OK);
  for (long n = 1; n <= runs; ++n) {
    out.setTo(0);
    i32 rc;
    {
      vltest::AllocFailure fail(n);
      rc = run(inst, &out);
    }
    if (rc == VL_NO_MEMORY) {
      ++noMemory;
      continue;
    }
    EXPECT_EQ(rc, VL_OK) << "run allocation " << n;
    EXPECT_EQ(cv::norm(out, ref, cv::NORM_INF), 0.0) << "run allocation " << n;
  }
  ops->release(&inst);
  EXPECT_GE(noMemory, 1);
}

namespace {

u64 Fnv(const u8* p, size_t n, u64 h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A stored calibration of two equal, already rectified 320 x 240 cameras.
void SetRectifiedCalibration(RefocusEngineCtx* e) {
  f32 r30[30] = {};
  r30[3] = -10.0f;  // translation along x
  for (int c = 0; c < 2; ++c) {
    r30[6 + 8 * c + 2] = 32000.0f;  // width and height (hundredths)
    r30[6 + 8 * c + 3] = 24000.0f;
    f32* k = r30 + 22 + 4 * c;  // fx fy cx cy
    k[0] = k[1] = 300.0f;
    k[2] = 160.0f;
    k[3] = 120.0f;
  }
  ASSERT_EQ(RefocusEngine_SetCalibration(e, r30, 120), VL_OK);
}

// Restricts the calling thread (and every thread it starts) to the first
// `count` processors it may use, 0 for all of them; the old set comes back
// with the guard.
struct Processors {
  cpu_set_t old;
  explicit Processors(int count) {
    sched_getaffinity(0, sizeof(old), &old);
    if (count < 1) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < count; ++c)
      if (CPU_ISSET(c, &old)) {
        CPU_SET(c, &some);
        ++taken;
      }
    sched_setaffinity(0, sizeof(some), &some);
  }
  ~Processors() { sched_setaffinity(0, sizeof(old), &old); }
};

}  // namespace

// How the steps overlap on the engine's pools (ICF beside RSR, CSD and the
// refinement; the network beside RSR and CSD) changes no byte of the
// disparity record: on one processor, where every pool's threads take turns,
// and on all of them, each case gives the record of the steps run one after
// another (the stored checksums).
TEST(RefocusSegmentation, RecordBytesDoNotDependOnTheSchedule) {
  struct Case {
    const char* name;
    i32 mode;
    bool face, calibrated;
    i32 angle;
    u64 record;
  };
  const Case cases[] = {
      {"plain", 1, false, false, 0, 0x9627f9c46bba1809ull},
      {"plain turned", 1, false, false, 90, 0x79f25d64227cbe1full},
      {"calibrated", 1, false, true, 0, 0xa11785ae89a5733eull},
      {"calibrated turned", 1, false, true, 270, 0x62c5f99b2ce03232ull},
      {"face direct", 0, true, false, 0, 0x856f4a1dababb80bull},
      {"face posted", 1, true, false, 0, 0x856f4a1dababb80bull},
      {"face pooled", 2, true, false, 0, 0x856f4a1dababb80bull},
      {"face posted turned", 1, true, false, 90, 0xc30a56aed6116e62ull},
      {"face pooled turned", 2, true, false, 90, 0xc30a56aed6116e62ull},
      {"face posted calibrated", 1, true, true, 0, 0x3f88e74ab5c6b5c0ull},
  };
  Scene s;
  for (const Case& c : cases) {
    for (int cpus : {1, 0}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(cpus);
      Processors only(cpus);
      Engine a(c.mode);
      if (c.calibrated) SetRectifiedCalibration(a.e);
      DetectionSet d = s.Detections();
      d.cameraAngle = c.angle;
      if (!c.face) d.faceCount = 0;
      ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d), VL_OK);
      i32 size = 0;
      ASSERT_EQ(RefocusEngine_GetDisparityDataSize(a.e, &size), VL_OK);
      std::vector<u8> rec(static_cast<size_t>(size));
      ASSERT_EQ(RefocusEngine_GetDisparityData(a.e, rec.data()), VL_OK);
      const u64 h = Fnv(rec.data(), rec.size());
      EXPECT_EQ(h, c.record);
      EXPECT_EQ(a.e->regionCount, c.face ? 1 : 0);
    }
  }
  EXPECT_EQ(g_live.load(), 0);
}

// ICF's answer is the calculation's even though it is collected only where
// DBF needs its solver: without its two-thread pool it answers VL_BAD_ARG.
// With a face region on the driver's thread (mode 0) the refinement before
// DBF still runs, and the call ends with ICF's answer, a flat map and no
// solver; a failed allocation of a step after CSD (the last allocations of
// the run, failed in turn until four of them were inside SDRF) does not take
// its place.
TEST(RefocusSegmentation, FailedIcfIsTheAnswer) {
  Scene s;
  auto has = [](const std::vector<std::string>& l, const char* line) {
    return std::find(l.begin(), l.end(), std::string(line)) != l.end();
  };
  auto run = [&](long nth, std::vector<std::string>* steps) {
    Engine a(0);
    WorkerPool* pool2a = a.e->pool2a;
    a.e->pool2a = nullptr;
    RefocusTranscript t;
    DetectionSet d = s.Detections();
    i32 rc;
    long count;
    {
      vltest::AllocFailure fail(nth);
      rc = RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d);
      count = fail.Count();
    }
    a.e->pool2a = pool2a;
    *steps = RefocusTranscript::Steps();
    EXPECT_EQ(a.e->solver, nullptr);
    EXPECT_EQ(cv::countNonZero(*a.e->work[REFOCUS_SLOT_MAP]), 0);
    EXPECT_EQ(a.e->disparityReady, 1u);
    EXPECT_EQ(steps->back(), "CD all end \n");
    return std::make_pair(rc, count);
  };
  std::vector<std::string> steps;
  const auto whole = run(0, &steps);
  EXPECT_EQ(whole.first, VL_BAD_ARG);
  EXPECT_TRUE(has(steps, "SDRF end \n"));
  EXPECT_FALSE(has(steps, "DBF end \n"));
  ASSERT_GT(whole.second, 0);
  int inSdrf = 0;
  for (long nth = whole.second; nth >= 1 && inSdrf < 4; --nth) {
    SCOPED_TRACE(nth);
    const auto r = run(nth, &steps);
    if (!has(steps, "CSD end \n")) break;
    if (!has(steps, "SDRF end \n")) ++inSdrf;
    EXPECT_EQ(r.first, VL_BAD_ARG);
  }
  EXPECT_GT(inSdrf, 0);
  EXPECT_EQ(g_live.load(), 0);
}

namespace {

// A log hook that holds the thread logging `at` until another thread has
// logged `until` (every line also goes to the transcript). The guard's time
// limit only keeps a broken handshake from hanging the program; the order
// of the transcript's lines shows whether the hold took place.
struct Hold {
  std::mutex lock;
  std::condition_variable logged;
  std::vector<std::string> lines;
  const char* at = nullptr;
  const char* until = nullptr;
};
Hold g_hold;

void HoldingSink(const char* tag, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char text[512];
  std::vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  RefocusTranscript::Sink(tag, format, args);
  std::unique_lock<std::mutex> l(g_hold.lock);
  g_hold.lines.push_back(text);
  g_hold.logged.notify_all();
  if (g_hold.at && g_hold.until && std::string(text) == g_hold.at) {
    const std::string until = g_hold.until;
    g_hold.logged.wait_for(l, std::chrono::seconds(60), [&] {
      return std::find(g_hold.lines.begin(), g_hold.lines.end(), until) != g_hold.lines.end();
    });
  }
}

u64 RecordChecksum(RefocusEngineCtx* e) {
  i32 size = 0;
  if (RefocusEngine_GetDisparityDataSize(e, &size) != VL_OK || size <= 0) return 0;
  std::vector<u8> rec(static_cast<size_t>(size));
  if (RefocusEngine_GetDisparityData(e, rec.data()) != VL_OK) return 0;
  return Fnv(rec.data(), rec.size());
}

}  // namespace

// The pooled task places the network's mask into the crop its preparation
// chose, turned with the views, whether its SRE runs while the driver is
// still matching or only once CSD has ended and the driver has gone on to
// the refinement: both schedules, forced through the log hook, give the
// posted mode's mask copy (slot 8) and record, where SRE runs on the
// driver's thread after CSD.
TEST(RefocusSegmentation, PooledTaskGivesThePostedResultEarlyOrLate) {
  Scene s;
  struct Schedule {
    const char* name;
    const char* at;
    const char* until;
    bool sreBeforeCsd;
  };
  const Schedule schedules[] = {
      {"SRE while the driver matches", "EPRT end \n", "SRE end \n", true},
      {"SRE once CSD has ended", "QDS end \n", "CSD end \n", false},
  };
  for (i32 angle : {0, 90}) {
    SCOPED_TRACE(angle);
    cv::Mat postedMask;
    u64 posted = 0;
    {
      Engine a(1);
      DetectionSet d = s.Detections();
      d.cameraAngle = angle;
      ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d), VL_OK);
      postedMask = a.e->work[REFOCUS_SLOT_MASK]->clone();
      posted = RecordChecksum(a.e);
    }
    ASSERT_GT(cv::countNonZero(postedMask), 0);
    for (const Schedule& sc : schedules) {
      SCOPED_TRACE(sc.name);
      {
        std::lock_guard<std::mutex> l(g_hold.lock);
        g_hold.lines.clear();
        g_hold.at = sc.at;
        g_hold.until = sc.until;
      }
      Engine a(2);
      RefocusEngine_SetLogCallback(a.e, HoldingSink);
      RefocusTranscript t;
      DetectionSet d = s.Detections();
      d.cameraAngle = angle;
      ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &s.main.frame, &s.aux.frame, &d), VL_OK);
      RefocusEngine_SetLogCallback(a.e, RefocusTranscript::Sink);
      {
        std::lock_guard<std::mutex> l(g_hold.lock);
        g_hold.at = g_hold.until = nullptr;
      }
      const std::vector<std::string> l = RefocusTranscript::Steps();
      const size_t sre = At(l, "SRE end \n"), csd = At(l, "CSD end \n");
      ASSERT_NE(sre, std::string::npos);
      ASSERT_NE(csd, std::string::npos);
      EXPECT_EQ(sre < csd, sc.sreBeforeCsd);
      EXPECT_EQ(cv::norm(*a.e->work[REFOCUS_SLOT_MASK], postedMask, cv::NORM_INF), 0.0);
      EXPECT_EQ(RecordChecksum(a.e), posted);
    }
  }
  EXPECT_EQ(g_live.load(), 0);
}
