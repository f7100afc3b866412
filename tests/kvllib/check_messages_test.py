#!/usr/bin/python3
"""Tests of kvllib/tools/check_messages.py on small catalogues and sources."""

import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, '..', '..', 'kvllib', 'tools', 'check_messages.py')

module_spec = importlib.util.spec_from_file_location('check_messages', TOOL)
check_messages = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_messages)


def problems_of(catalogue, sources=None):
    """Problems the checker finds in catalogue text (and C++ sources by file name)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'messages.lib')
        with open(path, 'wb') as f:
            f.write(catalogue.encode('utf-8') if isinstance(catalogue, str) else catalogue)
        dirs = []
        if sources is not None:
            src = os.path.join(tmp, 'routines', 'sub')
            os.makedirs(src)
            for name, text in sources.items():
                with open(os.path.join(src, name), 'w') as f:
                    f.write(text)
            dirs.append(os.path.join(tmp, 'routines'))
        problems, _summary = check_messages.check(path, dirs)
        return problems


class CatalogueSyntax(unittest.TestCase):
    def test_accepted(self):
        cases = [
            ('empty file', ''),
            ('comments only', '# nothing\n/* nor\nhere */\n'),
            ('one entry', '5 Warning "Careful"\n'),
            ('type word in any case', '5 warning "a" 6 NOTE "b" 7 valueerror "c"\n'),
            ('single-quoted text', "5 Output 'raw \\n text'\n"),
            ('every placeholder family', '5 Output "@I1@I5@R4@S4@L4@i3@r3@s3@l3"\n'),
            ('comment after an entry', '5 Output "a" # trailing\n6 Note "b"\n'),
            ('hash inside a text', '5 Output "#SIMILARITY"\n'),
            ('every error kind', '\n'.join(
                f'{n} {w} "x"' for n, w in enumerate(sorted(set(check_messages.TYPE_WORDS.values())), 1))),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertEqual(problems_of(text), [])

    def test_refused(self):
        cases = [
            ('number 0', '0 Output "a"', 'outside 1..1000'),
            ('number 1001', '1001 Output "a"', 'outside 1..1000'),
            ('duplicate', '5 Output "a"\n5 Note "b"', 'defined again'),
            ('unknown type word', '5 Info "a"', 'expected a message type'),
            ('missing type word', '5 "a"', 'expected a message type'),
            ('missing text', '5 Output 6 Note "b"', 'expected a quoted text'),
            ('text at the end missing', '5 Output', 'expected a quoted text'),
            ('unterminated text', '5 Output "abc', 'unterminated string'),
            ('unterminated comment', '5 Output "a" /* open', 'unterminated'),
            ('word where a number belongs', 'Output 5 "a"', 'expected a message number'),
            ('octal number', '012 Output "a"', 'expected a message number'),
            ('hex number', '0x10 Output "a"', 'expected a message number'),
            ('unknown placeholder family', '5 Output "value @X1"', 'unknown placeholder'),
            ('sixth integer', '5 Output "@I6"', 'out of range'),
            ('fifth real', '5 Output "@R5"', 'out of range'),
            ('fourth array', '5 Output "@s4"', 'out of range'),
            ('digit missing', '5 Output "@Ix"', 'out of range'),
            ('marker at the end', '5 Output "total @"', 'too close to the end'),
            ('marker before the end', '5 Output "total @I"', 'too close to the end'),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                problems = problems_of(text)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_text_capacity_counts_characters_after_escapes(self):
        # "\n" is one character in the store; 128000 fit, 128001 do not.
        fits = '1 Output "%s\\n"\n2 Note "%s"\n' % ('a' * 99999, 'b' * 28000)
        self.assertEqual(problems_of(fits), [])
        over = '1 Output "%s\\n"\n2 Note "%s"\n' % ('a' * 99999, 'b' * 28001)
        self.assertTrue(any('more than 128000' in p for p in problems_of(over)))

    def test_utf8_text_counts_bytes(self):
        # The store holds bytes: 64000 two-byte letters fill it exactly.
        self.assertEqual(problems_of('1 Output "%s"' % ('\u00e9' * 64000)), [])
        self.assertTrue(problems_of('1 Output "%s"' % ('\u00e9' * 64000 + 'x')))


class SourceNumbers(unittest.TestCase):
    CATALOGUE = '224 Output "Open@I1@S1"\n5 Warning "w"\n'

    def test_defined_numbers_pass(self):
        sources = {
            'a.cpp': 'void f() { wrtmsg(224, "openf", {.I = {31}}); }\n',
            'b.cpp': 'void g() {\n  kvl::wrtmsg(\n      5, routine);\n}\n',
            'c.h': 'wrtmsg(999, "ignored in headers");\n',
        }
        self.assertEqual(problems_of(self.CATALOGUE, sources), [])

    def test_undefined_number_is_reported_with_its_place(self):
        sources = {'a.cpp': '// first line\nvoid f() { wrtmsg(223, "gennam2"); }\n'}
        problems = problems_of(self.CATALOGUE, sources)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn('a.cpp:2:', problems[0])
        self.assertIn('message 223 is not in the catalogue', problems[0])

    def test_missing_source_directory_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'messages.lib')
            with open(path, 'w') as f:
                f.write(self.CATALOGUE)
            problems, _ = check_messages.check(path, [os.path.join(tmp, 'nowhere')])
        self.assertTrue(any('not a directory' in p for p in problems), problems)

    def test_missing_catalogue_is_reported(self):
        problems, _ = check_messages.check('/nonexistent/messages.lib')
        self.assertEqual(len(problems), 1)


def inventory_problems_of(catalogue, inventory):
    """Problems the checker finds comparing a catalogue with an inventory text."""
    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, 'messages.lib')
        md = os.path.join(tmp, 'messages.md')
        with open(lib, 'w') as f:
            f.write(catalogue)
        with open(md, 'w') as f:
            f.write(inventory)
        problems, _summary = check_messages.check(lib, [], md)
        return problems


HEADER = '| number | type | routines | values passed | notes |\n|---|---|---|---|---|\n'


def inventory(*rows, before='# Messages\n\nText before the table.\n\n', after=''):
    return before + HEADER + ''.join(r + '\n' for r in rows) + after


class Inventory(unittest.TestCase):
    CATALOGUE = '224 Output "Open@I1@S1"\n235 ValueError "Unknown code:@I1@I2"\n'
    ROW_224 = '| 224 | Output | `openf5` | I1 unit, S1 path | |'
    ROW_235 = '| 235 | ValueError | `pairs`, `alnseq` | `pairs`: I1 code; `alnseq`: I1, I2 sizes | two uses |'

    def test_matching_inventory_passes(self):
        cases = [
            ('rows in order', inventory(self.ROW_224, self.ROW_235)),
            ('rows in any order', inventory(self.ROW_235, self.ROW_224)),
            ('text after the table', inventory(self.ROW_224, self.ROW_235, after='\nLater text.\n')),
            ('row without the closing pipe', inventory('| 224 | Output | `openf5` | I1 unit | x', self.ROW_235)),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertEqual(inventory_problems_of(self.CATALOGUE, text), [])

    def test_differences_are_reported(self):
        cases = [
            ('number missing from the catalogue',
             inventory(self.ROW_224, self.ROW_235, '| 236 | ValueError | `x` | none | |'),
             'message 236: not in the catalogue'),
            ('catalogue entry missing from the inventory', inventory(self.ROW_224),
             'message 235 of the catalogue is not in the inventory'),
            ('other type', inventory('| 224 | Note | `openf5` | I1 unit, S1 path | |', self.ROW_235),
             'type Note but the catalogue has Output'),
            ('error kind differs', inventory(self.ROW_224, self.ROW_235.replace('ValueError', 'IndexError')),
             'type IndexError but the catalogue has ValueError'),
            ('type word not spelled as in the catalogue',
             inventory(self.ROW_224.replace('Output', 'output'), self.ROW_235), 'unknown type'),
            ('unknown type word', inventory(self.ROW_224.replace('Output', 'Info'), self.ROW_235), 'unknown type'),
            ('listed twice', inventory(self.ROW_224, self.ROW_235, self.ROW_224), 'listed again'),
            ('not a number', inventory('| 22a | Output | `openf5` | none | |', self.ROW_235),
             'not a message number'),
            ('missing cell', inventory('| 224 | Output | `openf5` | none |', self.ROW_235), '4 cells, expected 5'),
            ('no routines', inventory('| 224 | Output |  | none | |', self.ROW_235), 'no routines'),
            ('no values', inventory('| 224 | Output | `openf5` |  | |', self.ROW_235), 'no values'),
            ('no table', '# Messages\n\nNothing here.\n', 'no table with the columns'),
            ('other columns', '| number | type | routines |\n|---|---|---|\n| 224 | Output | `openf5` |\n',
             'no table with the columns'),
            ('separator missing', '| number | type | routines | values passed | notes |\n' + self.ROW_224 + '\n'
             + self.ROW_235 + '\n', 'separator row'),
            ('second table further down', inventory(self.ROW_224, self.ROW_235, after='\n| 236 | Note | x | y | |\n'),
             'after the end of the inventory table'),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                problems = inventory_problems_of(self.CATALOGUE, text)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_missing_inventory_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            lib = os.path.join(tmp, 'messages.lib')
            with open(lib, 'w') as f:
                f.write(self.CATALOGUE)
            problems, _ = check_messages.check(lib, [], os.path.join(tmp, 'nowhere.md'))
        self.assertEqual(len(problems), 1, problems)
        self.assertIn('nowhere.md', problems[0])


class CommandLine(unittest.TestCase):
    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            good = os.path.join(tmp, 'good.lib')
            bad = os.path.join(tmp, 'bad.lib')
            with open(good, 'w') as f:
                f.write('5 Output "fine"\n')
            with open(bad, 'w') as f:
                f.write('5 Output "fine"\n5 Output "again"\n')
            with open(os.devnull, 'w') as null:
                import contextlib
                with contextlib.redirect_stdout(null):
                    self.assertEqual(check_messages.main(['check', good]), 0)
                    self.assertEqual(check_messages.main(['check', bad]), 1)

    def test_inventory_option(self):
        import contextlib
        with tempfile.TemporaryDirectory() as tmp:
            lib = os.path.join(tmp, 'messages.lib')
            good = os.path.join(tmp, 'good.md')
            bad = os.path.join(tmp, 'bad.md')
            src = os.path.join(tmp, 'routines')
            os.makedirs(src)
            with open(os.path.join(src, 'a.cpp'), 'w') as f:
                f.write('void f() { wrtmsg(5, "f"); }\n')
            with open(lib, 'w') as f:
                f.write('5 Output "fine"\n')
            with open(good, 'w') as f:
                f.write(inventory('| 5 | Output | `f` | none | |'))
            with open(bad, 'w') as f:
                f.write(inventory('| 5 | Warning | `f` | none | |'))
            with open(os.devnull, 'w') as null, contextlib.redirect_stdout(null):
                self.assertEqual(check_messages.main(['check', lib, '--inventory', good, src]), 0)
                self.assertEqual(check_messages.main(['check', lib, src, '--inventory', good]), 0)
                self.assertEqual(check_messages.main(['check', lib, '--inventory', bad, src]), 1)
                self.assertEqual(check_messages.main(['check', lib, '--inventory']), 2)


if __name__ == '__main__':
    unittest.main()
