"""The benchmark's target-template pairs (trypsin-like serine proteases of
the shared structure set; the target's own structure is the reference)."""
import os


def _structures():
    """The shared structure set: $KVL_STRUCTURES, else ../shared/data from
    the repository's root."""
    if os.environ.get("KVL_STRUCTURES"):
        return os.environ["KVL_STRUCTURES"]
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", "shared", "data", "structures"))


STRUCTURES = _structures()

PAIRS = [
    ("1TRN_A", "1TAB_E"),
    ("1EUF_A", "1FQ3_A"),
    ("1FXY_A", "1TRM_A"),
    ("1SPJ_A", "2A31_A"),
    ("1TRN_A", "1CHO_E"),
    ("1BTH_H", "1FAX_A"),
    ("1TRN_A", "1A0L_A"),
    ("1TRN_A", "3RP2_A"),
    ("1CHO_E", "1HNE_E"),
    ("1GHW_H", "1LMW_B"),
    ("1OSS_A", "2AIP_A"),
]


def target_code(target):
    """The alignment code of a target chain: "1TRN_A" -> "1trn"."""
    return target.split("_")[0].lower()


def alignment_name(target, template):
    return "%s-%s.ali" % (target, template)


def structure_path(name):
    return os.path.join(STRUCTURES, name + ".pdb.gz")
