#!/usr/bin/python3
"""The package's ctypes floor: python/korvanel/_capi.py is what
tools/gen_capi.py writes from the headers today, no module declares an
export of its own, every export the package calls is in the floor, the
generator's type rules on a small header, and the exception table reached
through the one checked call."""

import ctypes
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..'))
PACKAGE = os.path.join(SOURCE, 'python', 'korvanel')
GENERATOR = os.path.join(SOURCE, 'tools', 'gen_capi.py')
sys.path.insert(0, os.path.join(SOURCE, 'python'))

from korvanel import _capi, errors  # noqa: E402
from korvanel._lib import glib  # noqa: E402


def package_sources():
    for root, _, files in os.walk(PACKAGE):
        for name in sorted(files):
            if name.endswith('.py'):
                path = os.path.join(root, name)
                with open(path) as f:
                    yield os.path.relpath(path, PACKAGE), f.read()


def generate(include, output):
    return subprocess.run([sys.executable, GENERATOR, '--include', include, '--output', output],
                          capture_output=True, text=True)


class FloorTest(unittest.TestCase):
    def test_the_floor_is_what_the_generator_writes(self):
        with tempfile.TemporaryDirectory() as tmp:
            output = os.path.join(tmp, '_capi.py')
            run = generate(os.path.join(SOURCE, 'include'), output)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(output) as f:
                fresh = f.read()
        with open(os.path.join(PACKAGE, '_capi.py')) as f:
            committed = f.read()
        self.assertTrue(fresh == committed,
                        'python/korvanel/_capi.py is stale: run tools/gen_capi.py and commit the result')

    def test_no_module_declares_an_export(self):
        found = []
        for name, text in package_sources():
            if name == '_capi.py':
                continue
            for number, line in enumerate(text.splitlines(), 1):
                code = line.split('#')[0]
                if name == '_lib.py' and re.match(r'\s*(glib\.\w+|function)\.(argtypes|restype) =', code):
                    # the loader declares GLib's functions and keeps its
                    # declare() helper for scripts
                    continue
                if re.search(r'(?<!def )\b_?declare\(|\b(argtypes|restype)\s*=', code):
                    found.append('%s:%d: %s' % (name, number, line.strip()))
        self.assertEqual(found, [])

    def test_every_export_called_is_in_the_floor(self):
        called = {}
        for name, text in package_sources():
            for export in re.findall(r"\b(kvl_\w+)\b", text):
                if name != '_capi.py' and not export.isupper():
                    called.setdefault(export, name)
        # names that are not exports: record types and their fields
        missing = sorted('%s (%s)' % (export, name) for export, name in called.items()
                         if export not in _capi.SIGNATURES and not isinstance(getattr(_capi, export, None), type))
        self.assertEqual(missing, [])


# A header with one case of every rule, and what the floor declares for it.
RULES_HEADER = """\
#ifndef X_H
#define X_H
#include <korvanel/kvl_base.h>
#define KVL_RULE_LIMIT 7
enum { KVL_RULE_A = 2, KVL_RULE_B, KVL_ERR_RULE = 9 };
typedef struct kvl_rec kvl_rec;
typedef int64_t kvl_id_t;
typedef void (*kvl_done_fn)(void *data, kvl_rec *rec);
typedef struct kvl_pair { int32_t n, m[3]; char *name; union { float a; float b; }; } kvl_pair;
KVL_BEGIN_DECLS
KVL_API char *kvl_rule_new_text(const char *in, int *status);
KVL_API const char *kvl_rule_kept_text(void);
KVL_API void kvl_rule_out_text(char **text, const char **names, int **values, float *reals);
KVL_API kvl_rec *kvl_rule_record(kvl_pair *pair, kvl_id_t id, double x[3]);
KVL_API void kvl_rule_callback(kvl_done_fn done, void *data);
KVL_API void kvl_rule_print(const char *format, ...) KVL_PRINTF(1, 2);
KVL_END_DECLS
#endif
"""
RULES = {
    'kvl_rule_new_text': "'c_void_p: c_char_p *c_int'",
    'kvl_rule_kept_text': "'c_char_p:'",
    'kvl_rule_out_text': "'None: *c_void_p *c_char_p **c_int *c_float'",
    'kvl_rule_record': "'c_void_p: c_void_p c_int64 *c_double'",
    'kvl_rule_callback': "'None: kvl_done_fn_or_null c_void_p'",
    'kvl_rule_print': "'None: c_char_p ...'",
}


