#include "depth/depth_rectify_io.h"

i32 Rectify_WorkSize(i32 width, i32 height) {
  const i64 a = 9 * static_cast<i64>(width) * height, b = 4 * static_cast<i64>(width) + 420004;
  const i64 total = 3360000 + (a > b ? a : b);
  return static_cast<i32>(total > 2147483647 ? 2147483647 : total);
}

namespace {
const char kVersion[] = "Qentrix_Kestrum_1.3.125235020.1320";
const char kBuildDate[] = "07/24/2019";
const char kCopyright[] = "Copyright (C) 2019 Qentrix. All rights reserved.";
}  // namespace

// Returned by value: callers on different threads share no record.
VersionInfo DepthEngine_GetVersion(void) { return VersionInfo{1, 3, 125235020, 1320, kVersion, kBuildDate, kCopyright}; }
