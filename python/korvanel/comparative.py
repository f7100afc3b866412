"""Comparative modelling of a target sequence from one or more templates.

`ComparativeModel` runs the standard protocol through the library's exports:

1. the alignment is read, with the templates' atom files located in the
   environment's directories; gaps that the template cannot close (template
   residues left out between consecutive target residues whose template CA
   atoms lie far apart, as sequence alignments place them a few residues
   off) are moved to where the template closes them, and the residues next
   to those still left open are released from the template (`gap_shift`,
   `gap_reach`);
2. the target's topology is generated from its alignment entry, template
   coordinates are transferred and the remaining atoms are built from
   internal coordinates (the initial model, written as <target>.ini);
3. restraints are made: stereochemical ones from the topology and the
   parameters, homology-derived distance restraints (CA-CA, N-O,
   side-chain to main-chain, side-chain to side-chain) from the templates,
   and dihedral restraints drawn from the statistical tables: a phi/psi
   pair, omega and chi1 to chi4 per residue, whose class weights come from
   the aligned template residues (the library's priors where no template
   is aligned, as in insertions); atom overlaps are kept away by the
   dynamic soft-sphere term of the objective function;
4. for each model, the atoms of the residues that no template covers (and
   of those released next to gaps) are shifted a little at random (a seed per model) and the coordinates are
   optimised by conjugate gradients step by step through a
   variable-target-function schedule of the schedule library (short-range
   restraints first), ending with every restraint at full weight; the
   uncovered residues are annealed alone, on request all atoms too, and a
   conjugate-gradient run with the statistical pair potential follows;
   then the side chains take back their initial-model conformations on the
   optimised main chain and a last conjugate-gradient run with the chi
   restraints moves them alone;
5. each model is written as <target>.B<nnnn>.pdb with its objective value
   in a REMARK line of its header.

Each stage writes a line to the library's log (the job's log file under
kvlrun): the initial model, the restraints made with their counts, each
schedule step, the annealing, the final minimisation and each model written
with its objective value.

    env = Environment(atom_files_directory=['data'])
    run = ComparativeModel(env, 'target.ali', templates=['1tab_e'],
                           target='1trn', models=5)
    for m in run.make():
        print(m['file'], m['objective'])
"""

import ctypes
import math
import os

from korvanel._capi import lib
from korvanel._lib import int_array, new_string
from korvanel._partial import partial_file, stale_partials
# The record mirrors and restraint-type numbers stay importable from here.
from korvanel._records import (  # noqa: F401
    _Coordinates, _StructureHead, _Sequence, _AlignmentHead, _PseudoAtoms, _HashContacts, _Vector, _Schedule,
    _ModelHead, _Symmetry, _RestraintCounts, _ModelRestraints, _EnergySettings,
    N_PHYSICAL_TYPES, PHI_PSI_TYPE, CLASS_PAIR_TYPE, CHI_TYPES)
from korvanel._seed import seed_alias, seed_number
from korvanel.errors import FileFormatError, KorvanelError, SequenceMismatchError
from korvanel.modelling import Alignment, Environment, Model, _status_call
from korvanel.potentials import GroupRestraints

__all__ = ['ComparativeModel']


# The exports the protocol calls (types from the floor), by name: one
# place to reach them, which tests replace with stand-ins.
_exports = {name: getattr(lib, name) for name in (
    'kvl_restraints_make', 'kvl_cg_optimize', 'kvl_md_optimize', 'kvl_randomize_xyz', 'kvl_top_make_schedule',
    'kvl_schedule_update', 'kvl_schedule_check', 'kvl_schedule_optimizer_get', 'kvl_cg_optimizer_new',
    'kvl_cg_optimizer_free', 'kvl_md_optimizer_new', 'kvl_md_optimizer_free', 'kvl_energy_data_new',
    'kvl_energy_data_free', 'kvl_libraries_rand_seed_set', 'kvl_coordinates_atmnam_get',
    'kvl_alnsequence_has_structure', 'kvl_alignment_structure_get', 'kvl_alnstructure_read',
    'kvl_alignment_sequence_get', 'kvl_residue_code_from_type', 'kvl_int1_get', 'kvl_int2_get', 'kvl_log_write')}


def _call(name, *args):
    return _exports[name](*args)


def _status(name, *args):
    _status_call(_exports[name], *args)


def _log(text):
    """One line at the output level of the library's log."""
    _call('kvl_log_write', text.encode('utf-8', 'replace'))


def _restraint_count(mdl):
    counts = _ModelRestraints.from_address(mdl).restraints
    if not 0 <= counts.ncsr <= counts.maxcsr:
        raise KorvanelError('the model record does not have the layout this package expects')
    return counts.ncsr


MAIN_CHAIN = ('N', 'CA', 'C', 'O', 'OXT')


