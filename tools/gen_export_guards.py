#!/usr/bin/python3
"""Writes the library's export boundary from the public headers
include/korvanel/*.h: no C++ exception leaves an export, and the library
exports nothing else.

Usage: gen_export_guards.py --include DIR [--header FILE] [--source FILE]
           [--map FILE] [--probe FILE] [--unreported]

The header renames every export NAME to kvl_impl_NAME in the files that
define exports (*_exports.cpp, which include it first); a variadic export
NAME is defined there by its va_list form NAME_v (fixed parameters, then a
va_list), renamed to kvl_impl_NAME_v. The source defines each NAME with the
header's signature: it calls the definition and turns an exception into the
library's last error (MemoryError for a failed allocation, KorvanelError for
anything else), sets the export's status argument (an `int *` named status,
ierr or error) to 1 and returns the export's failure result: -1 for an HDF5
status or identifier, a null pointer, the result its header gives for a
failure (FAILED_RESULT) or for "none" (NONE_RESULT), else zero. The map is
the link's version script: the exports the headers declare, nothing else.
The probe is a test source that defines every kvl_impl_NAME to make one
allocation (which the test makes throw) and calls each export, giving the
test its result and its int * arguments to check. --unreported prints the
exports whose failure only the last error can say, with the reason. kvl_end
(which ends the process) has no guard.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_capi import HeaderError, statements, strip_comments  # noqa: E402


# Results that the headers give for a failure where zero would mean success
# or a valid value.
FAILED_RESULT = {
    'kvl_energy_data_density_set': '1',
    'kvl_energy_data_density_unset': '1',
    'kvl_atom_classes_name_set': '1',
    'kvl_atom_classes_residue_set': '1',
    'kvl_atom_classes_atom_set': '1',
    'kvl_energy_term_del': '1',
    'kvl_traj_write_set': '1',
    'kvl_traj_close': '1',
    'kvl_top_close': '1',
    'kvl_pseudo_atom_append': '-1',
    'kvl_alignment_find_code': '-1',
    'kvl_user_feature_new': '-1',
    'kvl_user_form_new': '-1',
    'kvl_user_form_new2': '-1',
    'kvl_partial_register': 'ENOMEM',
    'kvl_log_file_open': '-1',
}

# Exports whose every result is a value, but whose header gives one for
# "none": returned after an exception rather than zero, which is a value.
NONE_RESULT = {
    'kvl_alignment_next_insert': '-1',
    'kvl_alignment_next_delete': '-1',
    'kvl_atom_find_equiv': '-1',
    'kvl_sequence_chain_for_res': '-1',
}

# Exports whose zero result the header gives as the failure.
ZERO_FAILS = {
    'kvl_file_read_line', 'kvl_file_read_contents',
}

STATUS_NAMES = ('status', 'ierr', 'error')
HDF5_RESULTS = ('kvl_herr_t', 'kvl_hid_t')


class Export:
    """One export of the headers: its name, result text, parameter texts
    and names, whether it is variadic and whether it returns at all."""

    def __init__(self, name, result, parts, names, variadic, noreturn, printf=False):
        self.name, self.result, self.parts, self.names = name, result, parts, names
        self.variadic, self.noreturn, self.printf = variadic, noreturn, printf

    @property
    def status(self):
        """The name of the status argument, or None."""
        for part, name in zip(self.parts, self.names):
            if name in STATUS_NAMES and re.fullmatch(r'int ?\* ?%s' % name, part):
                return name
        return None

    @property
    def failed(self):
        """The guard's result after an exception (None for void)."""
        if self.result == 'void':
            return None
        if self.name in FAILED_RESULT:
            return FAILED_RESULT[self.name]
        if self.name in NONE_RESULT:
            return NONE_RESULT[self.name]
        if self.result in HDF5_RESULTS:
            return '-1'
        return '{}'

    def unreported(self):
        """Why a failure of this export cannot be told from its results
        (only the last error says it), or None when it can."""
        if self.noreturn:
            return 'ends the process'
        if self.status or self.name in FAILED_RESULT or self.name in ZERO_FAILS or self.result in HDF5_RESULTS:
            return None
        if self.result.endswith('*'):
            return None  # a null pointer
        if self.result == 'void':
            return 'no result and no status argument'
        if self.name in NONE_RESULT:
            return 'its result for "none" (%s) is also a value' % NONE_RESULT[self.name]
        return 'every %s result is a value' % self.result


