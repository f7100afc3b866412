#!/usr/bin/python3
"""Checks that the generated files of kvllib/ are what their scripts write
now: every generator runs into a scratch directory and each file it writes
must equal the shipped one.

Usage: check_generated.py
"""
import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KVLLIB = os.path.dirname(HERE)

# script, files written, whether its argument is a directory (else the file)
GENERATORS = [
    ("make_radii.py", ["radii.lib", "radii14.lib", "solv.lib"], True),
    ("make_mnch.py", ["mnchdef.lib", "mnch.lib", "mnch1.lib", "mnch2.lib", "mnch3.lib"], True),
    ("make_matrices.py", ["as1.sim.mat", "gonnet.sim.mat", "grantham.dist.mat"], True),
    ("make_resdih.py", ["resdih.lib"], False),
    ("make_sstruc.py", ["sstruc.lib"], False),
    ("make_atmeqv.py", ["atmeqv.lib"], False),
    ("make_kvlprm.py", ["kvlprm.lib"], False),
    ("make_topology.py", ["topology.lib", "models.lib"], True),
    ("make_parameters.py", ["parameters.lib"], False),
    ("make_saxs_formfactors.py", ["formfactors-int_tab_solvation.lib", "formfactors-residues.lib"], True),
    ("make_mdt.py", ["mdt.bin", "mdt_phi.mdt", "mdt_psi.mdt", "mdt_omega.mdt", "mdt_chi1.mdt", "mdt_chi2.mdt",
                     "mdt_chi3.mdt", "mdt_chi4.mdt", "mdt_chi5.mdt", "mdt_phipsi.mdt", "mdt.lib"], True),
]


def main():
    stale = []
    with tempfile.TemporaryDirectory() as scratch:
        for script, files, to_directory in GENERATORS:
            target = scratch if to_directory else os.path.join(scratch, files[0])
            subprocess.run([sys.executable, os.path.join(HERE, script), target], check=True, cwd=HERE)
            for name in files:
                if not filecmp.cmp(os.path.join(scratch, name), os.path.join(KVLLIB, name), shallow=False):
                    stale.append("%s (rerun tools/%s)" % (name, script))
    for entry in stale:
        print("kvllib: generated file differs from its script's output: " + entry)
    print("generated files: " + ("OK" if not stale else "STALE"))
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
