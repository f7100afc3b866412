#!/usr/bin/python3
"""Writes the compile-time checks that the public record layouts of
include/korvanel/*.h match the library's records, field by field.

The public headers are the one list of fields: every field of every record
named in RECORDS below gets a static_assert of its offset (and each record
one of its size and alignment), so a field added, dropped or moved on
either side stops the build. A public struct that is neither in RECORDS
nor in NOT_RECORDS is an error, so a new record cannot go unchecked.

Usage: gen_record_layout.py [--check] [OUTPUT]
  OUTPUT defaults to routines/objects/record_layout.inc; with --check the
  file is not written but compared, and the status is 1 when it is stale.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADERS = os.path.join(ROOT, "include", "korvanel")
DEFAULT_OUTPUT = os.path.join(ROOT, "routines", "objects", "record_layout.inc")

# Public struct -> (library record, {public field: library member}). A
# member may be a designator into a nested record ("aux.table"); a field
# mapped to None has no member of its own (checked through another one).
RECORDS = {
    "kvl_vector": ("ic_vector", {}),
    "kvl_ic_entry": ("ic_entry", {}),
    "kvl_sequence": ("sequence", {}),
    "kvl_alnsequence": ("alnsequence", {}),
    "kvl_coordinates": ("coordinates", {}),
    "kvl_structure": ("structure", {}),
    "kvl_alignment": ("alignment", {}),
    "kvl_restraints": ("restraints", {}),
    "kvl_pseudo_atoms": ("pseudo_atoms", {}),
    "kvl_symmetry": ("symmetry", {}),
    "kvl_hash_contacts": ("hash_contacts", {}),
    "kvl_rigid_body": ("rigid_body", {}),
    "kvl_model_topology": ("model_topology", {}),
    "kvl_schedule": ("schedule", {}),
    "kvl_model": ("model", {}),
    "kvl_io_data": ("io_data", {}),
    "kvl_energy_term": ("energy_term", {}),
    "kvl_user_simloc": ("user_simloc", {}),
    "kvl_user_distsimloc": ("user_distsimloc", {}),
    "kvl_saxsdata_node": ("saxsdata_node", {}),
    "kvl_energy_data": ("energy_data", {}),
    "kvl_atom_classes": ("atom_classes", {}),
    "kvl_group_restraints": ("group_restraints", {}),
    "kvl_density": ("density", {}),
    "kvl_saxsdata": ("saxsdata", {}),
    "kvl_profile": ("profile", {}),
    "kvl_pssm": ("pssm", {}),
    "kvl_pssmdbobj": ("pssmdbobj", {}),
    "kvl_sequence_db_window": ("sequence_db_window", {}),
    "kvl_sequence_db": ("sequence_db", {"file": "hdf_file"}),
    "kvl_optimizer_action": ("optimizer_action", {}),
    "kvl_optimizer": ("optimizer_head", {}),
    "kvl_cg_optimizer": ("cg_optimizer", {}),
    "kvl_qn_optimizer": ("qn_optimizer", {}),
    "kvl_md_optimizer": ("md_optimizer", {}),
    "kvl_optimize_selection": ("optimize_selection", {}),
    "kvl_energy_selection": ("energy_selection", {}),
    "kvl_state_optimizer": ("state_optimizer", {}),
    "kvl_random_state": ("RandomState", {}),
    "kvl_restyp": ("restyp", {}),
    "kvl_patchtyp": ("patchtyp", {}),
    "kvl_topology": ("topology", {}),
    "kvl_parameters": ("parameters", {}),
    "kvl_libraries": ("libraries", {"aux_word": "aux", "aux_table": "aux.table"}),
}

# Public structs that are not library records checked here.
NOT_RECORDS = {
    "kvl_array_dim": "part of kvl_array, whose size is checked against the array fields",
    "kvl_array": "the array field, checked by size in record_layout.cpp",
    "kvl_energy_report": "a result filled in by the library, no record of its own",
    "kvl_align3d_result": "a result filled in by the library, no record of its own",
    "kvl_malign3d_result": "a result filled in by the library, no record of its own",
    "kvl_volume_result": "a result filled in by the library, no record of its own",
    "kvl_scan_hit": "a result filled in by the library, no record of its own",
    "kvl_mdt_feature": "a view filled in by the table exports",
    "kvl_mdt": "a view filled in by the table exports",
    "kvl_mdt_bin": "a view filled in by the table exports",
    "kvl_mdt_libfeature": "a view filled in by the table exports",
    "kvl_mdt_library": "a view filled in by the table exports",
    "Timer": "the run-information timer, not a record",
}


class LayoutError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def closing_brace(text, start):
    """Index of the brace closing the one at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    raise LayoutError("unbalanced braces")


