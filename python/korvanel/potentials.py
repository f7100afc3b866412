"""Implicit-solvent (GB/SA) and statistical-potential (SOAP) energy terms
added to an energy data's list of energy terms, and group restraints:
statistical potentials between classes of atoms that a model carries.

`energy_data` is a `korvanel.EnergyData` (or the handle of one), as the
optimisers take it. Each term is weighed by the
schedule scale of its physical restraint type and released with the energy
data. Positions are 0-based places in the list (0 or less: the front; past
the end: the end).

    add_gbsa_term(ed, '${LIB}/solv.lib', physical_type=36, column=2, cutoff=8.0)
    add_soap_pair_term(ed, 'soap_pair.hdf5', physical_type=31)

    gr = GroupRestraints(env)      # the library's atom classes and pair potential
    run.model.group_restraints = gr
    run.dynamic_korvanel = True    # the class-pair term (physical type 31)
"""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle, new_string
from korvanel.errors import call_checked as _status_call
from korvanel.alignments import _File

__all__ = ['add_gbsa_term', 'add_soap_pair_term', 'add_soap_od_term', 'add_soap_access_term', 'GroupRestraints']


def add_gbsa_term(energy_data, solvation_file, physical_type, column, cutoff, position=0):
    """Adds a generalized-Born solvation term with a surface term.

    The solvation file lists, per atom type of the radii library and in its
    order, a radius and surface-tension columns; `column` (1-based) picks
    the tension. Born radii are estimated from the neighbours within
    `cutoff` (angstroms). The file is read at the first evaluation, so a
    bad file shows up as a failed evaluation.

    The gradient is that of the pairwise screened-Coulomb part with the
    Born radii held fixed; the surface and Born self-energy parts add
    none. It therefore differs from finite differences of the energy,
    which see the Born radii and the surface term move with the atoms.

    energy_data: the `EnergyData` (or its handle) the term is added to.
    solvation_file: the solvation parameter file.
    physical_type: the physical restraint type, from 1, whose schedule scale
        weighs the term.
    position: the 0-based place in the energy data's list of terms (default 0:
        the front)."""
    lib.kvl_gbsa_create(energy_data, position, physical_type, os.fsencode(solvation_file), column, cutoff)


def add_soap_pair_term(energy_data, potential_file, physical_type, position=0):
    """Adds the pairwise SOAP distance potential of an HDF5 file; the file
    is read now (once per process and file name) and a file that cannot be
    read raises the library's error, adding no term.

    energy_data: the `EnergyData` (or its handle) the term is added to.
    potential_file: the HDF5 potential file.
    physical_type: the physical restraint type, from 1, whose schedule scale
        weighs the term.
    position: the 0-based place in the energy data's list of terms (default 0:
        the front)."""
    _status_call(lib.kvl_soap_pair_create, energy_data, position, physical_type, os.fsencode(potential_file))


def add_soap_od_term(energy_data, potential_file, physical_type, position=0):
    """Adds the orientation-dependent SOAP pair potential of an HDF5 file;
    read now, as for `add_soap_pair_term`. This term has no gradient.

    energy_data: the `EnergyData` (or its handle) the term is added to.
    potential_file: the HDF5 potential file.
    physical_type: the physical restraint type, from 1, whose schedule scale
        weighs the term.
    position: the 0-based place in the energy data's list of terms (default 0:
        the front)."""
    _status_call(lib.kvl_soap_od_create, energy_data, position, physical_type, os.fsencode(potential_file))


def add_soap_access_term(energy_data, potential_file, physical_type, position=0):
    """Adds the SOAP atomic-accessibility potential of an HDF5 file. The
    file is read at the first evaluation, which fails when it cannot be
    read. This term has no gradient.

    energy_data: the `EnergyData` (or its handle) the term is added to.
    potential_file: the HDF5 potential file.
    physical_type: the physical restraint type, from 1, whose schedule scale
        weighs the term.
    position: the 0-based place in the energy data's list of terms (default 0:
        the front)."""
    lib.kvl_soap_access_create(energy_data, position, physical_type, os.fsencode(potential_file))


