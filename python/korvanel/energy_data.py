"""The energy data: the settings of the objective function (non-bonded pair
list, soft-sphere, Lennard-Jones, Coulomb and class-pair terms, excluded
pairs), the caller-supplied energy terms (`add_energy_term`, the GB/SA and
SOAP terms), the attached density map and SAXS data sets, and the counters
of the last optimisation.

    ed = EnergyData(contact_shell=6.0, dynamic_lennard=True)
    value = QuasiNewton().optimize(model, ed, atoms)
    ed.free()                        # or leave it to the garbage collector

An `EnergyData` goes wherever an energy-data handle is taken: the
optimisers, `debug_function`, `add_energy_term`, the GB/SA and SOAP terms,
`DensityMap.attach` and `SaxsData.attach`.
"""

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle
from korvanel.errors import KorvanelError, call_checked

__all__ = ['EnergyData']


# A contact shell with one of these values is derived by the objective
# function's preparation.
_UNDEFINED = (-999.0, 9999.0, 9999.9)


def _logical(field, doc):
    def get(self):
        return getattr(self._record(), field) != 0

    def put(self, value):
        setattr(self._record(), field, -1 if value else 0)
    return property(get, put, doc=doc)


def _real(field, doc, zero=False):
    """A real setting above 0 (or at least 0 with `zero`)."""
    def get(self):
        return getattr(self._record(), field)

    def put(self, value):
        value = float(value)
        if not (value >= 0.0 if zero else value > 0.0) or value == float('inf'):
            raise ValueError('%s must be a %s number, not %r' % (field, 'non-negative' if zero else 'positive',
                                                                   value))
        setattr(self._record(), field, value)
    return property(get, put, doc=doc)


def _count(field, doc, allowed=None):
    def get(self):
        return getattr(self._record(), field)

    def put(self, value):
        value = int(value)
        if (allowed is not None and value not in allowed) or (allowed is None and value < 0):
            raise ValueError('%s cannot be %d' % (field, value))
        setattr(self._record(), field, value)
    return property(get, put, doc=doc)


def _switch(field, doc):
    def get(self):
        return tuple(getattr(self._record(), field))

    def put(self, value):
        on, off = (float(v) for v in value)
        if not on <= off:
            raise ValueError('%s: the switching starts at %g, after it ends at %g' % (field, on, off))
        getattr(self._record(), field)[:] = [on, off]
    return property(get, put, doc=doc)


def _excluded(index, doc):
    def get(self):
        return self._record().excl_sources[index] != 0

    def put(self, value):
        self._record().excl_sources[index] = -1 if value else 0
    return property(get, put, doc=doc)


