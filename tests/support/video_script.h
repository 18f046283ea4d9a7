// A scripted depth engine for the video frame driver's tests: counts the
// calls, answers each job with the next scripted status, hands out a given
// depth map and can hold a job inside its process call until released.
// Header only: used by the programs that link vl_video.
#ifndef VORLUNE_TESTS_SUPPORT_VIDEO_SCRIPT_H
#define VORLUNE_TESTS_SUPPORT_VIDEO_SCRIPT_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>

#include "support/video_frames.h"
#include "video/video_refocus.h"

namespace vltest {

struct Script {
  bool createFails = false;
  int creates = 0, destroys = 0, resets = 0, processes = 0, regionCalls = 0, cameraCalls = 0;
  u32 orientation = 99;
  std::deque<int> statuses;  // one per job; 0 when empty
  int rating = 1;
  i64 dispMax = 31, dispMin = 0;
  cv::Mat map;  // the record's pixels
  ImageFrame rec{};
  // Gate: while closed, processFrame blocks.
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  std::atomic<int> entered{0};
  void Restart() {
    createFails = false;
    creates = destroys = resets = processes = regionCalls = cameraCalls = 0;
    orientation = 99;
    statuses.clear();
    rating = 1;
    dispMax = 31;
    dispMin = 0;
    open = true;
    entered = 0;
  }
};
inline Script* g = nullptr;
inline int g_engine;

inline DepthEngine* SCreate(MemHandle, i32, i32, i32, i32, i32, const CalibRecord30*) {
  ++g->creates;
  return g->createFails ? nullptr : reinterpret_cast<DepthEngine*>(&g_engine);
}
inline void SDestroy(DepthEngine*) { ++g->destroys; }
inline void SCamera(DepthEngine*, i32, i32, i32, f32, i32, i32, f32, const f32*) { ++g->cameraCalls; }
inline void SOrient(DepthEngine*, u32 c) { g->orientation = c; }
inline void SRegions(DepthEngine*, const VideoFaceList*) { ++g->regionCalls; }
inline void SReset(DepthEngine*) { ++g->resets; }
inline i32 SProcess(DepthEngine*, const ImageFrame*, const ImageFrame*, u32) {
  ++g->entered;
  std::unique_lock<std::mutex> lk(g->m);
  g->cv.wait(lk, [] { return g->open; });
  ++g->processes;
  if (g->statuses.empty()) return 0;
  const int s = g->statuses.front();
  g->statuses.pop_front();
  return s;
}
inline const ImageFrame* SRecord(DepthEngine*) {
  g->rec = vltest::GreyFrame(g->map);
  return &g->rec;
}
inline i32 SRate(const DepthEngine*, i32, i32) { return g->rating; }
inline i64 SMax(const DepthEngine*) { return g->dispMax; }
inline i64 SMin(const DepthEngine*) { return g->dispMin; }
inline const VideoDepthOps kScripted = {SCreate, SDestroy, SCamera, SOrient, SRegions, SReset,
                                 SProcess, SRecord, SRate, SMax, SMin};

// Closes or opens the gate of the scripted process call.
inline void SetGate(Script& s, bool open) {
  {
    std::lock_guard<std::mutex> lk(s.m);
    s.open = open;
  }
  s.cv.notify_all();
}

}  // namespace vltest

#endif