class ComparativeModel:
    """Models of `target` (the code of the alignment's target entry) from
    the `templates` (codes of structure entries) of `alignment` (a PIR
    file: a template's header line names its atom file and residue range,
    as in structureX:1TAB_E:FIRST:E:LAST:E::::, which FASTA cannot carry);
    the entries are read in that order, the target last.

    env           the `Environment` (libraries and atom-file folders)
    models        number of models (written <target>.B0001.pdb, ...)
    rand_seed     seed of the first model, a negative whole number (default
                  -8123); model k uses rand_seed - (k - 1); `seed` is
                  another name for it
    deviation     largest random shift (A) of each coordinate before a model
                  is optimised (0: none); much above 0.3 A the shifts can
                  cross the bonds of an aromatic ring, which then stays
                  tangled
    randomize     the atoms shifted: 'uncovered' (the default), those of the
                  residues that no template covers (insertions, with one
                  flanking residue each side, and the residues released
                  next to gaps, see gap_reach), or 'all'. Shifted template
                  atoms do not all return to their template positions, so
                  the models' aligned cores differ from the templates by
                  noise that neither samples anything nor is ranked by the
                  objective
    schedule      section of the schedule library (1 thorough, 2 fast)
    md_level      None (no annealing, the default), 'refine' (a short
                  anneal up to 300 K), 'loop', 'fast' or 'slow' (up to
                  1000 K); hot annealing lets the aligned core wander from
                  where the templates put it, which the restraints of one
                  distant template do not bring back
    max_cg_iterations  objective evaluations per conjugate-gradient run
    dihedral_restraints  True (the default) for the phi/psi, omega and chi
                  dihedral restraints of the statistical tables, False for
                  none, or the kinds to make (words of DIHEDRAL_RESTRAINTS)
    phi_psi_weight  weight of the phi/psi restraints in the objective
                  (default 8: one two-dimensional restraint per residue
                  against many distance restraints per atom, at half
                  width; at weight 4 the template's own disallowed phi/psi
                  pairs stay and about 3 % of the residues end outside the
                  allowed phi/psi regions)
    chi_restraints  'last' (the default): the chi restraints are off while
                  the main chain is optimised (rotamer preferences of
                  substituted residues would push it); then every side
                  chain takes back the conformation it has in the initial
                  model (the template's where the residue type is
                  conserved), carried on its residue's N, CA and C atoms as
                  they now lie, and a last conjugate-gradient run with the
                  chi restraints moves the side chains alone. The
                  main-chain optimisation pushes about one side chain in
                  eight out of its chi1 class (a fifth of the substituted
                  residues', half of the uncovered residues'), which a
                  local run cannot bring back. 'all': the chi restraints
                  count throughout and the side chains stay where the
                  optimisation leaves them
    loop_md_level  annealing level (as md_level, or 'loop', the default: 150
                  steps up to 1000 K) run on the
                  residues that no template covers (insertions, with one
                  flanking residue each side) while the rest is held; None
                  for none
    distance_sd_scale  factor on the standard deviations of the
                  homology-derived distance restraints. The deviation
                  classes give the spread of a target distance about its
                  template distance (about 0.5-0.8 A for core pairs at 30-40 %
                  identity); at those widths the generic terms (phi/psi and
                  omega class centres, overlaps of rebuilt side chains) move
                  the aligned core about 0.35 A off the template on average
                  and away from the experimental structure, as they carry no
                  information on where that core lies; at half width (the
                  default) it stays within about 0.2 A
    gap_shift     gaps that the template cannot close: where the alignment
                  leaves template residues out between two consecutive target
                  residues whose template residues lie more than 4 A beyond a
                  peptide bond (3.8 A) apart, a sequence alignment has most
                  likely put the gap a few residues off. With one template,
                  each such gap is moved by up to `gap_shift` residues (default
                  2; 0: never) along the pairs beside it to where the template
                  residues on either side are nearest, each identical pair
                  lost counting as 1 A. Gaps of structure-based alignments
                  close and stay where they are
    gap_reach     next to the gaps that the templates still cannot close, up
                  to `gap_reach` target residues on each side (default 2;
                  0: none), fewer where the template residues beyond lie
                  within a loop's reach, are released: no homology-derived
                  distance restraints, shifted and annealed with the uncovered
                  residues, so that the chain closes there rather than by
                  pulling on the aligned core
    gap_allowance  (a, n): each atom of a distance restraint whose residue
                  lies g < n residues from a gap of the template widens the
                  restraint's standard deviation by a * (n - g) A (default
                  (1.0, 2.0): 1 A for the residues beside a gap, not scaled
                  by distance_sd_scale; (0, 0): none). Pairs next to a gap
                  are the least certain of an alignment, and their template
                  distances hold the chain where it must bend to bridge the
                  gap
    pair_potential  weight of the statistical pair potential between
                  backbone and CB atom classes (korvanel.potentials.
                  GroupRestraints, the library's files; physical type 31) in
                  a conjugate-gradient run of all atoms after the annealing,
                  before the side chains' last run (default 4; None: no such
                  run). The homology-derived restraints hold the aligned core
                  while the potential, counted over many structures, corrects
                  the main-chain and CB contacts that the restraints leave
                  loose
    side_chain_start  'staggered' (the default): every side chain of an
                  aligned residue whose template residue holds no atom past
                  CB (atom files of main-chain and CB atoms only) starts
                  the optimisation in the staggered chi1 and
                  chi2 (-60, 180 or 60 degrees; +-90 for chi2 of aromatic
                  rings) that overlaps least with the atoms already placed,
                  residue by residue in chain order (with templates that
                  give side chains, those of substituted residues are not
                  turned: built among template side chains, they start
                  better in the commonest rotamer); 'built': where the
                  build from internal coordinates puts it (the topology's
                  chi values, the commonest rotamer), which lays many side
                  chains across their neighbours, whose overlaps then push
                  the main chain off the templates. Either way the initial
                  model keeps the built side chains, the side chains' last
                  run (chi_restraints 'last') starts from them, and side
                  chains a template gives keep its rotamers
    output_dir    where the initial model and the models are written
    target_sequence  optional one-letter sequence that the alignment's
                  target entry must hold (gaps removed)
    check_superposition  True (the default): with several templates, their
                  structures must lie in one frame, as the initial model
                  takes coordinates from each of them where they are. The
                  aligned CA atoms of every pair of templates are compared
                  as they stand and after their best superposition; where
                  the two differ by more than FRAME_TOLERANCE A (medians),
                  the run stops before any restraint is made and the error
                  says how to superpose them (malign3d(aln, write_fit=True)
                  and the fitted files as atom files, or superpose). False
                  takes the templates where they are.

    Energy settings (attributes, read by every evaluation of the run: the
    optimisation and the reports of korvanel.energy_reports):

    contact_shell       distance (A) within which atom pairs enter the
                        non-bonded pair list (default 4.0)
    dynamic_korvanel    True adds the class-pair terms of the group
                        restraints the model carries (physical type 31;
                        see korvanel.potentials.GroupRestraints) for the
                        pairs of the list; the contact shell must reach the
                        potential's range (default False)
    dynamic_atom_class  True adds their per-class terms (type 32)
    """

    # Homology-derived distance restraints: (name, selection 2, selection 3,
    # group, residue span range, signed span, standard-deviation class,
    # maximum template distance). Side chains of substituted residues take
    # no template distances: another residue type's atoms would pull them
    # out of shape.
    DISTANCE_RESTRAINTS = (
        ('CA-CA', 'CA', 'CA', 9, (2, 99999), True, 3, 10.0),
        ('N-O', 'N', 'O', 10, (2, 99999), False, 3, 10.0),
        ('side-main', 'side kept', 'main', 23, (1, 99999), False, 4, 6.0),
        ('side-side', 'side kept', 'side kept', 26, (1, 99999), True, 5, 5.0),
    )
    # Dihedral restraints from the statistical tables, in the order made.
    DIHEDRAL_RESTRAINTS = ('PHI-PSI_BINORMAL', 'OMEGA_DIHEDRAL', 'CHI1_DIHEDRAL', 'CHI2_DIHEDRAL', 'CHI3_DIHEDRAL',
                           'CHI4_DIHEDRAL')
    # Dynamics time step (fs): longer steps bend aromatic rings out of shape
    # at the annealing's top temperature.
    MD_TIME_STEP = 1.0
    # Molecular-dynamics annealing: (temperature, steps) stages.
    MD_STAGES = {
        'fast': [(150.0, 50), (250.0, 50), (400.0, 50), (700.0, 50), (1000.0, 50), (800.0, 50), (600.0, 50),
                 (500.0, 50), (400.0, 50), (300.0, 50)],
        'refine': [(150.0, 50), (250.0, 50), (300.0, 100), (250.0, 50), (150.0, 50)],
        'loop': [(300.0, 25), (600.0, 25), (1000.0, 50), (600.0, 25), (300.0, 25)],
        'slow': [(150.0, 200), (250.0, 200), (400.0, 200), (700.0, 200), (1000.0, 200), (800.0, 300),
                 (600.0, 300), (500.0, 300), (400.0, 300), (300.0, 300)],
    }

    # Templates are in one frame when the median distance of their aligned
    # CA atoms as they stand exceeds the median after their best
    # superposition by at most this (A).
    FRAME_TOLERANCE = 2.0

    # Heavy-atom distance (A) below which a built side chain's atoms count
    # as overlapping when its staggered conformation is chosen.
    STAGGER_CONTACT = 3.2

    # The pair potential: its files, and the contact shell (A) that
    # reaches its range.
    PAIR_POTENTIAL_FILES = ('${LIB}/pair_classes.lib', '${LIB}/pair_potential.lib')
    PAIR_POTENTIAL_SHELL = 8.0

    @seed_alias
    def __init__(self, env, alignment, templates, target, models=1, rand_seed=-8123, deviation=0.3, schedule=2,
                 md_level=None, max_cg_iterations=500, output_dir='.', target_sequence=None,
                 dihedral_restraints=True, loop_md_level='loop', phi_psi_weight=8.0,
                 chi_restraints='last', randomize='uncovered', distance_sd_scale=0.5, gap_reach=2, gap_shift=2,
                 gap_allowance=(1.0, 2.0), pair_potential=4.0, check_superposition=True,
                 side_chain_start='staggered'):
        # What a worker of a parallel run needs to make an equal driver.
        self._arguments = {
            'alignment': os.path.abspath(alignment), 'templates': list(templates), 'target': target,
            'models': models, 'rand_seed': rand_seed, 'deviation': deviation, 'schedule': schedule,
            'md_level': md_level, 'max_cg_iterations': max_cg_iterations,
            'output_dir': os.path.abspath(output_dir), 'target_sequence': target_sequence,
            'dihedral_restraints': dihedral_restraints, 'loop_md_level': loop_md_level,
            'phi_psi_weight': phi_psi_weight, 'chi_restraints': chi_restraints, 'randomize': randomize,
            'distance_sd_scale': distance_sd_scale, 'gap_reach': gap_reach, 'gap_shift': gap_shift,
            'gap_allowance': gap_allowance, 'pair_potential': pair_potential,
            'check_superposition': check_superposition, 'side_chain_start': side_chain_start}
        if not templates:
            raise ValueError('no template given')
        if models < 1:
            raise ValueError('the number of models must be at least 1, not %r' % (models,))
        seed_number(rand_seed)
        seed_number(rand_seed - (models - 1))  # the last model's seed
        for name, level in (('md_level', md_level), ('loop_md_level', loop_md_level)):
            if level is not None and level not in self.MD_STAGES:
                raise ValueError('%s must be None or one of %s, not %r' % (name, ', '.join(sorted(self.MD_STAGES)),
                                                                          level))
        self.env = env
        self.alignment_file = alignment
        self.templates = list(templates)
        self.target = target
        self.models = models
        self.rand_seed = rand_seed
        self.deviation = deviation
        self.schedule = schedule
        self.md_level = md_level
        self.max_cg_iterations = max_cg_iterations
        self.output_dir = output_dir
        self.target_sequence = target_sequence
        if dihedral_restraints is True:
            dihedral_restraints = self.DIHEDRAL_RESTRAINTS
        elif not dihedral_restraints:
            dihedral_restraints = ()
        unknown = [k for k in dihedral_restraints if k not in self.DIHEDRAL_RESTRAINTS]
        if unknown:
            raise ValueError('unknown dihedral restraint kind(s): %s' % ', '.join(map(str, unknown)))
        self.dihedral_restraints = tuple(dihedral_restraints)
        self.loop_md_level = loop_md_level
        self.phi_psi_weight = float(phi_psi_weight)
        if chi_restraints not in ('all', 'last'):
            raise ValueError('chi_restraints must be "all" or "last", not %r' % (chi_restraints,))
        self.chi_restraints = chi_restraints
        if randomize not in ('all', 'uncovered'):
            raise ValueError('randomize must be "all" or "uncovered", not %r' % (randomize,))
        self.randomize = randomize
        self.distance_sd_scale = float(distance_sd_scale)
        for name, value in (('gap_shift', gap_shift), ('gap_reach', gap_reach)):
            if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                raise ValueError('%s must be a whole number of residues (0 or more), not %r' % (name, value))
        self.gap_shift = gap_shift
        try:
            self.gap_allowance = tuple(float(v) for v in gap_allowance)
        except (TypeError, ValueError):
            self.gap_allowance = ()
        if len(self.gap_allowance) != 2 or min(self.gap_allowance) < 0.0:
            raise ValueError('gap_allowance must be two numbers of 0 or more (A per residue, residues), not %r'
                             % (gap_allowance,))
        self.gap_reach = gap_reach
        if pair_potential is not None and (isinstance(pair_potential, bool)
                                           or not isinstance(pair_potential, (int, float)) or not pair_potential > 0):
            raise ValueError('pair_potential must be None or a weight above 0, not %r' % (pair_potential,))
        self.pair_potential = None if pair_potential is None else float(pair_potential)
        self.check_superposition = bool(check_superposition)
        if side_chain_start not in ('staggered', 'built'):
            raise ValueError('side_chain_start must be "staggered" or "built", not %r' % (side_chain_start,))
        self.side_chain_start = side_chain_start
        self.released = set()
        self.contact_shell = 4.0
        self.dynamic_korvanel = False
        self.dynamic_atom_class = False
        self.alignment = None
        self.model = None
        self.substituted = set()
        self._unplaced = set()
        self._uncovered = set()
        self._prepared = None

    # ---- the initial model ----

    def read_alignment(self):
        """Reads the templates and the target (last) from the alignment and
        checks that every template is a structure entry whose atom file can
        be read and, with `check_superposition`, that the templates lie in
        one frame (see `check_template_frames`)."""
        try:
            aln = Alignment(self.env, self.alignment_file, codes=self.templates + [self.target])
        except Exception as error:
            if _looks_like_fasta(self.alignment_file):
                raise FileFormatError(
                    '%s is a FASTA file; ComparativeModel reads PIR alignments, whose template entries carry '
                    'the structure information that FASTA cannot: write each entry as ">P1;CODE", a header line '
                    'such as "structureX:1TAB_E:FIRST:E:LAST:E::::" for a template (atom file, first residue, '
                    'chain, last residue, chain) or "sequence:CODE:::::::0.00: 0.00" for the target, then the '
                    'aligned sequence ending in "*"' % self.alignment_file) from error
            raise
        for code in self.templates:
            i = aln.index(code)
            if not _call('kvl_alnsequence_has_structure', aln._aln, i):
                raise KorvanelError(
                    'alignment entry %r is not a structure entry (in %s): a template\'s PIR header line must read '
                    'structureX:<atom file>:<first residue>:<chain>:<last residue>:<chain>:::: (for example '
                    'structureX:1TAB_E:FIRST:E:LAST:E::::)' % (code, self.alignment_file))
            _status('kvl_alnstructure_read', aln._aln, i, self.env._io, self.env._libs)
        if self.check_superposition:
            self.check_template_frames(aln)
        aln = self._mend_gaps(aln)
        if self.target_sequence is not None:
            have = self._entry_sequence(aln, aln.index(self.target))
            want = ''.join(self.target_sequence.split()).upper()
            if have != want:
                raise SequenceMismatchError(
                    'the alignment entry %r does not hold the target sequence (%d residues in the alignment, '
                    '%d given; first difference at residue %d)'
                    % (self.target, len(have), len(want), _first_difference(have, want) + 1))
        self.alignment = aln
        return aln

    def template_frames(self, aln):
        """For every pair of templates of `aln` (an alignment read by
        `read_alignment`, their structures read) with at least 3 aligned
        CA atoms: (code 1, code 2, number of CA pairs, median distance as
        they stand, median distance after their best superposition), in A."""
        head = _AlignmentHead.from_address(aln._aln)
        ialn = ctypes.addressof(head.ialn)
        entries = [(code, aln.index(code)) for code in self.templates]
        ca = {i: _template_ca(aln, i) for _, i in entries}
        rows = {i: [_call('kvl_int2_get', ialn, p, i) for p in range(head.naln)] for _, i in entries}
        found = []
        for k, (code1, i) in enumerate(entries):
            for code2, j in entries[k + 1:]:
                pairs = [(ca[i](r - 1), ca[j](q - 1)) for r, q in zip(rows[i], rows[j]) if r > 0 and q > 0]
                pairs = [(x, y) for x, y in pairs if x is not None and y is not None]
                if len(pairs) < 3:
                    continue
                first, second = [x for x, _ in pairs], [y for _, y in pairs]
                found.append((code1, code2, len(pairs), _median([_distance(x, y) for x, y in pairs]),
                              _median(_superposed_distances(first, second))))
        return found

    def check_template_frames(self, aln):
        """Raises KorvanelError when two templates of `aln` do not lie in one
        frame: the median distance of their aligned CA atoms as they stand
        exceeds the median after their best superposition by more than
        FRAME_TOLERANCE A. Templates taken from different files (or chains)
        keep the frames they were deposited in; the initial model, which
        takes coordinates from each template, would then mix frames."""
        apart = [f for f in self.template_frames(aln) if f[3] > f[4] + self.FRAME_TOLERANCE]
        if not apart:
            return
        pairs = '; '.join('%s and %s: %d aligned CA atoms %.1f A apart as they stand, %.1f A after superposition '
                          '(medians)' % f for f in apart)
        raise KorvanelError(
            'the templates of %s are not superposed on each other (%s). The initial model takes coordinates '
            'from every template, so they must lie in one frame: superpose them first, for example with '
            'malign3d(aln, write_fit=True) on an alignment of the templates, which writes each template moved '
            'onto the others beside its atom file and names the fitted files in the entries (aln.write() then '
            'gives an alignment that reads them), or move one onto another with superpose(model, model2, ...) '
            'and write it; or pass check_superposition=False to take the templates where they are'
            % (self.alignment_file, pairs))

    def _mend_gaps(self, aln):
        """`aln`, or for a single template, the alignment with the gaps
        that the template cannot close moved (`gap_shift`); the target
        residues next to those still left are released (`gap_reach`)."""
        self.released = set()
        found = _pir_rows(self.alignment_file, self.templates, self.target) if self.gap_shift or self.gap_reach \
            else None
        if found is None:
            return aln
        entries, ti, used = found
        rows = [e[2] for e in entries]
        for k, code in zip(used + [ti], self.templates + [self.target]):
            nres = _Sequence.from_address(_call('kvl_alignment_sequence_get', aln._aln, aln.index(code))).nres
            if sum(1 for c in rows[k] if c not in '-/') != nres:
                return aln
        # The templates' atom files, not the alignment, give these: the same
        # after the gaps move.
        ca = {code: _template_ca(aln, aln.index(code)) for code in self.templates}
        if self.gap_shift and len(used) == 1:
            shifted = _shift_deletions(rows[used[0]], rows[ti], ca[self.templates[0]], self.gap_shift)
            if shifted:
                keep = sorted(used + [ti])
                moved = [entries[0]] + [entries[k] for k in keep]
                moved_rows = [''] + [shifted[0] if k == used[0] else shifted[1] for k in keep]
                try:
                    aln = self._read_text(_pir_text(moved, moved_rows))
                except KorvanelError as error:
                    _log('Alignment of %s: gaps left where they are (%s)' % (self.target, error))
                else:
                    entries, rows = moved, moved_rows
                    ti, used = 1 + keep.index(ti), [1 + keep.index(used[0])]
                    _log('Alignment of %s: gaps that the template cannot close moved' % self.target)
        if self.gap_reach:
            for k, code in zip(used, self.templates):
                for p in _doubtful_pairs(rows[k], rows[ti], ca[code], self.gap_reach):
                    self.released.add(sum(1 for c in rows[ti][:p + 1] if c not in '-/'))
            if self.released:
                _log('Alignment of %s: %d target residues next to gaps that the templates cannot close released'
                     % (self.target, len(self.released)))
        return aln

    def _read_text(self, text):
        """The alignment of PIR `text`, its templates' structures read."""
        import tempfile
        fd, path = tempfile.mkstemp(suffix='.ali', prefix='.%s.' % self.target)
        try:
            with os.fdopen(fd, 'w') as fh:
                fh.write(text)
            aln = Alignment(self.env, path, codes=self.templates + [self.target])
        finally:
            os.remove(path)
        for code in self.templates:
            _status('kvl_alnstructure_read', aln._aln, aln.index(code), self.env._io, self.env._libs)
        return aln

    def _entry_sequence(self, aln, i):
        seq = _Sequence.from_address(_call('kvl_alignment_sequence_get', aln._aln, i))
        codes = []
        for r in range(seq.nres):
            restyp = _call('kvl_int1_get', ctypes.addressof(seq.irestyp), r)
            codes.append(new_string(_call('kvl_residue_code_from_type', restyp, self.env._libs)) or '?')
        return ''.join(codes)

    def build_initial_model(self, write=True):
        """The target's topology, template coordinates and the atoms built
        from internal coordinates; writes <target>.ini (unless `write` is
        False) and returns its path."""
        aln = self.alignment or self.read_alignment()
        model = Model(self.env)
        model.generate_topology(aln, self.target)
        model.transfer_xyz(aln)
        head = _ModelHead.from_address(model._mdl)
        # Side-chain atoms that the templates leave out, before those of
        # substituted residues are freed.
        self._unplaced = self._undefined_atoms(head)
        self._uncovered = set(self._insertion_residues(aln, flank=0))
        self._free_substituted_side_chains(aln, head)
        model.build()
        s = head.schedule
        if not (s.nsteps == 1 and s.current_step == 1 and s.optimizer[0] == 1 and head.cd.natm > 0):
            raise KorvanelError('the model record does not have the layout this package expects')
        self.model = model
        path = os.path.join(self.output_dir, '%s.ini' % self.target)
        if not write:
            return path
        model.write(path)
        _log('Initial model of %s written to %s: %d residues, %d atoms, %d residues substituted'
             % (self.target, path, head.seq.nres, head.cd.natm, len(self.substituted)))
        return path

    def _target_columns(self, aln):
        """(target residue, [(template entry, its residue or 0), ...]) for
        every alignment position where the target has a residue."""
        a = _AlignmentHead.from_address(aln._aln)
        ialn = ctypes.addressof(a.ialn)
        target = aln.index(self.target)
        templates = [aln.index(c) for c in self.templates]
        for p in range(a.naln):
            r = _call('kvl_int2_get', ialn, p, target)
            if r > 0:
                yield r, [(k, _call('kvl_int2_get', ialn, p, k)) for k in templates]

    def _insertion_residues(self, aln, flank=1):
        """Target residues (from 1) that no template residue is aligned to,
        with `flank` residues on either side of each such stretch."""
        nres = _Sequence.from_address(_call('kvl_alignment_sequence_get', aln._aln, aln.index(self.target))).nres
        facing = {r for r, column in self._target_columns(aln) if all(q <= 0 for _, q in column)}
        return sorted({q for r in facing for q in range(r - flank, r + flank + 1) if 1 <= q <= nres})

    def _substituted_residues(self, aln):
        """Target residues (from 1) whose type no template has at their
        alignment position."""
        def types_of(i):
            return ctypes.addressof(_Sequence.from_address(_call('kvl_alignment_sequence_get', aln._aln, i)).irestyp)

        target_types = types_of(aln.index(self.target))
        types = {k: types_of(k) for k in (aln.index(c) for c in self.templates)}
        substituted = []
        for r, column in self._target_columns(aln):
            want = _call('kvl_int1_get', target_types, r - 1)
            if not any(q > 0 and _call('kvl_int1_get', types[k], q - 1) == want for k, q in column):
                substituted.append(r)
        return substituted

    def _free_substituted_side_chains(self, aln, head):
        """Makes the side-chain atoms past CB of substituted residues
        undefined, so that the build places them: the atoms that another
        residue type lends by name (a histidine's CD2 and CE1 to a
        phenylalanine) would start a tangled side chain that the
        optimisation cannot undo."""
        natm = head.cd.natm
        xyz = [(ctypes.c_float * natm).from_address(array.base) for array in (head.cd.x, head.cd.y, head.cd.z)]
        self.substituted = set(self._substituted_residues(aln))
        residues = [r - 1 for r in sorted(self.substituted)]
        for _, atom, name in _residue_atoms(head.cd, head.seq.nres, residues):
            if name not in MAIN_CHAIN and name != 'CB':
                for c in xyz:
                    c[atom - 1] = _UNDEFINED

    @staticmethod
    def _undefined_atoms(head):
        """0-based numbers of the atoms without coordinates."""
        natm = head.cd.natm
        x = (ctypes.c_float * natm).from_address(head.cd.x.base)
        return {i for i in range(natm) if _undefined(x[i])}

    def _stagger_built_side_chains(self, head, names, unplaced):
        """Turns every side chain of an aligned residue that the build
        placed whole past CB because its template residue holds no atom
        there (`unplaced`: 0-based atoms without coordinates after the
        transfer) to the staggered chi1 and chi2 (-60, 180 or 60 degrees;
        +-90 for chi2 of aromatic rings) whose atoms overlap least with
        the atoms already placed: template atoms, main chains and the side
        chains turned before it, in residue order. Built all at once in
        the topology's rotamers, many such side chains lie across their
        neighbours, and the overlaps then push the main chain off the
        templates during the optimisation. Deterministic."""
        cd = head.cd
        natm = cd.natm
        xyz = [(ctypes.c_float * natm).from_address(a.base) for a in (cd.x, cd.y, cd.z)]
        pos = [[xyz[0][i], xyz[1][i], xyz[2][i]] for i in range(natm)]
        residues = {}
        for r, atom, name in _residue_atoms(cd, head.seq.nres, range(head.seq.nres)):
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
                    or r + 1 in self._uncovered or (not bare and r + 1 in self.substituted)):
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
            if i not in moving and not _undefined(pos[i][0]):
                add(i)
        limit = self.STAGGER_CONTACT ** 2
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
                                    total += (self.STAGGER_CONTACT - d2 ** 0.5) ** 2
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

    # ---- restraints ----

    def _atoms(self):
        """{'all', 'CA', 'N', 'O', 'main', 'side', 'side kept',
        'insertions', and '<group> held' for CA, N, O, main and side kept}:
        1-based atom numbers; 'side kept' holds the side-chain atoms of the
        residues whose type a template shares, 'insertions' the atoms of the
        uncovered and released residues, a held group the atoms of its group
        outside the released residues (those that take template
        distances)."""
        mdl = self.model._mdl
        head = _ModelHead.from_address(mdl)
        cd = ctypes.addressof(head.cd)
        residue_of = ctypes.addressof(head.cd.iresatm)
        substituted = self.substituted
        insertions = set(self._insertion_residues(self.alignment))
        insertions |= self.released
        released = self.released
        groups = {k: [] for k in ('all', 'CA', 'N', 'O', 'main', 'side', 'side kept', 'insertions')}
        groups.update({k + ' held': [] for k in ('CA', 'N', 'O', 'main', 'side kept')})
        for i in range(head.cd.natm):
            name = (new_string(_call('kvl_coordinates_atmnam_get', cd, i)) or '').strip()
            a = i + 1
            residue = _call('kvl_int1_get', residue_of, i)
            joined = ['all', 'main' if name in MAIN_CHAIN else 'side']
            if name in ('CA', 'N', 'O'):
                joined.append(name)
            if name not in MAIN_CHAIN and residue not in substituted:
                joined.append('side kept')
            for g in joined:
                groups[g].append(a)
                if residue not in released and g + ' held' in groups:
                    groups[g + ' held'].append(a)
            if residue in insertions:
                groups['insertions'].append(a)
        return groups

    def _new_energy_data(self):
        ed = _call('kvl_energy_data_new')
        s = _EnergySettings.from_address(ed)
        if s.pair_term_range != 25.0 or s.dynamic_sphere or s.terms:
            _call('kvl_energy_data_free', ed)
            raise KorvanelError('the energy data record does not have the layout this package expects')
        s.contact_shell = self.contact_shell
        s.dynamic_korvanel = -1 if self.dynamic_korvanel else 0
        s.dynamic_atom_group = -1 if self.dynamic_atom_class else 0
        s.relative_dielectric = 1.0
        s.radii_factor = 0.9
        s.dynamic_sphere = -1
        s.update_dynamic = 0.39
        s.nonbonded_sel_atoms = 1
        s.excl_sources[:] = [-1, -1, -1, -1]
        s.nlogn_use = 15
        s.max_cells = 2000000
        s.sphere_stdv = 0.05
        s.lennard_jones_switch[:] = [6.5, 7.5]
        s.coulomb_jones_switch[:] = [6.5, 7.5]
        return ed

    def _restraints(self, ed, kind, sel1=(), sel2=(), sel3=(), span=(0, 99999), group=0, signed=False, sd_class=1,
                    max_distance=0.0):
        a1, n1 = int_array(sel1)
        a2, n2 = int_array(sel2)
        a3, n3 = int_array(sel3)
        rng, _ = int_array(span)
        sd_scale = (ctypes.c_float * 2)(0.0, self.distance_sd_scale if kind == 'DISTANCE' else 1.0)
        sd_terms = (ctypes.c_float * 3)(0.0, *(self.gap_allowance if kind == 'DISTANCE' else (0.0, 0.0)))
        _status('kvl_restraints_make', self.model._mdl, ed, self.alignment._aln, self.env._io, self.env._libs,
                a1, n1, a2, n2, a3, n3, rng, kind.encode(), 1, group, b'LOCAL', sd_class, max_distance,
                0.1, 1, int(signed), 1, 0, 0.5, 5, 4.0, 3, 1, sd_scale, sd_terms, 1, 6.0, 0.0)

    def make_restraints(self, ed):
        """Stereochemical, homology-derived distance and (unless switched
        off) dihedral restraints, made with the energy-data handle `ed`;
        returns the atom groups."""
        atoms = self._atoms()
        mdl = self.model._mdl
        made = [('stereochemical', _restraint_count(mdl))]
        self._restraints(ed, 'STEREO', sel1=atoms['all'])
        made[-1] = (made[-1][0], _restraint_count(mdl) - made[-1][1])
        if self.dihedral_restraints:
            for kind in self.dihedral_restraints:
                before = _restraint_count(mdl)
                self._restraints(ed, kind, sel1=atoms['all'])
                made.append((kind, _restraint_count(mdl) - before))
        for name, s2, s3, group, span, signed, sd_class, dmax in self.DISTANCE_RESTRAINTS:
            before = _restraint_count(mdl)
            self._restraints(ed, 'DISTANCE', sel2=atoms[s2 + ' held'], sel3=atoms[s3 + ' held'], span=span,
                             group=group, signed=signed, sd_class=sd_class, max_distance=dmax)
            made.append(('distance ' + name, _restraint_count(mdl) - before))
        _log('Restraints made: %d (%s)' % (_restraint_count(mdl), ', '.join('%s %d' % m for m in made)))
        return atoms

    # ---- optimisation ----

    def _span(self):
        """The residue span range of the schedule's current step."""
        sched = ctypes.addressof(_ModelHead.from_address(self.model._mdl).schedule)
        given, _ = int_array((-999, -999))
        first, second = ctypes.c_int(0), ctypes.c_int(0)
        _status('kvl_schedule_update', sched, given, ctypes.byref(first), ctypes.byref(second))
        return int_array((first.value, second.value))[0]

    def _cg(self, ed, atoms):
        opt = _call('kvl_cg_optimizer_new', None)
        try:
            sel, n = int_array(atoms)
            value = ctypes.c_float(0.0)
            _status('kvl_cg_optimize', opt, self.model._mdl, ed, self.env._libs, sel, n, 0.01,
                    self.max_cg_iterations, self._span(), b'NO_REPORT', ctypes.byref(value))
            return value.value
        finally:
            _call('kvl_cg_optimizer_free', opt)

    def _md(self, ed, atoms, stages):
        opt = _call('kvl_md_optimizer_new', None)
        try:
            sel, n = int_array(atoms)
            value = ctypes.c_float(0.0)
            for k, (temperature, steps) in enumerate(stages):
                _status('kvl_md_optimize', opt, self.model._mdl, ed, self.env._libs, sel, n, int(k == 0),
                        temperature, self.MD_TIME_STEP, 0.39, 10, steps, self._span(), b'FINAL', 0.0, 0.0, 0.0,
                        b'NO_REPORT', ctypes.byref(value))
            return value.value
        finally:
            _call('kvl_md_optimizer_free', opt)

    def _make_schedule(self, chi_weight):
        factors = [1.0] * N_PHYSICAL_TYPES
        factors[PHI_PSI_TYPE - 1] = self.phi_psi_weight
        # Counts only where the pair potential is switched on.
        factors[CLASS_PAIR_TYPE - 1] = self.pair_potential or 1.0
        for t in CHI_TYPES:
            factors[t - 1] = chi_weight
        scale = (ctypes.c_float * N_PHYSICAL_TYPES)(*factors)
        span, _ = int_array((0, 99999))
        _status('kvl_top_make_schedule', self.model._mdl, self.schedule, span, scale, N_PHYSICAL_TYPES)

    def optimize(self, ed, atoms, loop_atoms=(), side_atoms=(), side_start=None):
        """Variable target function by conjugate gradients of the 1-based
        `atoms` with the energy-data handle `ed`; on request,
        annealing of the `loop_atoms` alone (the rest held) and of all
        atoms, each followed by conjugate gradients at the schedule's last
        step; the final objective value. With `side_atoms`, the chi
        restraints are off until a last conjugate-gradient run that moves
        the side chains alone, so that rotamer preferences cannot push the
        main chain; before that run, the side chains take back their
        conformations in `side_start` (x, y, z copies of the coordinates,
        as `_coordinates` gives them) when it is given.

        loop_atoms, side_atoms: 1-based atom numbers (default (): no loop
            annealing, chi restraints throughout).
        side_start: None (default: the side chains start the last run where
            the optimisation left them) or the copies described above."""
        mdl = self.model._mdl
        head = _ModelHead.from_address(mdl)
        sched = head.schedule
        self._make_schedule(0.0 if side_atoms else 1.0)
        value = None
        for step in range(1, sched.nsteps + 1):
            sched.current_step = step
            _status('kvl_schedule_check', ctypes.addressof(sched))
            code = _call('kvl_schedule_optimizer_get', ctypes.addressof(sched))
            if code == 3:
                value = self._md(ed, atoms, [(300.0, self.max_cg_iterations)])
            else:
                value = self._cg(ed, atoms)
            span = sched.residue_span_range[step - 1]
            _log('  schedule step %d of %d (%s, residue span %d-%d): objective %.4f'
                 % (step, sched.nsteps, 'dynamics' if code == 3 else 'conjugate gradients', span[0], span[1],
                    value))
        sched.current_step = sched.nsteps
        if self.loop_md_level and loop_atoms:
            self._md(ed, loop_atoms, self.MD_STAGES[self.loop_md_level])
            self._cg(ed, loop_atoms)
            value = self._cg(ed, atoms)
            _log('  annealing (%s) of the %d atoms of uncovered residues, then conjugate gradients: objective %.4f'
                 % (self.loop_md_level, len(loop_atoms), value))
        if self.md_level:
            self._md(ed, atoms, self.MD_STAGES[self.md_level])
            value = self._cg(ed, atoms)
            _log('  annealing (%s) of all atoms, then conjugate gradients: objective %.4f' % (self.md_level, value))
        if self.pair_potential and self.model.group_restraints is not None:
            saved = self._pair_potential(ed, True)
            try:
                value = self._cg(ed, atoms)
            finally:
                self._pair_potential(ed, saved)
            _log('  conjugate gradients with the pair potential (weight %g): objective %.4f'
                 % (self.pair_potential, value))
        if side_atoms:
            if side_start is not None:
                self._restore_side_chains(side_start)
            self._make_schedule(1.0)
            sched.current_step = sched.nsteps
            value = self._cg(ed, side_atoms)
            _log('  final minimisation of the side chains with the chi restraints: objective %.4f' % value)
        return value

    def _coordinates(self):
        """A copy of the model's coordinates (x, y, z arrays)."""
        cd = _ModelHead.from_address(self.model._mdl).cd
        copy = [(ctypes.c_float * cd.natm)() for _ in range(3)]
        for kept, array in zip(copy, (cd.x, cd.y, cd.z)):
            _check_real_array(array, cd.natm)
            ctypes.memmove(kept, array.base, 4 * cd.natm)
        return copy

    def _set_coordinates(self, copy):
        cd = _ModelHead.from_address(self.model._mdl).cd
        for kept, array in zip(copy, (cd.x, cd.y, cd.z)):
            ctypes.memmove(array.base, kept, 4 * cd.natm)

    def _restore_side_chains(self, start):
        """Gives every side chain the conformation it has in `start`
        (x, y, z copies of the coordinates): its atoms there, moved by the
        rotation and translation that take the residue's N, CA and C atoms
        in `start` onto where they lie now. Residues without those three
        atoms, or with any of them undefined, keep their side chains."""
        head = _ModelHead.from_address(self.model._mdl)
        cd = head.cd
        now = [(ctypes.c_float * cd.natm).from_address(array.base) for array in (cd.x, cd.y, cd.z)]
        residues = {}
        for r, atom, name in _residue_atoms(cd, head.seq.nres, range(head.seq.nres)):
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

    def _pair_potential(self, ed, on):
        """Switches the class-pair term of the energy data on (the contact
        shell widened to the potential's range) or back; returns the
        settings to restore."""
        s = _EnergySettings.from_address(ed)
        saved = (s.dynamic_korvanel, s.contact_shell)
        if on is True:
            s.dynamic_korvanel = -1
            s.contact_shell = max(s.contact_shell, self.PAIR_POTENTIAL_SHELL)
        else:
            s.dynamic_korvanel, s.contact_shell = on
        return saved

    def _makes_chi(self):
        return any(kind.startswith('CHI') for kind in self.dihedral_restraints)

    # ---- the whole protocol ----

    def prepare(self, write_initial=True):
        """Builds the initial model (written to the output folder when
        `write_initial`, the default) and makes the restraints, ready for
        `build_model`; `release` frees what it holds."""
        self.release()
        self.build_initial_model(write_initial)
        built = self._coordinates()
        ed = self._new_energy_data()
        try:
            groups = self.make_restraints(ed)
            if self.pair_potential:
                self.model.group_restraints = GroupRestraints(self.env, *self.PAIR_POTENTIAL_FILES)
        except BaseException:
            _call('kvl_energy_data_free', ed)
            raise
        # The optimisation starts with the built side chains turned clear
        # of their neighbours; the side chains' last run starts from the
        # initial model's rotamers.
        if self.side_chain_start == 'staggered':
            head = _ModelHead.from_address(self.model._mdl)
            self._stagger_built_side_chains(head, self.model.residue_names(), self._unplaced)
        self._prepared = (ed, self._coordinates(), groups, built)

    def release(self):
        """Frees the energy data of `prepare` and detaches the pair
        potential."""
        if self._prepared is not None:
            _call('kvl_energy_data_free', self._prepared[0])
            self._prepared = None
        if self.model is not None:
            self.model.group_restraints = None

    def build_model(self, k):
        """Model number `k` (from 1) from the prepared initial model: its
        seed, the random start, the optimisation, and the file
        <target>.B<k>.pdb, written under a temporary name and then renamed,
        so that no half-written model is ever seen under the final name.
        Returns {'file', 'objective', 'seed'}."""
        if self._prepared is None:
            raise KorvanelError('build_model needs prepare() first')
        ed, initial, groups, built = self._prepared
        head = _ModelHead.from_address(self.model._mdl)
        self._set_coordinates(initial)
        atoms = groups['all']
        seed = self.rand_seed - (k - 1)
        _call('kvl_libraries_rand_seed_set', self.env._libs, seed)
        shifted = atoms if self.randomize == 'all' else groups['insertions']
        if self.deviation and shifted:
            sel, n = int_array(shifted)
            _status('kvl_randomize_xyz', self.model._mdl, self.env._libs, sel, n, self.deviation)
        side = groups['side'] if self.chi_restraints == 'last' and self._makes_chi() else ()
        _log('Model %d of %d (seed %d)' % (k, self.models, seed))
        value = self.optimize(ed, atoms, groups['insertions'], side, built)
        path = os.path.join(self.output_dir, '%s.B%04d.pdb' % (self.target, k))
        # The writer puts the objective value in the header.
        head.objfunc = value
        partial = os.path.join(self.output_dir, '%s%d.tmp' % (self._partial_prefix(k), os.getpid()))
        # A failed write or a termination signal leaves no partial file.
        with partial_file(partial):
            self.model.write(partial)
            os.replace(partial, path)
        _log('Model %d of %s written to %s (seed %d, objective %.4f)' % (k, self.target, path, seed, value))
        return {'file': path, 'objective': value, 'seed': seed}

    def _partial_prefix(self, k):
        """The start of the hidden name model `k` is written under before
        it is renamed; the writer's process number and ".tmp" follow."""
        return '.%s.B%04d.' % (self.target, k)

    def _remove_stale_partials(self):
        """Removes the partial model files of this run that writers killed
        in the middle of a write left behind."""
        for k in range(1, self.models + 1):
            for path in stale_partials(self.output_dir, self._partial_prefix(k)):
                try:
                    os.remove(path)
                except OSError:
                    pass

    def make(self, job=None):
        """Builds the models; returns one dict per model: 'file',
        'objective', 'seed'.

        job   None: the models are built here, one after another; a
              `korvanel.parallel.Job`, or a number of local worker
              processes: the initial model is written here and the models
              are built on the job's workers, one task per model, giving
              the same files as a run without a job. A model that fails
              does not stop the others: `korvanel.parallel.TaskError`
              follows, naming the models that failed (or were not built
              because no worker was left) and holding the results of the
              others. Partial model files that killed workers left are
              removed when the models are done."""
        if job is None:
            self.prepare()
            try:
                return [self.build_model(k) for k in range(1, self.models + 1)]
            finally:
                self.release()
        from korvanel.parallel import Job
        own = not isinstance(job, Job)
        if own:
            job = Job(workers=job)
        try:
            self.build_initial_model()
            arguments = (self.env.arguments(), self._arguments)
            numbers = range(1, self.models + 1)
            results = job.map(_model_task, [(arguments, k) for k in numbers],
                              labels=['model %d' % k for k in numbers])
            for r in results:
                _log('Model %s written (seed %d, objective %.4f)' % (r['file'], r['seed'], r['objective']))
            return results
        finally:
            if own:
                job.close()
            # A worker killed while writing a model leaves its partial file.
            self._remove_stale_partials()


