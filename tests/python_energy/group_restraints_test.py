"""Group restraints from Python: atom classes and class-pair restraints
read from small files, read back, refused with the readers' messages, and
attached to the initial model of human trypsin from the example data,
where they add the class-pair term to the objective function."""

import gc
import os
import re
import shutil
import tempfile
import unittest

from korvanel import ComparativeModel, Environment, FileFormatError, KorvanelError, Model, energy
from korvanel.potentials import GroupRestraints
from korvanel.top import read_model
from kvltest import quiet

SOURCE = os.environ['KVL_SOURCE']
DATA = os.path.join(SOURCE, 'examples', 'data')
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data')
CLASSES = os.path.join(HERE, 'three_classes.lib')
PAIRS = os.path.join(HERE, 'three_classes_pairs.lib')
CLASS_PAIR = 31


class GroupRestraintsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.env = Environment(atom_files_directory=[DATA])
        cls.cm = ComparativeModel(cls.env, os.path.join(DATA, '1trn-1tab.ali'), templates=['1tab_e'],
                                   target='1trn', output_dir=cls.dir, dihedral_restraints=False)
        cls.cm.prepare()

    @classmethod
    def tearDownClass(cls):
        cls.cm.release()
        shutil.rmtree(cls.dir)

    def tearDown(self):
        self.cm.model.group_restraints = None
        self.cm.dynamic_korvanel = False
        self.cm.contact_shell = 4.0

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as fh:
            fh.write(text)
        return path

    def test_classes_and_restraints_read_back(self):
        gr = GroupRestraints(self.env, classes=CLASSES, parameters=PAIRS)
        self.assertEqual(gr.classes, [('CA', [('*', 'CA')]), ('CB', [('*', 'CB')]),
                                      ('MO', [('ALA', 'O'), ('GLY', 'O')])])
        empty = GroupRestraints(self.env, classes=None, parameters=None)
        self.assertEqual(empty.classes, [])
        # The library's own files by default: every class holds atoms.
        shipped = GroupRestraints(self.env).classes
        self.assertGreater(len(shipped), 3)
        self.assertTrue(all(entries for _, entries in shipped))

    def test_bad_files_raise_the_readers_messages(self):
        cases = [
            ('classes', "ATMGRP 'CA' ATOM '*' 'CA'\nATOM 'ALA' 'CB'\nATOM 'ALA' 12\n", KorvanelError, 'bad.lib:3:'),
            ('classes', "ATOM 'ALA' 'CA'\n", FileFormatError, 'bad.lib:1:4: ATOM line encountered before first'),
            ('restraints', open(os.path.join(HERE, 'unknown_class_pairs.lib')).read(), ValueError,
             'Not an atom class: OG'),
            ('restraints', "BONDS\nCT1 C 1.0 1.5\n", FileFormatError, 'Data line outside a section'),
        ]
        for kind, text, error, message in cases:
            with self.subTest(text=text):
                gr = GroupRestraints(self.env, classes=CLASSES, parameters=None)
                path = self.write('bad.lib', text)
                with self.assertRaises(error) as caught:
                    (gr.read_classes if kind == 'classes' else gr.read)(path)
                self.assertIn(message, str(caught.exception))
        with self.assertRaises(IOError):
            GroupRestraints(self.env, classes=os.path.join(self.dir, 'missing.lib'), parameters=None)

    def test_attached_restraints_add_the_class_pair_term_and_detached_ones_nothing(self):
        run = self.cm
        run.contact_shell = 8.0
        before = energy(run, output='NO_REPORT')
        self.assertEqual(before.energies[CLASS_PAIR], 0.0)
        gr = GroupRestraints(self.env, classes=CLASSES, parameters=PAIRS)
        run.model.group_restraints = gr
        self.assertIs(run.model.group_restraints, gr)
        self.assertAlmostEqual(energy(run, output='NO_REPORT').objective, before.objective,
                               delta=1e-5 * before.objective)  # switched off: nothing added
        run.dynamic_korvanel = True
        on = energy(run, output='NO_REPORT')
        self.assertGreater(on.energies[CLASS_PAIR], 1.0)
        self.assertAlmostEqual(on.objective, before.objective + on.energies[CLASS_PAIR],
                               delta=1e-4 * on.objective)
        # Restraints cleared: classes stay, no term.
        gr.clear()
        self.assertEqual(energy(run, output='NO_REPORT').energies[CLASS_PAIR], 0.0)
        gr.read(PAIRS)
        self.assertAlmostEqual(energy(run, output='NO_REPORT').energies[CLASS_PAIR], on.energies[CLASS_PAIR],
                               delta=1e-4 * on.energies[CLASS_PAIR])
        # New classes reclassify the attached model: CB alone has no pair
        # restraint left.
        gr.read_classes(self.write('cb.lib', "ATMGRP 'CB' ATOM '*' 'CB'\n"))
        gr.read(self.write('cb_pairs.lib', "MODE\nR 3 1 1 31 2 2 7 CB CB 6.0 1.0\n"))
        cb = energy(run, output='NO_REPORT').energies[CLASS_PAIR]
        self.assertGreater(cb, 0.0)
        self.assertNotAlmostEqual(cb, on.energies[CLASS_PAIR], delta=1.0)
        run.model.group_restraints = None
        self.assertIsNone(run.model.group_restraints)
        after = energy(run, output='NO_REPORT')
        self.assertEqual(after.energies[CLASS_PAIR], 0.0)
        self.assertAlmostEqual(after.objective, before.objective, delta=1e-5 * before.objective)

    def test_classification_warns_once_per_kind_and_not_for_atoms_left_out(self):
        model = self.cm.model
        # The library's classes name every standard residue (backbone and
        # CB): the other atoms are left out on purpose.
        _, log = quiet(setattr, model, 'group_restraints', GroupRestraints(self.env))
        self.assertNotIn('No atom class', log)
        # Classes naming only ALA and GLY: the atoms of other residues that
        # no '*' entry takes are reported, each kind once and counted.
        _, log = quiet(setattr, model, 'group_restraints', GroupRestraints(self.env, classes=CLASSES,
                                                                             parameters=PAIRS))
        warned = re.findall(r'_286W> No atom class for atom: (\S+) ', log)
        counted = dict((text, int(times)) for times, text in
                       re.findall(r'_306W> .*:\s+(\d+)\s+286 No atom class for atom: (\S+) ', log))
        self.assertIn('SER:OG', warned)
        self.assertEqual(len(warned), len(set(warned)))
        self.assertNotIn('ALA:N', warned)  # ALA is named by the classes
        self.assertTrue(all(name.split(':')[0] not in ('ALA', 'GLY') for name in warned))
        self.assertTrue(set(counted) <= set(warned))
        self.assertGreater(counted['SER:OG'], 1)
        self.assertTrue(all(times > 1 for times in counted.values()))

    def test_freeing_in_either_order(self):
        def model():
            m = Model(self.env)
            read_model(m, '1TAB_E')
            return m
        # Detached, then freed.
        m = model()
        gr = GroupRestraints(self.env, classes=CLASSES, parameters=PAIRS)
        m.group_restraints = gr
        m.group_restraints = None
        del gr
        gc.collect()
        del m
        # The model freed first.
        m = model()
        gr = GroupRestraints(self.env, classes=CLASSES, parameters=PAIRS)
        m.group_restraints = gr
        del m
        gc.collect()
        self.assertEqual(len(gr.classes), 3)
        del gr
        # The model keeps its restraints alive; a second model shares them.
        m, n = model(), model()
        gr = GroupRestraints(self.env, classes=CLASSES, parameters=PAIRS)
        m.group_restraints = n.group_restraints = gr
        del gr
        gc.collect()
        n.group_restraints = None
        self.assertEqual(len(m.group_restraints.classes), 3)
        m.group_restraints.read_classes(CLASSES)
        del m, n
        gc.collect()


if __name__ == '__main__':
    unittest.main()
