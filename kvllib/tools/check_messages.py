#!/usr/bin/python3
"""Checks the numbered message catalogue.

Usage: check_messages.py CATALOGUE [--inventory INVENTORY] [SOURCE_DIR ...]

The catalogue is read the way the library reads it (GLib's GScanner with its
default configuration): entries of a number, a type word and a quoted text;
"#" comments to the end of the line and /* */ comments. Every entry must
parse, numbers must lie in 1..1000 and occur once, type words must be known,
the texts must hold at most 128000 characters in all and every "@" must start
a valid placeholder. Given source directories, every number passed to
wrtmsg( in their C++ files must be defined in the catalogue.

Given an inventory (the Markdown table of kvllib/messages.md, columns
number | type | routines | values passed | notes), every number it lists must
be defined in the catalogue with the same type, listed once, and every
catalogue entry must be listed.

Exit status 0 when everything holds, 1 otherwise (each problem is printed).
"""

import os
import re
import sys

MAX_NUMBER = 1000
MAX_CHARS = 128000

TYPE_WORDS = {
    'output': 'Output',
    'note': 'Note',
    'warning': 'Warning',
    'zerodivisionerror': 'ZeroDivisionError',
    'ioerror': 'IOError',
    'memoryerror': 'MemoryError',
    'eoferror': 'EOFError',
    'typeerror': 'TypeError',
    'notimplementederror': 'NotImplementedError',
    'indexerror': 'IndexError',
    'valueerror': 'ValueError',
    'fileformaterror': 'FileFormatError',
    'overflowerror': 'OverflowError',
    'statisticserror': 'StatisticsError',
    'sequencemismatcherror': 'SequenceMismatchError',
    'unicodeerror': 'UnicodeError',
    'korvanelerror': 'KorvanelError',
}

# Highest digit of each placeholder family.
PLACEHOLDER_DIGITS = {'I': 5, 'R': 4, 'S': 4, 'L': 4, 'i': 3, 'r': 3, 's': 3, 'l': 3}

IDENT_FIRST = re.compile(r'[A-Za-z_]')
IDENT_REST = re.compile(r'[A-Za-z_0-9]*')
WRTMSG_CALL = re.compile(r'\bwrtmsg\s*\(\s*(\d+)\s*[,)]')


class Entry:
    def __init__(self, number, type_word, text, line):
        self.number = number
        self.type_word = type_word
        self.text = text      # bytes after escape processing
        self.line = line


