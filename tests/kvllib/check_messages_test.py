#!/usr/bin/python3
"""Tests of kvllib/tools/check_messages.py on small catalogues and sources."""

import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, '..', '..', 'kvllib', 'tools', 'check_messages.py')

spec = importlib.util.spec_from_file_location('check_messages', TOOL)
check_messages = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_messages)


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


if __name__ == '__main__':
    unittest.main()
