"""Korvanel scripting layer: a thin wrapper over libkorvanel11.

Importing the package starts the library, sends its log to sys.stdout and
writes the start-up banner once per process."""

import ctypes
import os
import sys

from korvanel._capi import lib
from korvanel._lib import new_string, LOG_FUNCTION
from korvanel._logcapture import _log_sink, _write_log  # noqa: F401
from korvanel.errors import (KorvanelError, FileFormatError, StatisticsError,
                             SequenceMismatchError, last_error)

__all__ = ['version', 'long_version', 'jobname', 'set_jobname', 'log', 'runinfo', 'Timer',
           'KorvanelError', 'FileFormatError', 'StatisticsError',
           'SequenceMismatchError', 'Environment', 'Alignment', 'AlignmentFile', 'Model',
           'ComparativeModel', 'MDTTable', 'MDTLibrary', 'QuasiNewton',
           'ConjugateGradients', 'MolecularDynamics',
           'StateOptimizer', 'EnergyData', 'debug_function', 'Trajectory', 'energy', 'energy_profile',
           'type_profile', 'hot_atoms', 'symmetry_report', 'EnergyReport', 'EnergyProfile', 'DensityMap', 'SaxsData',
           'align', 'align2d', 'id_table', 'dendrogram', 'SequenceDB', 'SearchHit', 'Profile',
           'align3d', 'malign3d', 'malign', 'segment_matching', 'Align3DResult', 'Malign3DResult',
           'superpose', 'fast_rmsd', 'compare_structures', 'StructureComparison', 'compare_sequences',
           'compare_alignments', 'consensus', 'principal_components',
           'assess_ga341', 'assess_model', 'GA341Score',
           'volume', 'cavities', 'trealn',
           'PSSMDB', 'make_pssmdb', 'profile_scan',
           'add_energy_term', 'remove_energy_term', 'release_data', 'residue_type', 'residue_type_from_pdb_name',
           'residue_pdb_name', 'residue_group', 'is_hetatm_type', 'atom_type', 'atom_type_name', 'is_hydrogen',
           'UserFeature', 'UserForm', 'register_feature', 'register_form', 'set_local_similarity',
           'set_distance_local_similarity', 'GroupRestraints']


def version():
    """The short version, such as "9.22"."""
    return new_string(lib.kvl_short_version_get())


def long_version():
    """The long version: "KORVANEL", the short version and the build's
    date and revision."""
    return new_string(lib.kvl_long_version_get())


def jobname():
    """The run's job name ("(stdin)" when none was set)."""
    return lib.kvl_jobname_get().decode('utf-8', 'replace')


def set_jobname(name):
    """Sets the run's job name to the text `name` (by default the script's
    name without its folder and ".py"); the library keeps a copy."""
    lib.kvl_jobname_set(os.fsencode(name))


def _default_jobname():
    """The script's name without directory and ".py" or ".top"."""
    argv0 = sys.argv[0] if sys.argv else ''
    if argv0 in ('', '-', '-c', '-m', '-slave'):
        return None
    name = os.path.basename(argv0)
    for suffix in ('.py', '.top'):
        if name.endswith(suffix) and len(name) > len(suffix):
            return name[:-len(suffix)]
    return name


def _start():
    lib.kvl_log_function_set(_log_sink, None, None)
    status = ctypes.c_int(0)
    lib.kvl_start(ctypes.byref(status))
    if status.value != 0:
        # A failed import drops this module; the library must not keep
        # calling back into it.
        lib.kvl_log_function_set(LOG_FUNCTION(), None, None)
        error = last_error()
        # A missing installation carries code 0; it is known by its text.
        if 'environment variable not set' in str(error):
            raise KorvanelError(str(error))
        raise error
    name = _default_jobname()
    if name:
        set_jobname(name)
    if not lib.kvl_header_written_get():
        lib.kvl_header_write()
        lib.kvl_header_written_set(1)


_start()

from korvanel.modelling import Environment, Alignment, Model  # noqa: E402
from korvanel.alignments import AlignmentFile  # noqa: E402
from korvanel.comparative import ComparativeModel  # noqa: E402
from korvanel.align_methods import align, align2d, id_table, dendrogram  # noqa: E402
from korvanel.comparison import (superpose, fast_rmsd, compare_structures,  # noqa: E402
                                 compare_sequences, compare_alignments, consensus,
                                 principal_components, StructureComparison)
from korvanel.mdt import MDTTable, MDTLibrary  # noqa: E402
from korvanel.density import DensityMap  # noqa: E402
from korvanel.saxs import SaxsData  # noqa: E402
from korvanel.energy_data import EnergyData  # noqa: E402
from korvanel.optimizers import (ConjugateGradients, QuasiNewton, MolecularDynamics, StateOptimizer,  # noqa: E402
                                 debug_function, Trajectory)
from korvanel.energy_reports import (energy, energy_profile, type_profile, hot_atoms,  # noqa: E402
                                     symmetry_report, EnergyReport, EnergyProfile)
from korvanel.sequence_db import SequenceDB, SearchHit  # noqa: E402
from korvanel.structure_alignment import (align3d, malign3d, malign, segment_matching,  # noqa: E402
                                         Align3DResult, Malign3DResult)
from korvanel.profiles import Profile  # noqa: E402
from korvanel.assessment import assess_ga341, assess_model, GA341Score  # noqa: E402
from korvanel.cavities import volume, cavities  # noqa: E402
from korvanel.trealn import trealn  # noqa: E402
from korvanel.pssmdb import PSSMDB, make_pssmdb, profile_scan  # noqa: E402
from korvanel.energy_terms import add_energy_term, remove_energy_term  # noqa: E402
from korvanel.model_data import release_data  # noqa: E402
from korvanel.lookups import (residue_type, residue_type_from_pdb_name, residue_pdb_name,  # noqa: E402
                              residue_group, is_hetatm_type, atom_type, atom_type_name, is_hydrogen)
from korvanel.extensions import (UserFeature, UserForm, register_feature, register_form,  # noqa: E402
                                 set_local_similarity, set_distance_local_similarity)
from korvanel.potentials import GroupRestraints  # noqa: E402
from korvanel import log, runinfo  # noqa: E402
from korvanel.runinfo import Timer  # noqa: E402
