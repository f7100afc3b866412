"""mmCIF written from structures with waters, ligands, ions, nucleic acids,
blank chains, chains split in two and up to 70 chains of 1-4 characters:
every segment of a chain is a label chain of its own under the author's
chain name, and waters, ions and ligands are entities of their own outside
the polymer sequences. gemmi, Biopython and mkdssp (the last two where
installed) take every file and read every atom under its chain as written;
this package reads back the same model (atoms, residues, chains, HETATM
flags).

The structures are the real ones of the repository's test data (the
trypsin-like chains of tests/data/structures, the PDB and mmCIF files of
tests/structure_files/data and an NMR ensemble) and fixtures made here from
ubiquitin's residues.

Usage: cif_entities_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree). With the word
"survey" instead, prints which readers take the file written from each
structure."""

import ctypes
import gzip
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import gemmi

from korvanel import Model, _capi, is_hetatm_type, residue_pdb_name
from korvanel._views import residue_types
from korvanel.comparative import _ModelHead
from kvltest import ScratchCase, quiet

try:
    from Bio.PDB import MMCIFParser
except ImportError:
    MMCIFParser = None

SOURCE = os.environ['KVL_SOURCE']
CHAINS = os.path.join(SOURCE, 'tests', 'data', 'structures')
FILES = os.path.join(SOURCE, 'tests', 'structure_files', 'data')
# Structures beside the chains: waters and ligands (1BTH_H, 1ejg, 1ubq), an
# NMR ensemble, several chains, occupancies; disordered.pdb gives a residue
# two atoms of one name (a blank and a second alternate location), which
# Biopython refuses by design.
OTHERS = [os.path.join(FILES, name) for name in ('1A8O.pdb.gz', '1BTH_H.pdb.gz', '1CHO_E.pdb.gz', '1ejg.pdb',
                                                 '1ubq.pdb', '2BEG.pdb.gz', 'occupancy.pdb')]
OTHERS.append(os.path.join(SOURCE, 'tests', 'python_comparison', 'data', '2K39_nmr3.pdb'))
MKDSSP = shutil.which('mkdssp')


def pdb_atoms(path):
    """(name, residue name, residue number, x, y, z, element) of the ATOM
    records of a PDB file, in file order."""
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rt') as f:
        return [(line[12:16].strip(), line[17:20].strip(), int(line[22:26]), float(line[30:38]),
                 float(line[38:46]), float(line[46:54]), line[76:78].strip())
                for line in f if line.startswith('ATOM')]


def residues_of(atoms, first, last):
    """The atoms of residues first..last."""
    return [a for a in atoms if first <= a[2] <= last]


class PdbText:
    """A PDB file built record by record."""

    def __init__(self):
        self.lines = []

    def add(self, record, atoms, chain, shift=(0.0, 0.0, 0.0), number=None, resname=None):
        for name, res, num, x, y, z, element in atoms:
            padded = name if len(name) == 4 else ' ' + name
            self.lines.append('%-6s%5d %-4s %3s %1s%4d    %8.3f%8.3f%8.3f  1.00 20.00          %2s' % (
                record, len(self.lines) + 1, padded, resname or res, chain, number or num,
                x + shift[0], y + shift[1], z + shift[2], element))

    def ter(self):
        self.lines.append('TER')

    def write(self, path):
        with open(path, 'w') as f:
            f.write('\n'.join(self.lines) + '\nEND\n')


def ion(name, element, x, y, z, number):
    return [(name, name, number, x, y, z, element)]


def sulfate(number, x, y, z):
    return [('S', 'SO4', number, x, y, z, 'S'), ('O1', 'SO4', number, x + 1.45, y, z, 'O'),
            ('O2', 'SO4', number, x - 0.5, y + 1.3, z, 'O'), ('O3', 'SO4', number, x - 0.5, y - 0.7, z + 1.1, 'O'),
            ('O4', 'SO4', number, x - 0.5, y - 0.7, z - 1.1, 'O')]


def water(number, x, y, z):
    return [('O', 'HOH', number, x, y, z, 'O')]


