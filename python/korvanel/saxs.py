"""Small-angle X-ray scattering: a data set set up for a model's atoms, its
experimental profile or P(r) read from files, the model's profile and P(r),
the chi score against the experiment and the scattering term of the
objective function.

The pair sums of profiles, P(r) and the term's gradient run on all cores;
set the environment variable OMP_NUM_THREADS to use fewer. The results do
not depend on the number of threads."""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle
from korvanel.errors import check

_INT = ctypes.c_int
_D = ctypes.c_double


def _values(array, n, ctype=_D):
    if not array.allocated:
        return []
    data = ctypes.cast(array.base, ctypes.POINTER(ctype))
    return [data[i] for i in range(n)]


def _flag(value):
    return 1 if value else 0


class SaxsData:
    """One SAXS comparison set up for the 1-based `atoms` of `model` (all
    atoms when None): the s grid `s_min`..`s_max` in `ns` points, the
    fitting band `s_low`..`s_hi`, the representation `represtyp` ('heav':
    heavy atoms carrying their hydrogens, 'allh': every atom, 'CA': one
    centre per residue) with its form-factor file, the weighting `wswitch`
    ('unity', 'sq' or 'hybrid' with `s_hybrid`), `spaceflag` 'reciprocal'
    (Debye sum; with `use_lookup` sin(x)/x and cos(x) come from tables of
    step 0.002 interpolated linearly, so the term stays smooth in the
    coordinates) or 'real' (through the P(r) histogram of `nr` bins of `dr`:
    the term then changes in steps as pair distances cross bins, so its
    gradient is that of the unbinned term, closely followed with bins much
    finer than the moves, e.g. `dr` 0.001),
    the solvent density `rho_solv` and the fitting options. Raises
    the library's error when the set-up fails, among others when the
    form-factor file does not fit the representation (form factors that are
    not numbers, as element coefficients read as residue centres give).

    The scattering variable s is the magnitude of the scattering vector,
    s = 4 pi sin(theta) / lambda in 1/A (2 theta the scattering angle,
    lambda the wavelength; often called q). Lengths are in A.

    model: the `Model` whose atoms scatter.
    atoms: 1-based atom numbers of `model` (default None: every atom).
    s_min, s_max: first and last s of the grid, 1/A (defaults 0.0, 0.5);
        `s_max` must lie above `s_min` (ValueError otherwise).
    ns: number of s points of the grid (default 100).
    maxs: capacity of the s arrays, at least `ns`; the longest experimental
        profile `read` takes (default None: `ns`).
    natomtyp: number of form-factor slots read from `formfactor_file`
        (default 15).
    represtyp: 'heav', 'allh' or 'CA' as above (default 'heav').
    formfactor_file: form-factor table of the representation ("${LIB}" is
        the library folder; default the heavy-atom table with solvation).
    wswitch: weight w(s) of each point in the chi score: 'unity' (w = 1,
        default), 'sq' (w = s) or 'hybrid' (w = max(s, `s_hybrid`)); the
        score squares it.
    s_hybrid: the s, 1/A, below which the 'hybrid' weight is constant
        (default 0.0).
    s_low, s_hi: the fitting band, 1/A: the scale and chi use the points
        between them (defaults 0.0 and None: `s_max`).
    spaceflag: 'reciprocal' (default) or 'real' as above.
    rho_solv: solvent electron density, electrons per cubic A (default
        0.334, water).
    use_lookup: sin(x)/x and cos(x) from tables (default True).
    nr: number of bins of the model P(r) (default 5000).
    dr: bin width of the model P(r), A (default 0.1); `nr` * `dr` is the
        largest distance counted.
    nr_exp: number of points of the experimental P(r) (default 300).
    dr_exp: r spacing of the experimental P(r), A (default 1.0).
    use_offset: fit an additive constant to the experimental profile along
        with the scale (default False).
    use_rolloff: fit a Gaussian roll-off 1 - B exp(-A s^2) through the
        outside libsaxs library (default False).
    use_conv: have the roll-off fit convolve with the nitrogen form factor
        (default False).
    mixflag: fit more than one conformation at once, each a data set in the
        energy data's SAXS list; the first one's settings apply (default
        False; not with `use_offset`).
    pr_smooth: smooth the resampled model P(r) with a Gaussian of full width
        at half maximum 2 pi / `s_max` (default False)."""

    def __init__(self, model, atoms=None, s_min=0.0, s_max=0.5, ns=100, maxs=None, natomtyp=15,
                 represtyp='heav', formfactor_file='${LIB}/formfactors-int_tab_solvation.lib', wswitch='unity',
                 s_hybrid=0.0, s_low=0.0, s_hi=None, spaceflag='reciprocal', rho_solv=0.334, use_lookup=True,
                 nr=5000, dr=0.1, nr_exp=300, dr_exp=1.0, use_offset=False, use_rolloff=False, use_conv=False,
                 mixflag=False, pr_smooth=False):
        self._handle = new_handle(lib.kvl_saxsdata_new)
        if atoms is None:
            atoms = range(1, _capi.kvl_model.from_address(model._mdl).cd.natm + 1)
        atoms = list(atoms)
        arr = (_INT * max(len(atoms), 1))(*atoms)
        status = _INT(0)
        lib.kvl_saxs_ini(self._handle, model._mdl, arr, len(atoms), s_min, s_max, maxs or ns, ns, natomtyp,
                         represtyp.encode(), os.fsencode(formfactor_file), wswitch.encode(), s_hybrid, s_low,
                         s_max if s_hi is None else s_hi, spaceflag.encode(), rho_solv, _flag(use_lookup), nr,
                         dr, nr_exp, dr_exp, _flag(use_offset), _flag(use_rolloff), _flag(use_conv),
                         _flag(mixflag), _flag(pr_smooth), ctypes.byref(status))
        check(status.value)

    def __del__(self):
        if getattr(self, '_handle', None):
            lib.kvl_saxsdata_free(self._handle)
            self._handle = None

    def _record(self):
        return _capi.kvl_saxsdata.from_address(self._handle)

    def read(self, file):
        """Reads an experimental profile from `file`: lines of s (1/A), I(s)
        and optionally
        its error ('#' lines skipped). Without errors every point gets 0.3
        times the last intensity. A data set takes one profile per set-up.
        Raises ValueError naming the file and line for a value that is not a
        finite number (text, nan, inf), rows of unequal columns, an error
        that is not positive, an s not above the s of the line before it
        (the s values must increase strictly from line to line), or more
        lines than the set-up's `maxs`."""
        status = _INT(0)
        lib.kvl_saxs_read(self._handle, os.fsencode(file), ctypes.byref(status))
        check(status.value)

    def read_pr(self, file):
        """Reads an experimental P(r) from `file`: lines of r (A), P(r) and
        optionally its
        error (1.0 when absent). Raises ValueError naming the file and line
        for a value that is not a finite number."""
        status = _INT(0)
        lib.kvl_saxs_pr_read(self._handle, os.fsencode(file), ctypes.byref(status))
        check(status.value)

    def compute_profile(self, model, file, fit=False):
        """Computes the profile of `model` (the model set up, or one of the
        same atoms) and writes it to `file`; with `fit` (default False)
        it is first put on the experimental scale (and the file gets the
        experimental intensities as a third column). The file replaces an
        existing one only when written whole. Returns the profile as a list
        of (s, I) pairs."""
        status = _INT(0)
        lib.kvl_saxs_intens(model._mdl, self._handle, os.fsencode(file), _flag(fit), ctypes.byref(status))
        check(status.value)
        return list(zip(self.s, self.intensity))

    def compute_pr(self, model, file='None'):
        """Computes the P(r) of `model` (set up with spaceflag 'real'),
        resampled on the experimental r grid, and writes it unless `file` is
        'None' (the default). Returns the resampled values."""
        status = _INT(0)
        lib.kvl_saxs_pr(model._mdl, self._handle, os.fsencode(file), ctypes.byref(status))
        check(status.value)
        r = self._record()
        return _values(r.p_r_resamp, r.nr_exp)

    def chi_score(self, model):
        """Computes the profile of `model`, fits its scale to the experimental
        profile and returns chi (also kept in `chi`, the scale in `scale`)."""
        ed = new_handle(lib.kvl_energy_data_new)
        try:
            lib.kvl_saxsdata_pt_new(ed, 0, self._handle)
            status = _INT(0)
            lib.kvl_saxs_chifun(ed, model._mdl, 0, ctypes.byref(status))
            lib.kvl_saxsdata_pt_del(ed, 0)
            check(status.value)
        finally:
            lib.kvl_energy_data_free(ed)
        return self.chi

    def attach(self, energy_data, position=0):
        """Adds this data set to the SAXS list of `energy_data` (a library
        energy-data handle) at the 0-based `position` (default 0, the head): every evaluation of
        the objective function then adds the scattering term (physical
        restraint type 38). Detach it before the data set is freed."""
        lib.kvl_saxsdata_pt_new(energy_data, int(position), self._handle)

    @staticmethod
    def detach(energy_data, position=0):
        """Removes the data set at the 0-based `position` (default 0) of the
        SAXS list of `energy_data` (a library energy-data handle)."""
        lib.kvl_saxsdata_pt_del(energy_data, int(position))

    @property
    def s(self):
        """The s grid (1/A)."""
        r = self._record()
        return _values(r.s, r.ns)

    @property
    def intensity(self):
        """The last model profile (scaled after a fit)."""
        r = self._record()
        return _values(r.intensity, r.ns)

    @property
    def experimental(self):
        """The experimental intensities read."""
        r = self._record()
        return _values(r.int_exp, r.ns)

    @property
    def chi(self):
        """The last chi score."""
        return self._record().chi

    @property
    def scale(self):
        """The last fitted scale factor."""
        return self._record().scale

    @property
    def slots(self):
        """The form-factor slot of every model atom (0: not scattering)."""
        r = self._record()
        return _values(r.atmindx, r.atmindx.dim[0].extent, ctypes.c_int32)

    def form_factor(self, slot):
        """The form factor of the 1-based `slot` on the s grid."""
        r = self._record()
        col = _values(r.formfactor, r.maxns * (r.natomtyp + 1))
        return col[(slot - 1) * r.maxns:(slot - 1) * r.maxns + r.ns]
