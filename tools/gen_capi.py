#!/usr/bin/python3
"""Writes the Python package's ctypes floor, python/korvanel/_capi.py, from
the public headers include/korvanel/*.h: every export's result and argument
types, the record layouts, the callback types, the #define constants and
enum values (the error codes among them).

Usage: gen_capi.py [--output FILE] [--include DIR]

The headers are regular C; a declaration this script cannot read stops it
with the header and the text, never a guess. Type rules:
  int, int32_t, float, double, int64_t, size_t, ... -> the ctypes scalar;
  const char * argument -> c_char_p; const char * result -> c_char_p (the
    library keeps it); char * result -> c_void_p (a new string the caller
    releases, read with _lib.new_string); char * argument -> c_char_p;
  const char ** / const char *const * -> POINTER(c_char_p); char ** (new
    strings given back) -> POINTER(c_void_p);
  scalar pointers (int *, const float *, ...) -> POINTER(scalar);
  scalar pointer pointers (int **, float **) -> POINTER(POINTER(scalar));
  record and handle pointers (kvl_model *, kvl_file *, GString *, ...),
    void * and their pointers -> c_void_p (records are read through the
    mirrors with from_address, so every handle is an address);
  GError * -> POINTER(GError);
  callback typedefs -> CFUNCTYPE with the same rules (records as c_void_p);
    an export's callback argument also takes None (NULL);
  pointer and callback fields of records -> c_void_p; a variadic export
    declares its fixed arguments only.
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

SCALARS = {
    'int': 'c_int', 'int32_t': 'c_int32', 'unsigned': 'c_uint', 'unsigned int': 'c_uint',
    'int64_t': 'c_int64', 'uint64_t': 'c_uint64', 'uint32_t': 'c_uint32', 'int16_t': 'c_int16',
    'uint16_t': 'c_uint16', 'size_t': 'c_size_t', 'float': 'c_float', 'double': 'c_double',
    'char': 'c_char', 'unsigned char': 'c_ubyte', 'signed char': 'c_byte', 'int8_t': 'c_int8',
    'uint8_t': 'c_uint8', 'long': 'c_long', 'unsigned long': 'c_ulong',
    'long long': 'c_longlong', 'unsigned long long': 'c_ulonglong',
    'GQuark': 'c_uint32', 'gboolean': 'c_int',
}
# Handles the headers use without a layout of theirs.
OPAQUE = {'GString', 'GHashTable', 'GPtrArray', 'GArray', 'FILE'}


class HeaderError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def statements(text, header):
    """Top-level statements (ending with ';' outside braces), with the
    #define constants of the text."""
    defines = []
    body = []
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith('#'):
            match = re.match(r'#\s*define\s+(KVL_[A-Z0-9_]+)\s+(-?\d+(?:\.\d+)?[fF]?)\s*$', stripped)
            if match:
                defines.append((match.group(1), match.group(2).rstrip('fF')))
            continue
        body.append(line)
    text = ' '.join(body)
    text = re.sub(r'\bKVL_(BEGIN|END)_DECLS\b', ' ', text)
    result, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
            if depth < 0:
                raise HeaderError('%s: unbalanced braces' % header)
        elif c == ';' and depth == 0:
            result.append(' '.join(text[start:i].split()))
            start = i + 1
    if text[start:].strip():
        raise HeaderError('%s: text after the last declaration: %s' % (header, text[start:].strip()[:80]))
    return defines, [s for s in result if s]


def split_declarator(text):
    """'const char *name' -> ('const char', 1, 'name'); the name may be
    absent (prototype arguments without names)."""
    text = ' '.join(text.replace('*', ' * ').split())
    words = text.split(' ')
    stars = words.count('*')
    words = [w for w in words if w != '*']
    name = None
    base_words = words
    if len(words) > 1 and re.fullmatch(r'[A-Za-z_]\w*', words[-1]) and \
            not (' '.join(words) in SCALARS) and words[-1] not in ('const',):
        name = words[-1]
        base_words = words[:-1]
    return base_words, stars, name


