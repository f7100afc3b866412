"""Chains of a model: which chains pass the chain filter (protein type,
resolution, length, standard and non-standard residues), the atom file name
and code of a chain, one chain written as a PIR or FASTA entry, and chains
joined into one.

These methods belong to `Model`; chains are given by their index (from 0),
in the order of `Model.chain_ids()`.

    m = Model(env)
    m.read('pdb1abc.ent')
    for chain in m.filter_chains(minimal_chain_length=20):
        atom_file, code = m.chain_names(chain, 'pdb1abc.ent')
        m.write_chain(code + '.chn', chain, atom_file, code)
"""

import ctypes

from korvanel._capi import lib
from korvanel._lib import new_string
from korvanel.alignments import _File
from korvanel.errors import call_checked, last_error
from korvanel.lookups import model_parts, check_index

__all__ = ['ModelChains']

_P = ctypes.c_void_p


class ModelChains:
    """The chain methods of `Model`."""

    def _chain_parts(self):
        return model_parts(self)

    def _check_chain(self, chain):
        check_index('chain index', chain, 0, self._chain_parts()[0].seq.nseg)

    def filter_chains(self, chains=None, structure_types='structure', minimal_resolution=99.0,
                      minimal_chain_length=30, max_nonstdres=10, minimal_stdres=30, chop_nonstd_termini=True):
        """The chains (indices from 0; all chains by default) that qualify
        for a chain file, as make_chains chooses them: the model's protein
        type is a word of `structure_types` (or that holds 'structure'); a
        chain has at least `minimal_chain_length` residues, of which at least
        `minimal_stdres` standard (residue types 1-23) and at most
        `max_nonstdres` others; an X-ray model ('structureX') needs a
        resolution above 0 and at most `minimal_resolution` (A), unless that
        is 9.0 or more. With `chop_nonstd_termini`, one non-standard residue
        at either end of the chain does not count.

        chains: the chain indices, from 0, examined (default None: all)."""
        seq = self._chain_parts()[2]
        if chains is None:
            chains = range(self._chain_parts()[0].seq.nseg)
        chosen = []
        for c in chains:
            self._check_chain(c)
            if lib.kvl_chain_filter(seq, int(c), structure_types.encode(), float(minimal_resolution),
                                    int(minimal_chain_length), int(max_nonstdres), int(bool(chop_nonstd_termini)),
                                    int(minimal_stdres)):
                chosen.append(c)
        return chosen

    def chain_names(self, chain, model_file):
        """(atom file, code) of a chain read from `model_file`: the atom
        file is the file's name without directory, last extension and a
        leading 'pdb' ('/data/pdb1abc.ent' gives '1abc'); the code is the
        atom file and the chain id ('1abcA'), with the chain's index from 1
        added when an earlier chain has the same id.

        chain: the chain index, from 0."""
        atom_file, code = _P(), _P()
        lib.kvl_chain_atom_file_and_code(self._chain_parts()[2], int(chain), str(model_file).encode(),
                                         ctypes.byref(atom_file), ctypes.byref(code))
        if not atom_file.value:
            raise last_error()
        return new_string(atom_file.value), new_string(code.value)

    def write_chain(self, file, chain, atom_file, code, comment='C; Produced by KORVANEL', format='PIR',
                    chop_nonstd_termini=False):
        """Writes a chain (index from 0) to `file` as one alignment entry
        in `format` ('PIR' or 'FASTA') coded `code`, with the atom file name
        `atom_file`, the model's protein type, name, source, resolution and
        R factor and the chain's first and last residue numbers; a PIR entry
        has the comment line `comment`. With `chop_nonstd_termini` a
        non-standard residue at either end is left out. A failed write
        leaves no file.

        chain: the chain index, from 0.

        Defaults: `comment` 'C; Produced by KORVANEL', `format` 'PIR',
            `chop_nonstd_termini` False."""
        _, cd, seq = self._chain_parts()
        with _File(file, 'w') as fh:
            call_checked(lib.kvl_chain_write, seq, cd, int(chain), fh, atom_file.encode(), code.encode(),
                         comment.encode(), format.encode(), int(bool(chop_nonstd_termini)), self.env._libs)

    def join_chains(self, first, last):
        """Makes chains `first` to `last` (indices from 0, first < last) one
        chain, which keeps the chain id of `first`; later chains move down.
        Residues and atoms do not change."""
        count = self._chain_parts()[0].seq.nseg
        lib.kvl_chain_join(self._chain_parts()[2], int(first), int(last))
        if self._chain_parts()[0].seq.nseg == count:
            raise last_error()
