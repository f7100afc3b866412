"""The MDT tables and feature library of the Python package.

Usage: mdt_test.py [unittest arguments]; the environment gives PYTHONPATH
(the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE (the source
tree)."""

import io
import os
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import MDTLibrary, MDTTable, KorvanelError
from kvltest import quiet  # noqa: E402

DATA = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')


class MdtLayerTest(unittest.TestCase):
    def test_library_registration_and_bins(self):
        with MDTLibrary() as features:
            features.register(67, 'RESIDUE TYPE AT DELTA I IN B (67)', icode=9, iprot=2)
            features.register(14, 'RESIDUE NGH DIFF A-B (14)', icode=9, iprot=3, deps=(1, 4))
            self.assertEqual(features.nfeat, 67)
            self.assertIsNone(features.feature(66).name)
            f = features.feature(14)
            self.assertEqual((f.name, f.icode, f.iprot, f.deps), ('RESIDUE NGH DIFF A-B (14)', 9, 3, [1, 4]))
            features.set_bins(14, 3, ranges=[(-1.0, 0.5), (0.5, 2.0)])
            bins = features.feature(14).bins
            self.assertEqual(len(bins), 3)
            self.assertEqual(bins[1], (0.5, 2.0, None))
            with self.assertRaises(IndexError):
                features.feature(68)
            with self.assertRaises(ValueError):
                features.register(0, 'none', 9, 1)
        with self.assertRaises(ValueError):
            features.feature(14)  # closed

    def test_table_cells_check_and_classification(self):
        with MDTLibrary() as features, MDTTable(bin_type=8) as table:
            features.register(1, 'A', icode=9, iprot=1)
            features.register(2, 'B', icode=9, iprot=2, deps=(1, 13))
            features.set_bins(1, 3)
            features.set_bins(2, 4)
            self.assertEqual(table.cell_size, 1)
            table.set_features([(1, 0, 0), (2, 2, 4)])
            table.set_values([300.7, -1] + [0] * 6)
            self.assertEqual(table.values[:2], [44, 255])
            # Nine cells are needed, the table has eight.
            with self.assertRaises(KorvanelError):
                quiet(table.setup_check, features)
            table.set_values(range(9))
            table.setup_check(features)
            self.assertEqual([(f.istart, f.iend, f.nbins, f.stride) for f in table.features],
                             [(1, 3, 3, 3), (2, 4, 3, 1)])
            self.assertEqual(table.nprot, 2)
            self.assertEqual(table.readin, {1, 13})
        with self.assertRaises(ValueError):
            MDTTable(bin_type=9)

    def test_template_data_and_classes(self):
        env, _ = quiet(korvanel.Environment, atom_files_directory=DATA)
        aln, _ = quiet(korvanel.Alignment, env, os.path.join(DATA, '1trn-1tab.ali'), codes=['1tab_e', '1trn'])
        with MDTLibrary() as features, MDTTable() as table:
            features.register(43, 'MAINCHAIN CONFORMATION (RAMACHANDRAN) IN A (43)', icode=12, iprot=1,
                              deps=(1, 13))
            features.register(58, 'PHI CLASS IN A (58)', icode=23, iprot=1, deps=(1, 13))
            features.set_bins(43, 7)
            features.set_bins(58, 4)
            table.set_features([(43, 0, 0), (58, 0, 0)])
            table.set_values([1.0] * 28)
            table.setup_check(features)
            count, log = quiet(table.getdata, aln)
            self.assertEqual(count, 1, log)
            quiet(table.precalc, features, aln)
            # A feature the library does not have.
            table.set_features([(59, 0, 0)])
            with self.assertRaises(KorvanelError):
                quiet(table.precalc, features, aln)


if __name__ == '__main__':
    unittest.main()