class Headers:
    def __init__(self):
        self.records = {}        # name -> list of fields (name, ctype text) or ('union', [...])
        self.record_order = []
        self.record_header = {}
        self.callbacks = {}      # name -> (result, [args])
        self.callback_order = []
        self.aliases = {}        # typedef name -> scalar ctypes name
        self.handles = set(OPAQUE)
        self.constants = []      # (name, value text, header)
        self.exports = []        # (name, result, args, header, variadic)
        self.in_callback = False

    # ---- types ----

    def base_name(self, words, where):
        words = [w for w in words if w not in ('const', 'struct', 'volatile')]
        key = ' '.join(words)
        if not key:
            raise HeaderError('%s: no type' % where)
        return key

    def is_record(self, key):
        return key in self.records or key in self.handles or key == 'Timer' or key.startswith('kvl_')

    def ctype(self, words, stars, where, role):
        """The ctypes expression of a C type; role is 'arg', 'result' or
        'field'."""
        const = 'const' in words
        key = self.base_name(words, where)
        if key == 'void':
            if stars == 0:
                if role == 'result':
                    return 'None'
                raise HeaderError('%s: void %s' % (where, role))
            return 'c_void_p'
        if key == 'char' and stars >= 1:
            if stars == 1:
                if role == 'field':
                    return 'c_void_p'
                if role == 'result' and not const:
                    return 'c_void_p'
                return 'c_char_p'
            if stars == 2 and role != 'field':
                # char ** gives back new strings the caller releases
                return 'POINTER(c_char_p)' if const else 'POINTER(c_void_p)'
            return 'c_void_p'
        if key == 'GError':
            if stars == 1 and role != 'field':
                return 'POINTER(GError)'
            return 'c_void_p'
        scalar = SCALARS.get(key) or self.aliases.get(key)
        if scalar:
            if stars == 0:
                return scalar
            if role == 'field':
                return 'c_void_p'
            if stars == 1:
                return 'POINTER(%s)' % scalar
            if stars == 2:
                return 'POINTER(POINTER(%s))' % scalar
            raise HeaderError('%s: %s with %d stars' % (where, key, stars))
        if key in self.callbacks:
            if stars:
                return 'c_void_p'
            if role == 'field':
                return 'c_void_p'
            return key + '_or_null' if role == 'arg' and not self.in_callback else key
        if self.is_record(key):
            if stars == 0:
                if role != 'field':
                    raise HeaderError('%s: record %s passed by value' % (where, key))
                if key not in self.records:
                    raise HeaderError('%s: record %s has no layout' % (where, key))
                return key
            return 'c_void_p'
        raise HeaderError('%s: unknown type %r' % (where, ' '.join(words)))

    # ---- statements ----

    def read(self, path):
        header = os.path.basename(path)
        with open(path) as f:
            text = strip_comments(f.read())
        defines, body = statements(text, header)
        for name, value in defines:
            self.constants.append((name, value, header))
        for statement in body:
            self.statement(statement, header)

    def statement(self, s, header):
        where = '%s: %s' % (header, s[:100])
        if s.startswith('KVL_API '):
            return self.export(s[len('KVL_API '):], header, where)
        if re.fullmatch(r'struct \w+', s):
            return
        match = re.fullmatch(r'typedef struct (\w+) (\w+)', s)
        if match and match.group(1) == match.group(2):
            self.handles.add(match.group(1))
            return
        match = re.fullmatch(r'typedef struct (\w+) \{(.*)\} (\w+)', s)
        if match:
            if match.group(1) != match.group(3):
                raise HeaderError('%s: record tag and name differ' % where)
            return self.record(match.group(1), match.group(2), header, where)
        match = re.fullmatch(r'(?:typedef )?enum (?:\w+ )?\{(.*)\}(?: \w+)?', s)
        if match:
            return self.enum(match.group(1), header, where)
        match = re.fullmatch(r'typedef (.+?) \( ?\* ?(\w+) ?\) ?\((.*)\)', s)
        if match:
            result = self.ctype(*split_declarator(match.group(1))[:2], where, 'result')
            self.in_callback = True
            self.callbacks[match.group(2)] = (result, self.arguments(match.group(3), where))
            self.in_callback = False
            self.callback_order.append(match.group(2))
            return
        match = re.fullmatch(r'typedef ([\w ]+) (\w+)', s)
        if match and match.group(1) in SCALARS:
            self.aliases[match.group(2)] = SCALARS[match.group(1)]
            return
        raise HeaderError('cannot read %s' % where)

    def enum(self, body, header, where):
        value = -1
        for item in body.split(','):
            item = item.strip()
            if not item:
                continue
            match = re.fullmatch(r'(KVL_\w+)(?: = (-?\d+))?', item)
            if not match:
                raise HeaderError('%s: enum item %r' % (where, item))
            value = int(match.group(2)) if match.group(2) is not None else value + 1
            self.constants.append((match.group(1), str(value), header))

    def fields(self, body, where):
        fields = []
        depth, start, parts = 0, 0, []
        for i, c in enumerate(body):
            if c == '{':
                depth += 1
            elif c == '}':
                depth -= 1
            elif c == ';' and depth == 0:
                parts.append(body[start:i].strip())
                start = i + 1
        if body[start:].strip():
            raise HeaderError('%s: field text %r' % (where, body[start:].strip()))
        for part in parts:
            match = re.fullmatch(r'union \{(.*)\}', part)
            if match:
                fields.append(('union', self.fields(match.group(1), where)))
                continue
            declarator = r'\** ?\w+(?: ?\[\d+\])*'
            match = re.fullmatch(r'([A-Za-z_][\w ]*?)\b ?(%s(?: ?, ?%s)*)' % (declarator, declarator), part)
            if not match:
                raise HeaderError('%s: field %r' % (where, part))
            base = match.group(1).split()
            for item in match.group(2).split(','):
                dm = re.fullmatch(r' ?(\**) ?(\w+)((?: ?\[\d+\])*) ?', item.replace('* ', '*'))
                if not dm:
                    raise HeaderError('%s: field %r' % (where, item))
                stars = len(dm.group(1))
                ctype = self.ctype(base, stars, where, 'field')
                for extent in reversed(re.findall(r'\d+', dm.group(3))):
                    ctype = '%s * %s' % (ctype if ' ' not in ctype or ctype.startswith('(') else '(%s)' % ctype,
                                         extent)
                    ctype = '(%s)' % ctype
                fields.append((dm.group(2), ctype))
        return fields

    def record(self, name, body, header, where):
        self.records[name] = self.fields(body, where)
        self.record_order.append(name)
        self.record_header[name] = header

    def arguments(self, text, where):
        text = text.strip()
        if text in ('void', ''):
            return []
        result = []
        for arg in text.split(','):
            arg = arg.strip()
            if arg == '...':
                result.append('...')
                continue
            arg = re.sub(r' ?\[\d*\]$', ' *', arg) if re.search(r'\[\d*\]$', arg) else arg
            words, stars, _ = split_declarator(arg)
            result.append(self.ctype(words, stars, where, 'arg'))
        return result

    def export(self, s, header, where):
        s = re.sub(r'\s*KVL_(PRINTF\(\d+, ?\d+\)|NORETURN)\s*', ' ', s).strip()
        match = re.fullmatch(r'(.+?[ *])(kvl_\w+) ?\((.*)\)', s)
        if not match:
            raise HeaderError('cannot read export %s' % where)
        words, stars, _ = split_declarator(match.group(1) + ' x')
        result = self.ctype(words, stars, where, 'result')
        args = self.arguments(match.group(3), where)
        variadic = '...' in args
        args = [a for a in args if a != '...']
        self.exports.append((match.group(2), result, args, header, variadic))


