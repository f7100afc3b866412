"""Gaps of an alignment that a template cannot close.

Where an alignment leaves template residues out between two consecutive
target residues whose template CA atoms lie far beyond a peptide bond
apart, a sequence alignment has most likely put the gap a few residues off.
`mend_gaps` moves such gaps of a one-template alignment to where the
template closes them (through the alignment's own gap operations) and
names the target residues next to the gaps still left open, which a model
should not hold to the template.

    released, moved = mend_gaps(aln, ['1cho_e'], '1trn', shift=2, reach=2)

The row functions work on alignment rows as the library's writer lays them
out: one-letter codes, '-' for gaps and '/' for chain breaks.
"""

import ctypes

from korvanel import _capi, _views
from korvanel._capi import lib
from korvanel._lib import array_view, atom_names
from korvanel.errors import KorvanelError

__all__ = ['alignment_rows', 'doubtful_pairs', 'mend_gaps', 'set_rows', 'shift_deletions', 'template_ca']


def _distance(x, y):
    return sum((a - b) ** 2 for a, b in zip(x, y)) ** 0.5


def _entry_positions(aln, i):
    """The 1-based alignment position of each residue of entry `i`."""
    return [p + 1 for p, r in enumerate(_views.alignment_rows(aln._aln, [i])[0]) if r >= 0]


def alignment_rows(aln, entries):
    """The rows of the `entries` (0-based indices) of the library alignment
    `aln` as its writer lays them out: residue codes, '-' for gaps and, after
    the last residue of each chain but the last, '/' (in a new column where
    the next one holds a residue)."""
    entries = list(entries)
    libs = aln.env._libs
    rows, segments = {}, {}
    for i, residues in zip(entries, _views.alignment_rows(aln._aln, entries)):
        seq = lib.kvl_alignment_sequence_get(aln._aln, i)
        codes = _views.residue_codes(seq, libs).replace(' ', '?')
        rows[i] = [codes[r] if r >= 0 else '-' for r in residues]
        segments[i] = [last + 1 for last in _views.chain_ends(seq)[:-1]]
    for i in entries:
        for last in segments[i]:
            if not 1 <= last:
                continue
            seen, t = 0, None
            for p, c in enumerate(rows[i]):
                if c not in '-/':
                    seen += 1
                    if seen == last:
                        t = p
                        break
            if t is None or t + 1 >= len(rows[i]):
                continue
            if rows[i][t + 1] != '-':
                for k in rows:
                    rows[k].insert(t + 1, '-')
            rows[i][t + 1] = '/'
    return [''.join(rows[i]) for i in entries]


def set_rows(aln, rows):
    """Gives the entries of `aln` the gap layout of `rows` ({entry: row},
    rows without chain breaks holding each entry's residues in order) with
    the alignment's own gap operations; KorvanelError when the alignment
    does not end as the rows say."""
    for i, row in sorted(rows.items()):
        want = [p + 1 for p, c in enumerate(row) if c != '-']
        have = _entry_positions(aln, i)
        if len(want) != len(have):
            raise KorvanelError('a row of %d residues for an alignment entry of %d' % (len(want), len(have)))
        for r in range(len(want)):
            delta = want[r] - have[r]
            if delta > 0:
                aln.insert_gaps(i, r, delta)
            elif delta < 0:
                aln.remove_gaps(i, r, -delta)
            have[r:] = [p + delta for p in have[r:]]
    for i, row in rows.items():
        if _entry_positions(aln, i) != [p + 1 for p, c in enumerate(row) if c != '-']:
            raise KorvanelError('the gaps of alignment entry %d could not be moved' % i)


def template_ca(aln, i):
    """A function of a template residue index (from 0) of entry `i` of `aln`
    (its structure read) giving its CA coordinates, or None where the
    residue has no CA atom."""
    structure = lib.kvl_alignment_structure_get(aln._aln, i)
    cd = _capi.kvl_structure.from_address(structure).cd
    nres = _capi.kvl_sequence.from_address(lib.kvl_alignment_sequence_get(aln._aln, i)).nres
    xyz = _views.coordinates(ctypes.addressof(cd)) if cd.natm else ()
    found, seen = {}, set()
    for r, atom, name in residue_atoms(cd, nres, range(nres)):
        if name == 'CA' and r not in seen:
            seen.add(r)
            c = tuple(xyz[3 * (atom - 1) + k] for k in range(3))
            if all(abs(v) < 999.0 for v in c):
                found[r] = c
    return found.get


def residue_atoms(cd, nres, residues):
    """(residue from 0, atom number from 1, atom name) of each atom of the
    `residues` (from 0) of coordinates `cd` with `nres` residues."""
    first = array_view(cd.iatmr1, ctypes.c_int32, nres)
    if first is None:
        where = ctypes.addressof(cd.iatmr1)
        first = [lib.kvl_int1_get(where, r) for r in range(max(nres, 0))]
    names = atom_names(cd)
    for r in residues:
        start = first[r]
        end = first[r + 1] if r + 1 < nres else cd.natm + 1
        for atom in range(start, end):
            yield r, atom, names[atom - 1]