class Scanner:
    """Tokens of the catalogue, as GScanner's default configuration makes them."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.line = 1

    def _advance(self, n=1):
        chunk = self.data[self.pos:self.pos + n]
        self.line += chunk.count(b'\n')
        self.pos += n

    def _skip_blanks_and_comments(self):
        d = self.data
        while self.pos < len(d):
            c = d[self.pos:self.pos + 1]
            if c in (b' ', b'\t', b'\n', b'\r', b'\f', b'\v'):
                self._advance()
            elif c == b'#':
                end = d.find(b'\n', self.pos)
                self._advance((len(d) if end < 0 else end) - self.pos)
            elif d.startswith(b'/*', self.pos):
                end = d.find(b'*/', self.pos + 2)
                if end < 0:
                    raise ValueError('unterminated /* comment')
                self._advance(end + 2 - self.pos)
            else:
                return

    def next(self):
        """Returns (kind, value, line): kind is 'eof', 'int', 'ident', 'string' or 'other'."""
        self._skip_blanks_and_comments()
        d = self.data
        line = self.line
        if self.pos >= len(d):
            return 'eof', None, line
        c = d[self.pos:self.pos + 1]
        if c.isdigit():
            m = re.compile(rb'[0-9A-Za-z_.]+').match(d, self.pos)
            word = m.group(0).decode('ascii', 'replace')
            self._advance(len(m.group(0)))
            if not re.fullmatch(r'[1-9][0-9]*|0', word):
                # Hex, octal (leading 0) and reals read differently or not at all.
                return 'other', word, line
            return 'int', int(word), line
        if IDENT_FIRST.match(c.decode('latin-1')):
            m = re.compile(rb'[A-Za-z_][A-Za-z_0-9]*').match(d, self.pos)
            self._advance(len(m.group(0)))
            return 'ident', m.group(0).decode('ascii'), line
        if c == b'"':
            return 'string', self._double_quoted(), line
        if c == b"'":
            end = d.find(b"'", self.pos + 1)
            if end < 0:
                raise ValueError('unterminated string')
            text = d[self.pos + 1:end]
            self._advance(end + 1 - self.pos)
            return 'string', text, line
        self._advance()
        return 'other', c.decode('latin-1'), line

    def _double_quoted(self):
        d = self.data
        self._advance()  # opening quote
        out = bytearray()
        while True:
            if self.pos >= len(d):
                raise ValueError('unterminated string')
            c = d[self.pos]
            if c == 0x22:  # closing quote
                self._advance()
                return bytes(out)
            if c != 0x5C:  # not a backslash
                out.append(c)
                self._advance()
                continue
            self._advance()
            if self.pos >= len(d):
                raise ValueError('unterminated string')
            e = chr(d[self.pos])
            self._advance()
            simple = {'n': 10, 't': 9, 'r': 13, 'b': 8, 'f': 12, '\\': 92}
            if e in simple:
                out.append(simple[e])
            elif e in '01234567':
                value = int(e)
                for _ in range(2):
                    if self.pos < len(d) and chr(d[self.pos]) in '01234567':
                        value = value * 8 + int(chr(d[self.pos]))
                        self._advance()
                    else:
                        break
                out.append(value & 0xFF)
            else:
                # GScanner drops the backslash of any other escape.
                out.append(ord(e) if ord(e) < 256 else 63)


def parse_catalogue(data):
    """Returns (entries, problems) for catalogue bytes."""
    entries = []
    problems = []
    scanner = Scanner(data)
    try:
        while True:
            kind, value, line = scanner.next()
            if kind == 'eof':
                break
            if kind != 'int':
                problems.append(f'line {line}: expected a message number, found {value!r}')
                break
            number = value
            kind, value, line = scanner.next()
            if kind != 'ident' or value.lower() not in TYPE_WORDS:
                shown = 'end of file' if kind == 'eof' else repr(value)
                problems.append(f'line {line}: message {number}: expected a message type, found {shown}')
                break
            type_word = TYPE_WORDS[value.lower()]
            kind, text, line = scanner.next()
            if kind != 'string':
                shown = 'end of file' if kind == 'eof' else repr(text)
                problems.append(f'line {line}: message {number}: expected a quoted text, found {shown}')
                break
            entries.append(Entry(number, type_word, text, line))
    except ValueError as err:
        problems.append(f'line {scanner.line}: {err}')
    return entries, problems


def placeholder_problems(text):
    """Placeholders that the message writer would not fill as meant."""
    problems = []
    k = 0
    while True:
        k = text.find(b'@', k)
        if k < 0:
            return problems
        if k + 2 >= len(text):
            problems.append('"@" too close to the end of the text')
            return problems
        family = chr(text[k + 1])
        digit = chr(text[k + 2])
        if family not in PLACEHOLDER_DIGITS:
            problems.append(f'unknown placeholder "@{family}{digit}"')
        elif not digit.isdigit() or not 1 <= int(digit) <= PLACEHOLDER_DIGITS[family]:
            problems.append(f'placeholder "@{family}{digit}" out of range '
                            f'(@{family}1..@{family}{PLACEHOLDER_DIGITS[family]})')
        k += 3


def check_entries(entries):
    problems = []
    seen = {}
    total = 0
    for e in entries:
        where = f'line {e.line}: message {e.number}'
        if not 1 <= e.number <= MAX_NUMBER:
            problems.append(f'{where}: number outside 1..{MAX_NUMBER}')
        if e.number in seen:
            problems.append(f'{where}: defined again (first at line {seen[e.number]})')
        else:
            seen[e.number] = e.line
        total += len(e.text)
        for p in placeholder_problems(e.text):
            problems.append(f'{where}: {p}')
    if total > MAX_CHARS:
        problems.append(f'texts hold {total} characters, more than {MAX_CHARS}')
    return problems, total


def wrtmsg_numbers(source_dirs):
    """(number, file, line) of every wrtmsg( call with a literal number."""
    calls = []
    for top in source_dirs:
        for root, _dirs, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith('.cpp'):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    source = f.read()
                for m in WRTMSG_CALL.finditer(source):
                    line = source.count('\n', 0, m.start()) + 1
                    calls.append((int(m.group(1)), path, line))
    return calls


INVENTORY_COLUMNS = ['number', 'type', 'routines', 'values passed', 'notes']


def table_cells(line):
    """Cells of a Markdown table row, or None for a line outside a table."""
    line = line.strip()
    if not line.startswith('|'):
        return None
    line = line[1:]
    if line.endswith('|'):
        line = line[:-1]
    return [c.strip() for c in line.split('|')]


def parse_inventory(text):
    """(rows, problems) of an inventory: rows are (number, type word, line)."""
    rows = []
    problems = []
    lines = text.splitlines()
    start = None
    for k, line in enumerate(lines):
        cells = table_cells(line)
        if cells is not None and [c.lower() for c in cells] == INVENTORY_COLUMNS:
            start = k
            break
    if start is None:
        return rows, ['no table with the columns ' + ' | '.join(INVENTORY_COLUMNS)]
    k = start + 1
    separator = table_cells(lines[k]) if k < len(lines) else None
    if separator is None or not all(re.fullmatch(r':?-+:?', c) for c in separator):
        problems.append(f'line {k + 1}: expected the separator row under the table header')
    else:
        k += 1
    while k < len(lines):
        cells = table_cells(lines[k])
        if cells is None:
            break
        where = f'line {k + 1}'
        if len(cells) != len(INVENTORY_COLUMNS):
            problems.append(f'{where}: {len(cells)} cells, expected {len(INVENTORY_COLUMNS)}')
        elif not re.fullmatch(r'[1-9][0-9]*', cells[0]):
            problems.append(f'{where}: not a message number: {cells[0]!r}')
        elif cells[1].lower() not in TYPE_WORDS or TYPE_WORDS[cells[1].lower()] != cells[1]:
            problems.append(f'{where}: message {cells[0]}: unknown type {cells[1]!r}')
        elif not cells[2]:
            problems.append(f'{where}: message {cells[0]}: no routines')
        elif not cells[3]:
            problems.append(f'{where}: message {cells[0]}: no values (write "none")')
        else:
            rows.append((int(cells[0]), cells[1], k + 1))
        k += 1
    for rest in range(k, len(lines)):
        if table_cells(lines[rest]) is not None:
            problems.append(f'line {rest + 1}: table row after the end of the inventory table')
            break
    return rows, problems


def inventory_problems(entries, inventory_path):
    """Differences between the catalogue entries and the inventory."""
    try:
        with open(inventory_path, encoding='utf-8') as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as err:
        return [f'{inventory_path}: {getattr(err, "strerror", None) or err}'], 0
    rows, problems = parse_inventory(text)
    problems = [f'{inventory_path}:{p}' if p.startswith('line ') else f'{inventory_path}: {p}'
                for p in problems]
    catalogue = {}
    for e in entries:
        catalogue.setdefault(e.number, e.type_word)
    listed = {}
    for number, type_word, line in rows:
        where = f'{inventory_path}:line {line}: message {number}'
        if number in listed:
            problems.append(f'{where}: listed again (first at line {listed[number]})')
            continue
        listed[number] = line
        if number not in catalogue:
            problems.append(f'{where}: not in the catalogue')
        elif catalogue[number] != type_word:
            problems.append(f'{where}: type {type_word} but the catalogue has {catalogue[number]}')
    for number in sorted(set(catalogue) - set(listed)):
        problems.append(f'{inventory_path}: message {number} of the catalogue is not in the inventory')
    return problems, len(listed)


def check(catalogue_path, source_dirs=(), inventory_path=None):
    """All problems found, and a one-line summary."""
    try:
        with open(catalogue_path, 'rb') as f:
            data = f.read()
    except OSError as err:
        return [f'{catalogue_path}: {err.strerror}'], ''
    entries, problems = parse_catalogue(data)
    problems = [f'{catalogue_path}:{p}' for p in problems]
    entry_problems, total = check_entries(entries)
    problems += [f'{catalogue_path}:{p}' for p in entry_problems]
    defined = {e.number for e in entries}
    for top in source_dirs:
        if not os.path.isdir(top):
            problems.append(f'{top}: not a directory')
    calls = wrtmsg_numbers([d for d in source_dirs if os.path.isdir(d)])
    for number, path, line in calls:
        if number not in defined:
            problems.append(f'{path}:{line}: wrtmsg({number}, ...) but message {number} is not in the catalogue')
    summary = (f'{len(entries)} messages, {total} characters of text, '
               f'{len(calls)} wrtmsg calls checked')
    if inventory_path is not None:
        more, listed = inventory_problems(entries, inventory_path)
        problems += more
        summary += f', {listed} inventory entries compared'
    return problems, summary


def main(argv):
    if len(argv) < 2 or argv[1] in ('-h', '--help'):
        print(__doc__.strip())
        return 0 if len(argv) >= 2 else 2
    args = argv[2:]
    inventory = None
    if '--inventory' in args:
        k = args.index('--inventory')
        if k + 1 >= len(args):
            print('--inventory needs a file name')
            return 2
        inventory = args[k + 1]
        del args[k:k + 2]
    problems, summary = check(argv[1], args, inventory)
    for p in problems:
        print(p)
    if summary:
        print(summary)
    print('catalogue check: ' + ('FAILED' if problems else 'OK'))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
