"""Completing a model once its topology is generated: patches of the
residue topology library (disulfide bridges among them), building the atoms
without coordinates, IUPAC naming of symmetric side-chain atoms; and the
environment's residue topology reduced to a submodel and written.

The model methods belong to `Model`, the topology methods to `Environment`.
Residues are given by their 0-based index, as in `Model.residue_atoms`.

    m.generate_topology(aln, 'target')
    m.transfer_xyz(aln)
    m.patch_disulfides(aln)          # bridges of the templates
    m.patch('DISU', [21, 156])       # one more, by hand
    m.build_missing('INTERNAL_COORDINATES')
    m.to_iupac()
    m.branches_to_iupac()
"""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import int_array
from korvanel._seed import seed_alias, seed_generator
from korvanel.alignments import _File
from korvanel.errors import call_checked

__all__ = ['ModelCompletion', 'EnvironmentTopology', 'BUILD_METHODS']

#: Ways of placing the atoms without coordinates (`Model.build_missing`).
BUILD_METHODS = ('3D_INTERPOLATION', 'ONE_STICK', 'TWO_STICKS', 'INTERNAL_COORDINATES')


def _bridges(model):
    return _capi.kvl_model.from_address(model._mdl).nss


class ModelCompletion:
    """The completion methods of `Model`."""

    @property
    def disulfide_count(self):
        """The number of disulfide bridges patched into the topology."""
        return _bridges(self)

    def patch_disulfides(self, alignment=None):
        """Patches disulfide bridges ("DISU") into the topology. Without an
        alignment, between the cysteines whose SG atoms lie closer than
        2.5 A in the model (a cysteine close to two others raises ValueError
        and nothing is patched); with one, between the model cysteines
        aligned to the bridges of its templates (every entry but the last,
        which is this model). Returns the number of bridges added.

        alignment: default None: bridges from the model's own SG distances."""
        before = _bridges(self)
        if alignment is None:
            call_checked(lib.kvl_model_patch_ss, self._mdl, self.env._libs)
        else:
            call_checked(lib.kvl_model_patch_ss_templates, self._mdl, alignment._aln, self.env._io,
                         self.env._libs)
        return _bridges(self) - before

    def patch(self, name, residues):
        """Applies the patch `name` of the residue topology library (such as
        'DISU' on two cysteines, or 'NTER') to the residues, given by 0-based
        index in the patch's order (the library's messages count them from
        1).

        residues: the 0-based residue indices patched, in the patch's order."""
        array, count = int_array(int(r) + 1 for r in residues)
        call_checked(lib.kvl_model_patch, self._mdl, self.env._libs, name.encode(), array, count)

    @seed_alias
    def build_missing(self, method='3D_INTERPOLATION', initialize=False, rand_seed=None):
        """Gives every atom without coordinates a position, by `method` (one
        of BUILD_METHODS): '3D_INTERPOLATION', 'ONE_STICK' and 'TWO_STICKS'
        bridge each run of missing atoms of a chain with straight pieces;
        'INTERNAL_COORDINATES' builds from the topology's internal
        coordinates. With `initialize` every atom is built anew. Random
        choices come from the environment's generator; `rand_seed`, a
        negative whole number, seeds it first for repeatable draws (default
        None: the generator goes on where it is); `seed` is another name
        for it.

        Defaults: `method` '3D_INTERPOLATION', `initialize` False (only the
            atoms without coordinates)."""
        seed_generator(self.env._libs, rand_seed)
        call_checked(lib.kvl_model_build, self._mdl, self.env._libs, method.encode(), int(bool(initialize)))

    def to_iupac(self):
        """Names the symmetric side-chain atoms of PHE, TYR, ASP, GLU and ARG
        by the IUPAC convention (the lower-numbered atom of each pair has the
        smaller dihedral), exchanging coordinates where needed; raises when
        the model has no atoms or a residue could not be put right."""
        call_checked(lib.kvl_model_to_iupac, self._mdl, self.env._libs)

    def branches_to_iupac(self):
        """Names the branch methyls of VAL (CG1, CG2) and LEU (CD1, CD2) as
        the IUPAC rules do: seen along CA-CB (CB-CG for LEU), N-CA-CB-CG2
        lies about 120 degrees clockwise from N-CA-CB-CG1 (CA-CB-CG-CD2
        from CA-CB-CG-CD1). Where a residue has them the other way, the
        two methyls (and their hydrogens) exchange coordinates; residues
        with one of these atoms missing are left. Returns the number of
        residues exchanged; a second call exchanges none. Raises when the
        model has no atoms. The models that ComparativeModel writes, its
        initial model included, are named this way."""
        exchanged = ctypes.c_int(0)
        call_checked(lib.kvl_model_branches_to_iupac, self._mdl, self.env._libs, ctypes.byref(exchanged))
        return exchanged.value


class EnvironmentTopology:
    """The residue topology methods of `Environment`."""

    def make_topology_submodel(self, submodel=None):
        """Reduces the environment's residue topology library, in place, to
        one of the submodels of the installation's topology-model file
        (`submodel`, counted from 1; None keeps the one the topology
        carries): the atoms absent from it go, their charges pass to the
        atoms bonded to them. Models generated afterwards have only the
        submodel's atoms; reading the topology file again undoes it. A
        failure leaves the library and its submodel number as they were."""
        topology = _capi.kvl_topology.from_address(self._topology)
        before = topology.submodel
        if submodel is not None:
            topology.submodel = int(submodel)
        try:
            call_checked(lib.kvl_topology_model_make, self._topology, self._libs)
        except BaseException:
            topology.submodel = before
            raise

    @property
    def topology_submodel(self):
        """The submodel number the residue topology library carries."""
        return _capi.kvl_topology.from_address(self._topology).submodel

    def write_topology(self, file):
        """Writes the residue topology library (reduced or not) as a residue
        topology file that reads back into an equal library.

        file: the file written."""
        with _File(os.fspath(file), 'w') as fh:
            call_checked(lib.kvl_topology_model_write, self._topology, self._libs, fh)
