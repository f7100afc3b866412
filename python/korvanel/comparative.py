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

from korvanel import _capi, _outputs_hold, _partial, _records, _views, log
from korvanel._capi import lib
from korvanel._lib import atom_names, atom_residues
# The restraint-type numbers stay importable from here, and the record
# mirrors too (made on first use: __getattr__).
from korvanel._records import N_PHYSICAL_TYPES, PHI_PSI_TYPE, CLASS_PAIR_TYPE, CHI_TYPES  # noqa: F401
from korvanel._seed import seed_alias, seed_generator, seed_number
from korvanel.comparison import superpose
from korvanel.energy_data import EnergyData
from korvanel.errors import FileFormatError, KorvanelError, SequenceMismatchError, call_checked
from korvanel.gap_mending import (alignment_rows, mend_gaps, residue_atoms as _residue_atoms, set_rows,
                                  template_ca as _template_ca)
from korvanel.modelling import Alignment, Environment, Model
from korvanel.optimizers import ConjugateGradients, MolecularDynamics
from korvanel.potentials import GroupRestraints
from korvanel.side_chain_start import (MAIN_CHAIN, UNDEFINED as _UNDEFINED, restore_side_chains,
                                       stagger_built_side_chains, undefined as _undefined)
from korvanel.top import make_schedule, schedule_steps, set_schedule_step

__all__ = ['ComparativeModel']


def __getattr__(name):
    return _records.mirror(name, __name__)


def _log(text):
    """One line at the output level of the library's log."""
    lib.kvl_log_write(text.encode('utf-8', 'replace'))


# The model files the runs of this process have written, in order.
_written = []


