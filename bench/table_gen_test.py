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

HEAD_OURS = 'BM_Detect_HeadNet_Ours/threads:%d/gauge:1/real_time'
HEAD_PEER = 'BM_Detect_HeadNet_OpenCVDnn/threads:%d/real_time'
RENDER_PEER = 'BM_Render_Filter2DDisc_OpenCV/threads:4/real_time'
RENDER_OURS = 'BM_Render_DFTP_Ours/threads:4/grain:0/real_time'


def rep(name, wall_ms, busy):
    """One repetition of a row measured with process CPU time."""
    tagged = name.replace('/real_time', '/process_time/real_time')
    return {'name': tagged, 'run_name': tagged, 'run_type': 'iteration', 'real_time': wall_ms,
            'cpu_time': wall_ms * busy, 'time_unit': 'ms'}


class TableGenTest(unittest.TestCase):
    def run_gen(self, benchmarks, watched=None, stderr=None, alone=None, alone_watched=None):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, 'load0.json'), 'w') as f:
                json.dump({'context': {'load_avg': [0.1, 0.1, 0.1]}, 'benchmarks': benchmarks}, f)
            if watched is not None:
                with open(os.path.join(d, 'load0.watch.json'), 'w') as f:
                    json.dump({'cpus': '0-7', 'samples': 10, 'mean': watched, 'max': 2}, f)
            if stderr is not None:
                with open(os.path.join(d, 'load0.stderr'), 'w') as f:
                    f.write(stderr)
            if alone is not None:
                os.mkdir(os.path.join(d, 'alone'))
                with open(os.path.join(d, 'alone', '1.json'), 'w') as f:
                    json.dump({'benchmarks': alone}, f)
                if alone_watched is not None:
                    with open(os.path.join(d, 'alone', '1.watch.json'), 'w') as f:
                        json.dump({'cpus': '0-7', 'samples': 10, 'mean': alone_watched, 'max': 2}, f)
            out, err = io.StringIO(), io.StringIO()
            with redirect_stdout(out), redirect_stderr(err):
                self.rc = table_gen.main(['table_gen.py', d])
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
            self.assertEqual(self.rc, 1)  # the rest of the table is missing

    def test_the_exit_status_says_whether_the_table_can_be_published(self):
        rows = [rep(n, 2.0, b) for r in table_gen.table_rows() for n, b in ((r[2], 1.0), (r[4], 1.0))]
        rows = [dict(x) for x in {x['name']: x for x in rows}.values()]
        # Every row present and on one thread: only the rows set to more are flagged.
        self.run_gen(rows, watched=0.0)
        self.assertEqual(self.rc, 1)
        full = []
        for r in table_gen.table_rows():
            for n, side in ((r[2], 'ours'), (r[4], 'peer')):
                t = table_gen.threads_of(r[1]) or 1
                if side == 'peer':
                    t = (r[5] if len(r) > 5 else {}).get('peer_threads', t)
                full.append(rep(n, 2.0, float(t)))
        full = list({x['name']: x for x in full}.values())
        self.run_gen(full, watched=0.0)
        self.assertEqual(self.rc, 0)
        self.run_gen(full, watched=table_gen.CROWDED + 0.01)
        self.assertEqual(self.rc, 1)

    def test_a_run_that_found_threads_off_its_processors_is_flagged(self):
        rows = [rep(HEAD_OURS % 1, 3.0, 1.0), rep(HEAD_PEER % 1, 4.0, 1.0)]
        line = "vorlune_bench: 2 thread(s) were off the run's processors before a row\n"
        for text, flag in (('', False), ('other output\n', False), (line, True)):
            _, err = self.run_gen(rows, stderr=text)
            self.assertEqual('left off the run' in err, flag, text)

    def test_a_flagged_row_run_alone_tells_its_own_limit_from_the_runs(self):
        rows = [rep(HEAD_OURS % 4, 2.0, 1.0), rep(HEAD_PEER % 4, 1.5, 3.8)]
        # Alone at ALONE_GAIN times the threads (and half a thread more): the run took them.
        for busy, own in ((table_gen.ALONE_GAIN - 0.01, True), (table_gen.ALONE_GAIN + 0.01, False), (1.2, True)):
            _, err = self.run_gen(rows, alone=[rep(HEAD_OURS % 4, 2.0, busy)])
            self.assertEqual('LIMITED' in err, own, busy)
            self.assertEqual(self.flagged(err, HEAD_OURS % 4), not own, busy)
        # An alone run on crowded processors decides nothing.
        for mean, decided in ((table_gen.CROWDED, True), (table_gen.CROWDED + 0.01, False)):
            _, err = self.run_gen(rows, alone=[rep(HEAD_OURS % 4, 2.0, 1.0)], alone_watched=mean)
            self.assertEqual('LIMITED' in err, decided, mean)
            self.assertTrue(self.flagged(err, HEAD_OURS % 4) != decided)
        # Over ALONE_GAIN times, but less than half a thread more.
        _, err = self.run_gen([rep(HEAD_OURS % 4, 2.0, 0.6), rep(HEAD_PEER % 4, 1.5, 3.8)],
                              alone=[rep(HEAD_OURS % 4, 2.0, 1.05)])
        self.assertIn('LIMITED', err)
        _, err = self.run_gen([rep(HEAD_OURS % 4, 2.0, 0.6), rep(HEAD_PEER % 4, 1.5, 3.8)],
                              alone=[rep(HEAD_OURS % 4, 2.0, 1.15)])
        self.assertNotIn('LIMITED', err)

    def test_the_filter_matches_names_with_and_without_the_process_time_tag(self):
        import re
        f = re.compile(table_gen.filter_regex(table_gen.table_rows()))
        for name in (HEAD_PEER % 8, (HEAD_PEER % 8).replace('/real_time', '/process_time/real_time'),
                     'BM_Face_OpenCv_4000x3000_FrontalAlt', 'BM_Face_OpenCv_4000x3000_FrontalAlt/process_time'):
            self.assertTrue(f.search(name), name)
        self.assertFalse(f.search('BM_Detect_HeadNet_OpenCVDnn/threads:16/real_time'))


if __name__ == '__main__':
    unittest.main()