def wrapped(head, items, tail, indent):
    """head + items joined by ', ' + tail, broken into lines of at most
    110 columns, continuation lines indented to `indent` columns."""
    lines, line = [], head
    for i, item in enumerate(items):
        item += tail if i == len(items) - 1 else ','
        if len(line) + len(item) + 1 > 110 and line.strip():
            lines.append(line.rstrip())
            line = ' ' * indent
        line += item if line.endswith(('(', '[')) or not line.strip() else ' ' + item
    if not items:
        line += tail
    lines.append(line)
    return lines


def record_order(h):
    """Records in an order where each follows the records it holds by value."""
    done, order = set(), []

    def visit(name, path=()):
        if name in done:
            return
        if name in path:
            raise HeaderError('record %s holds itself' % name)
        for field in h.records[name]:
            for sub in (field[1] if field[0] == 'union' else [field]):
                for word in re.findall(r'\w+', sub[1]):
                    if word in h.records and word != name:
                        visit(word, path + (name,))
        done.add(name)
        order.append(name)

    for name in h.record_order:
        visit(name)
    return order


def by_value(h, ctype):
    """A field's type text, with records held by value made on first use."""
    return re.sub(r'\b\w+\b', lambda m: "_record('%s')" % m.group(0) if m.group(0) in h.records else m.group(0),
                  ctype)