def models_written():
    """The files of the models that `ComparativeModel` runs of this process
    have put in place so far, in the order written (kvlrun names them when
    a run is interrupted)."""
    return list(_written)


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
                  is optimised (0: none; a negative one is refused); much above 0.3 A the shifts can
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

    # Called before a model is put in place (a worker's check of its run's
    # hold), or None.
    _before_write = None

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
        if isinstance(deviation, bool) or not isinstance(deviation, (int, float)) or not 0 <= deviation < math.inf:
            raise ValueError('deviation must be a shift of 0 A or more, not %r' % (deviation,))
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
        # Whether the model being built took anything at random.
        self._chance = True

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
            if not lib.kvl_alnsequence_has_structure(aln._aln, i):
                raise KorvanelError(
                    'alignment entry %r is not a structure entry (in %s): a template\'s PIR header line must read '
                    'structureX:<atom file>:<first residue>:<chain>:<last residue>:<chain>:::: (for example '
                    'structureX:1TAB_E:FIRST:E:LAST:E::::)' % (code, self.alignment_file))
            call_checked(lib.kvl_alnstructure_read, aln._aln, i, self.env._io, self.env._libs)
        if self.check_superposition:
            self.check_template_frames(aln)
        self._mend_gaps(aln)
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
        they stand, median distance after their best superposition), in A.
        The superposition is the library's (korvanel.comparison.superpose)
        of copies of the templates; the templates stay where they are."""
        entries = [(code, aln.index(code)) for code in self.templates]
        ca = {i: _template_ca(aln, i) for _, i in entries}
        rows = {i: [r + 1 for r in row]
                for (_, i), row in zip(entries, _views.alignment_rows(aln._aln, [i for _, i in entries]))}
        if len(entries) < 2:
            return []
        # The copies and their superposition stay out of the log.
        switches = log.switches()
        log.level(**dict(switches, output=0))
        import shutil
        import tempfile
        work = tempfile.mkdtemp(prefix='kvlframes-')
        try:
            models = {}
            for code, i in entries:
                path = os.path.join(work, '%d.pdb' % i)
                aln.write_template(i, path)
                models[i] = Model(self.env)
                models[i].read(path)
            found = []
            for k, (code1, i) in enumerate(entries):
                for code2, j in entries[k + 1:]:
                    pairs = [(r - 1, q - 1) for r, q in zip(rows[i], rows[j]) if r > 0 and q > 0
                             and ca[i](r - 1) is not None and ca[j](q - 1) is not None]
                    if len(pairs) < 3:
                        continue
                    found.append((code1, code2, len(pairs),
                                  _median([_distance(ca[i](r), ca[j](q)) for r, q in pairs]),
                                  _median(_superposed_distances(models[i], models[j], rows[i], rows[j], pairs))))
            return found
        finally:
            shutil.rmtree(work, ignore_errors=True)
            log.level(**switches)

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
        """Moves the gaps of `aln` that a single template cannot close
        (`gap_shift`) and releases the target residues next to those still
        left (`gap_reach`); see korvanel.gap_mending."""
        self.released, moved = mend_gaps(aln, self.templates, self.target, self.gap_shift, self.gap_reach)
        if moved:
            _log('Alignment of %s: gaps that the template cannot close moved' % self.target)
        if self.released:
            _log('Alignment of %s: %d target residues next to gaps that the templates cannot close released'
                 % (self.target, len(self.released)))

    def _entry_sequence(self, aln, i):
        return alignment_rows(aln, [i])[0].replace('-', '').replace('/', '')

    def build_initial_model(self, write=True):
        """The target's topology, template coordinates and the atoms built
        from internal coordinates, the VAL and LEU methyls named by the
        IUPAC rules (Model.branches_to_iupac); writes <target>.ini (unless
        `write` is False) and returns its path."""
        aln = self.alignment or self.read_alignment()
        model = Model(self.env)
        model.generate_topology(aln, self.target)
        model.transfer_xyz(aln)
        head = _capi.kvl_model.from_address(model._mdl)
        # Side-chain atoms that the templates leave out, before those of
        # substituted residues are freed.
        self._unplaced = self._undefined_atoms(head)
        self._uncovered = set(self._insertion_residues(aln, flank=0))
        self._free_substituted_side_chains(aln, head)
        model.build()
        # Methyls taken from templates in other rotamers (or residue types)
        # can come out on the wrong sides of their branch.
        model.branches_to_iupac()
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
        target = aln.index(self.target)
        templates = [aln.index(c) for c in self.templates]
        rows = _views.alignment_rows(aln._aln, [target] + templates)
        for p, r in enumerate(rows[0]):
            if r >= 0:
                yield r + 1, [(k, row[p] + 1) for k, row in zip(templates, rows[1:])]

    def _insertion_residues(self, aln, flank=1):
        """Target residues (from 1) that no template residue is aligned to,
        with `flank` residues on either side of each such stretch."""
        nres = _capi.kvl_sequence.from_address(lib.kvl_alignment_sequence_get(aln._aln, aln.index(self.target))).nres
        facing = {r for r, column in self._target_columns(aln) if all(q <= 0 for _, q in column)}
        return sorted({q for r in facing for q in range(r - flank, r + flank + 1) if 1 <= q <= nres})

    def _substituted_residues(self, aln):
        """Target residues (from 1) whose type no template has at their
        alignment position."""
        def types_of(i):
            return _views.residue_types(lib.kvl_alignment_sequence_get(aln._aln, i))

        target_types = types_of(aln.index(self.target))
        types = {k: types_of(k) for k in (aln.index(c) for c in self.templates)}
        substituted = []
        for r, column in self._target_columns(aln):
            want = target_types[r - 1]
            if not any(q > 0 and types[k][q - 1] == want for k, q in column):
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
        head = _capi.kvl_model.from_address(mdl)
        names, residues = atom_names(head.cd), atom_residues(head.cd)
        substituted = self.substituted
        insertions = set(self._insertion_residues(self.alignment))
        insertions |= self.released
        released = self.released
        groups = {k: [] for k in ('all', 'CA', 'N', 'O', 'main', 'side', 'side kept', 'insertions')}
        groups.update({k + ' held': [] for k in ('CA', 'N', 'O', 'main', 'side kept')})
        for i, (name, residue) in enumerate(zip(names, residues)):
            a = i + 1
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

    def _energy_data(self):
        """A korvanel.EnergyData with the run's energy settings."""
        return EnergyData(contact_shell=self.contact_shell, dynamic_korvanel=self.dynamic_korvanel,
                          dynamic_atom_class=self.dynamic_atom_class)

    def _new_energy_data(self):
        """A new energy-data handle with the run's settings, which the
        caller frees (kvl_energy_data_free)."""
        ed = self._energy_data()
        handle, ed._handle = ed._handle, None
        return handle

    def make_restraints(self, ed):
        """Stereochemical, homology-derived distance and (unless switched
        off) dihedral restraints, made with the energy data `ed` (a
        korvanel.EnergyData or its handle); returns the atom groups."""
        atoms = self._atoms()
        restraints = self.model.restraints
        # The kinds of the tables and the stereochemistry take no distance
        # settings.
        made = [(kind, restraints.make(kind, atoms['all'], self.alignment, ed, distance_group=0, sd_class=1,
                                       max_distance=0.0))
                for kind in ('STEREO',) + tuple(self.dihedral_restraints)]
        made[0] = ('stereochemical', made[0][1])
        for name, s2, s3, group, span, signed, sd_class, dmax in self.DISTANCE_RESTRAINTS:
            made.append(('distance ' + name, restraints.make(
                'DISTANCE', [], self.alignment, ed, residue_span_range=span,
                distance_atoms=(atoms[s2 + ' held'], atoms[s3 + ' held']), distance_group=group,
                sd_class=sd_class, max_distance=dmax, signed_span=signed,
                distance_sd_scale=self.distance_sd_scale, gap_allowance=self.gap_allowance)))
        _log('Restraints made: %d (%s)' % (len(restraints), ', '.join('%s %d' % m for m in made)))
        return atoms

    # ---- optimisation ----

    def _span(self):
        """The residue span range of the schedule's current step."""
        return schedule_steps(self.model)[_capi.kvl_model.from_address(self.model._mdl).schedule.current_step - 1][1]

    def _cg(self, ed, atoms):
        return ConjugateGradients().optimize(self.model, ed, atoms, min_atom_shift=0.01,
                                             max_iterations=self.max_cg_iterations, residue_span_range=self._span())

    def _md(self, ed, atoms, stages):
        # Velocities are drawn at random.
        self._chance = True
        md = MolecularDynamics()
        span = self._span()
        value = None
        for k, (temperature, steps) in enumerate(stages):
            value = md.optimize(self.model, ed, atoms, max_iterations=steps, temperature=temperature,
                                md_time_step=self.MD_TIME_STEP, cap_atom_shift=0.39, equilibrate=10,
                                init_velocities=k == 0, md_return='FINAL', residue_span_range=span)
        return value

    def _make_schedule(self, chi_weight):
        factors = [1.0] * N_PHYSICAL_TYPES
        factors[PHI_PSI_TYPE - 1] = self.phi_psi_weight
        # Counts only where the pair potential is switched on.
        factors[CLASS_PAIR_TYPE - 1] = self.pair_potential or 1.0
        for t in CHI_TYPES:
            factors[t - 1] = chi_weight
        make_schedule(self.model, self.schedule, (0, 99999), factors)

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
        self._make_schedule(0.0 if side_atoms else 1.0)
        value = None
        steps = schedule_steps(self.model)
        for step in range(1, len(steps) + 1):
            code, span = set_schedule_step(self.model, step)
            if code == 3:
                value = self._md(ed, atoms, [(300.0, self.max_cg_iterations)])
            else:
                value = self._cg(ed, atoms)
            _log('  schedule step %d of %d (%s, residue span %d-%d): objective %.4f'
                 % (step, len(steps), 'dynamics' if code == 3 else 'conjugate gradients', span[0], span[1],
                    value))
        # The runs that follow weigh the restraints as the last step does.
        set_schedule_step(self.model, len(steps))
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
                restore_side_chains(_capi.kvl_model.from_address(self.model._mdl), side_start)
            self._make_schedule(1.0)
            set_schedule_step(self.model, len(schedule_steps(self.model)))
            value = self._cg(ed, side_atoms)
            _log('  final minimisation of the side chains with the chi restraints: objective %.4f' % value)
        return value

    def _coordinates(self):
        """A copy of the model's coordinates (x, y, z arrays)."""
        cd = ctypes.addressof(_capi.kvl_model.from_address(self.model._mdl).cd)
        n = _capi.kvl_coordinates.from_address(cd).natm
        xyz = _views.coordinates(cd)
        return [(ctypes.c_float * n)(*xyz[k:3 * n:3]) for k in range(3)]

    def _set_coordinates(self, copy):
        """Gives the model the coordinates of `copy` (x, y, z arrays of
        its atoms)."""
        cd = ctypes.addressof(_capi.kvl_model.from_address(self.model._mdl).cd)
        n = len(copy[0])
        xyz = (ctypes.c_float * max(3 * n, 1))()
        for k in range(3):
            xyz[k:3 * n:3] = copy[k]
        _views.set_coordinates(cd, xyz)

    def _pair_potential(self, ed, on):
        """Switches the class-pair term of the energy data on (the contact
        shell widened to the potential's range) or back; returns the
        settings to restore."""
        saved = (ed.dynamic_korvanel, ed.contact_shell)
        if on is True:
            ed.dynamic_korvanel = True
            ed.contact_shell = max(ed.contact_shell or 0.0, self.PAIR_POTENTIAL_SHELL)
            # With the soft spheres, on purpose: pair_potential is the weight.
            ed.switches_chosen()
        else:
            ed.dynamic_korvanel, ed.contact_shell = on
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
        ed = self._energy_data()
        try:
            groups = self.make_restraints(ed)
            if self.pair_potential:
                self.model.group_restraints = GroupRestraints(self.env, *self.PAIR_POTENTIAL_FILES)
        except BaseException:
            ed.free()
            raise
        # The optimisation starts with the built side chains turned clear
        # of their neighbours; the side chains' last run starts from the
        # initial model's rotamers.
        if self.side_chain_start == 'staggered':
            stagger_built_side_chains(_capi.kvl_model.from_address(self.model._mdl), self.model.residue_names(),
                                      self._unplaced, self._uncovered, self.substituted, self.STAGGER_CONTACT)
        self._prepared = (ed, self._coordinates(), groups, built)

    def release(self):
        """Frees the energy data of `prepare` and detaches the pair
        potential."""
        if self._prepared is not None:
            self._prepared[0].free()
            self._prepared = None
        if self.model is not None:
            self.model.group_restraints = None

    def build_model(self, k):
        """Model number `k` (from 1) from the prepared initial model: its
        seed, the random start, the optimisation, and the file
        <target>.B<k>.pdb (VAL and LEU methyls named by the IUPAC rules,
        as Model.branches_to_iupac names them), written under a temporary
        name and then renamed, so that no half-written model is ever seen
        under the final name.
        Returns {'file', 'objective', 'seed'}."""
        if self._prepared is None:
            raise KorvanelError('build_model needs prepare() first')
        ed, initial, groups, built = self._prepared
        head = _capi.kvl_model.from_address(self.model._mdl)
        self._set_coordinates(initial)
        atoms = groups['all']
        seed = self._model_seed(k)
        seed_generator(self.env._libs, seed)
        shifted = atoms if self.randomize == 'all' else groups['insertions']
        self._chance = False
        if self.deviation and shifted:
            self.model.randomize_xyz(self.deviation, shifted)
            self._chance = True
        side = groups['side'] if self.chi_restraints == 'last' and self._makes_chi() else ()
        _log('Model %d of %d (seed %d)' % (k, self.models, seed))
        value = self.optimize(ed, atoms, groups['insertions'], side, built)
        path = self._model_file(k)
        # The writer puts the objective value in the header.
        head.objfunc = value
        # No restraint holds a branch's handedness.
        self.model.branches_to_iupac()
        self._put_model(path)
        _log('Model %d of %s written to %s (seed %d, objective %.4f)' % (k, self.target, path, seed, value))
        return {'file': path, 'objective': value, 'seed': seed}

    def _put_model(self, path):
        """Writes the model as it stands to `path` (when the run still holds
        its outputs) and counts it among the models written."""
        if self._before_write is not None:
            self._before_write()
        self.model.write(path)
        _written.append(path)

    def _copy_model(self, k, first):
        """Model `k` of a run whose first model took nothing at random (no
        atom shifted, no dynamics): that model, as it stands, written again
        under model k's name."""
        path = self._model_file(k)
        self._put_model(path)
        _log('Model %d of %s written to %s: model 1 again, as nothing in its making is random (objective %.4f)'
             % (k, self.target, path, first['objective']))
        return {'file': path, 'objective': first['objective'], 'seed': self._model_seed(k)}

    def _model_seed(self, k):
        """The random seed model `k` is built with."""
        return self.rand_seed - (k - 1)

    def _model_file(self, k, folder=None):
        """Model `k`'s file in `folder` (default: the output folder)."""
        return os.path.join(folder or self.output_dir, '%s.B%04d.pdb' % (self.target, k))

    def _written_model(self, k, path):
        """The result of `build_model(k)` read back from its complete file
        `path` (the objective to the header's 4 decimals), or None."""
        objective, ended = None, False
        try:
            with open(path, errors='replace') as fh:
                for line in fh:
                    if line.startswith('REMARK   6 KORVANEL OBJECTIVE FUNCTION:'):
                        objective = float(line[39:])
                    ended = line.startswith('END')
        except (OSError, ValueError):
            return None
        if objective is None or not ended:
            return None
        return {'file': path, 'objective': objective, 'seed': self._model_seed(k)}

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
              others. A model whose file was complete before its worker
              was lost counts as built, its result read from the file.
              Partial files that workers killed on this machine left in
              the output folder are removed when the models are done (the
              library's sweep: see `korvanel._partial.sweep`); those of
              workers on other nodes are left to the next run there.

        Models whose files come out the same but for the time they were
        written (no atom shifted at random: see deviation and randomize)
        are logged as identical. Built here (no job), a first model whose
        making took nothing at random (no atom shifted, no dynamics) is
        not built again: the other models are that model written again
        under their own names, with its objective.

        The run holds its output names while it writes them: the lock
        <target>.lock in the output folder says which run holds them, and
        another run into the same folder and target is refused at once
        with `korvanel._outputs_hold.OutputsHeldError` (a FileExistsError)
        naming it and why its lock is kept. The lock of a run of this
        machine whose process is gone, and a lock that names no run (left
        empty by a run killed as it made it), is taken over once no process
        holds it (no worker of that run is left in a task); another
        machine's or container's is left to it. The lock is private (0600)
        whatever the umask. A worker puts a model in
        place only while its run holds the names: the model of a run that
        has ended is not written. A missing output folder is a
        FileNotFoundError naming it."""
        with _outputs_hold.outputs_held(self.output_dir, self.target, 'the models of %s' % self.target) as hold:
            return self._make(job, hold.token)

    def _make(self, job, hold=None):
        if job is None:
            self.prepare()
            try:
                results = [self.build_model(1)]
                # A model made without chance is the same model each time:
                # it is built once.
                chance = self._chance
                for k in range(2, self.models + 1):
                    results.append(self.build_model(k) if chance else self._copy_model(k, results[0]))
            finally:
                self.release()
            _say_if_equal(results)
            return results
        from korvanel.parallel import Job, TaskError, outputs
        own = not isinstance(job, Job)
        if own:
            job = Job(workers=job)
        try:
            self.build_initial_model()
            arguments = (self.env.arguments(), self._arguments)
            numbers = range(1, self.models + 1)
            labels = ['model %d' % k for k in numbers]
            # (as the workers name them)
            files = [self._model_file(k, self._arguments['output_dir']) for k in numbers]
            before = outputs.file_states(files)
            try:
                results = job.map(_model_task, [(arguments, k, hold) for k in numbers], labels=labels)
            except TaskError as error:
                # Models renamed into place before their workers were lost
                # are built.
                results = outputs.recovered(error, labels, files, before,
                                            lambda i, path: self._written_model(i + 1, path))
            for r in results:
                _written.append(r['file'])
                _log('Model %s written (seed %d, objective %.4f)' % (r['file'], r['seed'], r['objective']))
            _say_if_equal(results)
            return results
        finally:
            if own:
                job.close()
            # A worker killed while writing a model leaves its partial file.
            _partial.sweep(self.output_dir)


def _say_if_equal(results):
    """Logs that the models are one model written several times, when their
    files are the same but for the time each was written (EXPDTA)."""
    if len(results) < 2:
        return
    contents = set()
    for r in results:
        with open(r['file'], 'rb') as fh:
            contents.add(b''.join(line for line in fh if not line.startswith(b'EXPDTA')))
    if len(contents) == 1:
        _log('The %d models are identical: no atom was shifted at random before the optimisation (every residue '
             'is covered by the templates, or deviation is 0); randomize=\'all\' with a deviation above 0 shifts '
             'every atom and gives varied models' % len(results))


# A worker's prepared driver, kept for its next model of the same run.
_worker_run = {}


def _model_task(arguments, k, hold=None):
    """Builds model `k` on a worker of a parallel run; the driver made for
    one run (initial model and restraints) serves its later models too.
    With `hold` (the `Hold.token` of the run's outputs) the task holds the
    run's names while it runs and writes the model only while the run
    holds them (`korvanel._outputs_hold.joined`)."""
    if hold is not None:
        with _outputs_hold.joined(hold) as held:
            return _model_task_held(arguments, k, held.check)
    return _model_task_held(arguments, k, None)


def _model_task_held(arguments, k, before_write):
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
    run._before_write = before_write
    try:
        return run.build_model(k)
    finally:
        run._before_write = None


def _superposed_distances(first, second, column1, column2, pairs):
    """Distances of the CA atoms of the residue `pairs` (0-based residues
    of the models `first` and `second`, whose residues the alignment
    columns `column1` and `column2` place, 0 for a gap) after the library's
    least-squares superposition of `second` on `first` by those atoms;
    `second` moves."""
    def ca_atoms(model):
        head = _capi.kvl_model.from_address(model._mdl)
        found = {}
        for r, atom, name in _residue_atoms(head.cd, head.seq.nres, range(head.seq.nres)):
            if name == 'CA':
                found.setdefault(r, atom)
        return found

    def xyz(model):
        cd = _capi.kvl_model.from_address(model._mdl).cd
        return [(ctypes.c_float * cd.natm).from_address(array.base) for array in (cd.x, cd.y, cd.z)]

    ca1, ca2 = ca_atoms(first), ca_atoms(second)
    pairing = Alignment(first.env)
    pairing.append_model(first, align_code='first')
    pairing.append_model(second, align_code='second')
    set_rows(pairing, {0: ''.join('X' if r > 0 else '-' for r in column1),
                       1: ''.join('X' if q > 0 else '-' for q in column2)})
    superpose(first, second, pairing, atoms=[ca1[r] for r, _ in pairs])
    xyz1, xyz2 = xyz(first), xyz(second)
    return [_distance([c[ca1[r] - 1] for c in xyz1], [c[ca2[q] - 1] for c in xyz2]) for r, q in pairs]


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


def _distance(x, y):
    return sum((a - b) ** 2 for a, b in zip(x, y)) ** 0.5


def _median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else 0.5 * (ordered[n // 2 - 1] + ordered[n // 2])