# A nucleotide's atoms: sugar-phosphate backbone and the base of each kind.
BACKBONE = ["P", "OP1", "OP2", "O5'", "C5'", "C4'", "O4'", "C3'", "O3'", "C2'", "C1'"]
BASES = {'A': ['N9', 'C8', 'N7', 'C5', 'C6', 'N6', 'N1', 'C2', 'N3', 'C4'],
         'G': ['N9', 'C8', 'N7', 'C5', 'C6', 'O6', 'N1', 'C2', 'N2', 'N3', 'C4'],
         'C': ['N1', 'C2', 'O2', 'N3', 'C4', 'N4', 'C5', 'C6'],
         'T': ['N1', 'C2', 'O2', 'N3', 'C4', 'O4', 'C5', 'C7', 'C6'],
         'U': ['N1', 'C2', 'O2', 'N3', 'C4', 'O4', 'C5', 'C6']}


def nucleotides(names, rna=False):
    """Atoms of a strand of the nucleotides `names` (one letter each), on a
    helix of 3.4 A rise and 36 degrees twist."""
    atoms = []
    for k, base in enumerate(names):
        resname = base if rna else 'D' + base
        names_here = BACKBONE + (["O2'"] if rna else []) + BASES[base]
        for j, name in enumerate(names_here):
            angle = math.radians(36 * k + 9 * j)
            radius = 9.0 - 0.6 * j
            atoms.append((name, resname, k + 1, radius * math.cos(angle), radius * math.sin(angle),
                          3.4 * k + 0.1 * j, name[0]))
    return atoms


def ubiquitin():
    return pdb_atoms(os.path.join(FILES, '1ubq.pdb'))


def ligands_fixture(path):
    """Chains A and B, then (as PDB files put them) the ions, ligands and
    waters of A and of B: segments A, B, A, B."""
    ubq = ubiquitin()
    pdb = PdbText()
    pdb.add('ATOM', residues_of(ubq, 1, 8), 'A')
    pdb.ter()
    pdb.add('ATOM', residues_of(ubq, 10, 17), 'B', shift=(25.0, 0.0, 0.0))
    pdb.ter()
    pdb.add('HETATM', ion('ZN', 'ZN', 30.0, 30.0, 30.0, 101), 'A')
    pdb.add('HETATM', sulfate(102, 33.0, 30.0, 30.0), 'A')
    pdb.add('HETATM', sulfate(103, 36.0, 30.0, 30.0), 'A')
    pdb.add('HETATM', water(201, 40.0, 30.0, 30.0) + water(202, 42.0, 30.0, 30.0), 'A')
    pdb.add('HETATM', ion('MG', 'MG', 30.0, 35.0, 30.0, 101), 'B')
    pdb.add('HETATM', water(201, 40.0, 35.0, 30.0), 'B')
    pdb.write(path)


def nucleic_fixture(path):
    """A protein chain A with an ion, a DNA strand D, an RNA strand R and
    waters of D."""
    pdb = PdbText()
    pdb.add('ATOM', residues_of(ubiquitin(), 1, 6), 'A')
    pdb.add('HETATM', ion('CA', 'CA', 0.0, 0.0, -20.0, 101), 'A')
    pdb.ter()
    pdb.add('ATOM', nucleotides('GATC'), 'D', shift=(0.0, 0.0, 40.0))
    pdb.add('HETATM', water(301, 0.0, 0.0, 70.0), 'D')
    pdb.ter()
    pdb.add('ATOM', nucleotides('GACU', rna=True), 'R', shift=(40.0, 0.0, 40.0))
    pdb.write(path)


def blank_fixture(path):
    """A chain without a name with an ion and waters, then chain A with a
    ligand."""
    ubq = ubiquitin()
    pdb = PdbText()
    pdb.add('ATOM', residues_of(ubq, 1, 8), ' ')
    pdb.add('HETATM', ion('ZN', 'ZN', 30.0, 30.0, 30.0, 101), ' ')
    pdb.add('HETATM', water(201, 40.0, 30.0, 30.0) + water(202, 42.0, 30.0, 30.0), ' ')
    pdb.ter()
    pdb.add('ATOM', residues_of(ubq, 20, 26), 'A')
    pdb.add('HETATM', sulfate(101, 33.0, 30.0, 30.0), 'A')
    pdb.write(path)