def exports(include):
    """Every export, in header order."""
    folder = os.path.join(include, 'korvanel')
    found, seen = [], set()
    for header in sorted(n for n in os.listdir(folder) if n.endswith('.h')):
        with open(os.path.join(folder, header)) as f:
            text = strip_comments(f.read())
        for s in statements(text, header)[1]:
            if not s.startswith('KVL_API '):
                continue
            noreturn = 'KVL_NORETURN' in s
            printf = 'KVL_PRINTF' in s
            s = re.sub(r'\s*KVL_(PRINTF\(\d+, ?\d+\)|NORETURN)\s*', ' ', s[len('KVL_API '):]).strip()
            match = re.fullmatch(r'(.+?[ *])(kvl_\w+) ?\((.*)\)', s, re.S)
            if not match:
                raise HeaderError('%s: cannot read export %s' % (header, s[:80]))
            result, name, params = match.group(1).strip(), match.group(2), ' '.join(match.group(3).split())
            if name in seen:
                continue
            seen.add(name)
            parts = [] if params in ('', 'void') else [p.strip() for p in params.split(',')]
            variadic = bool(parts) and parts[-1] == '...'
            if variadic:
                parts = parts[:-1]
            names = []
            for p in parts:
                words = re.sub(r'\[\d*\]$', '', p).replace('*', ' * ').split()
                if len(words) < 2 or words[-1] in ('*', 'const', 'int', 'char', 'float', 'double', 'void'):
                    raise HeaderError('%s: %s: a parameter without a name: %s' % (header, name, p))
                names.append(words[-1])
            if variadic and not names:
                raise HeaderError('%s: %s: a variadic export without a fixed parameter' % (header, name))
            found.append(Export(name, result, parts, names, variadic, noreturn, printf))
    return found


def guarded(found):
    return [e for e in found if not e.noreturn]


def header_text(found):
    out = ['// Generated by tools/gen_export_guards.py from include/korvanel/*.h; do not edit.',
           '// Included first by the files that define exports: each export is defined',
           '// under another name (a variadic one by its va_list form NAME_v), called by',
           '// its guard of the same public name.',
           '#pragma once']
    for e in guarded(found):
        if e.variadic:
            out.append('#define %s_v kvl_impl_%s_v' % (e.name, e.name))
        else:
            out.append('#define %s kvl_impl_%s' % (e.name, e.name))
    return '\n'.join(out) + '\n'


def impl_declaration(e):
    if e.variadic:
        return '%s kvl_impl_%s_v(%s)' % (e.result, e.name, ', '.join(e.parts + ['va_list ap']))
    return '%s kvl_impl_%s(%s)' % (e.result, e.name, ', '.join(e.parts) or 'void')


def source_text(found, include):
    headers = sorted(n for n in os.listdir(os.path.join(include, 'korvanel')) if n.endswith('.h'))
    out = ['// Generated by tools/gen_export_guards.py from include/korvanel/*.h; do not edit.',
           '// The export boundary: every export calls its definition and turns an',
           '// exception into the last error, so that none reaches the caller.',
           '']
    out += ['#include <korvanel/%s>' % h for h in headers]
    out += ['', '#include <cerrno>', '#include <cstdarg>', '#include <exception>', '',
            '#include "runtime/export_guard.h"', '']
    out += ['// The definitions, under their hidden names.']
    for e in guarded(found):
        out.append('KVL_EXTERN_C %s;' % impl_declaration(e))
    out.append('')
    for e in guarded(found):
        void = e.result == 'void'
        params = ', '.join(e.parts + (['...'] if e.variadic else [])) or 'void'
        out.append('KVL_API %s %s(%s) {' % (e.result, e.name, params))
        if e.variadic:
            out.append('  va_list ap;')
            out.append('  va_start(ap, %s);' % e.names[-1])
            if not void:
                raise HeaderError('%s: a variadic export with a result' % e.name)
            out.append('  try {')
            out.append('    kvl_impl_%s_v(%s);' % (e.name, ', '.join(e.names + ['ap'])))
            out.append('  } catch (...) {')
            out.append('    kvl::export_failed("%s", std::current_exception());' % e.name)
            if e.status:
                out.append('    if (%s) *%s = 1;' % (e.status, e.status))
            out.append('  }')
            out.append('  va_end(ap);')
            out.append('}')
            out.append('')
            continue
        out.append('  try {')
        out.append('    %skvl_impl_%s(%s);' % ('' if void else 'return ', e.name, ', '.join(e.names)))
        if void:
            out.append('    return;')
        out.append('  } catch (...) {')
        out.append('    kvl::export_failed("%s", std::current_exception());' % e.name)
        out.append('  }')
        if e.status:
            out.append('  if (%s) *%s = 1;' % (e.status, e.status))
        if not void:
            out.append('  return %s;' % e.failed)
        out.append('}')
        out.append('')
    return '\n'.join(out) + '\n'


