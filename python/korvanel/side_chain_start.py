"""Side chains at the start and the end of a model's optimisation.

`stagger_built_side_chains` turns the side chains that the build placed
whole (their template residues hold no atom past CB) to the staggered
rotamer that overlaps least with the atoms already placed;
`restore_side_chains` gives every side chain the conformation it has in a
copy of the coordinates, carried on its residue's N, CA and C atoms as they
now lie. Both work in place on the coordinates of a model record.
"""

import ctypes
import math

from korvanel.gap_mending import residue_atoms

__all__ = ['MAIN_CHAIN', 'restore_side_chains', 'stagger_built_side_chains', 'undefined']

MAIN_CHAIN = ('N', 'CA', 'C', 'O', 'OXT')

# The coordinate of an atom without a position.
UNDEFINED = -999.0


def undefined(coordinate):
    """Whether `coordinate` marks an atom without a position."""
    return abs(coordinate - UNDEFINED) < 0.5


def stagger_built_side_chains(head, names, unplaced, uncovered, substituted, contact):
    """Turns every side chain of an aligned residue that the build
    placed whole past CB because its template residue holds no atom
    there (`unplaced`: 0-based atoms without coordinates after the
    transfer) to the staggered chi1 and chi2 (-60, 180 or 60 degrees;
    +-90 for chi2 of aromatic rings) whose atoms overlap least with
    the atoms already placed: template atoms, main chains and the side
    chains turned before it, in residue order. Built all at once in
    the topology's rotamers, many such side chains lie across their
    neighbours, and the overlaps then push the main chain off the
    templates during the optimisation. Deterministic.

    `head`: the model record; `names`: its residue names in order;
    `uncovered`, `substituted`: residues (from 1) left as built; `contact`:
    the heavy-atom distance (A) below which atoms overlap."""
    cd = head.cd
    natm = cd.natm
    xyz = [(ctypes.c_float * natm).from_address(a.base) for a in (cd.x, cd.y, cd.z)]
    pos = [list(p) for p in zip(*(v[:] for v in xyz))]
    residues = {}
    for r, atom, name in residue_atoms(cd, head.seq.nres, range(head.seq.nres)):
        residues.setdefault(r, {})[name] = atom - 1
    side = {r: [i for name, i in atoms.items() if len(name) > 1 and name[1] in 'GDEZH'
                and name not in MAIN_CHAIN] for r, atoms in residues.items()}
    # Side chains built among template side chains (substituted
    # residues) start better in the commonest rotamer.
    bare = all(i in unplaced for beyond in side.values() for i in beyond)
    turned = {}
    for r, atoms in residues.items():
        beyond = side[r]
        if (not beyond or any(i not in unplaced for i in beyond) or names[r][:3] == 'PRO'
                or r + 1 in uncovered or (not bare and r + 1 in substituted)):
            continue
        if not all(k in atoms for k in ('N', 'CA', 'CB')):
            continue
        turned[r] = beyond
    moving = {i for b in turned.values() for i in b}
    cell = 3.0
    grid = {}

    def key(p):
        return (int(p[0] // cell), int(p[1] // cell), int(p[2] // cell))

    def add(i):
        grid.setdefault(key(pos[i]), []).append(i)

    for i in range(natm):
        if i not in moving and not undefined(pos[i][0]):
            add(i)
    limit = contact ** 2
    bridges = {atoms['SG'] for atoms in residues.values() if 'SG' in atoms}

    def overlap(points, own, sulfur):
        total = 0.0
        for i, p in points:
            kx, ky, kz = key(p)
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    for dz in (-1, 0, 1):
                        for j in grid.get((kx + dx, ky + dy, kz + dz), ()):
                            # A disulfide bridge joins two SG atoms.
                            if j in own or (sulfur == i and j in bridges):
                                continue
                            q = pos[j]
                            d2 = (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2
                            if d2 < limit:
                                total += (contact - d2 ** 0.5) ** 2
        return total

    for r in sorted(turned):
        atoms = residues[r]
        beyond = turned[r]
        gamma = next((atoms[n] for n in ('CG', 'SG', 'OG', 'CG1', 'OG1') if n in atoms), None)
        if gamma is None:
            continue
        delta = next((atoms[n] for n in ('CD', 'SD', 'CD1', 'OD1', 'ND1') if n in atoms), None)
        gamma2 = atoms.get('CG1', gamma)
        far = [i for name, i in atoms.items() if i in beyond and name[1] in 'DEZH']
        chi2_values = ((),)
        if delta is not None and far:
            ring = names[r][:3] in ('PHE', 'TYR', 'HIS', 'TRP')
            chi2_values = (90.0, -90.0) if ring else (-60.0, 180.0, 60.0)
        own = set(residues[r].values())
        best = None
        start = {i: list(pos[i]) for i in beyond}
        for chi1 in (-60.0, 180.0, 60.0):
            for chi2 in chi2_values:
                for i in beyond:
                    pos[i] = list(start[i])
                _set_dihedral(pos, atoms['N'], atoms['CA'], atoms['CB'], gamma, chi1, beyond)
                if chi2 != ():
                    _set_dihedral(pos, atoms['CA'], atoms['CB'], gamma2, delta, chi2, far)
                score = overlap([(i, pos[i]) for i in beyond], own, atoms.get('SG'))
                if best is None or score < best[0] - 1e-6:
                    best = (score, {i: list(pos[i]) for i in beyond})
        for i, p in best[1].items():
            pos[i] = p
            for c in range(3):
                xyz[c][i] = p[c]
            add(i)


def restore_side_chains(head, start):
    """Gives every side chain of the model record `head` the conformation it has in `start`
    (x, y, z copies of the coordinates): its atoms there, moved by the
    rotation and translation that take the residue's N, CA and C atoms
    in `start` onto where they lie now. Residues without those three
    atoms, or with any of them undefined, keep their side chains."""
    cd = head.cd
    now = [(ctypes.c_float * cd.natm).from_address(array.base) for array in (cd.x, cd.y, cd.z)]
    residues = {}
    for r, atom, name in residue_atoms(cd, head.seq.nres, range(head.seq.nres)):
        residues.setdefault(r, []).append((atom - 1, name))
    for members in residues.values():
        frame = {name: i for i, name in members if name in ('N', 'CA', 'C')}
        side = [i for i, name in members if name not in MAIN_CHAIN]
        if len(frame) < 3 or not side:
            continue
        points = [frame[name] for name in ('N', 'CA', 'C')]
        before = [tuple(start[c][i] for c in range(3)) for i in points]
        after = [tuple(now[c][i] for c in range(3)) for i in points]
        if any(abs(v) > 998.0 for p in before + after for v in p):
            continue
        axes_before, axes_after = _residue_frame(*before), _residue_frame(*after)
        if axes_before is None or axes_after is None:
            continue
        for i in side:
            d = [start[c][i] - before[1][c] for c in range(3)]
            local = [sum(e[c] * d[c] for c in range(3)) for e in axes_before]
            for c in range(3):
                now[c][i] = after[1][c] + sum(local[k] * axes_after[k][c] for k in range(3))


def _residue_frame(n, ca, c):
    """Orthonormal axes of a residue's N, CA and C positions (CA at the
    origin; None when the three points lie on a line)."""
    u = [a - b for a, b in zip(n, ca)]
    v = [a - b for a, b in zip(c, ca)]
    nu = sum(x * x for x in u) ** 0.5
    if nu < 1e-6:
        return None
    e1 = [x / nu for x in u]
    dot = sum(a * b for a, b in zip(v, e1))
    w = [a - dot * b for a, b in zip(v, e1)]
    nw = sum(x * x for x in w) ** 0.5
    if nw < 1e-6:
        return None
    e2 = [x / nw for x in w]
    e3 = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
    return e1, e2, e3


def _set_dihedral(pos, a, b, c, d, degrees, moving):
    """Turns the `moving` points of `pos` (lists of [x, y, z]) about the
    axis from point `b` to point `c` so that the dihedral a-b-c-d becomes
    `degrees`."""
    def sub(u, v):
        return [u[0] - v[0], u[1] - v[1], u[2] - v[2]]

    def cross(u, v):
        return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]

    def dot(u, v):
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]

    b1, b2, b3 = sub(pos[b], pos[a]), sub(pos[c], pos[b]), sub(pos[d], pos[c])
    n1, n2 = cross(b1, b2), cross(b2, b3)
    length = dot(b2, b2) ** 0.5
    if length < 1e-6 or dot(n1, n1) < 1e-12 or dot(n2, n2) < 1e-12:
        return
    axis = [v / length for v in b2]
    now = math.atan2(dot(cross(n1, n2), axis), dot(n1, n2))
    turn = math.radians(degrees) - now
    cos_t, sin_t = math.cos(turn), math.sin(turn)
    origin = pos[c]
    for i in moving:
        v = sub(pos[i], origin)
        k = cross(axis, v)
        along = dot(axis, v) * (1.0 - cos_t)
        pos[i] = [origin[j] + v[j] * cos_t + k[j] * sin_t + axis[j] * along for j in range(3)]