def doubtful_pairs(template_row, target_row, ca, reach, slack=4.0, bond=3.8, loop_bond=3.3):
    """Columns of the rows (`template_row` over `target_row`) where a target
    residue is paired with a template residue next to a gap that the template cannot close: the CA atoms of
    the template residues paired on either side of the gap (`ca`: template
    residue index from 0 -> xyz or None) lie more than `slack` A farther
    apart than the target's residues between them can span at `bond` A
    per residue. Such gaps sit where a sequence alignment put them, a few
    residues off; the pairs on both sides are given, one more each side at
    a time (at most `reach`), until the template residues left paired lie
    within reach of a loop of the freed residues (`loop_bond` A per
    residue) or another gap is met."""
    def residue(c):
        return c not in '-/'
    paired, t = [], -1
    for p, (a, b) in enumerate(zip(template_row, target_row)):
        t += residue(a)
        if residue(a) and residue(b):
            paired.append((p, t))
    out = set()
    for k in range(1, len(paired)):
        (p, t), (q, u) = paired[k - 1], paired[k]
        n = sum(1 for c in target_row[p + 1:q] if residue(c))
        if q - p == 1 and u - t == 1:
            continue
        x, y = ca(t), ca(u)
        if x is None or y is None or _distance(x, y) <= bond * (n + 1) + slack:
            continue
        lo, hi = k - 1, k
        for _ in range(reach):
            if lo < 1 or hi > len(paired) - 2:
                break
            out.update((paired[lo][0], paired[hi][0]))
            lo, hi = lo - 1, hi + 1
            span = n + 1 + 2 * (k - lo - 1)
            x, y = ca(paired[lo][1]), ca(paired[hi][1])
            if x is not None and y is not None and _distance(x, y) <= loop_bond * span:
                break
            if paired[lo + 1][0] - paired[lo][0] > 1 or paired[hi][0] - paired[hi - 1][0] > 1:
                break
    return out


def shift_deletions(template_row, target_row, ca, most, bond=3.8, slack=4.0):
    """The rows (`template_row`, `target_row`) with each gap of the target
    between two of its residues
    (template residues left out) moved by up to `most` residues along the
    flanking pairs to where the template residues on either side of it are
    nearest (CA atoms; `ca` as in `doubtful_pairs`), when they lie more
    than `slack` A beyond a peptide bond (`bond`) apart where it is;
    identical pairs lost count 1 A each. None when nothing moves or the
    rows hold chain breaks."""
    if '/' in template_row + target_row:
        return None
    # target residue -> template residue (from 0), None where unpaired
    pairs, t, r = {}, -1, -1
    ntpl = sum(1 for c in template_row if c != '-')
    for a, b in zip(template_row, target_row):
        t += a != '-'
        r += b != '-'
        if a != '-' and b != '-':
            pairs[r] = t
    tpl = template_row.replace('-', '')
    tgt = target_row.replace('-', '')
    moved = set()
    for i in range(len(tgt) - 1):
        if i in moved or pairs.get(i) is None or pairs.get(i + 1) is None:
            continue
        m = pairs[i + 1] - pairs[i] - 1
        x, y = ca(pairs[i]), ca(pairs[i + 1])
        if m < 1 or x is None or y is None or _distance(x, y) <= bond + slack:
            continue
        # the runs of pairs without gaps on either side
        left = i
        while left - 1 >= 0 and pairs.get(left - 1) == pairs[left] - 1:
            left -= 1
        right = i + 1
        while right + 1 < len(tgt) and pairs.get(right + 1) == pairs[right] + 1:
            right += 1

        def cost(s):
            # the gap after target residue i + s
            a, b = pairs[i] + s, pairs[i] + s + m + 1
            u, v = ca(a), ca(b)
            if u is None or v is None:
                return None
            same = sum(1 for k in range(left, right + 1)
                       if tgt[k].upper() == tpl[pairs[i] + (k - i) + (m if k > i + s else 0)].upper())
            return max(0.0, _distance(u, v) - bond - 1.0) - same
        choices = [(cost(s), abs(s), s) for s in range(max(left - i, -most), min(right - i - 1, most) + 1)]
        choices = [c for c in choices if c[0] is not None]
        best = min(choices)[2] if choices else 0
        if best:
            base = pairs[i]
            for k in range(left, right + 1):
                pairs[k] = base + (k - i) + (m if k > i + best else 0)
            moved.add(i + best)
    if not moved:
        return None
    # rows again from the pairs
    out_t, out_g, t = [], [], 0
    for r in range(len(tgt)):
        q = pairs.get(r)
        if q is not None:
            while t < q:
                out_t.append(tpl[t])
                out_g.append('-')
                t += 1
            out_t.append(tpl[q])
            out_g.append(tgt[r])
            t = q + 1
        else:
            out_t.append('-')
            out_g.append(tgt[r])
    while t < ntpl:
        out_t.append(tpl[t])
        out_g.append('-')
        t += 1
    return ''.join(out_t), ''.join(out_g)


def mend_gaps(aln, templates, target, shift=2, reach=2):
    """Mends the gaps of `aln` (a library alignment holding the `templates`
    and the `target`, by their codes, the templates' structures read) that
    the templates cannot close: with one template, each is moved by up to
    `shift` residues to where the template closes it (see
    `shift_deletions`; 0: never); next to those still left, up to `reach`
    target residues on each side are named (see `doubtful_pairs`; 0: none).
    Returns (the released target residues from 1, whether gaps moved)."""
    used = [aln.index(code) for code in templates]
    ti = aln.index(target)
    # The templates' atom files, not the alignment, give these: the same
    # after the gaps move.
    ca = {i: template_ca(aln, i) for i in used}
    rows = dict(zip(used + [ti], alignment_rows(aln, used + [ti])))
    moved = False
    if shift and len(used) == 1:
        shifted = shift_deletions(rows[used[0]], rows[ti], ca[used[0]], shift)
        if shifted:
            set_rows(aln, {used[0]: shifted[0], ti: shifted[1]})
            rows = {used[0]: shifted[0], ti: shifted[1]}
            moved = True
    released = set()
    if reach:
        for i in used:
            for p in doubtful_pairs(rows[i], rows[ti], ca[i], reach):
                released.add(sum(1 for c in rows[ti][:p + 1] if c not in '-/'))
    return released, moved
