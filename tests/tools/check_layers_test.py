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
PUBLIC = os.path.join(HERE, '..', '..', 'include')

module_spec = importlib.util.spec_from_file_location('check_layers', TOOL)
check_layers = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_layers)


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)


def faults_of(files, public=None, layers=check_layers.LAYERS):
    """Faults of a routines/ tree made of files (paths relative to it), with
    public headers (paths relative to include/) when given."""
    with tempfile.TemporaryDirectory() as tmp:
        routines = os.path.join(tmp, 'routines')
        write_tree(routines, files)
        public_root = None
        if public is not None:
            public_root = os.path.join(tmp, 'include')
            write_tree(public_root, public)
        return check_layers.check(routines, layers, public_root)


# A small table with a sub-folder on its own layer below its parent.
SUBFOLDER_LAYERS = [['runtime'], ['objects'], ['energy/kernels'], ['energy'], ['top']]


class LayerCheckTest(unittest.TestCase):
    def test_downward_and_own_folder_includes_pass(self):
        self.assertEqual(faults_of({
            'runtime/log.h': '#pragma once\n',
            'runtime/log.cpp': '#include "runtime/log.h"\n#include <string>\n',
            'objects/model.h': '#include "runtime/log.h"\n#include <runtime/log.h>\n',
            'energy/eval.cpp': '#include "objects/model.h"\n#include "energy/kernels/forms.h"\n',
            'energy/kernels/forms.h': '#include "runtime/log.h"\n',
            'top/commands.cpp': '#include "energy/eval.h"\n#include <korvanel/kvl_top.h>\n',
        }, layers=SUBFOLDER_LAYERS), [])

    def test_public_headers_sit_below_every_folder(self):
        # Every folder, the lowest included, may include a public header by
        # either spelling; public headers include each other and the system.
        self.assertEqual(faults_of({
            'runtime/log.h': '#include <korvanel/kvl_log.h>\n',
            'objects/model.h': '#include "korvanel/kvl_objects.h"\n#include <korvanel.h>\n',
            'top/commands.cpp': '#include <korvanel/kvl_top.h>\n',
        }, public={
            'korvanel.h': '#include <korvanel/kvl_log.h>\n#include <korvanel/kvl_objects.h>\n',
            'korvanel/kvl_log.h': '#include <glib.h>\n#include "kvl_base.h"\n',
            'korvanel/kvl_base.h': '#include <stdint.h>\n',
            'korvanel/kvl_objects.h': '#include <korvanel/kvl_base.h>\n',
            'korvanel/kvl_top.h': '',
        }), [])

    def test_faults(self):
        # (files, expected fault fragments)
        cases = [
            # an include that climbs the order
            ({'runtime/log.cpp': '#include "objects/model.h"\n', 'objects/model.h': ''},
             ['runtime/log.cpp:1: includes "objects/model.h": objects/ lies above runtime/']),
            # a listed sub-folder sits on its own layer, below its parent
            ({'energy/kernels/forms.cpp': '\n#include "energy/eval.h"\n', 'energy/eval.h': ''},
             ['energy/kernels/forms.cpp:2: includes "energy/eval.h": energy/ lies above energy/kernels/'],
             SUBFOLDER_LAYERS),
            # an unlisted sub-folder shares its parent's layer
            ({'runtime/misc/a.cpp': '#include "energy/kernels/pdb.h"\n',
              'energy/kernels/pdb.h': ''},
             ['runtime/misc/a.cpp:1: includes "energy/kernels/pdb.h": '
              'energy/kernels/ lies above runtime/'],
             SUBFOLDER_LAYERS),
            # folders of one layer are independent
            ({'analysis/a.cpp': '#include "density/maps.h"\n', 'density/maps.h': ''},
             ['analysis/a.cpp:1: includes "density/maps.h": density/ lies beside analysis/']),
            # a relative include is resolved from the including file
            ({'objects/a.cpp': '#include "../optimizers/cg.h"\n', 'optimizers/cg.h': ''},
             ['optimizers/ lies above objects/']),
            # a folder the table does not place
            ({'newthing/a.cpp': '#include "runtime/log.h"\n', 'runtime/log.h': ''},
             ['newthing/a.cpp: its folder has no place in the layer table']),
            # an angle-bracket include of the library's own headers is followed too
            ({'runtime/log.cpp': '#include <string>\n#include <objects/model.h>\n', 'objects/model.h': ''},
             ['runtime/log.cpp:2: includes <objects/model.h>: objects/ lies above runtime/']),
            ({'analysis/a.cpp': '#include <density/maps.h>\n', 'density/maps.h': ''},
             ['analysis/a.cpp:1: includes <density/maps.h>: density/ lies beside analysis/']),
            # an angle-bracket include is not looked for beside the including file
            ({'runtime/a.cpp': '#include <../objects/model.h>\n', 'objects/model.h': ''}, []),
        ]
        for case in cases:
            files, expected = case[:2]
            layers = case[2] if len(case) > 2 else check_layers.LAYERS
            with self.subTest(files=sorted(files)):
                faults = faults_of(files, layers=layers)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, fragment in zip(faults, expected):
                    self.assertIn(fragment, fault)

    def test_public_headers_including_the_library_fail(self):
        # (public header text, expected fault)
        cases = [
            ('#include <objects/model.h>\n',
             'include/korvanel/kvl_x.h:1: includes <objects/model.h>: objects/ lies above the public headers'),
            ('#include <stdint.h>\n#include "objects/model.h"\n',
             'include/korvanel/kvl_x.h:2: includes "objects/model.h": objects/ lies above the public headers'),
            ('#include "../../routines/runtime/log.h"\n',
             'include/korvanel/kvl_x.h:1: includes "../../routines/runtime/log.h": '
             'runtime/ lies above the public headers'),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(faults_of({'objects/model.h': '', 'runtime/log.h': ''},
                                           public={'korvanel/kvl_x.h': text}), [expected])

    def test_added_upward_include_in_the_real_tree_fails(self):
        # The library's own tree and public headers pass; one include added
        # against the order in a copy of them makes the check fail at that line.
        self.assertEqual(check_layers.check(ROUTINES, public_root=PUBLIC), [])
        # (file, include added as its second line, expected faults)
        cases = [
            ('routines/runtime/text.cpp', '#include "optimizers/schedule.h"',
             ['runtime/text.cpp:2: includes "optimizers/schedule.h": optimizers/ lies above runtime/']),
            ('routines/runtime/text.cpp', '#include <optimizers/schedule.h>',
             ['runtime/text.cpp:2: includes <optimizers/schedule.h>: optimizers/ lies above runtime/']),
            ('include/korvanel/kvl_base.h', '#include <objects/model.h>',
             ['include/korvanel/kvl_base.h:2: includes <objects/model.h>: objects/ lies above the public headers']),
        ]
        for rel, added, expected in cases:
            with self.subTest(file=rel, include=added), tempfile.TemporaryDirectory() as tmp:
                shutil.copytree(ROUTINES, os.path.join(tmp, 'routines'))
                shutil.copytree(PUBLIC, os.path.join(tmp, 'include'))
                path = os.path.join(tmp, rel)
                with open(path) as f:
                    lines = f.readlines()
                lines.insert(1, added + '\n')
                with open(path, 'w') as f:
                    f.writelines(lines)
                self.assertEqual(check_layers.check(os.path.join(tmp, 'routines'),
                                                    public_root=os.path.join(tmp, 'include')), expected)
                # main finds the public headers beside the folder it is given
                self.assertEqual(check_layers.main(['check_layers.py', os.path.join(tmp, 'routines')]), 1)


class ExportFileRuleTest(unittest.TestCase):
    def test_export_files_keep_their_rule(self):
        # (file, text, expected faults)
        good = ('KVL_API void kvl_x(kvl_model *mdl, int *status) {\n'
                '  set_status(status, run(rec(mdl)));\n'
                '}\n')
        cases = [
            ('topology/x_exports.cpp', good, []),
            ('topology/x.cpp', 'int run(model &m);  // KVL_API void kvl_x() is elsewhere\n', []),
            ('topology/x.cpp', good, ['topology/x.cpp:1: defines an export outside a *_exports.cpp file']),
            ('topology/x_exports.cpp', good.replace('rec(mdl)', '*reinterpret_cast<model *>(mdl)'),
             ['topology/x_exports.cpp:2: casts a handle itself (rec, record and handle of objects/handles.h do)']),
            ('topology/x_exports.cpp', good.replace('  set_status(status, run(rec(mdl)));',
                                                    '  *status = run(rec(mdl));'),
             ['topology/x_exports.cpp:2: writes the status itself (set_status does)']),
            ('topology/x_exports.cpp', good.replace('  set_status(status, run(rec(mdl)));',
                                                    '  if (status) *status = 1;'),
             ['topology/x_exports.cpp:2: writes the status itself (set_status does)']),
            # A comparison is no write.
            ('topology/x_exports.cpp', good.replace('  set_status(status, run(rec(mdl)));',
                                                    '  if (*status == 0) set_status(status, 1);'), []),
        ]
        for rel, text, expected in cases:
            with self.subTest(file=rel, text=text), tempfile.TemporaryDirectory() as tmp:
                write_tree(tmp, {rel: text})
                self.assertEqual(check_layers.export_faults(tmp), expected)

    def test_the_real_tree_keeps_the_rule(self):
        self.assertEqual(check_layers.export_faults(ROUTINES), [])
        # main reports a seeded status write.
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(ROUTINES, os.path.join(tmp, 'routines'))
            shutil.copytree(PUBLIC, os.path.join(tmp, 'include'))
            path = os.path.join(tmp, 'routines', 'topology', 'build_exports.cpp')
            with open(path, 'a') as f:
                f.write('void seeded(int *status) { *status = 0; }\n')
            self.assertEqual(check_layers.main(['check_layers.py', os.path.join(tmp, 'routines')]), 1)


if __name__ == '__main__':
    unittest.main()