class GeneratorTest(unittest.TestCase):
    def run_on(self, header):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, 'korvanel'))
            with open(os.path.join(tmp, 'korvanel', 'kvl_base.h'), 'w') as f:
                f.write('#define KVL_API\n')
            with open(os.path.join(tmp, 'korvanel', 'kvl_rules.h'), 'w') as f:
                f.write(header)
            output = os.path.join(tmp, 'out.py')
            run = generate(tmp, output)
            if not os.path.exists(output):
                return run, None
            with open(output) as f:
                return run, f.read()

    def test_type_rules(self):
        run, text = self.run_on(RULES_HEADER)
        self.assertEqual(run.returncode, 0, run.stderr)
        flat = ' '.join(text.split())
        for export, expected in RULES.items():
            with self.subTest(export=export):
                self.assertIn("'%s': %s," % (export, expected), flat)
        for line in ('KVL_RULE_LIMIT = 7', 'KVL_RULE_A = 2', 'KVL_RULE_B = 3', "'RULE': KVL_ERR_RULE",
                     'kvl_done_fn = CFUNCTYPE(None, c_void_p, c_void_p)'):
            self.assertIn(line, flat)
        # record layout: arrays, pointer fields as addresses, anonymous union
        self.assertIn("_fields_ = [('a', c_float), ('b', c_float)]", flat)
        self.assertIn("_anonymous_ = ('_u0',) _fields_ = [ ('n', c_int32), ('m', (c_int32 * 3)), "
                      "('name', c_void_p), ('_u0', _kvl_pair_union1), ]", flat)
        self.assertIn("RECORDS = tuple(_LAYOUTS)", flat)
        self.assertIn("_LAYOUTS = { 'kvl_pair': _kvl_pair, }", flat)

    def test_unreadable_declarations_stop_the_generator(self):
        cases = [
            ('unknown type', 'KVL_API void kvl_bad(struct_like_t x);'),
            ('record by value', 'typedef struct kvl_r { int a; } kvl_r;\nKVL_API void kvl_bad(kvl_r r);'),
            ('macro in a declaration', 'KVL_API KVL_WEIRD int kvl_bad(void);'),
            ('bit field', 'typedef struct kvl_b { int a : 3; } kvl_b;'),
            ('unbalanced braces', 'typedef struct kvl_b { int a; kvl_b;'),
        ]
        for name, declaration in cases:
            with self.subTest(name):
                run, text = self.run_on('#include <korvanel/kvl_base.h>\n' + declaration + '\n')
                self.assertNotEqual(run.returncode, 0)
                self.assertIn('kvl_rules.h', run.stderr)
                self.assertIsNone(text)


