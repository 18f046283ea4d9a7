#!/usr/bin/env python3
"""Writes the benchmark table of docs/benchmarks.md from the runs of
bench/run_table.sh, and checks that every row ran on the threads it says.

usage: bench/table_gen.py RUN_DIR [RUN_DIR ...]   the table (markdown) on stdout
       bench/table_gen.py --filter                the table's benchmarks as one
                                                  --benchmark_filter regex
       bench/table_gen.py --flagged RUN_DIR ...   one filter per flagged row

Each RUN_DIR holds loadN.json files (N busy loops per processor) written by
bench/run_table.sh. A row's time is the median of its repetitions in the
quiet run (load 0) and in the loaded run (load 1); with several RUN_DIRs the
medians of the runs' medians. Rows whose ratio lies on both sides of 1.0
(between the load levels or between runs) are marked "(across 1.0)".

Threads used: every row of vorlune_bench measures the whole process's CPU
time over its timed loop (bench/bench_cpu_time.h), so cpu_time / real_time of
a repetition is the number of threads it kept busy. In a quiet run a row on
N > 1 threads whose repetition kept fewer than N / 2 busy, or a one-thread
row that kept more than 1.5 busy, is flagged (in the table and on stderr),
except for the peers listed in PEER_ONE_THREAD, whose own code does not use
the threads it is given. A quiet run whose processors other processes kept
busy (bench/cpu_watch.py: more than CROWDED runnable threads on average) is
reported as crowded: its flags may be the machine's, not the row's. A flagged
row that bench/run_table.sh ran again alone (RUN_DIR/alone) and that keeps
about as few threads busy there is listed as LIMITED (its own code's limit)
instead; one that keeps at least ALONE_GAIN times as many alone lost them to
the run and stays flagged (an alone run on crowded processors gives no
verdict). The exit status is 1 while a row stays flagged, a
benchmark is missing or the quiet run was crowded.
"""
import json
import os
import re
import statistics
import sys

UNIT_MS = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}
# A quiet row on N threads must keep at least N * LOW busy; a one-thread row
# at most HIGH.
LOW = 0.5
HIGH = 1.5
# A flagged row run alone that keeps this many times the threads busy lost
# them to the table run.
ALONE_GAIN = 1.5
# A quiet run shares its processors with fewer other runnable threads than
# this on average.
CROWDED = 0.5


# Peers whose own code keeps about one thread busy whatever thread count they
# are given (each measured alone in a fresh process: 1.0-1.2 threads at 4 or
# 8): their rows show it in the threads-used column and are not flagged.
PEER_ONE_THREAD = re.compile('|'.join([
    r'BM_Filters_BoxBlur_OpenCV/threads:4',
    r'BM_Kernels_Morph_Dilate\dx\d_OpenCV/threads:4',
    r'BM_Kernels_Morph_Median_OpenCV/threads:4',
    r'BM_Kernels_Smooth_Box_OpenCV/4/',
    r'BM_GuidedFilter_Ximgproc/.*/threads:4/',
    r'BM_BilateralSolver_Ximgproc/.*/threads:4',
    r'BM_ColorFilter_OpenCV/',
    r'BM_Render_Filter2DDisc_OpenCV/threads:[48]',  # large kernels go through the DFT
]))
# Empty or tiny tasks (the figure is the pool's own overhead) and rows whose
# thread count is not one number: not checked.
NOT_CHECKED = re.compile(r'BM_Pool_(ParallelFor16|TinyBands16|PostWait16)_|BM_Cnn_LayersFromPoolTasks')


def key(name):
    """The row's name without the process-time tag (runs made with and
    without process CPU time give the same keys)."""
    return name.replace('/process_time', '')


