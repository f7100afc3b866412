#!/usr/bin/python3
"""Tests of tools/gen_record_layout.py on small public headers."""

import importlib.util
import os
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, '..', '..', 'tools', 'gen_record_layout.py')

module_spec = importlib.util.spec_from_file_location('gen_record_layout', TOOL)
gen = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(gen)

HEADER = """
/* A record { with braces in a comment } */
typedef int (*kvl_cb_fn)(void *data, int n);
typedef struct kvl_thing {
  int32_t n, maxn;      /* counts; a comment with ; and , */
  char *name, *source;
  char chain[6][2];
  kvl_cb_fn callback;
  int (*inline_fn)(void *data, int a, int b);
  union {
    void *file;
    void *hdf_file; /* (the same field) */
  };
  kvl_array x, y;
  struct kvl_thing *newer, *older;
} kvl_thing;
"""


def structs_of(text):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, 'kvl_thing.h'), 'w') as f:
            f.write(text)
        return gen.public_structs(tmp)


class ParseTest(unittest.TestCase):
    def test_fields_in_order(self):
        header, fields = structs_of(HEADER)['kvl_thing']
        self.assertEqual(header, 'kvl_thing.h')
        self.assertEqual(fields, ['n', 'maxn', 'name', 'source', 'chain', 'callback', 'inline_fn',
                                  ['file', 'hdf_file'], 'x', 'y', 'newer', 'older'])

    def test_unread_shapes_are_errors(self):
        for text in ('typedef struct kvl_a { struct { int a; } inner; } kvl_a;',
                     'typedef struct kvl_a { union { int a; float b; } u; } kvl_a;',
                     'typedef struct kvl_a { int a; '):
            with self.subTest(text=text), self.assertRaises(gen.LayoutError):
                structs_of(text)


class RenderTest(unittest.TestCase):
    def render(self, records, not_records=None):
        with mock.patch.object(gen, 'RECORDS', records), mock.patch.object(gen, 'NOT_RECORDS', not_records or {}):
            return gen.render(structs_of(HEADER))

    def test_every_field_checked(self):
        text = self.render({'kvl_thing': ('thing', {'file': 'hdf_file'})})
        lines = [l for l in text.splitlines() if l.startswith('KVL_')]
        self.assertEqual(lines[0], 'KVL_SAME_SIZE(kvl_thing, thing);')
        self.assertIn('KVL_SAME_FIELD(kvl_thing, thing, chain);', lines)
        self.assertIn('KVL_SAME_FIELD(kvl_thing, thing, inline_fn);', lines)
        self.assertIn('KVL_SAME_AT(kvl_thing, file, thing, hdf_file);', lines)
        self.assertEqual(len(lines), 1 + 12)  # size, then one line per offset (the union once)

    def test_union_member_named_by_the_table(self):
        text = self.render({'kvl_thing': ('thing', {'hdf_file': 'hdf_file'})})
        self.assertIn('KVL_SAME_FIELD(kvl_thing, thing, hdf_file);', text)
        self.assertNotIn(', file)', text)

    def test_table_faults(self):
        cases = {
            'unlisted struct': ({}, {}),
            'record missing from the headers': ({'kvl_thing': ('thing', {}), 'kvl_gone': ('gone', {})}, {}),
            'renamed field missing': ({'kvl_thing': ('thing', {'nosuch': 'x'})}, {}),
        }
        for name, (records, not_records) in cases.items():
            with self.subTest(name), self.assertRaises(gen.LayoutError):
                self.render(records, not_records)

    def test_listed_non_record_is_skipped(self):
        text = self.render({}, {'kvl_thing': 'not a record'})
        self.assertNotIn('kvl_thing', text)


class CheckModeTest(unittest.TestCase):
    def test_stale_file_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'layout.inc')
            self.assertEqual(gen.main([out]), 0)
            self.assertEqual(gen.main(['--check', out]), 0)
            with open(out, 'a') as f:
                f.write('// edited by hand\n')
            self.assertEqual(gen.main(['--check', out]), 1)
            os.remove(out)
            self.assertEqual(gen.main(['--check', out]), 1)


if __name__ == '__main__':
    unittest.main()
