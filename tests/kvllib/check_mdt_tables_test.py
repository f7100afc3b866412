#!/usr/bin/python3
"""Tests of tests/kvllib/check_mdt_tables.py on small tables with known faults
(the shipped tables themselves are checked by its own CTest entry)."""

import importlib.util
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
KVLLIB = os.path.join(HERE, '..', '..', 'kvllib')

module_spec = importlib.util.spec_from_file_location('check_mdt_tables', os.path.join(HERE, 'check_mdt_tables.py'))
checker = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(checker)

ARG = 15  # residue type of arginine, the only residue with a Chi5


def mdt_text(features, ranges, cells, count=None):
    """An MDT file in the reader's layout; features are (number, nbins)."""
    lines = ['# fixture', '', '  #  FEATURE NBINS NAME']
    lines += ['%6d%6d%6d F' % (i, k, n) for i, (k, n) in enumerate(features, 1)]
    lines += ['', '  # ISTART   IEND']
    lines += ['%6d%6d%6d' % (i, lo, hi) for i, (lo, hi) in enumerate(ranges, 1)]
    lines += ['', 'MDT TABLE START:%9d' % (len(cells) if count is None else count)]
    lines += ['%.6f' % v for v in cells]
    return '\n'.join(lines) + '\n'


def chi5_cells(arg_row=(0.8, 0.2, 0.0)):
    """22 target types x 3 classes: uniform rows, the given row for arginine."""
    cells = []
    for t in range(1, 23):
        cells += list(arg_row) if t == ARG else [1 / 3] * 3
    return cells


class MdtTableCheckTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        for name in os.listdir(KVLLIB):
            if name.startswith('mdt') or name in ('resdih.lib', 'mnch1.lib'):
                shutil.copy(os.path.join(KVLLIB, name), self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def write(self, name, text):
        with open(os.path.join(self.tmp, name), 'w') as f:
            f.write(text)

    def problems(self):
        return checker.check(self.tmp)

    def test_shipped_copy_and_sound_fixture_pass(self):
        self.assertEqual(self.problems(), [])
        self.write('mdt_chi5.mdt', mdt_text([(2, 22), (27, 4)], [(1, 22), (1, 3)], chi5_cells()))
        self.assertEqual(self.problems(), [])

    def test_faulty_chi5_tables(self):
        cases = [
            # (what, features, ranges, cells, announced count, expected text)
            ('class kept by the library without weight', [(2, 22), (27, 4)], [(1, 22), (1, 3)],
             chi5_cells((1.0, 0.0, 0.0)), None, 'rows without weight'),
            ('all-zero row', [(2, 22), (27, 4)], [(1, 22), (1, 3)], chi5_cells((0.0, 0.0, 0.0)), None,
             'rows without weight'),
            ('negative cell', [(2, 22), (27, 4)], [(1, 22), (1, 3)], chi5_cells((1.2, 0.1, -0.3)), None,
             'negative'),
            ('cells short of the features', [(2, 22), (27, 4)], [(1, 22), (1, 3)], chi5_cells()[:-3], None,
             'the features make'),
            ('fewer cells than announced', [(2, 22), (27, 4)], [(1, 22), (1, 3)], chi5_cells()[:-1], 66,
             'announced'),
            ('gap target type without a row', [(2, 22), (27, 4)], [(1, 21), (1, 3)], chi5_cells()[:-3], None,
             'covers bins'),
            ('single-bin class axis', [(2, 22), (27, 4)], [(1, 22), (1, 1)], [1.0] * 22, None, 'nbinx 1'),
            ('target class indexing rows', [(2, 22), (19, 4), (27, 4)], [(1, 22), (1, 4), (1, 3)],
             [1 / 3] * 264, None, 'of the target indexes rows'),
            ('rows not by target type', [(1, 22), (27, 4)], [(1, 22), (1, 3)], chi5_cells(), None,
             'not indexed by the target'),
            ('bin count unlike the bin file', [(2, 22), (27, 5)], [(1, 22), (1, 3)], chi5_cells(), None,
             'the bin file 4'),
            ('no library feature', [(2, 22), (5, 4)], [(1, 22), (1, 3)], chi5_cells(), None,
             'not a library feature'),
            ('range beyond the bins', [(2, 22), (27, 4)], [(1, 22), (2, 5)], chi5_cells(), None, 'outside 1..4'),
        ]
        for what, features, ranges, cells, count, expected in cases:
            with self.subTest(what):
                self.write('mdt_chi5.mdt', mdt_text(features, ranges, cells, count))
                found = self.problems()
                self.assertTrue(any(expected in p for p in found), found)

    def test_phipsi_axis_must_match_main_chain_classes(self):
        self.write('mdt_phipsi.mdt', mdt_text([(2, 22), (44, 6)], [(1, 22), (1, 4)], [0.25] * 88))
        self.assertTrue(any('nbinx 4, main-chain classes 5' in p for p in self.problems()))

    def test_list_and_bin_file_faults(self):
        with open(os.path.join(self.tmp, 'mdt.lib')) as f:
            listing = f.read().splitlines()
        self.write('mdt.lib', '\n'.join(listing[:-1]) + '\n')
        self.assertTrue(any('9 lines' in p or 'need 9' in p for p in self.problems()))
        self.write('mdt.lib', '\n'.join(listing).replace('mdt_chi2.mdt', 'mdt_none.mdt') + '\n')
        self.assertTrue(any('files missing' in p for p in self.problems()))
        self.write('mdt.lib', '\n'.join(listing) + '\n')
        with open(os.path.join(self.tmp, 'mdt.bin')) as f:
            text = f.read()
        self.write('mdt.bin', text.replace('\nEND', '\n'))
        self.assertTrue(any('no END line' in p for p in self.problems()))
        # without its FEATURE block the class feature has no bins
        self.write('mdt.bin', text.replace('FEATURE 27', 'SKIPPED 27'))
        self.assertTrue(any('feature 27 has no bins' in p for p in self.problems()))


if __name__ == '__main__':
    unittest.main()
