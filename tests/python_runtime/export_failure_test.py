"""An exception inside an export is a failure in Python: with the first
allocation inside the export made to throw (a replacement operator new,
preloaded into a child), the package call raises MemoryError, and the
export's objects are left as they were.

Usage: export_failure_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22, KVL_SOURCE and KVL_ALLOC_PROBE (the preloaded
library)."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHILD = textwrap.dedent('''
    import ctypes, io, os, sys
    from contextlib import redirect_stdout
    probe = ctypes.CDLL(os.environ['KVL_ALLOC_PROBE'])
    probe.alloc_probe_arm.argtypes = [ctypes.c_long]
    with redirect_stdout(io.StringIO()):
        import korvanel
    from korvanel import Environment, Model
    korvanel.log.level(0, 0, 0, 0, 0)
    env = Environment()
    source = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')

    def model_patch():
        m = Model(env)
        m.read(source)
        probe.alloc_probe_arm(1)
        m.patch('NTER', [0])

    def file_close():
        from korvanel.alignments import _File
        with _File(os.path.join(sys.argv[2], 'out.pir'), 'w') as handle:
            korvanel._lib.lib.kvl_file_write_buffer(handle, b'text', 4, ctypes.byref(ctypes.c_int()))
            probe.alloc_probe_arm(1)

    def mdt_register():
        from korvanel.mdt import MDTLibrary
        features = MDTLibrary()
        before = features.nfeat
        probe.alloc_probe_arm(1)
        try:
            features.register(before + 3, 'NEW', icode=9, iprot=1, deps=(1,))
        finally:
            probe.alloc_probe_arm(0)
            assert features.nfeat == before, (features.nfeat, before)

    # A string or an object the library could not make: the first
    # allocation of the call fails.
    def string_of(make):
        def case():
            subject = make()
            probe.alloc_probe_arm(1)
            try:
                return subject()
            finally:
                probe.alloc_probe_arm(0)
        return case

    def read_model():
        m = Model(env)
        m.read(source)
        return m

    def chain_sequence():
        from korvanel import SequenceDB
        db = SequenceDB(env)
        db.read(os.path.join(os.environ['KVL_SOURCE'], 'tests', 'profiles', 'data', 'five.pir'))
        return lambda: db[0].sequence

    def profile_code():
        from korvanel import Profile
        prf = Profile.from_sequences(env, ['ACD', 'ACE'])
        return lambda: prf[1].code

    def comments():
        from korvanel import Alignment
        aln = Alignment(env)
        aln.append_sequence('ACDEF')
        aln.comments = ['C; one']
        return lambda: aln.comments

    residue_numbers = string_of(lambda: read_model().residue_numbers)
    chain_ids = string_of(lambda: read_model().chain_ids)
    residue_names = string_of(lambda: read_model().residue_names)
    alignment_comments = string_of(comments)
    version = string_of(lambda: korvanel.version)
    sequence_db_chain = string_of(chain_sequence)
    profile_sequence_code = string_of(profile_code)

    def made(make):
        def case():
            probe.alloc_probe_arm(1)
            try:
                made = make()
            finally:
                probe.alloc_probe_arm(0)
            print('made', made)
        return case

    def new_model():
        return Model(env)

    def new_alignment():
        from korvanel import Alignment
        return Alignment(env)

    def new_sequence_db():
        from korvanel import SequenceDB
        return SequenceDB(env)

    def new_profile():
        from korvanel import Profile
        return Profile(env)

    def new_environment():
        return Environment()

    def excluded_pair():
        # Pairs are added until one needs room.
        m = read_model()
        for k in range(2, 1000):
            before = m.restraints.excluded_pairs
            probe.alloc_probe_arm(1)
            try:
                m.restraints.add_excluded_pair(1, k)
            finally:
                probe.alloc_probe_arm(0)
                if m.restraints.excluded_pairs != before + [(1, k)]:
                    assert m.restraints.excluded_pairs == before, m.restraints.excluded_pairs

    def excluded_pairs_set():
        m = read_model()
        probe.alloc_probe_arm(1)
        try:
            m.restraints.excluded_pairs = [(1, k) for k in range(2, 2000)]
        finally:
            probe.alloc_probe_arm(0)
            assert m.restraints.excluded_pairs == [], m.restraints.excluded_pairs[:3]

    # Each allocation of a write in turn fails until the write succeeds:
    # every failure is a MemoryError that leaves no file.
    def every_point(write):
        def case():
            out = sys.argv[2]
            for k in range(1, 100000):
                probe.alloc_probe_arm(k)
                try:
                    write(os.path.join(out, 'out'))
                except MemoryError:
                    assert os.listdir(out) == [], (k, os.listdir(out))
                else:
                    break
                finally:
                    probe.alloc_probe_arm(0)
            assert k > 1, k
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))
        return case

    def alignment_write(path):
        from korvanel import Alignment
        aln = Alignment(env)
        aln.append_sequence('ACDEF')
        aln.write(path)

    def profile_write(path):
        from korvanel import Profile
        Profile.from_sequences(env, ['ACD', 'ACE']).write(path)

    def conversion(path):
        from korvanel import SequenceDB
        SequenceDB(env).convert(os.path.join(os.environ['KVL_SOURCE'], 'tests', 'profiles', 'data', 'five.pir'),
                                path)

    write_alignment = every_point(alignment_write)
    write_profile = every_point(profile_write)
    convert_database = every_point(conversion)

    case = globals().get(sys.argv[1]) or made(globals()[sys.argv[1].replace('made_', 'new_')])
    try:
        case()
    except MemoryError as e:
        print('MemoryError', e)
    else:
        print('no exception')
    probe.alloc_probe_arm(0)
''')


# A read under an address-space limit: the limit is what the process holds
# after start-up plus `room` MB, and the alignment's one entry of `residues`
# residues needs more.
LIMITED = textwrap.dedent('''
    import io, os, resource, sys
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        import korvanel
    from korvanel import Alignment, Environment
    korvanel.log.level(0, 0, 0, 0, 0)
    env = Environment()
    path, residues, room = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    line = 'ACDEFGHIKLMNPQRSTVWY' * 3
    with open(path, 'w') as f:
        f.write('>P1;one\\nsequence:one:::::::0.00: 0.00\\n')
        for k in range(residues // len(line)):
            f.write(line + '\\n')
        f.write('*\\n')
    with open('/proc/self/status') as f:
        held = [int(x.split()[1]) for x in f if x.startswith('VmSize:')][0] * 1024
    before = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (held + room * 2**20, before[1]))
    ran = []
    try:
        try:
            Alignment(env, path)
        finally:
            ran.append('finally')
    except MemoryError as e:
        said = 'MemoryError ' + ' '.join(ran)
    else:
        said = 'read'
    resource.setrlimit(resource.RLIMIT_AS, before)
    print(said)
    aln = Alignment(env)
    aln.append_sequence('ACDEF')
    print('goes on', len(aln))
''')


# A folder name of `size` MB given to the environment under an
# address-space limit of what the process holds plus `room` MB: the setter
# takes it or raises MemoryError, and the process goes on with the folders
# of one or the other.
FOLDER_LIMITED = textwrap.dedent('''
    import io, resource, sys
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        import korvanel
    korvanel.log.level(0, 0, 0, 0, 0)
    env = korvanel.Environment(atom_files_directory=['kept'])
    size, room = int(sys.argv[1]), int(sys.argv[2])
    name = 'd' * (size * 2**20)
    with open('/proc/self/status') as f:
        held = [int(x.split()[1]) for x in f if x.startswith('VmSize:')][0] * 1024
    before = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (held + room * 2**20, before[1]))
    try:
        env.atom_files_directory = ['first', name]
        said = 'set'
    except MemoryError:
        said = 'MemoryError'
    resource.setrlimit(resource.RLIMIT_AS, before)
    folders = env.atom_files_directory
    print(said, len(folders), folders[0], len(folders[-1]))
''')


# A model built under an address-space limit: what the process holds once
# the run is set up plus `room` MB.
MAKE_LIMITED = textwrap.dedent('''
    import io, os, resource, sys
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        import korvanel
    from korvanel import Alignment, ComparativeModel, Environment
    korvanel.log.level(0, 0, 0, 0, 0)
    data, out, room = sys.argv[1], sys.argv[2], int(sys.argv[3])
    env = Environment(atom_files_directory=[data])
    run = ComparativeModel(env, os.path.join(data, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                           models=1, output_dir=out)
    with open('/proc/self/status') as f:
        held = [int(x.split()[1]) for x in f if x.startswith('VmSize:')][0] * 1024
    before = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (held + room * 2**20, before[1]))
    try:
        with redirect_stdout(io.StringIO()):
            made = run.make()
    except MemoryError:
        said = 'MemoryError'
    else:
        said = 'made %d' % len(made)
    resource.setrlimit(resource.RLIMIT_AS, before)
    print(said)
    aln = Alignment(env)
    aln.append_sequence('ACDEF')
    print('goes on', len(aln))
''')


class ExportFailureTest(unittest.TestCase):
    def run_case(self, case):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, LD_PRELOAD=os.environ['KVL_ALLOC_PROBE'])
            done = subprocess.run([sys.executable, '-c', CHILD, case, tmp], env=env, capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout.strip().splitlines()[-1], sorted(os.listdir(tmp))

    def test_status_exports_raise(self):
        cases = (
            ('model_patch', 'kvl_model_patch', []),   # *ierr
            ('file_close', 'kvl_file_close', []),     # *error; no output left
            # no status: the last error; the library left as it was
            ('mdt_register', 'kvl_mdt_libfeature_register', []),
        )
        for case, export, files in cases:
            with self.subTest(case=case):
                said, left = self.run_case(case)
                self.assertTrue(said.startswith('MemoryError'), said)
                self.assertIn('Out of memory in %s' % export, said)
                self.assertEqual(left, files)

    def test_what_the_library_could_not_make_raises(self):
        """A string, a list of strings or an object that the library could
        not make is a MemoryError, never a value; the objects are left as
        they were."""
        cases = (
            'residue_numbers', 'chain_ids', 'residue_names', 'alignment_comments', 'version',
            'sequence_db_chain', 'profile_sequence_code',
            'made_model', 'made_alignment', 'made_sequence_db', 'made_profile', 'made_environment',
            'excluded_pair', 'excluded_pairs_set',
        )
        for case in cases:
            with self.subTest(case=case):
                said, left = self.run_case(case)
                self.assertTrue(said.startswith('MemoryError') and len(said.split()) > 1, said)

    def test_every_failed_allocation_of_a_write_leaves_no_file(self):
        for case in ('write_alignment', 'write_profile', 'convert_database'):
            with self.subTest(case=case):
                said, left = self.run_case(case)
                self.assertEqual((said, left), ('no exception', []))

    def test_alignment_read_under_an_address_space_limit(self):
        """An allocation failure raises MemoryError; the caller's finally
        runs and the process goes on."""
        with tempfile.TemporaryDirectory() as tmp:
            for room in (16, 32, 64):
                with self.subTest(room=room):
                    done = subprocess.run([sys.executable, '-c', LIMITED, os.path.join(tmp, 'one.pir'),
                                           str(4 * 10**6), str(room)], capture_output=True, text=True, timeout=300)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(done.stdout.split('\n')[-3:], ['MemoryError finally', 'goes on 1', ''])

    def test_a_long_folder_name_under_an_address_space_limit(self):
        """No size that follows the folder names reaches an allocator that
        ends the process."""
        size = 40
        for room in (20, 60, 100, 140):
            with self.subTest(room=room):
                done = subprocess.run([sys.executable, '-c', FOLDER_LIMITED, str(size), str(room)],
                                      capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr[-2000:])
                said = done.stdout.split()
                self.assertIn(said, (['set', '2', 'first', str(size * 2**20)], ['MemoryError', '1', 'kept', '4']))

    def test_model_building_under_an_address_space_limit(self):
        """ComparativeModel.make raises MemoryError or makes its model; the
        process never ends."""
        data = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
        for room in (6, 32, 128):
            with self.subTest(room=room), tempfile.TemporaryDirectory() as tmp:
                done = subprocess.run([sys.executable, '-c', MAKE_LIMITED, data, tmp, str(room)],
                                      capture_output=True, text=True, timeout=600)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr[-2000:])
                said = done.stdout.split('\n')
                self.assertIn(said[-3], ('MemoryError', 'made 1'))
                self.assertEqual(said[-2], 'goes on 1')


if __name__ == '__main__':
    unittest.main()