class FloorTypesTest(unittest.TestCase):
    """What the floor gives at run time: the header's types of every export
    from its entry of SIGNATURES, and the records made on first use."""

    def test_every_export_reads_back_as_the_header_types(self):
        sys.path.insert(0, os.path.dirname(GENERATOR))
        import gen_capi
        _, exports = gen_capi.read_headers(os.path.join(SOURCE, 'include'))
        names = dict(vars(ctypes), **vars(_capi))
        self.assertEqual(sorted(exports), sorted(_capi.SIGNATURES))
        for name, (_, result, arguments, _, variadic) in sorted(exports.items()):
            expected = (eval(result, names), [eval(a, names) for a in arguments])
            with self.subTest(export=name):
                self.assertEqual(_capi.signature(name), expected)
                self.assertEqual(_capi.SIGNATURES[name].endswith(' ...'), variadic)
        self.assertIsNone(_capi.signature('kvl_no_such_export'))

    def test_an_export_gets_its_types_when_first_looked_up(self):
        cases = [
            ('kvl_uchar1_pt', ctypes.POINTER(ctypes.c_ubyte), [ctypes.c_void_p]),
            ('kvl_user_simloc_new', None,
             [ctypes.c_void_p, _capi.kvl_simloc_fn_or_null, ctypes.c_void_p, _capi.kvl_release_fn_or_null]),
            ('kvl_logout', None, [ctypes.c_char_p]),
        ]
        for name, result, arguments in cases:
            with self.subTest(export=name):
                function = getattr(_capi.lib, name)
                self.assertEqual((function.restype, tuple(function.argtypes)), (result, tuple(arguments)))

    def test_records_are_made_once_on_first_use(self):
        self.assertIn('kvl_model', _capi.RECORDS)
        self.assertIn('kvl_model', dir(_capi))
        for name in _capi.RECORDS:
            with self.subTest(record=name):
                made = getattr(_capi, name)
                self.assertTrue(issubclass(made, ctypes.Structure))
                self.assertEqual((made.__name__, made.__qualname__, made.__module__), (name, name, _capi.__name__))
                self.assertIs(getattr(_capi, name), made)
                self.assertIs(_capi._record(name), made)
        # held by value: the holder's field is the record's one class
        self.assertIs(dict(_capi.kvl_array._fields_)['dim']._type_, _capi.kvl_array_dim)
        with self.assertRaisesRegex(AttributeError, "has no attribute 'kvl_no_such_record'"):
            _capi.kvl_no_such_record


class ExceptionTableTest(unittest.TestCase):
    def raised(self, code, text):
        error = glib.g_error_new_literal(_capi.lib.kvl_error_quark(), code, text.encode())
        _capi.lib.kvl_error_set(error)
        glib.g_error_free(error)
        try:
            errors.check(1)
        except Exception as raised:
            return raised
        finally:
            _capi.lib.kvl_error_clear()
        self.fail('check(1) raised nothing')

    def test_each_code_raises_a_korvanel_error_that_is_its_builtin(self):
        cases = [
            (_capi.KVL_ERR_ZERO_DIVISION, ZeroDivisionError),
            (_capi.KVL_ERR_IO, OSError),
            (_capi.KVL_ERR_MEMORY, MemoryError),
            (_capi.KVL_ERR_EOF, EOFError),
            (_capi.KVL_ERR_TYPE, TypeError),
            (_capi.KVL_ERR_NOT_IMPLEMENTED, NotImplementedError),
            (_capi.KVL_ERR_INDEX, IndexError),
            (_capi.KVL_ERR_VALUE, ValueError),
            (_capi.KVL_ERR_FILE_FORMAT, errors.FileFormatError),
            # Bad data from a file is a ValueError, as json's decode error is.
            (_capi.KVL_ERR_FILE_FORMAT, ValueError),
            (_capi.KVL_ERR_OVERFLOW, OverflowError),
            (_capi.KVL_ERR_STATISTICS, errors.StatisticsError),
            (_capi.KVL_ERR_SEQUENCE_MISMATCH, errors.SequenceMismatchError),
            (_capi.KVL_ERR_UNICODE, UnicodeError),
            (_capi.KVL_ERR_KORVANEL, errors.KorvanelError),
        ]
        self.assertEqual(sorted({code for code, _ in cases}), sorted(_capi.ERROR_CODES.values()))
        for code, builtin in cases:
            with self.subTest(code=code):
                raised = self.raised(code, 'routine_E> what went wrong')
                self.assertIsInstance(raised, builtin)
                self.assertIsInstance(raised, errors.KorvanelError)
                self.assertEqual(str(raised), 'routine_E> what went wrong')

    def test_a_file_that_cannot_be_opened_raises_its_system_error(self):
        raised = self.raised(_capi.KVL_ERR_IO, 'openf_E> Cannot open file /no/such.ali: No such file or directory')
        self.assertIsInstance(raised, FileNotFoundError)
        self.assertIsInstance(raised, errors.KorvanelError)
        self.assertEqual((raised.filename, raised.strerror), ('/no/such.ali', os.strerror(2)))

    def test_a_zero_status_raises_nothing(self):
        self.assertIsNone(errors.check(0))


if __name__ == '__main__':
    unittest.main()