# A worker's prepared driver, kept for its next model of the same run.
_worker_run = {}


def _model_task(arguments, k):
    """Builds model `k` on a worker of a parallel run; the driver made for
    one run (initial model and restraints) serves its later models too."""
    key = repr(arguments)
    run = _worker_run.get(key)
    if run is None:
        for old in _worker_run.values():
            old.release()
        _worker_run.clear()
        env_arguments, run_arguments = arguments
        run = ComparativeModel(Environment(**env_arguments), **run_arguments)
        run.prepare(write_initial=False)
        _worker_run[key] = run
    return run.build_model(k)


def _check_real_array(array, n):
    if not array.base or array.kind != 4 or array.elem_size != 4 or array.dim[0].stride != 4 \
            or array.dim[0].extent < n:
        raise KorvanelError('the coordinate arrays do not have the layout this package expects')


def _looks_like_fasta(path):
    """True when the file's first entry line is a FASTA header (">CODE",
    not PIR's ">P1;CODE")."""
    try:
        with open(path, errors='replace') as fh:
            for line in fh:
                if line.startswith('>'):
                    return not line.startswith(('>P1;', '>F1;', '>DL;', '>DC;', '>RL;', '>RC;', '>XX;'))
    except OSError:
        pass
    return False


def _first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def _read_pir(path):
    """[(code, lines before the sequence, sequence up to '*', text after)]
    of a PIR file, with the lines before the first entry as an entry of
    code None (all of its text in its second field)."""
    with open(path, errors='replace') as fh:
        lines = fh.read().splitlines()
    entries, head, i = [], [], 0
    while i < len(lines) and not lines[i].startswith('>'):
        head.append(lines[i])
        i += 1
    entries.append((None, head, '', ''))
    while i < len(lines):
        code = lines[i].split(';', 1)[-1].strip()
        before = lines[i:i + 2]
        i += 2
        chunks = []
        while i < len(lines) and not lines[i].startswith('>'):
            chunks.append(lines[i])
            i += 1
        text = '\n'.join(chunks)
        star = text.find('*')
        seq = ''.join((text if star < 0 else text[:star]).split())
        after = '' if star < 0 else text[star + 1:]
        entries.append((code, before, seq, after))
    return entries