def compact(ctype):
    """An export's type as one word: POINTER(T) is *T."""
    stars = 0
    while ctype.startswith('POINTER('):
        ctype, stars = ctype[len('POINTER('):-1], stars + 1
    if not re.fullmatch(r'\w+', ctype):
        raise HeaderError('type %r has no one-word form' % ctype)
    return '*' * stars + ctype


def signature_lines(name, words):
    """An export's entry of SIGNATURES: its words in one string, written as
    adjacent literals on lines of at most 110 columns."""
    head = "    '%s': " % name
    one = "%s'%s'," % (head, ' '.join(words))
    if len(one) <= 110:
        return [one]
    lines, line = [], head + "('" + words[0]
    for word in words[1:]:
        if len(line) + len(word) + 3 > 110:
            lines.append(line + "'")
            line = ' ' * (len(head) + 1) + "'"
        line += ' ' + word
    lines.append(line + "'),")
    return lines


def read_headers(include):
    """The headers read: their Headers and the exports by name (name,
    result, arguments, header, variadic), each type as a ctypes expression."""
    h = Headers()
    folder = os.path.join(include, 'korvanel')
    names = sorted(n for n in os.listdir(folder) if n.endswith('.h'))
    # Typedefs first: records, callbacks and aliases may be used before the
    # header that defines them is read.
    for name in names:
        with open(os.path.join(folder, name)) as f:
            text = strip_comments(f.read())
        for s in statements(text, name)[1]:
            match = re.fullmatch(r'typedef ([\w ]+) (\w+)', s)
            if match and match.group(1) in SCALARS:
                h.aliases[match.group(2)] = SCALARS[match.group(1)]
            match = re.match(r'typedef struct (\w+) ', s)
            if match:
                h.handles.add(match.group(1))
            match = re.fullmatch(r'typedef .+? \( ?\* ?(\w+) ?\) ?\(.*\)', s)
            if match:
                h.callbacks[match.group(1)] = None
    for name in names:
        h.read(os.path.join(folder, name))
    seen = {}
    for export in h.exports:
        if export[0] in seen and seen[export[0]][1:3] != export[1:3]:
            raise HeaderError('%s declared twice with different types' % export[0])
        seen[export[0]] = export
    return h, seen


