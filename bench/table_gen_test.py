#!/usr/bin/env python3
"""Checks bench/table_gen.py's verdicts on made-up runs: each limit on both
sides, a peer that never uses its threads, the run-level crowding."""
import io
import json
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import table_gen  # noqa: E402

HEAD_OURS = 'BM_Detect_HeadNet_Ours/threads:%d/real_time'
HEAD_PEER = 'BM_Detect_HeadNet_OpenCVDnn/threads:%d/real_time'
RENDER_PEER = 'BM_Render_Filter2DDisc_OpenCV/threads:4/real_time'
RENDER_OURS = 'BM_Render_DFTP_Ours/threads:4/grain:0/real_time'


def rep(name, wall_ms, busy):
    """One repetition of a row measured with process CPU time."""
    tagged = name.replace('/real_time', '/process_time/real_time')
    return {'name': tagged, 'run_name': tagged, 'run_type': 'iteration', 'real_time': wall_ms,
            'cpu_time': wall_ms * busy, 'time_unit': 'ms'}


class TableGenTest(unittest.TestCase):
    def run_gen(self, benchmarks, watched=None, stderr=None):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, 'load0.json'), 'w') as f:
                json.dump({'context': {'load_avg': [0.1, 0.1, 0.1]}, 'benchmarks': benchmarks}, f)
            if watched is not None:
                with open(os.path.join(d, 'load0.watch.json'), 'w') as f:
                    json.dump({'cpus': '0-7', 'samples': 10, 'mean': watched, 'max': 2}, f)
            if stderr is not None:
                with open(os.path.join(d, 'load0.stderr'), 'w') as f:
                    f.write(stderr)
            out, err = io.StringIO(), io.StringIO()
            with redirect_stdout(out), redirect_stderr(err):
                table_gen.main(['table_gen.py', d])
            return out.getvalue(), err.getvalue()

    def flagged(self, err, name):
        return any(l.startswith('FLAGGED') and name in l for l in err.splitlines())

    def test_a_row_on_more_threads_needs_half_of_them_busy_in_every_repetition(self):
        lim = table_gen.LOW * 4
        for busy, flag in ((lim + 0.01, False), (lim - 0.01, True)):
            _, err = self.run_gen([rep(HEAD_OURS % 4, 2.0, 3.9), rep(HEAD_OURS % 4, 2.1, busy), rep(HEAD_PEER % 4, 1.5, 3.8)])
            self.assertEqual(self.flagged(err, HEAD_OURS % 4), flag, busy)
            self.assertFalse(self.flagged(err, HEAD_PEER % 4))

    def test_a_one_thread_row_must_not_keep_helpers_busy(self):
        for busy, flag in ((table_gen.HIGH - 0.01, False), (table_gen.HIGH + 0.01, True)):
            _, err = self.run_gen([rep(HEAD_OURS % 1, 3.0, 1.0), rep(HEAD_PEER % 1, 4.0, busy)])
            self.assertEqual(self.flagged(err, HEAD_PEER % 1), flag, busy)

    def test_a_peer_whose_code_uses_one_thread_is_shown_not_flagged(self):
        out, err = self.run_gen([rep(RENDER_OURS, 70.0, 1.0), rep(RENDER_PEER, 300.0, 1.0)])
        self.assertFalse(self.flagged(err, RENDER_PEER))
        self.assertTrue(self.flagged(err, RENDER_OURS))  # the list names peers only
        row = [l for l in out.splitlines() if 'render' in l and '| 4 |' in l][0]
        self.assertIn('| 1.0 |', row)

    def test_the_ratio_and_threads_come_from_the_medians(self):
        out, _ = self.run_gen([rep(HEAD_OURS % 4, w, b) for w, b in ((1.0, 3.5), (2.0, 3.0), (9.0, 2.1))] +
                              [rep(HEAD_PEER % 4, w, 4.0) for w in (4.0, 4.0, 1.0)])
        row = [l for l in out.splitlines() if l.startswith('| head network') and '| 4 |' in l][0]
        self.assertIn('| 2.00 / - |', row)
        self.assertIn('| 0.50 / - |', row)
        self.assertIn('| 3.0 |', row)
        self.assertIn('| 4.0 |', row)

    def test_a_crowded_quiet_run_is_reported(self):
        for mean, crowded in ((table_gen.CROWDED, False), (table_gen.CROWDED + 0.01, True)):
            _, err = self.run_gen([rep(HEAD_OURS % 4, 2.0, 3.9)], watched=mean)
            self.assertEqual('CROWDED' in err, crowded, mean)

    def test_a_run_that_found_threads_off_its_processors_is_flagged(self):
        rows = [rep(HEAD_OURS % 1, 3.0, 1.0), rep(HEAD_PEER % 1, 4.0, 1.0)]
        line = "vorlune_bench: 2 thread(s) were off the run's processors before a row\n"
        for text, flag in (('', False), ('other output\n', False), (line, True)):
            _, err = self.run_gen(rows, stderr=text)
            self.assertEqual('left off the run' in err, flag, text)

    def test_the_filter_matches_names_with_and_without_the_process_time_tag(self):
        import re
        f = re.compile(table_gen.filter_regex(table_gen.table_rows()))
        for name in (HEAD_PEER % 8, (HEAD_PEER % 8).replace('/real_time', '/process_time/real_time'),
                     'BM_Face_OpenCv_4000x3000_FrontalAlt', 'BM_Face_OpenCv_4000x3000_FrontalAlt/process_time'):
            self.assertTrue(f.search(name), name)
        self.assertFalse(f.search('BM_Detect_HeadNet_OpenCVDnn/threads:16/real_time'))


if __name__ == '__main__':
    unittest.main()
