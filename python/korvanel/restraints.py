"""A model's restraint set: restraints added one at a time, read back,
picked and unpicked, converted to splines, read from and written to
restraints files; secondary structure forced by helix, strand and sheet
restraints; and the set's companions: excluded atom pairs, pseudo atoms,
symmetry-related atom pairs and rigid bodies.

`model.restraints` is the model's `Restraints`. Restraint numbers and
pseudo-atom numbers count from 0; atom lists hold the library's 1-based atom
numbers, as everywhere in the package (`Model.residue_atoms` gives those of
residues, 0-based residue indices); None means every atom.

    rsr = model.restraints
    rsr.make('STEREO')                      # needs the model's topology
    rsr.make_alpha(0, 9)                    # residues 1-10 into a helix
    rsr.make_sheet(n5, o20, 3)              # a three-bond parallel ladder
    i = rsr.add(form=3, group=27, features=1, atoms=[ca1, ca5],
                parameters=[6.25, 0.1])     # a Gaussian CA-CA distance
    rsr.unpick_all()
    rsr.pick(model.residue_atoms(range(10)), residue_span_range=(1, 99999))
    rsr.write('model.rsr')

Forms: 1 lower bound, 2 upper bound, 3 Gaussian (mean, standard
deviation), 4 multi-Gaussian (n weights, n means, n standard deviations), 5
Lennard-Jones, 6 Coulomb, 7 cosine, 8 factor, 9 multi-binormal, 10 cubic
spline. Features: 1 distance, 2 angle, 3 and 4 dihedral angle (angles in
radians), 6 minimal distance, 7 atom accessibility, 8 neighbour count, 9-11
x, y, z coordinate. Groups are the physical restraint types 1, 2, ...
(`korvanel.energy_reports.physical_type_names`).
"""

import collections
import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import int_array
from korvanel._seed import seed_alias, seed_generator
from korvanel.errors import call_checked, check, last_error, reported_call
from korvanel.alignments import _File
from korvanel.energy_reports import _per_type
from korvanel.optimizers import _floats, _taken

__all__ = ['Restraints', 'Restraint', 'PseudoAtom', 'RigidBody', 'ModelRestraints']

_INTP = ctypes.POINTER(ctypes.c_int)
_FLOATP = ctypes.POINTER(ctypes.c_float)


Restraint = collections.namedtuple('Restraint', 'form group features modalities atoms_per_feature atoms '
                                                'parameters shared_array')
Restraint.__doc__ = """One restraint read back: its form, group (physical
restraint type), per feature (dimension) its feature type, modality and
number of atoms, all its atoms (1-based, those of the first feature first)
and its parameters (for a spline that names a shared array, that array's
values); `shared_array` is the number (from 1) of that array, 0 for none."""

PseudoAtom = collections.namedtuple('PseudoAtom', 'atom kind atoms')
PseudoAtom.__doc__ = """A pseudo atom: its own atom number (1-based, after
the real atoms), its kind (1-7, see `Restraints.add_pseudo_atom`) and its
defining atoms."""

RigidBody = collections.namedtuple('RigidBody', 'atoms scale')
RigidBody.__doc__ = """A rigid body: its atoms (1-based) and the scale
factor of its six degrees of freedom in the optimisers' state vector."""


# Parameters of the built-in forms: a fixed count, or a count per component
# (the modality of the first feature). The library checks only splines.
_FORM_PARAMETERS = {1: 2, 2: 2, 3: 2, 5: 2, 6: 2, 7: 2, 8: 1}
_COMPONENT_PARAMETERS = {4: 3, 9: 6}


def _values(values):
    """A list from one value or a sequence of values."""
    if isinstance(values, (int, float)):
        return [values]
    return list(values)