def declarator_names(declaration):
    """The field names of one declaration ("int32_t a, b[2], *c")."""
    declaration = " ".join(declaration.split())
    pointer = re.fullmatch(r".*?\(\s*\*\s*(\w+)\s*\)\s*\(.*\)", declaration)
    if pointer:
        return [pointer.group(1)]
    names = []
    for part in declaration.split(","):
        part = re.sub(r"\[[^\]]*\]", "", part).replace("*", " ").strip()
        words = part.split()
        if not words:
            raise LayoutError("cannot read the declaration %r" % declaration)
        names.append(words[-1])
    return names


def struct_fields(body, name):
    """The fields of a struct body in order; an anonymous union gives the
    list of its members' names as one entry."""
    fields = []
    pos = 0
    while True:
        rest = body[pos:].lstrip()
        if not rest:
            return fields
        pos = len(body) - len(rest)
        union = re.match(r"union\s*\{", rest)
        if union:
            open_at = pos + union.end() - 1
            close_at = closing_brace(body, open_at)
            members = []
            for declaration in body[open_at + 1:close_at].split(";"):
                if declaration.strip():
                    members.extend(declarator_names(declaration))
            tail = body.index(";", close_at)
            if body[close_at + 1:tail].strip():
                raise LayoutError("%s: a named union is not read" % name)
            fields.append(members)
            pos = tail + 1
            continue
        if re.match(r"(struct|union)\s*(\w+\s*)?\{", rest):
            raise LayoutError("%s: a nested struct definition is not read" % name)
        end = body.index(";", pos)
        fields.extend(declarator_names(body[pos:end]))
        pos = end + 1


def public_structs(header_dir):
    """{struct name: (header file, fields)} of every header, in file order."""
    structs = {}
    for file_name in sorted(os.listdir(header_dir)):
        if not file_name.endswith(".h"):
            continue
        with open(os.path.join(header_dir, file_name), encoding="utf-8") as f:
            text = strip_comments(f.read())
        for m in re.finditer(r"typedef\s+struct\s+(\w+)\s*\{", text):
            close_at = closing_brace(text, m.end() - 1)
            structs[m.group(1)] = (file_name, struct_fields(text[m.end():close_at], m.group(1)))
    return structs


def render(structs):
    unknown = sorted(set(structs) - set(RECORDS) - set(NOT_RECORDS))
    if unknown:
        raise LayoutError("public structs neither checked nor listed as not records: " + ", ".join(unknown))
    missing = sorted(set(RECORDS) - set(structs))
    if missing:
        raise LayoutError("records of the table not found in the headers: " + ", ".join(missing))
    out = ["// Written by tools/gen_record_layout.py from include/korvanel/*.h: do not edit.",
           "// Each public record's size and alignment, and the offset of each of its",
           "// fields, against the library's record."]
    for name, (header, fields) in structs.items():
        if name not in RECORDS:
            continue
        record, renamed = RECORDS[name]
        for public in renamed:
            if not any(public == f or (isinstance(f, list) and public in f) for f in fields):
                raise LayoutError("%s has no field %s" % (name, public))
        out.append("")
        out.append("// %s (%s)" % (name, header))
        out.append("KVL_SAME_SIZE(%s, %s);" % (name, record))
        for field in fields:
            # The members of a union share an offset: the one the record names.
            public = field
            if isinstance(field, list):
                public = next((f for f in field if f in renamed), field[0])
            member = renamed.get(public, public)
            if member is None:
                continue
            if member == public:
                out.append("KVL_SAME_FIELD(%s, %s, %s);" % (name, record, public))
            else:
                out.append("KVL_SAME_AT(%s, %s, %s, %s);" % (name, public, record, member))
    return "\n".join(out) + "\n"


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    output = args[0] if args else DEFAULT_OUTPUT
    try:
        text = render(public_structs(HEADERS))
    except LayoutError as e:
        print("gen_record_layout: " + str(e), file=sys.stderr)
        return 2
    if check:
        try:
            with open(output, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("record layout checks: STALE (rerun tools/gen_record_layout.py)")
            return 1
        print("record layout checks: OK")
        return 0
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