def _doubtful_pairs(template_row, target_row, ca, reach, slack=4.0, bond=3.8, loop_bond=3.3):
    """Columns of the rows where a target residue is paired with a template
    residue next to a gap that the template cannot close: the CA atoms of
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


def _template_ca(aln, i):
    """A function of a template residue index (from 0) giving its CA
    coordinates, or None where the residue has no CA atom."""
    cd = _StructureHead.from_address(_call('kvl_alignment_structure_get', aln._aln, i)).cd
    nres = _Sequence.from_address(_call('kvl_alignment_sequence_get', aln._aln, i)).nres
    xyz = [(ctypes.c_float * cd.natm).from_address(array.base) if cd.natm else () for array in (cd.x, cd.y, cd.z)]
    found, seen = {}, set()
    for r, atom, name in _residue_atoms(cd, nres, range(nres)):
        if name == 'CA' and r not in seen:
            seen.add(r)
            c = tuple(v[atom - 1] for v in xyz)
            if all(abs(v) < 999.0 for v in c):
                found[r] = c
    return found.get


def _residue_atoms(cd, nres, residues):
    """(residue from 0, atom number from 1, atom name) of each atom of the
    `residues` (from 0) of coordinates `cd` with `nres` residues."""
    where = ctypes.addressof(cd)
    first = ctypes.addressof(cd.iatmr1)
    for r in residues:
        start = _call('kvl_int1_get', first, r)
        end = _call('kvl_int1_get', first, r + 1) if r + 1 < nres else cd.natm + 1
        for atom in range(start, end):
            yield r, atom, (new_string(_call('kvl_coordinates_atmnam_get', where, atom - 1)) or '').strip()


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


# The coordinate of an atom without a position.
_UNDEFINED = -999.0


def _undefined(coordinate):
    return abs(coordinate - _UNDEFINED) < 0.5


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


def _distance(x, y):
    return sum((a - b) ** 2 for a, b in zip(x, y)) ** 0.5


def _median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else 0.5 * (ordered[n // 2 - 1] + ordered[n // 2])


def _largest_eigenvector(m, sweeps=50):
    """The eigenvector of the largest eigenvalue of the symmetric 4 x 4
    matrix `m` (lists), by Jacobi rotations."""
    a = [list(row) for row in m]
    v = [[float(i == j) for j in range(4)] for i in range(4)]
    for _ in range(sweeps):
        off = sum(a[i][j] ** 2 for i in range(4) for j in range(4) if i != j)
        if off < 1e-18:
            break
        for p in range(3):
            for q in range(p + 1, 4):
                if abs(a[p][q]) < 1e-30:
                    continue
                theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q])
                t = (1.0 if theta >= 0 else -1.0) / (abs(theta) + (theta * theta + 1.0) ** 0.5)
                c = 1.0 / (t * t + 1.0) ** 0.5
                s = t * c
                for k in range(4):
                    akp, akq = a[k][p], a[k][q]
                    a[k][p], a[k][q] = c * akp - s * akq, s * akp + c * akq
                for k in range(4):
                    apk, aqk = a[p][k], a[q][k]
                    a[p][k], a[q][k] = c * apk - s * aqk, s * apk + c * aqk
                for k in range(4):
                    vkp, vkq = v[k][p], v[k][q]
                    v[k][p], v[k][q] = c * vkp - s * vkq, s * vkp + c * vkq
    best = max(range(4), key=lambda i: a[i][i])
    return [v[k][best] for k in range(4)]


def _superposed_distances(first, second):
    """Distances of the points `first` from `second` (lists of xyz) after
    the least-squares superposition of `first` on `second`."""
    n = float(len(first))
    c1 = [sum(x[k] for x in first) / n for k in range(3)]
    c2 = [sum(y[k] for y in second) / n for k in range(3)]
    xs = [[x[k] - c1[k] for k in range(3)] for x in first]
    ys = [[y[k] - c2[k] for k in range(3)] for y in second]
    s = [[sum(x[a] * y[b] for x, y in zip(xs, ys)) for b in range(3)] for a in range(3)]
    (sxx, sxy, sxz), (syx, syy, syz), (szx, szy, szz) = s
    q0, q1, q2, q3 = _largest_eigenvector([
        [sxx + syy + szz, syz - szy, szx - sxz, sxy - syx],
        [syz - szy, sxx - syy - szz, sxy + syx, szx + sxz],
        [szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy],
        [sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz]])
    r = [[q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)],
         [2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)],
         [2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3]]
    return [_distance([sum(r[a][b] * x[b] for b in range(3)) for a in range(3)], y) for x, y in zip(xs, ys)]


def _pir_rows(path, templates, target):
    """(entries of `_read_pir`, index of the target entry, indices of the
    template entries), or None when the file is not PIR holding them all
    with rows of one length."""
    try:
        entries = _read_pir(path)
    except OSError:
        return None
    codes = [e[0].lower() if e[0] else None for e in entries]
    try:
        ti = codes.index(target.lower())
        used = [codes.index(t.lower()) for t in templates]
    except ValueError:
        return None
    if len({len(entries[k][2]) for k in used + [ti]}) != 1:
        return None
    return entries, ti, used


def _pir_text(entries, rows):
    """PIR text of `entries` (as `_read_pir` gives them) with their
    sequences replaced by `rows`."""
    text = list(entries[0][1])
    for (code, before, _, after), row in zip(entries[1:], rows[1:]):
        lines = [row[i:i + 75] for i in range(0, len(row), 75)] or ['']
        lines[-1] += '*' + after.split('\n')[0]
        text += before + lines + after.split('\n')[1:]
    return '\n'.join(text) + '\n'


def _shift_deletions(template_row, target_row, ca, most, bond=3.8, slack=4.0):
    """The rows with each gap of the target between two of its residues
    (template residues left out) moved by up to `most` residues along the
    flanking pairs to where the template residues on either side of it are
    nearest (CA atoms; `ca` as in `_doubtful_pairs`), when they lie more
    than `slack` A beyond a peptide bond (`bond`) apart where it is;
    identical pairs lost count 1 A each. None when nothing moves."""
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