class Restraints:
    """The restraint set of a model (`model.restraints`): its restraints,
    the picked ones (which alone enter the objective function, the energy
    reports and the restraints file), excluded atom pairs, pseudo atoms,
    symmetry and rigid bodies.

    model: the `Model` whose restraint set this is."""

    def __init__(self, model):
        self.model = model

    # ---- the record ----

    @property
    def _mdl(self):
        handle = self.model._mdl
        if not handle:
            raise ValueError('the model has been released')
        return handle

    @property
    def _handle(self):
        return self._mdl + _capi.kvl_model.restraints.offset

    def _set(self):
        return _capi.kvl_restraints.from_address(self._handle)

    def _atoms(self, atoms):
        return self.model._selection(atoms)

    def __len__(self):
        """The number of restraints, picked or not."""
        return self._set().ncsr

    @property
    def picked(self):
        """The picked restraints' numbers (0-based), in evaluation order."""
        s = self._set()
        return [lib.kvl_int1_get(ctypes.addressof(s.indcsr), k) - 1 for k in range(s.npicked)]

    @property
    def shared_arrays(self):
        """The number of shared parameter arrays of spline restraints."""
        return self._set().narrays

    def __getitem__(self, index):
        """Restraint `index` (0-based; negative counts from the end) as a
        `Restraint`."""
        n = len(self)
        if isinstance(index, int) and -n <= index < 0:
            index += n
        group, nmod, natoms, nfeat, nparams = (ctypes.c_int(0) for _ in range(5))
        modalities, atoms, features = _INTP(), _INTP(), _INTP()
        params = _FLOATP()
        status = ctypes.c_int(0)
        lib.kvl_restraints_get(self._handle, int(index), ctypes.byref(group), ctypes.byref(modalities),
                               ctypes.byref(nmod), ctypes.byref(atoms), ctypes.byref(natoms),
                               ctypes.byref(features), ctypes.byref(nfeat), ctypes.byref(params),
                               ctypes.byref(nparams), ctypes.byref(status))
        modalities = _taken(modalities, nmod.value)
        atoms = _taken(atoms, natoms.value)
        features = _taken(features, nfeat.value)
        params = _taken(params, nparams.value)
        check(status.value)
        header = self._header(index)
        # Words 3d+4 hold the atom counts of dimensions 2, 3, ...; the first
        # dimension has the rest of word 5.
        rest = [header[3 * d + 3] for d in range(2, header[6] + 1)]
        form, shared = header[0], 0
        if form == 10 and header[5] == 1:
            s = self._set()
            shared = int(lib.kvl_float1_get(ctypes.addressof(s.pcsr),
                                            lib.kvl_int1_get(ctypes.addressof(s.ipcsr), index) - 1))
        return Restraint(form, group.value, features, modalities, [header[4] - sum(rest)] + rest, atoms, params,
                         shared)

    def _header(self, index):
        s = self._set()
        first = lib.kvl_int1_get(ctypes.addressof(s.ispec), index)
        ndim = lib.kvl_int1_get(ctypes.addressof(s.itcsr), first + 5)
        return [lib.kvl_int1_get(ctypes.addressof(s.itcsr), first - 1 + k) for k in range(3 * ndim + 4)]

    def __iter__(self):
        return (self[i] for i in range(len(self)))

    # ---- adding, clearing, files ----

    def add(self, form, group, features, atoms, parameters, modalities=None, atoms_per_feature=None,
            share=False):
        """Appends one restraint and picks it; returns its number (0-based).

        `features` is the feature type of each dimension (one number for a
        one-dimensional restraint), `modalities` their modalities (default 1
        each: one component, or the knot count of a spline), `atoms` the
        1-based atoms of all dimensions, those of the first first, split by
        `atoms_per_feature` (default: in equal parts). A spline (form 10)
        given with its knot values gets its derived values computed; with
        `share` its parameters move to a new shared array, which other
        splines may name by giving its number as their single parameter.
        The parameters of forms 1-3 and 5-7 are two, of form 8 one, of
        form 4 three and of form 9 six per component. A bad form, feature,
        group, parameter count or atom raises the library's error
        (ValueError, IndexError...); the set is then unchanged.

        form: the form number (1-10, user forms from 50).
        group: the physical restraint type, from 1.
        parameters: the form's parameters, in the features' units (A; radians
            for angles).

        Defaults: `modalities` None (1 each), `atoms_per_feature` None (equal
            parts), `share` False."""
        features = _values(features)
        modalities = [1] * len(features) if modalities is None else _values(modalities)
        atoms = [int(a) for a in atoms]
        if atoms_per_feature is None:
            if not features or len(atoms) % len(features):
                raise ValueError('%d atoms do not split evenly over %d features; give atoms_per_feature'
                                 % (len(atoms), len(features)))
            atoms_per_feature = [len(atoms) // len(features)] * len(features)
        params = _values(parameters)
        expected = _FORM_PARAMETERS.get(form)
        if form in _COMPONENT_PARAMETERS and modalities:
            expected = _COMPONENT_PARAMETERS[form] * int(modalities[0])
        if expected is not None and len(params) != expected:
            raise ValueError('form %d takes %d parameters, not %d' % (form, expected, len(params)))
        f, nf = int_array(features)
        m, nm = int_array(modalities)
        c, nc = int_array(_values(atoms_per_feature))
        a, na = int_array(atoms)
        p, n_params = _floats(params)
        shared = ctypes.c_int(0)
        call_checked(lib.kvl_restraints_add, self._handle, int(form), int(group), f, nf, m, nm, c, nc, a, na,
                     p, n_params, int(bool(share)), ctypes.byref(shared))
        return len(self) - 1

    def clear(self):
        """Empties the restraints and with them the shared arrays, the
        excluded pairs, the pseudo atoms (which leave the model's atoms),
        the symmetry definitions and the rigid bodies."""
        lib.kvl_restraints_clear(self._mdl)

    def read(self, file):
        """Appends the restraints file `file` (path markers such as ${LIB}
        are expanded; compressed files are read transparently): restraints,
        shared arrays, excluded pairs, symmetry, pseudo atoms and rigid
        bodies. The restraints read are picked; those already in the set
        stay as they were. The file's pseudo atoms must take the model's next
        atom numbers (after its real and pseudo atoms). A faulty record
        raises the library's error and leaves the model as it was. Needs
        the model's atoms."""
        with _File(file, 'r') as fh:
            call_checked(lib.kvl_restraints_read, self._mdl, fh)

    def write(self, file):
        """Writes the picked restraints and the set's companions (shared
        arrays, excluded pairs, symmetry, pseudo atoms, rigid bodies) to the
        restraints file `file`; a failed write leaves no file behind."""
        with _File(file, 'w') as fh:
            call_checked(lib.kvl_restraints_write, self._mdl, fh)

    # ---- picking ----

    def pick(self, atoms=None, residue_span_range=(0, 99999), min_selected=1, strength_filter=None):
        """Picks, in addition to those already picked, the restraints on the
        `atoms` (1-based; None for every atom): a restraint whose atoms are
        all selected, or at least `min_selected` of them; some pair of its
        atoms (any for a one-atom restraint) `residue_span_range[0]` to
        `[1]` residues apart; and, when `strength_filter` is given (one
        value for every physical restraint type, or one value per type in
        type order; -999 switches the test off for a type), a Gaussian or
        bound restraint with a standard deviation below its type's value, a
        multi-Gaussian with one below it, a cosine with a force constant
        above it. Returns the number of restraints picked.

        residue_span_range: (smallest, largest) residue separation, in residues
            (default (0, 99999): any).

        Defaults: `atoms` None (every atom), `min_selected` 1,
            `strength_filter` None (no strength test)."""
        sel, n = self._atoms(atoms)
        span, _ = int_array(residue_span_range)
        filters = _per_type(-999.0 if strength_filter is None else strength_filter, 'strength_filter')
        call_checked(lib.kvl_restraints_pick, self._mdl, sel, n, span, int(min_selected), filters, len(filters))
        return self._set().npicked

    def unpick(self, atoms):
        """Unpicks the restraints on exactly the given atoms (1-based, in
        any order): (5, 9) unpicks a bond 9-5, not an angle 5-9-12.

        atoms: the 1-based atom numbers of the restraints unpicked."""
        sel, n = int_array(atoms)
        call_checked(lib.kvl_restraints_unpick, self._mdl, sel, n)

    def unpick_all(self):
        """Unpicks every restraint; the restraints stay in the set."""
        lib.kvl_restraints_unpick_all(self._handle)

    def unpick_redundant(self):
        """Unpicks the cosine dihedral restraints whose four atoms a later
        picked restraint (other than an improper) repeats; returns their
        number."""
        count = ctypes.c_int(0)
        lib.kvl_restraints_unpick_redundant(self._handle, ctypes.byref(count))
        return count.value

    def remove_unpicked(self):
        """Deletes the unpicked restraints; the picked ones are renumbered
        0, 1, ... in their order."""
        lib.kvl_restraints_remove_unpicked(self._handle)

    def reindex(self, other):
        """Moves restraints made for the `other` model's atom numbering
        onto this model's atoms with the same residue position and atom
        name. Restraints that cannot be moved whole are unpicked (call
        remove_unpicked() to drop them); the rest are picked."""
        call_checked(lib.kvl_restraints_reindex, self._mdl, other._mdl)

    # ---- making restraints ----

    def make(self, restraint_type, atoms=None, alignment=None, energy_data=None, residue_span_range=(0, 99999),
             min_selected=1, distance_atoms=None, distance_group=9, sd_class=3, max_distance=10.0,
             signed_span=False, basis_pdf_weight='LOCAL', spline=True, prior_only=False, exclusion_distance=0.0,
             distance_sd_scale=1.0, gap_allowance=(0.0, 0.0)):
        """Makes restraints of one kind and picks them; returns how many
        were made. Needs the model's topology (`generate_topology`).

        `restraint_type`: 'STEREO' (bonds, angles, dihedrals and impropers
        of the topology and parameters) or any of 'BOND', 'ANGLE',
        'DIHEDRAL', 'IMPROPER' (several may be given, blank-separated);
        'SPHERE', 'LJ', 'COULOMB' and their 1-4 forms 'SPHERE14', 'LJ14',
        'COULOMB14' (static non-bonded restraints on the pairs in contact
        now, from `energy_data`'s settings); 'ONE_ATOM'; and, drawn from
        the templates of `alignment` (this model's sequence its last
        entry) with the statistical tables of the installation,
        'PHI_DIHEDRAL', 'PSI_DIHEDRAL', 'OMEGA_DIHEDRAL', 'CHI1_DIHEDRAL' to
        'CHI5_DIHEDRAL', 'PHI-PSI_BINORMAL' and 'DISTANCE'.

        A term is restrained when all its atoms lie in `atoms` (1-based;
        None for every atom) or at least `min_selected` of them, and some
        pair of its atoms lies `residue_span_range` residues apart.
        'DISTANCE' restrains the pairs of `distance_atoms` (two atom lists)
        that some template holds at most `max_distance` apart, in group
        `distance_group`, with the standard deviations of class `sd_class`
        (1-7), residue separations with sign when `signed_span`; pairs
        some template holds at most `exclusion_distance` apart are also
        excluded from the non-bonded terms. The standard deviations of
        'DISTANCE' restraints are multiplied by `distance_sd_scale`; with
        `gap_allowance` (a, n), each atom of a pair whose residue lies g < n
        residues from a gap of the template widens the deviation by
        a * (n - g) A. Template weights come from the
        local similarity ('LOCAL', the default `basis_pdf_weight`) or the
        overall identity ('GLOBAL');
        with `prior_only` the dihedral restraints ignore the templates;
        with `spline` mixtures are converted to splines as they are made
        (periodic ones on dihedrals, as `spline()` makes them).
        `energy_data` is a `korvanel.EnergyData` (None for the kinds that do
        not use one).

        Defaults: `atoms` None (every atom), `alignment` None (needed by the
            template kinds), `energy_data` None, `residue_span_range` (0,
            99999) residues, `min_selected` 1, `distance_atoms` None,
            `distance_group` 9, `sd_class` 3, `max_distance` 10.0 A,
            `signed_span` False, `spline` True, `prior_only` False,
            `exclusion_distance` 0.0 A (none excluded), `distance_sd_scale`
            1.0, `gap_allowance` (0.0, 0.0) (none)."""
        sel1, n1 = self._atoms(atoms)
        first, second = distance_atoms if distance_atoms is not None else ((), ())
        sel2, n2 = int_array(first)
        sel3, n3 = int_array(second)
        span, _ = int_array(residue_span_range)
        sd_scale, _ = _floats((0.0, distance_sd_scale))
        gap_allowance = tuple(gap_allowance)
        if len(gap_allowance) != 2:
            raise ValueError('gap_allowance needs two numbers (A per residue, residues), not %r' % (gap_allowance,))
        sd_terms, _ = _floats((0.0, *gap_allowance))
        before = len(self)
        call_checked(lib.kvl_restraints_make, self._mdl, energy_data, alignment._aln if alignment else None,
                     self.model.env._io, self.model.env._libs, sel1, n1, sel2, n2, sel3, n3, span,
                     restraint_type.encode(), int(min_selected), int(distance_group), basis_pdf_weight.encode(),
                     int(sd_class), float(max_distance), 0.1, int(bool(spline)), int(bool(signed_span)), 1,
                     int(bool(prior_only)), 0.5, 5, 4.0, 3, 1, sd_scale, sd_terms, 1, 6.0, float(exclusion_distance))
        return len(self) - before

    # ---- conversion and secondary structure ----

    def spline(self, form, feature, group, spacing=0.5, width=5.0, min_knots=5, write_tables=False,
               energy_data=None):
        """Replaces the picked restraints of the given form, feature type and
        group by cubic-spline restraints (form 10) over `width` standard
        deviations (angles over a full turn), with knots `spacing` apart
        and at least `min_knots` of them. On a dihedral the grid is
        periodic: its knots split the turn evenly, at most `spacing`
        apart, so the energy and its slope are continuous across 180
        degrees. The old restraints stay in the
        set, unpicked. With `write_tables`, each conversion writes its
        tables to spl.S<nnnn>0001 and spl.I<nnnn>0001 in the current
        directory. `energy_data` is the energy data handle that holds
        caller-supplied forms, if any. Returns the number of restraints
        converted.

        form: the form number of the restraints converted.
        feature: their feature type.
        group: their physical restraint type, from 1. Defaults: `spacing` 0.5
            (A, or radians for angles), `width` 5.0, `min_knots` 5."""
        selector, _ = int_array((form, feature, group))
        before = len(self)
        call_checked(lib.kvl_restraints_spline, self._mdl, energy_data, self.model.env._libs, float(spacing),
                     float(width), selector, int(min_knots), b'SPLINE' if write_tables else b'')
        return len(self) - before

    def make_alpha(self, first, last):
        """Restrains residues `first` to `last` (0-based residue indices,
        inclusive) to an alpha helix: main-chain phi/psi restraints of the
        helix class, O(i)-N(i+4) hydrogen bonds and CA-CA, O-O and O-CA
        distances. The restraints are picked."""
        span, _ = int_array((int(first) + 1, int(last) + 1))
        call_checked(lib.kvl_restraints_make_alpha, self._mdl, span, self.model.env._libs)

    def make_strand(self, first, last):
        """Restrains residues `first` to `last` (0-based residue indices,
        inclusive; walked downwards when `last` is smaller) to an extended
        strand by phi/psi restraints (the proline class for prolines)."""
        span, _ = int_array((int(first) + 1, int(last) + 1))
        call_checked(lib.kvl_restraints_make_strand, self._mdl, span, self.model.env._libs)

    def make_sheet(self, atom1, atom2, bonds):
        """Restrains a sheet ladder of hydrogen bonds starting with the one
        between `atom1` and `atom2` (1-based atom numbers, one an N atom and
        the other an O atom): a parallel ladder of `bonds` hydrogen bonds
        for bonds >= 1, antiparallel of -bonds bonds for bonds <= -1."""
        call_checked(lib.kvl_restraints_make_sheet, self._mdl, int(atom1), int(atom2), int(bonds))

    # ---- excluded pairs ----

    @property
    def excluded_pairs(self):
        """The explicit excluded atom pairs (smaller atom first), which the
        non-bonded terms leave out; assign a list of pairs to replace them."""
        pairs = []
        for i in range(lib.kvl_model_nexcl_get(self._mdl)):
            out, n = _INTP(), ctypes.c_int(0)
            reported_call(lib.kvl_excluded_pair_get, self._mdl, i, ctypes.byref(out), ctypes.byref(n))
            pairs.append(tuple(_taken(out, n.value)))
        return pairs

    @excluded_pairs.setter
    def excluded_pairs(self, pairs):
        pairs = [(int(a), int(b)) for a, b in pairs]
        old = self.excluded_pairs
        # A count the library has no room for raises its MemoryError here.
        reported_call(lib.kvl_model_nexcl_set, self._mdl, len(pairs))
        try:
            for i, (a, b) in enumerate(pairs):
                reported_call(lib.kvl_excluded_pair_set, self._mdl, i, a, b)
        except BaseException:
            lib.kvl_model_nexcl_set(self._mdl, len(old))
            for i, (a, b) in enumerate(old):
                lib.kvl_excluded_pair_set(self._mdl, i, a, b)
            raise

    def add_excluded_pair(self, atom1, atom2):
        """Excludes the pair of atoms (1-based) from the non-bonded terms.

        atom1, atom2: the two 1-based atom numbers."""
        self.excluded_pairs = self.excluded_pairs + [(atom1, atom2)]

    @property
    def nonbonded_pairs(self):
        """The number of atom pairs in the non-bonded pair list of the last
        energy evaluation."""
        return lib.kvl_model_npairs_get(self._mdl)

    # ---- pseudo atoms ----

    def add_pseudo_atom(self, kind, atoms):
        """Appends a pseudo atom placed from real `atoms` (1-based) and
        returns its atom number, which restraints may name. Kinds: 1 the
        centroid of one or more atoms; with r1 the first atom's position and
        s the sum of its offsets from the others (s = (n-1) r1 - r2 - ...),
        2 (four atoms) r1 + s/|s|; 3 (three atoms) r1 + s/|s|; 4 (three)
        r1 + 0.577 s/|s|; 5 (three) as 4 plus 0.817 along the normal of the
        three atoms; 6 (two) r1 + s/(3|s|); 7 (three) r1 - 1.076 s/|s|.

        kind: the kind number, 1 to 7."""
        a, n = int_array(atoms)
        atom = reported_call(lib.kvl_pseudo_atom_append, self._mdl, int(kind), a, n)
        if atom < 0:
            raise last_error()
        return atom

    @property
    def pseudo_atoms(self):
        """The model's pseudo atoms, as `PseudoAtom` values."""
        head = _capi.kvl_model.from_address(self._mdl)
        found = []
        for j in range(head.pseudo_atoms.npsd):
            kind, out, n = ctypes.c_int(0), _INTP(), ctypes.c_int(0)
            reported_call(lib.kvl_pseudo_atom_get, self._mdl, j, ctypes.byref(kind), ctypes.byref(out),
                          ctypes.byref(n))
            found.append(PseudoAtom(lib.kvl_int1_get(ctypes.addressof(head.pseudo_atoms.iatpsd), j), kind.value,
                                    _taken(out, n.value)))
        return found

    def update_pseudo_atom(self, atom):
        """Places the pseudo atom with atom number `atom` (1-based) from the
        current positions of its defining atoms (the objective function
        places all of them before each evaluation)."""
        call_checked(lib.kvl_pseudo_atom_update, self._mdl, int(atom))

    # ---- symmetry ----

    def define_symmetry(self, atoms1, atoms2, weight=1.0, append=True, same_segment=False):
        """Declares atoms1[k] and atoms2[k] (1-based, lists of one length)
        symmetry-related with `weight`, for the symmetry term and report.
        Without `append` the earlier definitions are dropped first; unless
        `same_segment`, the pairs start a new segment.

        atoms1, atoms2: the two 1-based atom lists. Defaults: `weight` 1.0,
            `append` True, `same_segment` False."""
        a1, n1 = int_array(atoms1)
        a2, n2 = int_array(atoms2)
        switches, _ = int_array((int(bool(append)), int(bool(same_segment))))
        call_checked(lib.kvl_symmetry_define, self._mdl, a1, n1, a2, n2, switches, float(weight))

    # ---- rigid bodies ----

    @property
    def rigid_bodies(self):
        """The model's rigid bodies, as `RigidBody` values (atoms and scale
        factor); assign a list of `RigidBody` values or (atoms, scale) pairs
        to replace them."""
        bodies = []
        for i in range(lib.kvl_model_nrigid_get(self._mdl)):
            out, n, scale = _INTP(), ctypes.c_int(0), ctypes.c_float(0.0)
            reported_call(lib.kvl_rigid_body_get, self._mdl, i, ctypes.byref(out), ctypes.byref(n),
                          ctypes.byref(scale))
            bodies.append(RigidBody(_taken(out, n.value), scale.value))
        return bodies

    @rigid_bodies.setter
    def rigid_bodies(self, bodies):
        bodies = [RigidBody([int(a) for a in atoms], float(scale)) for atoms, scale in bodies]
        reported_call(lib.kvl_model_nrigid_set, self._mdl, len(bodies))
        for i, body in enumerate(bodies):
            a, n = int_array(body.atoms)
            reported_call(lib.kvl_rigid_body_set, self._mdl, i, a, n, body.scale)

    def add_rigid_body(self, atoms, scale=1.0):
        """Makes the `atoms` (1-based) one rigid body, which the optimisers
        move as a whole (three translations and three rotations, divided by
        `scale` in their state vector).

        scale: default 1.0 (no scaling)."""
        self.rigid_bodies = self.rigid_bodies + [RigidBody(list(atoms), scale)]


class ModelRestraints:
    """The restraint methods of `Model`."""

    @property
    def restraints(self):
        """The model's restraint set (`korvanel.restraints.Restraints`)."""
        return Restraints(self)

    @seed_alias
    def make_region(self, cutoff, size, rand_seed=None):
        """Marks a compact patch of `size` exposed atoms: among the atoms
        whose accessibility is above `cutoff`, it grows from a random one
        (the environment's random generator) by the nearest to the patch's
        centre. The temperature factors become 1.0 for the patch's atoms and
        0.0 for all others. `rand_seed`, a negative whole number, seeds the
        environment's random generator first for repeatable draws (default
        None: the generator goes on where it is); `seed` is another name
        for it."""
        seed_generator(self.env._libs, rand_seed)
        call_checked(lib.kvl_model_make_region, self._mdl, self.env._libs, float(cutoff), int(size))