class EnergyData:
    """The settings of the objective function and what it adds to the
    model's restraints: caller-supplied energy terms, a density map, SAXS
    data sets. Every setting is also a property, read and written in place.

    contact_shell       distance (A) within which atom pairs enter the
                        non-bonded pair list; None (the default is 4.0)
                        lets each evaluation series derive it from the
                        active terms (twice the largest soft-sphere radius,
                        the switching ends, `pair_term_range`, the energy
                        terms' cut-offs)
    dynamic_pairs       keep a non-bonded pair list even when no dynamic
                        term asks for one (default False: it is switched on
                        when a dynamic term or an energy term needs it)
    dynamic_sphere      soft-sphere overlap term (physical type 5,
                        default True, as in model building)
    dynamic_lennard     Lennard-Jones term (default False)
    dynamic_coulomb     Coulomb term (default False)
    dynamic_korvanel    class-pair statistical term of the group restraints
                        attached to the model (default False)
    dynamic_atom_class  per-atom class term of those group restraints
                        (default False)
    relative_dielectric
                        relative dielectric constant of the Coulomb term
                        (default 1.0, vacuum)
    radii_factor        factor on the library's atom radii for the soft
                        spheres (default 0.9)
    sphere_stdv         standard deviation (A) of the soft-sphere lower
                        bound (default 0.05)
    lennard_jones_switch
    coulomb_switch      (start, end) distances (A) over which the
                        Lennard-Jones and Coulomb terms are switched off
                        (default (6.5, 7.5) each)
    update_dynamic      accumulated atom shift (A) above which the pair list
                        is rebuilt (default 0.39)
    nonbonded_sel_atoms
                        1: pairs with at least one selected atom enter the
                        list; 2: only pairs of two selected atoms (default 1)
    covalent_cys        count residue separation through disulfide-bonded
                        cysteines (default False)
    excl_12, excl_13, excl_14, excl_explicit
                        leave out of the non-bonded terms the bonded pairs,
                        the angle ends, the dihedral ends and the pairs the
                        restraints exclude explicitly (default True each)
    nlogn_use           residue count above which the pair list is built by
                        cell sorting (default 15)
    max_cells           largest number of grid cells for cell sorting
                        (default 2000000)
    pair_term_range     reach (A) of the class-pair term, used for the
                        derived contact shell (default 25.0)

    The energy data is released by `free` (or with the object); it does not
    own an attached density map or SAXS data set, which must stay alive
    while attached. Energy terms added to it are released with it."""

    def __init__(self, contact_shell=4.0, dynamic_pairs=False, dynamic_sphere=True, dynamic_lennard=False,
                 dynamic_coulomb=False, dynamic_korvanel=False, dynamic_atom_class=False,
                 relative_dielectric=1.0, radii_factor=0.9, sphere_stdv=0.05, lennard_jones_switch=(6.5, 7.5),
                 coulomb_switch=(6.5, 7.5), update_dynamic=0.39, nonbonded_sel_atoms=1, covalent_cys=False,
                 excl_12=True, excl_13=True, excl_14=True, excl_explicit=True, nlogn_use=15, max_cells=2000000,
                 pair_term_range=25.0):
        settings = dict(locals())
        del settings['self']
        self._handle = None
        handle = new_handle(lib.kvl_energy_data_new)
        if not handle:
            raise KorvanelError('no energy data could be made')
        record = _capi.kvl_energy_data.from_address(handle)
        if record.pair_term_range != 25.0 or record.terms or record.density or record.saxs:
            lib.kvl_energy_data_free(handle)
            raise KorvanelError('the energy data record does not have the layout this package expects')
        self._handle = handle
        try:
            for name, value in settings.items():
                setattr(self, name, value)
        except BaseException:
            self.free()
            raise

    def free(self):
        """Releases the energy data and its energy terms (an attached map or
        SAXS data set stays alive). Later use raises KorvanelError."""
        if self._handle:
            lib.kvl_energy_data_free(self._handle)
            self._handle = None

    def __del__(self):
        if getattr(self, '_handle', None):
            self.free()

    def switches_chosen(self):
        """Takes the present combination of the dynamic terms
        (dynamic_sphere, dynamic_lennard, dynamic_korvanel) as chosen on
        purpose: evaluations with this energy data give none of the log's
        warnings on it (such as soft spheres and the class-pair term both
        on, which both penalise close contacts). Other combinations are
        still warned about, once each for this energy data."""
        call_checked(lib.kvl_energy_data_switches_chosen, self.handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.free()

    def __bool__(self):
        return bool(self._handle)

    @property
    def handle(self):
        """The library's energy-data handle (an integer address)."""
        if not self._handle:
            raise KorvanelError('the energy data has been freed')
        return self._handle

    @property
    def _as_parameter_(self):
        return self.handle

    def _record(self):
        return _capi.kvl_energy_data.from_address(self.handle)

    def __repr__(self):
        if not self._handle:
            return '<EnergyData (freed)>'
        return '<EnergyData contact_shell=%s dynamic_sphere=%s>' % (self.contact_shell, self.dynamic_sphere)

    @property
    def contact_shell(self):
        """Distance (A) within which atom pairs enter the non-bonded pair
        list; None when it is left for the objective function to derive
        (it then keeps the derived value)."""
        value = self._record().contact_shell
        return None if any(abs(value - u) < 1e-3 for u in _UNDEFINED) else value

    @contact_shell.setter
    def contact_shell(self, value):
        if value is None:
            self._record().contact_shell = -999.0
            return
        value = float(value)
        if not value > 0.0:
            raise ValueError('the contact shell must be a positive distance, not %r' % value)
        self._record().contact_shell = value

    dynamic_pairs = _logical('dynamic_pairs', 'Keep a non-bonded pair list (switched on by the objective '
                             'function when a dynamic or energy term needs one).')
    dynamic_sphere = _logical('dynamic_sphere', 'Soft-sphere overlap term (physical type 5).')
    dynamic_lennard = _logical('dynamic_lennard', 'Lennard-Jones term.')
    dynamic_coulomb = _logical('dynamic_coulomb', 'Coulomb term.')
    dynamic_korvanel = _logical('dynamic_korvanel', 'Class-pair statistical term of the group restraints '
                                'attached to the model.')
    dynamic_atom_class = _logical('dynamic_atom_group', 'Per-atom class term of the group restraints '
                                  'attached to the model.')
    covalent_cys = _logical('covalent_cys', 'Residue separation counted through disulfide-bonded cysteines.')
    relative_dielectric = _real('relative_dielectric', 'Relative dielectric constant of the Coulomb term.')
    radii_factor = _real('radii_factor', 'Factor on the library atom radii for the soft spheres.')
    sphere_stdv = _real('sphere_stdv', 'Standard deviation (A) of the soft-sphere lower bound.')
    update_dynamic = _real('update_dynamic', 'Accumulated atom shift (A) above which the pair list is '
                           'rebuilt (0: at every evaluation).', zero=True)
    pair_term_range = _real('pair_term_range', 'Reach (A) of the class-pair term (for the derived contact '
                            'shell).')
    lennard_jones_switch = _switch('lennard_jones_switch', '(start, end) distances (A) over which the '
                                   'Lennard-Jones term is switched off.')
    coulomb_switch = _switch('coulomb_jones_switch', '(start, end) distances (A) over which the Coulomb '
                             'term is switched off.')
    nonbonded_sel_atoms = _count('nonbonded_sel_atoms', 'Pairs of the pair list: 1, those with at least one '
                                 'selected atom; 2, those of two selected atoms.', allowed=(1, 2))
    nlogn_use = _count('nlogn_use', 'Residue count above which the pair list is built by cell sorting.')
    max_cells = _count('max_cells', 'Largest number of grid cells for cell sorting.')
    excl_12 = _excluded(0, 'Bonded atom pairs are left out of the non-bonded terms.')
    excl_13 = _excluded(1, 'Angle end pairs are left out of the non-bonded terms.')
    excl_14 = _excluded(2, 'Dihedral end pairs are left out of the non-bonded terms.')
    excl_explicit = _excluded(3, 'Pairs the restraints exclude explicitly are left out of the non-bonded '
                              'terms.')

    @property
    def coulomb_factor(self):
        """The Coulomb prefactor derived from the relative dielectric by the
        last evaluation series (0 before the first)."""
        return self._record().coulomb_factor

    @property
    def counters(self):
        """Statistics of the last evaluation series, a dict: 'iterations',
        'evaluations' (objective-function calls), 'pair_list_kept' (updates
        skipped because the atoms moved too little) and 'pair_list_built'."""
        c = self._record().counters
        return {'iterations': c[0], 'evaluations': c[1], 'pair_list_kept': c[2], 'pair_list_built': c[3]}

    @property
    def energy_terms(self):
        """The number of energy terms (GB/SA, SOAP, caller-supplied) in the
        list."""
        node, n = self._record().terms, 0
        while node:
            n += 1
            node = _capi.kvl_energy_term.from_address(node).next
        return n

    @property
    def has_density(self):
        """True when a density map is attached."""
        return bool(self._record().density)

    @property
    def saxs_count(self):
        """The number of attached SAXS data sets."""
        node, n = self._record().saxs, 0
        while node:
            n += 1
            node = _capi.kvl_saxsdata_node.from_address(node).next
        return n
