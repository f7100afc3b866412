"""The export guards return each export's own failure result: a caught
exception must never read as success."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
TOOL = os.path.join(SOURCE, 'tools', 'gen_export_guards.py')


class ExportGuardsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            paths = {kind: os.path.join(tmp, kind) for kind in ('header', 'source', 'map')}
            subprocess.run([sys.executable, TOOL, '--include', os.path.join(SOURCE, 'include')]
                           + ['--%s=%s' % item for item in paths.items()], check=True)
            cls.text = {}
            for kind, path in paths.items():
                with open(path) as f:
                    cls.text[kind] = f.read()
        cls.unreported = subprocess.run([sys.executable, TOOL, '--include', os.path.join(SOURCE, 'include'),
                                         '--unreported'], check=True, capture_output=True, text=True).stdout

    def guard(self, name):
        match = re.search(r'^KVL_API [^\n]*\b%s\(.*?^}$' % name, self.text['source'], re.M | re.S)
        self.assertIsNotNone(match, name)
        return match.group(0)

    def test_failure_results(self):
        cases = (
            ('kvl_atom_classes_name_set', 'return 1;'),    # 1 is a refusal
            ('kvl_energy_term_del', 'return 1;'),
            ('kvl_top_close', 'return 1;'),
            ('kvl_pseudo_atom_append', 'return -1;'),      # 0 is an atom index
            ('kvl_user_feature_new', 'return -1;'),
            ('kvl_partial_register', 'return ENOMEM;'),    # 0 is success
            ('kvl_file_exists', 'return {};'),             # 0 is "no"
            ('kvl_hdf_create', 'return -1;'),              # HDF5: negative is failure
            ('kvl_hdf_open', 'return -1;'),
            ('kvl_hdf_close', 'return -1;'),
            ('kvl_dataset_read', 'return -1;'),
            ('kvl_atom_find_equiv', 'return -1;'),         # "none", not position 0
        )
        for name, result in cases:
            with self.subTest(name=name):
                self.assertIn(result, self.guard(name))

    def test_status_is_set(self):
        cases = (
            ('kvl_model_read2', 'if (status) *status = 1;'),
            ('kvl_model_patch', 'if (ierr) *ierr = 1;'),
            ('kvl_align2d', 'if (ierr) *ierr = 1;'),
            ('kvl_mdt_getdata', 'if (ierr) *ierr = 1;'),
            ('kvl_soap_pair_create', 'if (ierr) *ierr = 1;'),
            ('kvl_file_close', 'if (error) *error = 1;'),
            ('kvl_system', 'if (error) *error = 1;'),
        )
        for name, line in cases:
            with self.subTest(name=name):
                self.assertIn(line, self.guard(name))

    def test_variadic_exports_are_guarded(self):
        for name, last in (('kvl_logout', 'format'), ('kvl_logerror', 'format'),
                           ('kvl_mdt_libfeature_register', 'aux_flag')):
            with self.subTest(name=name):
                guard = self.guard(name)
                self.assertIn('va_start(ap, %s);' % last, guard)
                self.assertIn('kvl_impl_%s_v(' % name, guard)
                self.assertIn('catch (...)', guard)
                self.assertIn('#define %s_v kvl_impl_%s_v' % (name, name), self.text['header'])

    def test_map_names_only_the_exports(self):
        names = re.findall(r'^    (kvl_\w+);$', self.text['map'], re.M)
        self.assertIn('kvl_end', names)
        self.assertIn('kvl_logout', names)
        self.assertFalse([n for n in names if n.startswith('kvl_impl_')])
        self.assertIn('local: *;', self.text['map'])
        self.assertEqual(len(names), len(set(names)))

    def test_unreported_are_listed_with_a_reason(self):
        lines = dict(line.split(': ', 1) for line in self.unreported.splitlines())
        self.assertEqual(lines['kvl_end'], 'ends the process')
        self.assertEqual(lines['kvl_mdt_libfeature_register'], 'no result and no status argument')
        self.assertIn('value', lines['kvl_random_number'])
        for reported in ('kvl_model_patch', 'kvl_hdf_close', 'kvl_file_close', 'kvl_partial_register'):
            self.assertNotIn(reported, lines)


if __name__ == '__main__':
    unittest.main()
