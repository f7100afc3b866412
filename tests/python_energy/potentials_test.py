"""GB/SA and SOAP terms added to an energy data from Python, with SOAP
files written by h5py: a readable pairwise file adds a term, a file whose
table rank is wrong raises the library's FileFormatError and adds none."""

import os
import shutil
import tempfile
import unittest

import numpy

from korvanel import FileFormatError
from korvanel._capi import lib
from korvanel.potentials import add_gbsa_term, add_soap_access_term, add_soap_pair_term
from kvltest import write_soap_pair_file

SOURCE = os.environ['KVL_SOURCE']


def write_pair_file(path, mdt_shape=(2, 2, 5)):
    """A pairwise potential of classes CA and CB over five distance bins."""
    write_soap_pair_file(path, ['CA', 'CB'], numpy.zeros(mdt_shape))


def term_count(ed):
    """Terms in the energy data's list, counted by deleting them."""
    count = 0
    while lib.kvl_energy_term_del(ed, 0) == 0:
        count += 1
    return count


class PotentialTermTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.ed = lib.kvl_energy_data_new()

    def tearDown(self):
        lib.kvl_energy_data_free(self.ed)
        shutil.rmtree(self.dir)

    def test_terms_join_the_list(self):
        path = os.path.join(self.dir, 'pair.hdf5')
        write_pair_file(path)
        add_soap_pair_term(self.ed, path, physical_type=31)
        add_soap_pair_term(self.ed, path, physical_type=31, position=5)
        add_gbsa_term(self.ed, os.path.join(SOURCE, 'kvllib', 'solv.lib'), physical_type=36, column=2, cutoff=8.0)
        add_soap_access_term(self.ed, os.path.join(self.dir, 'read-later.hdf5'), physical_type=32)
        self.assertEqual(term_count(self.ed), 4)

    def test_wrong_rank_raises_and_adds_nothing(self):
        path = os.path.join(self.dir, 'rank.hdf5')
        write_pair_file(path, mdt_shape=(2, 10))
        with self.assertRaisesRegex(FileFormatError, r'Potential should be 3-dimensional \(it is 2-dimensional\)'):
            add_soap_pair_term(self.ed, path, physical_type=31)
        self.assertEqual(term_count(self.ed), 0)


if __name__ == '__main__':
    unittest.main()
