"""The record views (alignment rows, residue types and codes, chain ends,
coordinates, a database chain's residues): the values of the element views
in one call, refused beyond the record's own counts; and the export calls
of the modelling driver and the database search, counted by wrapping every
export of the C floor.

Usage: record_views_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import collections
import contextlib
import ctypes
import io
import os
import random
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import _capi, _views, Alignment, ComparativeModel, Environment, Model, SequenceDB
from korvanel._capi import lib
from korvanel.errors import KorvanelIndexError, call_checked
from kvltest import ScratchCase, quiet

EXAMPLES = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
AMINO = 'ACDEFGHIKLMNPQRSTVWY'

TWO = """>P1;a
sequence:a:::::::0.00: 0.00
MKV--LLE/GG*

>P1;b
sequence:b:::::::0.00: 0.00
-KVAWLL-/GA*
"""


@contextlib.contextmanager
def export_calls():
    """Counts the calls of every export of the floor made in the block."""
    counts = collections.Counter()
    kept = {}
    for name in _capi.SIGNATURES:
        try:
            function = getattr(lib, name)
        except AttributeError:
            continue

        def counted(*args, _function=function, _name=name):
            counts[_name] += 1
            return _function(*args)
        kept[name] = function
        setattr(lib, name, counted)
    try:
        yield counts
    finally:
        for name, function in kept.items():
            setattr(lib, name, function)


def pir(chains):
    return ''.join('>P1;%s\nsequence:%s:::::::-1.00:-1.00\n%s*\n\n' % (c, c, s) for c, s in chains)


class RecordViewsTest(ScratchCase):
    def two(self):
        return quiet(Alignment, self.env, self.path('two.ali', TWO))[0]

    def test_rows_types_codes_and_chain_ends_equal_the_element_views(self):
        aln = self.two()
        head = _capi.kvl_alignment.from_address(aln._aln)
        ialn = ctypes.addressof(head.ialn)
        rows = _views.alignment_rows(aln._aln, [1, 0])
        self.assertEqual(rows, [[lib.kvl_int2_get(ialn, p, i) - 1 for p in range(head.naln)] for i in (1, 0)])
        self.assertEqual(rows[1][:5], [0, 1, 2, -1, -1])
        for i, text in enumerate(('MKVLLEGG', 'KVAWLLGA')):
            seq = lib.kvl_alignment_sequence_get(aln._aln, i)
            record = _capi.kvl_sequence.from_address(seq)
            types = _views.residue_types(seq)
            self.assertEqual(types, [lib.kvl_int1_get(ctypes.addressof(record.irestyp), r)
                                     for r in range(record.nres)])
            self.assertEqual(_views.residue_types(seq, 2, 3), types[2:5])
            self.assertEqual(_views.residue_codes(seq, self.env._libs), text)
            self.assertEqual(_views.chain_ends(seq), [5, 7])

    def test_coordinates_read_and_written_in_one_call(self):
        m = Model(self.env)
        quiet(m.read, os.path.join(EXAMPLES, '1TAB_E.pdb.gz'))
        cd = ctypes.addressof(_capi.kvl_model.from_address(m._mdl).cd)
        record = _capi.kvl_coordinates.from_address(cd)
        xyz = _views.coordinates(cd)
        self.assertEqual(len(xyz), 3 * record.natm)
        self.assertEqual(list(xyz[3:6]), [lib.kvl_float1_get(ctypes.addressof(a), 1)
                                          for a in (record.x, record.y, record.z)])
        stamp = record.stamp
        _views.set_coordinates(cd, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], first=record.natm - 2)
        self.assertEqual(list(_views.coordinates(cd, record.natm - 2, 2)), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
        self.assertEqual(list(_views.coordinates(cd, 0, 2)), list(xyz[:6]))
        self.assertGreater(record.stamp, stamp)

    def test_beyond_the_records_counts_is_refused(self):
        aln = self.two()
        seq = lib.kvl_alignment_sequence_get(aln._aln, 0)
        m = Model(self.env)
        quiet(m.read, os.path.join(EXAMPLES, '1TAB_E.pdb.gz'))
        cd = ctypes.addressof(_capi.kvl_model.from_address(m._mdl).cd)
        natm = _capi.kvl_coordinates.from_address(cd).natm
        out = (ctypes.c_int * 64)()
        cases = [
            ('entry past the last', lambda: _views.alignment_rows(aln._aln, [2])),
            ('negative entry', lambda: _views.alignment_rows(aln._aln, [-1])),
            # The capacity holds more residues than the sequence has.
            ('residues past the count', lambda: _views.residue_types(seq, 6, 3)),
            ('negative first residue', lambda: _views.residue_types(seq, -1, 2)),
            ('chains past the count', lambda: call_checked(lib.kvl_sequence_chain_ends_get, seq, 3, out)),
            ('atoms past the count', lambda: _views.coordinates(cd, natm - 1, 2)),
            ('atoms written past the count', lambda: _views.set_coordinates(cd, [0.0] * 6, first=natm - 1)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(KorvanelIndexError):
                    call()
        self.assertEqual(_views.residue_types(seq, 8, 0), [])

    def test_database_chain_residues_in_one_call(self):
        chains = [('c%d' % k, ''.join(random.Random(k).choice(AMINO) for _ in range(40 + k))) for k in range(3)]
        db = SequenceDB(self.env)
        quiet(db.read, self.path('db.pir', pir(chains)))
        with export_calls() as calls:
            chain = db[2]
        self.assertEqual((chain.code, chain.sequence), chains[2])
        self.assertEqual(calls['kvl_sequence_db_restypes_get'], 1)
        self.assertEqual(sum(calls.values()), 6)
        window = db._take_window()
        status = ctypes.c_int(0)
        position = lib.kvl_sequence_db_chain_get(2, db._db, window, 1000, ctypes.byref(status))
        types = (ctypes.c_int * 50)()
        for first, n in ((0, 43), (40, 3), (41, 3), (-1, 2)):
            with self.subTest(first=first, n=n):
                lib.kvl_sequence_db_restypes_get(window, position, first, n, types, ctypes.byref(status))
                self.assertEqual(status.value, 0 if first >= 0 and first + n <= 42 else 1)

    def test_search_calls_do_not_grow_with_the_chains(self):
        rng = random.Random(3)
        target = ''.join(rng.choice(AMINO) for _ in range(80))
        aln = Alignment(self.env)
        quiet(aln.append, self.path('target.ali', pir([('target', target)])))
        totals = []
        for length in (60, 240):
            chains = [('c%03d' % k, ''.join(rng.choice(AMINO) for _ in range(length))) for k in range(40)]
            db = SequenceDB(self.env)
            quiet(db.read, self.path('db%d.pir' % length, pir(chains)))
            with export_calls() as calls:
                hits, _ = quiet(db.search, aln, search_top_list=20, n_randomizations=6)
            self.assertEqual(len(hits), 20)
            totals.append(sum(calls.values()))
        self.assertEqual(totals[0], totals[1])
        self.assertLessEqual(totals[1], 100)

    def test_one_model_makes_few_export_calls(self):
        out = self.tmp.name
        env = quiet(Environment, atom_files_directory=[EXAMPLES])[0]
        run = ComparativeModel(env, os.path.join(EXAMPLES, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                               models=1, output_dir=out, max_cg_iterations=5, schedule=2)
        with export_calls() as calls:
            quiet(run.make)
        self.assertLessEqual(sum(calls.values()), 500, calls.most_common(5))
        self.assertLessEqual(calls['kvl_int2_get'] + calls['kvl_int1_get'], 10)


if __name__ == '__main__':
    unittest.main()