def map_text(found):
    out = ['/* Generated by tools/gen_export_guards.py from include/korvanel/*.h; do not edit.',
           '   The library\'s dynamic symbols: the exports the headers declare. */',
           '{', '  global:']
    out += ['    %s;' % e.name for e in found]
    out += ['  local: *;', '};']
    return '\n'.join(out) + '\n'


def probe_text(found, include):
    """A test source: every definition makes one allocation (kvl_probe_allocate,
    which the test makes throw) and kvl_probe_cases lists each export with a
    call of zero arguments (an int for each `int *`), its result type and the
    guard's failure result; the call gives the result and the ints."""
    headers = sorted(n for n in os.listdir(os.path.join(include, 'korvanel')) if n.endswith('.h'))
    out = ['// Generated by tools/gen_export_guards.py from include/korvanel/*.h; do not edit.',
           '// Each definition allocates first; each case calls its export with zero',
           '// arguments (an int for each int *) and gives its result and those ints.', '']
    out += ['#include <korvanel/%s>' % h for h in headers]
    out += ['', '#include <cerrno>', '#include <cstdarg>', '#include <cstring>', '', '#include "probe_cases.h"', '']
    for e in guarded(found):
        out.append('KVL_EXTERN_C %s {' % impl_declaration(e))
        for n in e.names + (['ap'] if e.variadic else []):
            out.append('  (void)%s;' % n)
        out.append('  kvl_probe_allocate();')
        if e.result != 'void':
            out.append('  return {};')
        out.append('}')
    out.append('')
    out.append('const ProbeCase kvl_probe_cases[] = {')
    for e in guarded(found):
        args, outs = [], []
        for i, (part, name) in enumerate(zip(e.parts, e.names)):
            if re.fullmatch(r'int ?\* ?\w+', part):
                args.append('&a%d' % i)
                outs.append((i, name))
            else:
                args.append('{}')
        if e.variadic and not e.printf:
            args.append('0')  # (a list ended by 0)
        call = '%s(%s)' % (e.name, ', '.join(args))
        body = ''.join('int a%d = 0; ' % i for i, _ in outs)
        if e.result == 'void':
            body += '%s; ' % call
        elif e.result.endswith('*'):
            body += 'o.null = %s == nullptr; ' % call
        else:
            body += 'o.value = static_cast<double>(%s); ' % call
        for i, name in outs:
            body += 'o.ints.push_back({"%s", a%d}); ' % (name, i)
        failed = e.failed
        reason = e.unreported()
        out.append('    {"%s", "%s", %s, %s, [](ProbeOutcome &o) { (void)o; %s}},'
                   % (e.name, e.result, 'nullptr' if failed is None else '"%s"' % failed,
                      'nullptr' if reason is None else '"%s"' % reason.replace('"', '\\"'), body))
    out.append('};')
    out.append('const int kvl_probe_count = %d;' % len(guarded(found)))
    return '\n'.join(out) + '\n'


def write_if_changed(path, text):
    old = None
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if old != text:
        # (a name of this process: two targets may run the generator at once)
        tmp = '%s.%d.tmp' % (path, os.getpid())
        with open(tmp, 'w') as f:
            f.write(text)
        os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--include', required=True)
    parser.add_argument('--header')
    parser.add_argument('--source')
    parser.add_argument('--map')
    parser.add_argument('--probe')
    parser.add_argument('--unreported', action='store_true')
    args = parser.parse_args()
    found = exports(args.include)
    names = {e.name for e in found}
    unknown = (set(FAILED_RESULT) | set(NONE_RESULT) | ZERO_FAILS) - names
    if unknown:
        raise HeaderError('failure results of exports that no header declares: %s' % ', '.join(sorted(unknown)))
    outputs = ((args.header, lambda: header_text(found)), (args.source, lambda: source_text(found, args.include)),
               (args.map, lambda: map_text(found)), (args.probe, lambda: probe_text(found, args.include)))
    for path, text in outputs:
        if path:
            write_if_changed(path, text())
    if args.unreported:
        for e in found:
            reason = e.unreported()
            if reason:
                print('%s: %s' % (e.name, reason))


if __name__ == '__main__':
    main()