def generate(include):
    h, seen = read_headers(include)
    out = ['# generated by tools/gen_capi.py from include/korvanel/*.h, do not edit',
           '"""The library\'s C interface for Python: every export with its result and',
           'argument types, the record layouts, the callback types and the headers\'',
           'constants (the error codes among them). Modules call the exports through',
           '`lib` from here, so every call is made with the header\'s types."""',
           '',
           '@IMPORTS@',
           '',
           'from korvanel._lib import GError, lib  # noqa: F401',
           '']
    out += ['', '# ---- constants ----', '']
    last = None
    for name, value, header in h.constants:
        if header != last:
            out.append('# %s' % header)
            last = header
        out.append('%s = %s' % (name, value))
    out += ['', '# The error codes by name (KVL_ERR_VALUE -> "VALUE").',
            'ERROR_CODES = {']
    for name, value, header in h.constants:
        if name.startswith('KVL_ERR_'):
            out.append("    '%s': %s," % (name[len('KVL_ERR_'):], name))
    out += ['}', '', '']
    out += ['# ---- callback types ----', '']
    for name in h.callback_order:
        result, args = h.callbacks[name]
        head = '%s = CFUNCTYPE(' % name
        out += wrapped(head, [result] + args, ')', len(head))
    out += ['', '',
            'class _OrNull:',
            '    """A callback type as an export\'s argument: an instance of it, or None',
            '    for NULL."""',
            '    __slots__ = (\'callback\',)',
            '',
            '    def __init__(self, callback):',
            '        self.callback = callback',
            '',
            '    def from_param(self, value):',
            '        return None if value is None else self.callback.from_param(value)',
            '',
            '']
    for name in h.callback_order:
        out.append('%s_or_null = _OrNull(%s)' % (name, name))
    out += ['', '', '# ---- records ----', '',
            '# Each record\'s class is made from its layout function when the package',
            '# first uses it (_capi.NAME); RECORDS names them all.',
            '',
            'def _record(name):',
            '    """The class of record `name`, made on its first use (one class per',
            '    record, whichever thread makes it first)."""',
            '    made = globals().get(name)',
            '    if made is None:',
            '        made = _LAYOUTS[name]()',
            '        made.__qualname__ = name',
            '        made = globals().setdefault(name, made)',
            '    return made',
            '',
            '',
            'def __getattr__(name):',
            '    if name in _LAYOUTS:',
            '        return _record(name)',
            '    raise AttributeError(\'module %r has no attribute %r\' % (__name__, name))',
            '',
            '',
            'def __dir__():',
            '    return sorted(set(globals()) | set(_LAYOUTS))',
            '',
            '']
    unions = 0
    order = record_order(h)
    for name in order:
        fields = h.records[name]
        lines, anonymous = [], []
        out.append('def _%s():' % name)
        for field in fields:
            if field[0] == 'union':
                unions += 1
                uname = '_%s_union%d' % (name, unions)
                out.append('    class %s(Union):' % uname)
                out += wrapped('        _fields_ = [', ["('%s', %s)" % (f, by_value(h, t)) for f, t in field[1]], ']',
                               len('        _fields_ = ['))
                out.append('')
                anonymous.append('_u%d' % len(anonymous))
                lines.append((anonymous[-1], uname))
            else:
                lines.append((field[0], by_value(h, field[1])))
        out.append('    class %s(Structure):' % name)
        out.append('        """%s (%s)."""' % (name, h.record_header[name]))
        if anonymous:
            out.append('        _anonymous_ = (%s,)' % ', '.join("'%s'" % a for a in anonymous))
        out.append('        _fields_ = [')
        for fname, ftype in lines:
            out.append("            ('%s', %s)," % (fname, ftype))
        out += ['        ]', '    return %s' % name, '', '']
    out += ['_LAYOUTS = {']
    out += ["    '%s': _%s," % (name, name) for name in order]
    out += ['}', 'RECORDS = tuple(_LAYOUTS)', '', '']
    out += ['# ---- exports: name -> \'result: arguments\' (*T: a pointer to T; ...: variadic) ----', '',
            'SIGNATURES = {']
    for name in sorted(seen):
        _, result, args, header, variadic = seen[name]
        words = [compact(result) + ':'] + [compact(a) for a in args] + (['...'] if variadic else [])
        out += signature_lines(name, words)
    out += ['}', '',
            '',
            'def signature(name):',
            '    """The result type and argument types of export `name` from its entry',
            '    in SIGNATURES, or None for a name that is not there."""',
            '    text = SIGNATURES.get(name)',
            '    if text is None:',
            '        return None',
            '    result, arguments = text.split(\':\')',
            '    return _ctype(result), [_ctype(word) for word in arguments.split() if word != \'...\']',
            '',
            '',
            'def _ctype(word):',
            '    name = word.lstrip(\'*\')',
            '    kind = None if name == \'None\' else globals()[name]',
            '    for _ in range(len(word) - len(name)):',
            '        kind = POINTER(kind)',
            '    return kind',
            '',
            '',
            '# Each export gets its types when first looked up (lib.NAME).',
            'lib.signature = signature', '']
    text = '\n'.join(out)
    used = sorted(set(re.findall(r'\b(CFUNCTYPE|POINTER|Structure|Union|c_\w+)\b', text.split('@IMPORTS@')[1])),
                  key=lambda n: (n.startswith('c_'), n))
    lines = ['# Some types are named only in the text of SIGNATURES.', 'from ctypes import (  # noqa: F401']
    line = '   '
    for name in used:
        item = ' ' + name + (',' if name != used[-1] else ')')
        if len(line) + len(item) > 110:
            lines.append(line)
            line = '   '
        line += item
    lines.append(line)
    return text.replace('@IMPORTS@', '\n'.join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--output', default=os.path.join(SOURCE, 'python', 'korvanel', '_capi.py'))
    parser.add_argument('--include', default=os.path.join(SOURCE, 'include'))
    options = parser.parse_args()
    try:
        text = generate(options.include)
    except HeaderError as error:
        sys.exit('gen_capi: %s' % error)
    with open(options.output, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