class GroupRestraints:
    """Statistical restraints between classes of atoms: an atom-classes file
    (ATMGRP records naming a class, each followed by the ATOM records of
    the residue and atom names it holds, '*' for any) and a group-restraint
    file (restraints per class pair, or per class, in the MODE section of
    a parameter-style file). A model that carries them
    (`model.group_restraints = gr`) has its atoms classified; the objective
    function then adds, when the energy data's switches are on, a term per
    pair of classified atoms of the non-bonded pair list (`dynamic_korvanel`,
    physical restraint type 31) and per classified atom
    (`dynamic_atom_class`, type 32). A class pair without a restraint adds
    nothing.

    The defaults are the library's backbone and CB classes and their
    distance-dependent pair potential, counted over real structures (its
    range is in the potential file; the contact shell of the evaluation
    must reach it); None reads no file.

        gr = GroupRestraints(env)
        gr.classes[0]           # ('CBC', [('CYS', 'CB')])

    Files are opened through the library (${LIB} and other path markers
    expanded, compressed files read); a file that cannot be read raises
    the library's error with its message.

    env: the `Environment` of the residue and atom names.
    classes: the atom-classes file (default the library's pair_classes.lib;
        None: none read).
    parameters: the group-restraint file (default the library's
        pair_potential.lib; None: none read)."""

    def __init__(self, env, classes='${LIB}/pair_classes.lib', parameters='${LIB}/pair_potential.lib'):
        self.env = env
        import weakref
        self._gr = new_handle(lib.kvl_group_restraints_new, None)
        self._models = weakref.WeakSet()
        if classes is not None:
            self.read_classes(classes)
        if parameters is not None:
            self.read(parameters)

    def read_classes(self, file):
        """Reads the atom classes of `file` in place of those held. The
        restraints read before name classes by number, so they are dropped;
        models that carry these restraints are classified again."""
        lib.kvl_group_restraints_clear(self._gr)
        try:
            with _File(file, 'r') as fh:
                _status_call(lib.kvl_atom_classes_read, self._gr, fh)
        finally:
            self._classify()

    def read(self, file):
        """Adds the restraints of `file` (its MODE section), whose atoms are
        named by class; a class pair given again takes the later
        restraint."""
        with _File(file, 'r') as fh:
            _status_call(lib.kvl_group_restraints_read, self._gr, self.env._libs, fh)

    def clear(self):
        """Drops every restraint; the classes stay."""
        lib.kvl_group_restraints_clear(self._gr)

    @property
    def classes(self):
        """The atom classes in file order: (name, [(residue, atom), ...])."""
        ac = _capi.kvl_atom_classes.from_address(self._gr)
        handle = ctypes.addressof(ac)
        out = [(new_string(lib.kvl_atom_classes_name_get(handle, c)), []) for c in range(ac.ngrpatm)]
        for e in range(ac.nattmod):
            c = lib.kvl_int1_get(ctypes.addressof(ac.iattmod), e)
            if 1 <= c <= len(out):
                out[c - 1][1].append((new_string(lib.kvl_atom_classes_residue_get(handle, e)),
                                      new_string(lib.kvl_atom_classes_atom_get(handle, e))))
        return out

    def _attach(self, model):
        lib.kvl_model_gprsr_set(model._mdl, model.env._libs, self._gr)
        self._models.add(model)

    def _detach(self, model):
        lib.kvl_model_gprsr_unset(model._mdl, model.env._libs)
        self._models.discard(model)

    def _classify(self):
        for model in list(self._models):
            lib.kvl_model_gprsr_set(model._mdl, model.env._libs, self._gr)

    def __del__(self):
        gr = getattr(self, '_gr', None)
        if gr:
            # A model keeps its restraints alive; any left attached here is
            # being torn down with them.
            for model in list(getattr(self, '_models', ())):
                if getattr(model, '_mdl', None):
                    lib.kvl_model_gprsr_unset(model._mdl, model.env._libs)
            lib.kvl_group_restraints_free(gr)
            self._gr = None