def split_chain_fixture(path):
    """Chain A in two segments (a TER between them), then its waters."""
    ubq = ubiquitin()
    pdb = PdbText()
    pdb.add('ATOM', residues_of(ubq, 1, 6), 'A')
    pdb.ter()
    pdb.add('ATOM', residues_of(ubq, 20, 25), 'A')
    pdb.add('HETATM', water(201, 40.0, 30.0, 30.0), 'A')
    pdb.write(path)


def chain_names(count):
    """`count` names of 1-4 characters: letters, digits, and names such as
    "AA" and "BA" that a writer numbering label chains could give too."""
    names = [chr(c) for c in range(ord('A'), ord('Z') + 1)] + ['a', 'z', '1', '9']
    names += ['AA', 'BA', 'ZZ', 'b2', 'A1', 'x', 'ABC', 'L50', 'a-1', 'LONG', 'AB12', 'WAT', 'HOH1']
    k = 0
    while len(names) < count:
        names.append('%s%d' % ('QRSTU'[k % 5], 100 + k))
        k += 1
    return names[:count]


def many_chains_fixture(path, count=70):
    """An mmCIF file of `count` chains of two residues each, named with 1-4
    characters; every fifth chain with a water after it and every
    seventh with a zinc ion."""
    ubq = residues_of(ubiquitin(), 1, 2)
    keys = ['group_PDB', 'id', 'type_symbol', 'label_atom_id', 'label_comp_id', 'label_asym_id',
            'label_entity_id', 'label_seq_id', 'auth_seq_id', 'Cartn_x', 'Cartn_y', 'Cartn_z', 'auth_asym_id']
    lines = ['data_many', 'loop_'] + ['_atom_site.' + k for k in keys]
    serial = 0
    for k, name in enumerate(chain_names(count)):
        shift = (15.0 * (k % 8), 15.0 * (k // 8), 0.0)
        rows = [('ATOM', a, 1, a[2]) for a in ubq]
        if k % 7 == 3:
            rows.append(('HETATM', ion('ZN', 'ZN', 5.0, 5.0, 5.0, 0)[0], 2, 101))
        if k % 5 == 1:
            rows.append(('HETATM', water(0, 6.0, 6.0, 6.0)[0], 3, 201))
        for group, (atom, res, num, x, y, z, element), entity, number in rows:
            serial += 1
            seq = str(num) if group == 'ATOM' else '.'
            lines.append('%s %d %s %s %s L%d %d %s %d %.3f %.3f %.3f %s' % (
                group, serial, element, atom, res, k, entity, seq, number, x + shift[0], y + shift[1], z,
                gemmi.cif.quote(name)))
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def structures():
    """(name, source file or fixture maker, format) of every structure
    written."""
    paths = sorted([os.path.join(CHAINS, name) for name in os.listdir(CHAINS) if name.endswith('.pdb.gz')] + OTHERS,
                   key=os.path.basename)
    found = [(os.path.basename(path)[:-len('.pdb.gz')] if path.endswith('.gz') else os.path.basename(path), path,
              'PDB_OR_MMCIF') for path in paths]
    found += [(name[:-len('.gz')], os.path.join(FILES, name), 'MMCIF') for name in ('1A8O.cif.gz', '2BEG.cif.gz')]
    return found + [('ligands', ligands_fixture, 'PDB'), ('nucleic', nucleic_fixture, 'PDB'),
                    ('blank', blank_fixture, 'PDB'), ('split', split_chain_fixture, 'PDB'),
                    ('many70', many_chains_fixture, 'MMCIF')]


class heteros:
    """Reads with waters and HETATM residues while in force."""

    def __init__(self, env):
        self.io = _capi.kvl_io_data.from_address(env._io)

    def __enter__(self):
        self.io.read_water, self.io.read_hetatm = 1, 1

    def __exit__(self, *exc):
        self.io.read_water, self.io.read_hetatm = 0, 0


def read_model(env, source, fmt, folder):
    """The model of a structure (its fixture made in `folder`), read with
    its waters and HETATM residues."""
    if callable(source):
        path = os.path.join(folder, source.__name__ + ('.cif' if fmt == 'MMCIF' else '.pdb'))
        source(path)
        source = path
    model = Model(env)
    with heteros(env):
        quiet(model.read, source, format=fmt)
    return model


def model_summary(env, model):
    """Per atom: (chain index, chain name, residue name, residue number,
    HETATM flag, atom name, x, y, z, occupancy, B); the chain of every
    residue."""
    head = _ModelHead.from_address(model._mdl)
    types = residue_types(ctypes.addressof(head.seq))
    names = model.residue_names()
    numbers = model.residue_numbers()
    chains = model.chain_ids()
    residue_chain = [model.residue_chain(r) for r in range(model.residue_count)]
    atoms = []
    xyz, occ, biso = model.coordinates, model.occupancies, model.b_factors
    for a, (r, name) in enumerate(zip(model.atom_residues, model.atom_names)):
        c = residue_chain[r]
        atoms.append((c, chains[c], names[r], numbers[r], is_hetatm_type(env, types[r]), str(name),
                      tuple(round(float(v), 3) for v in xyz[a]), round(float(occ[a]), 3), round(float(biso[a]), 3)))
    return atoms, residue_chain


def expected_sites(env, model):
    """(chain name, residue name, residue number, atom name) of every atom
    as the written file names it, keyed by atom number."""
    head = _ModelHead.from_address(model._mdl)
    types = residue_types(ctypes.addressof(head.seq))
    atoms, _ = model_summary(env, model)
    return {a + 1: (atom[1], residue_pdb_name(env, types[r]).strip(), atom[3], atom[5])
            for a, (atom, r) in enumerate(zip(atoms, model.atom_residues))}


def gemmi_sites(path):
    """The same from gemmi, with the entity type of each atom's residue."""
    st = gemmi.read_structure(path)
    entities = {sub: entity for entity in st.entities for sub in entity.subchains}
    sites, kinds = {}, {}
    for chain in st[0]:
        for res in chain:
            entity = entities.get(res.subchain)
            for atom in res:
                sites[atom.serial] = (chain.name, res.name, str(res.seqid.num) + res.seqid.icode.strip(), atom.name)
                kinds[atom.serial] = entity.entity_type if entity else None
    return sites, kinds


def biopython_sites(path):
    structure = MMCIFParser(QUIET=True).get_structure('m', path)
    sites = {}
    for atom in structure[0].get_atoms():
        res = atom.get_parent()
        number = str(res.id[1]) + res.id[2].strip()
        sites[atom.serial_number] = (res.get_parent().id, res.get_resname(), number, atom.get_id())
    return sites


def dssp_problem(path, out):
    """None when mkdssp takes the file, else its message."""
    r = subprocess.run([MKDSSP, '--output-format', 'mmcif', path, out], capture_output=True, text=True, timeout=300)
    return None if r.returncode == 0 else (r.stderr.strip() or r.stdout.strip() or 'status %d' % r.returncode)


def entity_kind(env, name):
    """The gemmi entity type a residue of this name belongs to."""
    if name == 'HOH':
        return gemmi.EntityType.Water
    if name in ('ZN', 'MG', 'CA', 'SO4'):
        return gemmi.EntityType.NonPolymer
    return gemmi.EntityType.Polymer


def layout_problems(path):
    """What the written file's chain and entity tables get wrong: keys of
    _struct_asym given twice, label chains without an entity, waters, ions
    and ligands in the polymer sequences or with a polymer position."""
    block = gemmi.cif.read(path).sole_block()
    problems = []
    asyms = list(block.find_loop('_struct_asym.id'))
    if len(asyms) != len(set(asyms)):
        problems.append('duplicate _struct_asym.id')
    entity_of = dict(zip(asyms, block.find_loop('_struct_asym.entity_id')))
    polymer_entities = set(block.find_loop('_entity_poly_seq.entity_id'))
    sites = block.find('_atom_site.', ['label_comp_id', 'label_asym_id', 'label_seq_id', 'label_entity_id'])
    for row in sites:
        comp, asym, seq, entity = row[0], row[1], row[2], row[3]
        if entity_of.get(asym) != entity:
            problems.append('label chain %s not of entity %s' % (asym, entity))
        if comp in ('HOH', 'ZN', 'MG', 'CA', 'SO4') and (entity in polymer_entities or seq != '.'):
            problems.append('%s in a polymer' % comp)
    return sorted(set(problems))


def check_written(env, model, path, scratch):
    """{reader: problem or None} for the mmCIF file written from `model`."""
    results = {}
    expected = expected_sites(env, model)
    problems = layout_problems(path)
    results['layout'] = '; '.join(problems) if problems else None
    try:
        sites, kinds = gemmi_sites(path)
        wrong = [a for a in expected if sites.get(a) != expected[a]]
        results['gemmi'] = ('%d atoms differ, first %r: %r' % (len(wrong), expected[wrong[0]], sites.get(wrong[0]))
                            if wrong else None)
        wrong = [a for a in expected if kinds.get(a) != entity_kind(env, expected[a][1])]
        results['gemmi entities'] = ('%d atoms of no entity or the wrong entity type, first %r: %r' % (
            len(wrong), expected[wrong[0]], kinds.get(wrong[0])) if wrong else None)
    except Exception as e:  # noqa: B902 - any failure of the reader is its answer
        results['gemmi'] = results['gemmi entities'] = 'refused: %s' % e
    if MMCIFParser is not None:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                sites = biopython_sites(path)
            wrong = [a for a in expected if sites.get(a) != expected[a]]
            results['biopython'] = ('%d atoms differ, first %r: %r' % (len(wrong), expected[wrong[0]],
                                                                      sites.get(wrong[0])) if wrong else None)
        except Exception as e:  # noqa: B902
            results['biopython'] = 'refused: %s' % e
    if MKDSSP:
        results['mkdssp'] = dssp_problem(path, os.path.join(scratch, 'out.dssp'))
    again = Model(env)
    try:
        with heteros(env):
            quiet(again.read, path, format='MMCIF')
        before, after = model_summary(env, model), model_summary(env, again)
        wrong = [k for k, (a, b) in enumerate(zip(before[0], after[0])) if a != b]
        results['korvanel'] = (None if before == after else
                               'chains %r, read back %r; %d of %d atoms, first %r: %r' % (
                                   model.chain_ids(), again.chain_ids(), len(after[0]), len(before[0]),
                                   before[0][wrong[0]] if wrong else None, after[0][wrong[0]] if wrong else None))
    except Exception as e:  # noqa: B902
        results['korvanel'] = 'refused: %s' % e
    return results


class CifEntitiesTest(ScratchCase):
    def test_every_reader_takes_every_file(self):
        for name, source, fmt in structures():
            with self.subTest(structure=name):
                model = read_model(self.env, source, fmt, self.tmp.name)
                out = self.path(name + '.cif')
                quiet(model.write, out, 'MMCIF')
                for reader, problem in check_written(self.env, model, out, self.tmp.name).items():
                    self.assertIsNone(problem, reader)

    def test_fixtures_hold_what_they_are_for(self):
        # Segments A, B, A, B; a chain without a name; a chain split in two;
        # 70 chains of 1-4 characters (so the test above covers them).
        expected = {'ligands': ['A', 'B', 'A', 'B'], 'blank': ['', 'A'], 'split': ['A', 'A'],
                    'nucleic': ['A', 'D', 'R'], 'many70': chain_names(70)}
        for name, source, fmt in structures():
            if name in expected:
                with self.subTest(structure=name):
                    model = read_model(self.env, source, fmt, self.tmp.name)
                    self.assertEqual(model.chain_ids(), expected[name])
        self.assertEqual(sorted({len(n) for n in chain_names(70)}), [1, 2, 3, 4])

    def test_label_chains_and_entities_of_one_chain(self):
        # Chain A's protein, ion, two sulfates and waters: one label chain
        # each (the waters together), entities polymer, ZN, SO4, water;
        # chain A keeps its name as the author chain.
        model = read_model(self.env, ligands_fixture, 'PDB', self.tmp.name)
        out = self.path('ligands.cif')
        quiet(model.write, out, 'MMCIF')
        block = gemmi.cif.read(out).sole_block()
        table = block.find('_atom_site.', ['label_comp_id', 'label_asym_id', 'label_entity_id', 'label_seq_id',
                                           'auth_asym_id', 'group_PDB'])
        seen = {}
        for row in table:
            seen.setdefault((row[4], row[1]), set()).add((row[0] if row[0] in ('ZN', 'MG', 'SO4', 'HOH')
                                                          else 'protein', row[2], row[3] if row[3] == '.' else 'n',
                                                          row[5]))
        kinds = {chain: sorted(next(iter(v))[0] for (c, _), v in seen.items() if c == chain) for chain in 'AB'}
        self.assertEqual(kinds, {'A': ['HOH', 'SO4', 'SO4', 'ZN', 'protein'], 'B': ['HOH', 'MG', 'protein']})
        for (chain, asym), values in seen.items():
            self.assertEqual(len(values), 1, (chain, asym, values))
            kind, entity, seq, group = next(iter(values))
            self.assertEqual(seq, 'n' if kind == 'protein' else '.')
            self.assertEqual(group, 'ATOM' if kind == 'protein' else 'HETATM')
        pairs = {(v[0], v[1]) for values in seen.values() for v in values}
        self.assertEqual(len({entity for _, entity in pairs}), 6)
        types = dict(zip(block.find_loop('_entity.id'), block.find_loop('_entity.type')))
        kinds = {'protein': 'polymer', 'ZN': 'non-polymer', 'MG': 'non-polymer', 'SO4': 'non-polymer', 'HOH': 'water'}
        for kind, entity in pairs:
            self.assertEqual(types[entity], kinds[kind], kind)
        # The two sulfates share their entity but not their label chain.
        self.assertEqual(len([1 for (c, _), v in seen.items() if next(iter(v))[0] == 'SO4']), 2)

    def test_gemmi_file_without_group_keeps_ligands_apart(self):
        # gemmi's make_mmcif_document() writes no group_PDB: with HETATM
        # records off no ligand is read; with them on every ligand and the
        # waters are written back outside the polymer, in label chains of
        # their own.
        path = os.path.join(FILES, 'ligands_no_group.cif')
        model = Model(self.env)
        quiet(model.read, path, format='MMCIF')
        self.assertEqual([n.strip() for n in model.residue_names()], ['MET', 'GLN', 'ILE', 'PHE', 'VAL', 'LYS'])
        model = read_model(self.env, path, 'MMCIF', self.tmp.name)
        out = self.path('ligands_no_group.cif')
        quiet(model.write, out, 'MMCIF')
        block = gemmi.cif.read(out).sole_block()
        types = dict(zip(block.find_loop('_entity.id'), block.find_loop('_entity.type')))
        chains = {}
        for comp, asym, entity, seq, number in block.find('_atom_site.', ['label_comp_id', 'label_asym_id',
                                                                          'label_entity_id', 'label_seq_id',
                                                                          'auth_seq_id']):
            chains.setdefault(asym, set()).add((comp if comp in ('NAG', 'PO4', 'HOH') else 'protein',
                                                types[entity], seq == '.', number if comp != 'HOH' else ''))
        kinds = sorted(next(iter(v))[:3] for v in chains.values())
        self.assertEqual(kinds, [('HOH', 'water', True), ('NAG', 'non-polymer', True),
                                 ('PO4', 'non-polymer', True), ('protein', 'polymer', False)])
        self.assertTrue(all(len({v[0] for v in values}) == 1 for values in chains.values()), chains)
        if MKDSSP:
            self.assertIsNone(dssp_problem(out, self.path('out.dssp')))

    def test_written_files_pass_mkdssp_verbose(self):
        # BLK residues (the ligands) and the refinement keys in categories of
        # the dictionary; PDB files start with a HEADER record.
        if not MKDSSP:
            self.skipTest('mkdssp is not installed')
        model = read_model(self.env, ligands_fixture, 'PDB', self.tmp.name)
        out = self.path('checked.cif')
        quiet(model.write, out, 'MMCIF')
        r = subprocess.run([MKDSSP, '--verbose', '--output-format', 'mmcif', out, self.path('out.dssp')],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        for word in ('korvanel_blk', 'refine', 'not valid'):
            self.assertNotIn(word, r.stderr + r.stdout)
        pdb = self.path('checked.pdb')
        quiet(model.write, pdb, 'PDB')
        r = subprocess.run([MKDSSP, pdb, self.path('out.dssp')], capture_output=True, text=True, timeout=300)
        self.assertNotIn('HEADER', r.stderr + r.stdout)

    def test_every_atom_of_the_examples_has_an_element(self):
        folder = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
        for name in sorted(n for n in os.listdir(folder) if n.endswith('.pdb.gz')):
            with self.subTest(structure=name):
                model = read_model(self.env, os.path.join(folder, name), 'PDB', self.tmp.name)
                out = self.path(name + '.cif')
                quiet(model.write, out, 'MMCIF')
                symbols = list(gemmi.cif.read(out).sole_block().find_loop('_atom_site.type_symbol'))
                self.assertGreater(len(symbols), 1000)
                self.assertEqual([s for s in symbols if gemmi.Element(s).atomic_number == 0], [])

    def test_one_atom_per_name_for_biopython(self):
        # ARG A27 of Biopython's disordered.pdb: CZ without a location, then
        # CZ of location B.
        if MMCIFParser is None:
            self.skipTest('Biopython is not installed')
        model = read_model(self.env, os.path.join(FILES, 'disordered.pdb'), 'PDB', self.tmp.name)
        out = self.path('disordered.cif')
        quiet(model.write, out, 'MMCIF')
        structure = MMCIFParser(QUIET=True).get_structure('m', out)
        residue = structure[0]['A'][27]
        self.assertEqual([a.get_id() for a in residue].count('CZ'), 1)

    def test_blank_chain_reads_as_blank(self):
        # gemmi and Biopython read an empty name where this package reads a
        # blank chain; a chain named "." stays one.
        model = read_model(self.env, blank_fixture, 'PDB', self.tmp.name)
        out = self.path('blank.cif')
        quiet(model.write, out, 'MMCIF')
        self.assertEqual([c.name for c in gemmi.read_structure(out)[0]], ['', 'A'])
        if MMCIFParser is not None:
            self.assertEqual([c.id for c in MMCIFParser(QUIET=True).get_structure('m', out)[0]], ['', 'A'])
        model.rename_segments(['.', 'A'])
        quiet(model.write, out, 'MMCIF')
        self.assertEqual([c.name for c in gemmi.read_structure(out)[0]], ['.', 'A'])
        again = read_model(self.env, out, 'MMCIF', self.tmp.name)
        self.assertEqual(again.chain_ids(), ['.', 'A'])


def survey():
    """Prints, for every structure, which readers take its written file."""
    env = quiet(__import__('korvanel').Environment)[0]
    totals = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, source, fmt in structures():
            model = read_model(env, source, fmt, folder)
            out = os.path.join(folder, name + '.cif')
            quiet(model.write, out, 'MMCIF')
            results = check_written(env, model, out, folder)
            for reader, problem in results.items():
                totals.setdefault(reader, [0, 0])
                totals[reader][0] += problem is None
                totals[reader][1] += 1
            print('%-10s %s' % (name, ' '.join('%s=%s' % (r, 'ok' if p is None else 'NO(%s)' % p[:70])
                                               for r, p in results.items())))
    print('accepted: ' + ', '.join('%s %d of %d' % (r, t[0], t[1]) for r, t in totals.items()))


if __name__ == '__main__':
    if sys.argv[1:] == ['survey']:
        survey()
    else:
        unittest.main()
