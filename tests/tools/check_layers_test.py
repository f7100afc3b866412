#!/usr/bin/python3
"""Tests of tools/check_layers.py on small source trees."""

import importlib.util
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, '..', '..', 'tools', 'check_layers.py')
ROUTINES = os.path.join(HERE, '..', '..', 'routines')

module_spec = importlib.util.spec_from_file_location('check_layers', TOOL)
check_layers = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_layers)


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)


def faults_of(files):
    with tempfile.TemporaryDirectory() as tmp:
        write_tree(tmp, files)
        return check_layers.check(tmp)


class LayerCheckTest(unittest.TestCase):
    def test_downward_and_own_folder_includes_pass(self):
        self.assertEqual(faults_of({
            'runtime/log.h': '#pragma once\n',
            'runtime/log.cpp': '#include "runtime/log.h"\n#include <string>\n',
            'objects/model.h': '#include "runtime/log.h"\n',
            'energy/eval.cpp': '#include "objects/model.h"\n#include "energy/forms/forms.h"\n',
            'energy/forms/forms.h': '#include "runtime/log.h"\n',
            'top/commands.cpp': '#include "energy/eval.h"\n#include <korvanel/kvl_top.h>\n',
        }), [])

    def test_faults(self):
        # (files, expected fault fragments)
        cases = [
            # an include that climbs the order
            ({'runtime/log.cpp': '#include "objects/model.h"\n', 'objects/model.h': ''},
             ['runtime/log.cpp:1: includes "objects/model.h": objects/ lies above runtime/']),
            # a listed sub-folder sits on its own layer, below its parent
            ({'energy/forms/forms.cpp': '\n#include "energy/eval.h"\n', 'energy/eval.h': ''},
             ['energy/forms/forms.cpp:2: includes "energy/eval.h": energy/ lies above energy/forms/']),
            # an unlisted sub-folder shares its parent's layer
            ({'runtime/misc/a.cpp': '#include "structure_files/formats/pdb.h"\n',
              'structure_files/formats/pdb.h': ''},
             ['runtime/misc/a.cpp:1: includes "structure_files/formats/pdb.h": '
              'structure_files/formats/ lies above runtime/']),
            # folders of one layer are independent
            ({'analysis/a.cpp': '#include "density/maps.h"\n', 'density/maps.h': ''},
             ['analysis/a.cpp:1: includes "density/maps.h": density/ lies beside analysis/']),
            # a relative include is resolved from the including file
            ({'objects/a.cpp': '#include "../optimizers/cg.h"\n', 'optimizers/cg.h': ''},
             ['optimizers/ lies above objects/']),
            # a folder the table does not place
            ({'newthing/a.cpp': '#include "runtime/log.h"\n', 'runtime/log.h': ''},
             ['newthing/a.cpp: its folder has no place in the layer table']),
        ]
        for files, expected in cases:
            with self.subTest(files=sorted(files)):
                faults = faults_of(files)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, fragment in zip(faults, expected):
                    self.assertIn(fragment, fault)

    def test_added_upward_include_in_the_real_tree_fails(self):
        # The library's own tree passes; one include added against the order
        # in a copy of it makes the check fail at that line.
        self.assertEqual(check_layers.check(ROUTINES), [])
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, 'routines')
            shutil.copytree(ROUTINES, copy)
            path = os.path.join(copy, 'runtime', 'text.cpp')
            with open(path) as f:
                lines = f.readlines()
            lines.insert(1, '#include "optimizers/schedule.h"\n')
            with open(path, 'w') as f:
                f.writelines(lines)
            self.assertEqual(check_layers.check(copy),
                             ['runtime/text.cpp:2: includes "optimizers/schedule.h": optimizers/ lies above runtime/'])
            self.assertEqual(check_layers.main(['check_layers.py', copy]), 1)


if __name__ == '__main__':
    unittest.main()
