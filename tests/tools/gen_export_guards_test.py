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
            header, source = os.path.join(tmp, 'rename.h'), os.path.join(tmp, 'guards.cpp')
            subprocess.run([sys.executable, TOOL, '--include', os.path.join(SOURCE, 'include'), '--header', header,
                            '--source', source], check=True)
            with open(source) as f:
                cls.text = f.read()

    def guard(self, name):
        match = re.search(r'^KVL_API [^\n]*\b%s\(.*?^}$' % name, self.text, re.M | re.S)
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
        )
        for name, result in cases:
            with self.subTest(name=name):
                self.assertIn(result, self.guard(name))

    def test_status_is_set(self):
        self.assertIn('if (status) *status = 1;', self.guard('kvl_model_read2'))


if __name__ == '__main__':
    unittest.main()