def load_run(path):
    """{key: {'real': [ms...], 'cpu': [ms...], 'process': bool}} from one
    benchmark JSON (each repetition; aggregates only when no repetition is
    there), and the machine load the run recorded."""
    with open(path) as f:
        d = json.load(f)
    reps, meds = {}, {}
    for b in d.get('benchmarks', []):
        if b.get('error_occurred'):
            continue
        u = UNIT_MS[b.get('time_unit', 'ns')]
        name = b.get('run_name', b['name'])
        k = key(name)
        entry = {'real': b['real_time'] * u, 'cpu': b['cpu_time'] * u}
        if b.get('run_type') == 'aggregate':
            if b.get('aggregate_name') == 'median':
                meds[k] = (entry, '/process_time' in name)
        else:
            r = reps.setdefault(k, {'real': [], 'cpu': [], 'process': '/process_time' in name})
            r['real'].append(entry['real'])
            r['cpu'].append(entry['cpu'])
    for k, (entry, proc) in meds.items():
        if k not in reps:
            reps[k] = {'real': [entry['real']], 'cpu': [entry['cpu']], 'process': proc}
    return reps, d.get('context', {}).get('load_avg')


def watch(path):
    """What bench/cpu_watch.py saw during a run (None if it did not watch)."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def stray_runs(path):
    """Runs before which a thread was off the run's processors (the harness
    puts it back, bench/bench_load.cpp; a row that pins and forgets shows here)."""
    try:
        with open(path) as f:
            return sum("off the run's processors" in line for line in f)
    except OSError:
        return 0


def fmt(v):
    if v is None:
        return '-'
    if v >= 100:
        return '%.0f' % v
    if v >= 10:
        return '%.1f' % v
    if v >= 1:
        return '%.2f' % v
    if v >= 0.1:
        return '%.3f' % v
    return '%.4f' % v


def threads_of(t):
    m = re.match(r'\d+', t)
    return int(m.group(0)) if m else None


def table_rows():
    R = '/real_time'
    rows = []
    rows=[
    # label, threads, ours, peer name, peer
    ('NV21 to 24-bit BGR (4032x3024), our colour equations', '1', 'BM_Convert_NV21ToBGR_Vorlune/path(0=default,1=scalar,2=neon):0', 'cvtColor', 'BM_Convert_NV21ToBGR_OpenCV'),
    ('same', '1', 'BM_Convert_NV21ToBGR_Vorlune/path(0=default,1=scalar,2=neon):0', 'libyuv NV21ToRGB24', 'BM_Convert_NV21ToBGR_Libyuv'),
    ('bilinear plane resize 4032x3024 to 1008x756', '1', 'BM_Resize_BilinearU8_4032x3024_to_1008x756', 'INTER_LINEAR', 'BM_Resize_OpenCvLinear_4032x3024_to_1008x756'),
    ('same', '1', 'BM_Resize_BilinearU8_4032x3024_to_1008x756', 'libyuv ScalePlane', 'BM_Resize_LibyuvBilinear_4032x3024_to_1008x756'),
    ('box blur r=5 (4032x3024)', '1', 'BM_Filters_BoxBlur_Ours/threads:1/scalar:0'+R, 'cv::blur', 'BM_Filters_BoxBlur_OpenCV/threads:1'+R),
    ('same', '4', 'BM_Filters_BoxBlur_Ours/threads:4/scalar:0'+R, 'cv::blur', 'BM_Filters_BoxBlur_OpenCV/threads:4'+R),
    ('rotate 90 (4032x3024)', '1', 'BM_Filters_Rotate90_Ours/scalar:0'+R, 'cv::rotate', 'BM_Filters_Rotate90_OpenCV'+R),
    ('16 empty bands through our pool', '4', 'BM_Pool_ParallelFor16_Ours'+R, 'cv::parallel_for_', 'BM_Pool_ParallelFor16_OpenCV'+R),
    ('16 tiny bands', '4', 'BM_Pool_TinyBands16_Ours'+R, 'cv::parallel_for_', 'BM_Pool_TinyBands16_OpenCV'+R),
    ('post and wait 16 empty tasks (4 workers)', '4', 'BM_Pool_PostWait16_Ours'+R, 'cv::parallel_for_ of 16 empty bands', 'BM_Pool_ParallelFor16_OpenCV'+R),
    ('pipeline of two pools, short batches (quiet rows)', '1', 'BM_Pool_Pipeline_Ours/cores:1/load:0/min_time:0.300'+R, 'same chains through cv::parallel_for_', 'BM_Pool_Pipeline_OpenCV/cores:1/load:0/min_time:0.300'+R),
    ('same', '4', 'BM_Pool_Pipeline_Ours/cores:4/load:0/min_time:0.300'+R, 'same', 'BM_Pool_Pipeline_OpenCV/cores:4/load:0/min_time:0.300'+R),
    ('same', '8', 'BM_Pool_Pipeline_Ours/cores:8/load:0/min_time:0.300'+R, 'same', 'BM_Pool_Pipeline_OpenCV/cores:8/load:0/min_time:0.300'+R),
    ('resize with tables 4000x3000 to 1000x750, 1 channel', '1', 'BM_Kernels_Resize_Vl1ch/threads:1/neon:0'+R, 'cv::resize', 'BM_Kernels_Resize_Cv1ch/threads:1'+R),
    ('same, 2 channels', '1', 'BM_Kernels_Resize_Vl2ch/threads:1/neon:0'+R, 'cv::resize', 'BM_Kernels_Resize_Cv2ch/threads:1'+R),
    ('same, 1 channel', '4', 'BM_Kernels_Resize_Vl1ch/threads:4/neon:0'+R, 'cv::resize', 'BM_Kernels_Resize_Cv1ch/threads:4'+R),
    ('same, 2 channels', '4', 'BM_Kernels_Resize_Vl2ch/threads:4/neon:0'+R, 'cv::resize', 'BM_Kernels_Resize_Cv2ch/threads:4'+R),
    ('dilate 3x3 (1000x750)', '1', 'BM_Kernels_Morph_Dilate3x3/threads:1/path:0', 'cv::dilate', 'BM_Kernels_Morph_Dilate3x3_OpenCV/threads:1'),
    ('dilate 5x5 (1000x750)', '1', 'BM_Kernels_Morph_Dilate5x5/threads:1/path:0', 'cv::dilate', 'BM_Kernels_Morph_Dilate5x5_OpenCV/threads:1'),
    ('dilate 3x3', '4', 'BM_Kernels_Morph_Dilate3x3/threads:4/path:0', 'cv::dilate', 'BM_Kernels_Morph_Dilate3x3_OpenCV/threads:4'),
    ('dilate 5x5', '4', 'BM_Kernels_Morph_Dilate5x5/threads:4/path:0', 'cv::dilate', 'BM_Kernels_Morph_Dilate5x5_OpenCV/threads:4'),
    ]
    for t in ('1','4'):
        for s in ('3','5','7','9'):
            rows.append(('median %s (1000x750)'%s, t, 'BM_Kernels_Morph_Median/threads:%s/size:%s/path:0'%(t,s)+R, 'cv::medianBlur', 'BM_Kernels_Morph_Median_OpenCV/threads:%s/size:%s'%(t,s)+R))
    for k,n in (('Gauss3','Gaussian 3x3'),('Gauss5','Gaussian 5x5'),('Canny','Canny')):
        for t in ('1','4'):
            rows.append(('%s (1000x750)'%n, t, 'BM_Kernels_Smooth_%s_Ours/%s'%(k,t)+R, 'OpenCV', 'BM_Kernels_Smooth_%s_OpenCV/%s'%(k,t)+R))
    for t in ('1','4'):
        for r_ in ('1','3','10'):
            rows.append(('box mean r=%s (1000x750)'%r_, t, 'BM_Kernels_Smooth_Box_Ours/%s/%s'%(t,r_)+R, 'cv::boxFilter', 'BM_Kernels_Smooth_Box_OpenCV/%s/%s'%(t,r_)+R))
    rows+=[
    ('rectification maps + remap, one view (1000x750)', '4', 'BM_Calib_Maps_View_Ours'+R, 'initUndistortRectifyMap + remap', 'BM_Calib_Maps_View_OpenCV'+R),
    ('same, map model B', '4', 'BM_Calib_Maps_ViewB_Ours'+R, 'initUndistortRectifyMap + remap', 'BM_Calib_Maps_View_OpenCV'+R),
    ('corner detection (aloe, 1000 wide, 300 corners)', '1', 'BM_Calib_Lk_Detect_Ours/0'+R, 'goodFeaturesToTrack', 'BM_Calib_Lk_Detect_OpenCV/1'+R),
    ('pyramidal LK tracking of 300 points (aloe, 1000 wide)', '1', 'BM_Calib_Lk_Track_Ours/1/0'+R, 'calcOpticalFlowPyrLK', 'BM_Calib_Lk_Track_OpenCV/1'+R),
    ('same', '4', 'BM_Calib_Lk_Track_Ours/4/0'+R, 'calcOpticalFlowPyrLK', 'BM_Calib_Lk_Track_OpenCV/4'+R),
    ('EPRT estimation (1000x750 pair), uncalibrated', '4', 'BM_Calib_Eprt_Ours/0'+R, 'OpenCV chain (features, LK, RANSAC F, stereoRectifyUncalibrated, warps)', 'BM_Calib_Eprt_OpenCV'+R),
    ('same, calibrated', '4', 'BM_Calib_Eprt_Ours/1'+R, 'same chain', 'BM_Calib_Eprt_OpenCV'+R),
    ]
    for t in ('1','4','8'):
        rows.append(('perspective warp of a view (1000x750)', t, 'BM_Calib_Eprt_Warp_Ours/%s'%t+R, 'warpPerspective', 'BM_Calib_Eprt_Warp_OpenCV/%s'%t+R))
    rows+=[
    ('converter object NV21 to BGR (4032x3024, 16 bands)', '4', 'BM_Objects_Convert_Vorlune/andBack:0'+R, 'cvtColor', 'BM_Objects_Convert_OpenCV/andBack:0'+R),
    ('same, and back', '4', 'BM_Objects_Convert_Vorlune/andBack:1'+R, 'cvtColor', 'BM_Objects_Convert_OpenCV/andBack:1'+R),
    ('converter object NV21 to BGR', '4', 'BM_Objects_Convert_Vorlune/andBack:0'+R, 'libyuv, 4 threads', 'BM_Objects_Convert_Libyuv/andBack:0/threads:4'+R),
    ('same, and back', '4', 'BM_Objects_Convert_Vorlune/andBack:1'+R, 'libyuv, 4 threads', 'BM_Objects_Convert_Libyuv/andBack:1/threads:4'+R),
    ]
    for nv,nm in (('0','grey'),('1','NV21')):
        for p in ('50','150'):
            rows.append(('resizer object, %s 4032x3024 to %s %%'%(nm,p), '4', 'BM_Objects_Resize_Vorlune/nv21:%s/percent:%s'%(nv,p)+R, 'cv::resize', 'BM_Objects_Resize_OpenCV/nv21:%s/percent:%s'%(nv,p)+R))
    for w,h in (('1000','750'),('2000','1500')):
        for t in ('1','4'):
            for g,gn in (('1','grey'),('3','BGR')):
                rows.append(('guided filter r=5, %s guide (%sx%s)'%(gn,w,h), t, 'BM_GuidedFilter_Ours/w:%s/h:%s/threads:%s/guideCh:%s'%(w,h,t,g)+R, 'ximgproc::guidedFilter', 'BM_GuidedFilter_Ximgproc/w:%s/h:%s/threads:%s/guideCh:%s'%(w,h,t,g)+R))
    for w,h in (('1000','750'),('2000','1500')):
        for t in ('1','4'):
            rows.append(('bilateral-grid solver, grid build and one solve (%sx%s)'%(w,h), t, 'BM_BilateralSolver_Ours/w:%s/h:%s/threads:%s'%(w,h,t)+R, 'ximgproc::fastBilateralSolverFilter, same grid steps', 'BM_BilateralSolver_Ximgproc/w:%s/h:%s/threads:%s'%(w,h,t)+R))
            rows.append(('domain transform, sigmaS 12, sigmaR 6, one iteration (%sx%s)'%(w,h), t, 'BM_DomainTransform_Ours/w:%s/h:%s/threads:%s'%(w,h,t)+R, 'ximgproc::dtFilter (DTF_NC)', 'BM_DomainTransform_Ximgproc/w:%s/h:%s/threads:%s'%(w,h,t)+R))
    rows+=[
    ('colour filter, NV21 photo 4032x3024, uniform', '8', 'BM_ColorFilter_Process/masked:0/path:0/video:0'+R, 'OpenCV pipeline (cvtColor, remap lookups, blends)', 'BM_ColorFilter_OpenCV/masked:0'+R),
    ('same, still mask', '8', 'BM_ColorFilter_Process/masked:1/path:0/video:0'+R, 'same, masked', 'BM_ColorFilter_OpenCV/masked:1'+R),
    ('same, video mask', '8', 'BM_ColorFilter_Process/masked:0/path:0/video:1'+R, 'same, masked', 'BM_ColorFilter_OpenCV/masked:1'+R),
    ]
    for t in ('1','4','8'):
        rows.append(('census stereo (aloe, long side 1000, level 3 / mode 7), on its half-height grid', t, 'BM_Stereo_Census/%s'%t+R, 'StereoSGBM 3-way, full frame', 'BM_Stereo_Sgbm3Way/%s'%t+R))
        rows.append(('same', t, 'BM_Stereo_Census/%s'%t+R, 'StereoSGBM 3-way on the same half-height grid', 'BM_Stereo_Sgbm3WayHalf/%s'%t+R))
        rows.append(('same', t, 'BM_Stereo_Census/%s'%t+R, 'StereoBM (block 9), full frame', 'BM_Stereo_BlockMatch/%s'%t+R))
    for t in ('1','4'):
        rows.append(('same', t, 'BM_Stereo_Census/%s'%t+R, 'StereoSGBM HH4, full frame', 'BM_Stereo_SgbmHH4/%s'%t+R))
    for t in ('1','4'):
        rows.append(('CNN, generated depth-shaped net (160x160)', t, 'BM_Cnn_DepthNet_Ours/threads:%s'%t+R, 'OpenCV DNN, same layers and weights', 'BM_Cnn_DepthNet_OpenCVDnn/threads:%s'%t+R))
        rows.append(('CNN, generated segmentation-shaped net (320x320)', t, 'BM_Cnn_SegNet_Ours/threads:%s'%t+R, 'OpenCV DNN', 'BM_Cnn_SegNet_OpenCVDnn/threads:%s'%t+R))
        rows.append(('CNN, converted person-segmentation net 12 (320x320)', t, 'BM_Cnn_ConvertedSegNet_Ours/threads:%s'%t+R, 'OpenCV DNN', 'BM_Cnn_ConvertedSegNet_OpenCVDnn/threads:%s'%t+R))
    rows+=[
    ('CNN on OpenCL (PoCL CPU device), segmentation-shaped net', '4', 'BM_Cnn_SegNet_OpenCL_Ours/iterations:5'+R, 'OpenCV DNN on the same device', 'BM_Cnn_SegNet_OpenCL_OpenCVDnn/iterations:5'+R),
    ('same, net 12', '4', 'BM_Cnn_ConvertedSegNet_OpenCL_Ours/iterations:5'+R, 'OpenCV DNN on the same device', 'BM_Cnn_ConvertedSegNet_OpenCL_OpenCVDnn/iterations:5'+R),
    ]
    for s in range(12):
        rows.append(('CNN convolution core (packed GEMM), shape %d'%s, '1', 'BM_Cnn_ConvCore_Ours/shape:%d'%s+R, 'OpenBLAS sgemm', 'BM_Cnn_ConvCore_OpenBLAS/shape:%d'%s+R))
    for t in ('1','4','8'):
        rows.append(('head network (208x208)', t, 'BM_Detect_HeadNet_Ours/threads:%s/gauge:1'%t+R, 'OpenCV DNN, same layers and weights', 'BM_Detect_HeadNet_OpenCVDnn/threads:%s'%t+R))
    for side in ('256','192'):
        for t in ('1','4','8'):
            rows.append(('subject network %s'%side, t, 'BM_Detect_SubjectNet_Ours/side:%s/threads:%s/fold:0/gauge:1'%(side,t)+R, 'OpenCV DNN, same layers and weights', 'BM_Detect_SubjectNet_OpenCVDnn/side:%s/threads:%s'%(side,t)+R))
    rows+=[('CNN layers run from 16 pool tasks, OpenMP share of one thread per layer', '16 tasks', 'BM_Cnn_LayersFromPoolTasks/tasks:16/share:1'+R, 'same layers with their own thread counts', 'BM_Cnn_LayersFromPoolTasks/tasks:16/share:0'+R)]
    for t in ('1','4','8'):
        rows.append(('render: disc blur of a 4000x3000 picture by its map (DFTP)', t, 'BM_Render_DFTP_Ours/threads:%s/grain:0'%t+R, 'disc filter2D', 'BM_Render_Filter2DDisc_OpenCV/threads:%s'%t+R))
    rows+=[
    ('face detection, 4000x3000, all passes', '1', 'BM_Face_Detect_4000x3000_AllPassesPooled/1', 'CascadeClassifier (frontal alt) on one thread, same picture', 'BM_Face_OpenCv_4000x3000_FrontalAlt', {'peer_threads': 1}),
    ('same', '4', 'BM_Face_Detect_4000x3000_AllPassesPooled/4', 'same, on one thread', 'BM_Face_OpenCv_4000x3000_FrontalAlt', {'peer_threads': 1}),
    ('same', '8', 'BM_Face_Detect_4000x3000_AllPassesPooled/8', 'same, on one thread', 'BM_Face_OpenCv_4000x3000_FrontalAlt', {'peer_threads': 1}),
    ]
    return rows


def row_fields(r):
    lab, t, ours, pn, peer = r[:5]
    opt = r[5] if len(r) > 5 else {}
    return lab, t, ours, pn, peer, opt


def name_regex(n):
    """A benchmark filter for one row, with or without the process-time tag."""
    return '^' + re.escape(n).replace(re.escape('/real_time'), '(/process_time)?/real_time') + '(/process_time)?$'


def filter_regex(rows):
    return '|'.join(name_regex(n) for n in sorted({n for r in rows for n in (r[2], r[4])}))


def alone_check(dirs, flags):
    """Rows flagged in a table run that were run again alone, each in a fresh
    process (RUN_DIR/alone/*.json, bench/run_table.sh): a row that keeps about
    as few threads busy alone shows its own limit, not the run's, and leaves
    the flags for the list returned; one that keeps clearly more alone lost
    threads to the run and stays flagged as such."""
    alone = {}
    for d in dirs:
        a = os.path.join(d, 'alone')
        for f in sorted(os.listdir(a)) if os.path.isdir(a) else []:
            if f.endswith('.json') and not f.endswith('.watch.json'):
                w = watch(os.path.join(a, f[:-len('.json')] + '.watch.json'))
                try:
                    reps = load_run(os.path.join(a, f))[0]
                except (OSError, ValueError):
                    continue
                for k, r in reps.items():
                    r['crowded'] = bool(w and w['mean'] > CROWDED)
                    alone[k] = r
    limited = []
    for k, f in list(flags.items()):
        rep = alone.get(f['name']) if f['name'] else None
        u = used(rep) if rep else []
        if not u:
            continue
        a = statistics.median(u)
        if rep['crowded']:
            f['text'] += '; alone (%.2f busy) its processors were crowded too: no verdict' % a
            continue
        if a >= ALONE_GAIN * f['used'] and a - f['used'] >= 0.5:
            f['text'] += '; alone it keeps %.2f busy: the run took threads from it' % a
        else:
            limited.append(f['text'] + '; alone it keeps %.2f busy too: the row\'s own limit' % a)
            del flags[k]
    return limited


def used(rep):
    """Threads kept busy by each repetition (None without process CPU time)."""
    if not rep['process']:
        return []
    return [c / w for c, w in zip(rep['cpu'], rep['real']) if w > 0]


def check(name, side, threads, reps, opt, flags, where):
    """Flags a quiet repetition that kept too few (or, on one thread, too
    many) threads busy; returns the median threads used for the table."""
    u = used(reps)
    if not u:
        return None
    if threads is not None and not NOT_CHECKED.search(name) and not (side == 'peer' and PEER_ONE_THREAD.search(name)):
        for x in u:
            if (threads > 1 and x < LOW * threads) or (threads == 1 and x > HIGH):
                flags[(where, key(name))] = {
                    'name': key(name), 'used': statistics.median(u),
                    'text': '%s: %s kept %.2f threads busy, set to %d (repetitions: %s)' % (
                        where, key(name), x, threads, ', '.join('%.2f' % y for y in u))}
                break
    return statistics.median(u)


def main(argv):
    rows = table_rows()
    if argv[1:] == ['--filter']:
        print(filter_regex(rows))
        return 0
    only_flagged = argv[1:2] == ['--flagged']
    dirs = argv[2:] if only_flagged else argv[1:]
    if not dirs:
        sys.stderr.write(__doc__)
        return 2
    runs = []  # per directory: {level: reps}
    loads = []
    crowded = []
    flags, missing = {}, set()
    for d in dirs:
        levels = {}
        for level in (0, 1):
            p = os.path.join(d, 'load%d.json' % level)
            if os.path.exists(p):
                levels[level], la = load_run(p)
                w = watch(os.path.join(d, 'load%d.watch.json' % level))
                loads.append('%s load %d: load average %s; other processes\' runnable threads on the run\'s processors: %s' % (
                    d, level, la, 'mean %.1f, max %d' % (w['mean'], w['max']) if w else 'not watched'))
                if level == 0 and w and w['mean'] > CROWDED:
                    crowded.append(d)
                strays = stray_runs(os.path.join(d, 'load%d.stderr' % level))
                if strays:
                    flags[(d, 'strays%d' % level)] = {
                        'name': None, 'text': '%s load %d: %d runs found threads left off the run\'s processors' % (d, level, strays)}
        runs.append(levels)
    out = ['| operation (input) | threads | ours quiet / loaded ms | threads used | peer | peer quiet / loaded ms | threads used | ratio quiet / loaded |',
           '| --- | --- | --- | --- | --- | --- | --- | --- |']
    for r in rows:
        lab, t, o, pn, p, opt = row_fields(r)
        nt = threads_of(t)
        pt = opt.get('peer_threads', nt)
        med = {}
        use = {}
        ratios = []
        for i, levels in enumerate(runs):
            for level, reps in levels.items():
                for side, name, th in (('ours', o, nt), ('peer', p, pt)):
                    rep = reps.get(key(name))
                    if rep is None:
                        if level == 0:
                            missing.add(name)
                        continue
                    med.setdefault((side, level), []).append(statistics.median(rep['real']))
                    if level == 0:
                        u = check(name, side, th, rep, opt, flags, dirs[i])
                        if u is not None:
                            use.setdefault(side, []).append(u)
                if key(o) in reps and key(p) in reps:
                    ratios.append(statistics.median(reps[key(o)]['real']) / statistics.median(reps[key(p)]['real']))

        def m(side, level):
            v = med.get((side, level))
            return statistics.median(v) if v else None

        def u(side):
            v = use.get(side)
            return '%.1f' % statistics.median(v) if v else '-'
        oq, ol, pq, pl = m('ours', 0), m('ours', 1), m('peer', 0), m('peer', 1)
        rq = oq / pq if oq and pq else None
        rl = ol / pl if ol and pl else None
        mark = ' (across 1.0)' if ratios and min(ratios) < 1.0 < max(ratios) else ''
        flag = ' **threads?**' if any(f['name'] in (key(o), key(p)) for f in flags.values()) else ''
        out.append('| %s | %s | %s / %s | %s | %s | %s / %s | %s | %s / %s%s%s |' % (
            lab, t, fmt(oq), fmt(ol), u('ours'), pn, fmt(pq), fmt(pl), u('peer'),
            ('%.2f' % rq) if rq else '-', ('%.2f' % rl) if rl else '-', mark, flag))
    if only_flagged:
        for n in sorted({f['name'] for f in flags.values() if f['name']}):
            print(name_regex(n))
        return 0
    limited = alone_check(dirs, flags)
    print('\n'.join(out))
    for line in loads:
        sys.stderr.write(line + '\n')
    for f in limited:
        sys.stderr.write('LIMITED ' + f + '\n')
    for f in flags.values():
        sys.stderr.write('FLAGGED ' + f['text'] + '\n')
    for d in crowded:
        sys.stderr.write('CROWDED %s: other processes kept the quiet run\'s processors busy, so its flags may be theirs; '
                         'measure again on a quiet machine\n' % d)
    if missing:
        sys.stderr.write('MISSING %s\n' % ' '.join(sorted(missing)))
    return 1 if flags or missing or crowded else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
