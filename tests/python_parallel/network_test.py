"""What a job shows on the network: every socket a local job's processes
listen on is a loopback one, its dashboard only when asked for; and a wrong
scheduler address is refused with an error that names it.

Only loopback addresses and a name under .invalid are used. The
environment gives KVLRUN (the program of the local workers)."""

import faulthandler
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

from korvanel import KorvanelError
from korvanel.parallel import Job, SchedulerAddressError

LOOPBACK = ('127.0.0.1', '::1')


def socket_inodes(pid):
    """The inodes of the sockets process `pid` holds open."""
    found = set()
    folder = '/proc/%d/fd' % pid
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if target.startswith('socket:['):
            found.add(target[len('socket:['):-1])
    return found


def listening_sockets(pids):
    """(address, port, pid) of each listening TCP socket of the processes
    `pids`, from the kernel's socket tables."""
    owner = {inode: pid for pid in pids for inode in socket_inodes(pid)}
    found = []
    for table, family in (('/proc/net/tcp', socket.AF_INET), ('/proc/net/tcp6', socket.AF_INET6)):
        if not os.path.exists(table):
            continue
        with open(table) as fh:
            next(fh)
            for line in fh:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state != '0A' or inode not in owner:  # 0A: listening
                    continue
                host, port = local.split(':')
                raw = bytes.fromhex(host)
                if sys.byteorder == 'little':
                    # (the table gives each 32-bit word in the machine's order)
                    raw = b''.join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                found.append((socket.inet_ntop(family, raw), int(port, 16), owner[inode]))
    return found


def http_status(port, path):
    # (straight to the port, whatever proxy the environment names)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open('http://127.0.0.1:%d%s' % (port, path), timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


class LocalJobListeningTest(unittest.TestCase):

    def setUp(self):
        faulthandler.dump_traceback_later(400, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)

    def check_listening(self, job):
        """Every listening socket of the job's processes is on loopback;
        returns the port of the scheduler's web server."""
        workers = sorted(job.worker_processes().values())
        pids = [os.getpid()] + workers
        sockets = listening_sockets(pids)
        # The scheduler and each worker listen for the job and serve
        # their web pages.
        for pid in pids:
            self.assertGreaterEqual(len([s for s in sockets if s[2] == pid]), 2, (pid, sockets))
        self.assertEqual([s for s in sockets if s[0] not in LOOPBACK], [])
        port = job.client.scheduler_info()['services']['dashboard']
        self.assertIn(port, [s[1] for s in sockets if s[2] == os.getpid()])
        return port

    def test_a_local_job_listens_on_loopback_only_and_serves_no_pages(self):
        with Job(workers=2) as job:
            self.assertEqual(job.map(pow, [(2, 3)]), [8])
            port = self.check_listening(job)
            for path in ('/json/identity.json', '/info/main/workers.html', '/status'):
                self.assertEqual(http_status(port, path), 404, path)

    def test_the_dashboard_asked_for_is_served_on_loopback(self):
        with Job(workers=1, dashboard=True) as job:
            port = self.check_listening(job)
            self.assertEqual(job.client.dashboard_link.split('/')[2], '127.0.0.1:%d' % port)
            self.assertEqual(http_status(port, '/json/identity.json'), 200)
        with self.assertRaises(ValueError):
            Job(scheduler='tcp://127.0.0.1:1', dashboard=True)


class SchedulerAddressTest(unittest.TestCase):

    def setUp(self):
        faulthandler.dump_traceback_later(900, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)

    def free_port(self):
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            return s.getsockname()[1]

    def test_wrong_addresses_are_named_with_what_to_check(self):
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(('127.0.0.1', 0))
        silent.listen(4)
        closed = self.free_port()
        # (address, exception class, texts of the message)
        cases = [
            ('tcp://127.0.0.1:%d' % silent.getsockname()[1], TimeoutError, ('did not answer as a Dask scheduler',
                                                                            'tls://')),
            ('tcp://127.0.0.1:%d' % closed, ConnectionRefusedError, ('nothing listens there',
                                                                     'check that the scheduler runs')),
            ('127.0.0.1:%d' % closed, ConnectionRefusedError, ('nothing listens there',)),
            ('tcp://no-such-host.invalid:8786', socket.gaierror, ('host no-such-host.invalid is not known',
                                                                  'check the host name')),
            ('tls://127.0.0.1:%d' % closed, KorvanelError, ('uses TLS, but this process has no TLS settings',
                                                            'ca-file')),
        ]
        for address, kind, texts in cases:
            with self.subTest(address=address):
                with self.assertRaises(kind) as caught:
                    Job(scheduler=address, start_timeout=1.0)
                error = caught.exception
                self.assertIsInstance(error, KorvanelError)
                # An OSError where the cause is one.
                self.assertEqual(isinstance(error, OSError), kind is not KorvanelError)
                self.assertIn('scheduler', str(error))
                self.assertIn(address, str(error))
                for text in texts:
                    self.assertIn(text, str(error))

    def test_texts_that_are_no_address_are_refused_at_once(self):
        for address in ('', '   ', 'bogus://host', 'tcp://127.0.0.1:99999', 'tcp://127.0.0.1:0', 'tcp://:8786'):
            with self.subTest(address=address):
                start = time.monotonic()
                with self.assertRaises(SchedulerAddressError) as caught:
                    Job(scheduler=address, start_timeout=600.0)
                self.assertLess(time.monotonic() - start, 60.0)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertIn('%r is not a scheduler address' % address, str(caught.exception))

    def test_a_server_answering_other_data_is_named_at_once(self):
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(('127.0.0.1', 0))
        server.listen(4)

        def answer():
            while True:
                try:
                    peer, _ = server.accept()
                except OSError:
                    return
                with peer:
                    peer.sendall(b'HTTP/1.0 400 Bad Request\r\n\r\nnot here\n')
        threading.Thread(target=answer, daemon=True).start()
        address = 'tcp://127.0.0.1:%d' % server.getsockname()[1]
        start = time.monotonic()
        with self.assertRaises(TimeoutError) as caught:
            Job(scheduler=address, start_timeout=60.0)
        self.assertLess(time.monotonic() - start, 30.0)
        self.assertIn('answered after', str(caught.exception))
        self.assertIn('data that is not a Dask scheduler', str(caught.exception))
        self.assertNotIn('within', str(caught.exception))

    def test_a_worker_of_a_wrong_address_ends_with_one_line(self):
        closed = self.free_port()
        worker = ('from korvanel.parallel.slaveloop import SlaveLoop\n'
                  'import sys\n'
                  'SlaveLoop(sys.argv[1], death_timeout=2).run()\n')
        runs = [
            ([os.environ['KVLRUN'], '-slave', 'tcp://no-such-host.invalid:8786'],
             'host no-such-host.invalid is not known'),
            ([os.environ['KVLRUN'], '-slave', 'tcp://127.0.0.1:99999'], 'is not a scheduler address'),
        ] + [
            ([os.environ['KVLRUN'], '-slave', address], 'is not a scheduler address')
            for address in ('bogus', 'tcp://host', 'tcp://127.0.0.1', 'tcp://127.0.0.1:')
        ] + [
            ([sys.executable, '-c', worker, 'tcp://127.0.0.1:%d' % closed], 'within 2 s'),
        ]
        for command, text in runs:
            with self.subTest(address=command[-1]):
                done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=120)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = [line for line in done.stderr.splitlines() if line.strip()]
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn('cannot reach the scheduler at %s' % command[-1]
                              if 'not a scheduler' not in text else repr(command[-1]), lines[0])
                self.assertIn(text, lines[0])

    def test_an_unknown_host_or_missing_tls_settings_do_not_wait(self):
        # Neither case can come right by waiting: refused before the
        # (here very long) time allowed for the scheduler to answer.
        for address in ('tcp://no-such-host.invalid:8786', 'tls://127.0.0.1:%d' % self.free_port()):
            with self.subTest(address=address):
                start = time.monotonic()
                with self.assertRaises(KorvanelError):
                    Job(scheduler=address, start_timeout=600.0)
                self.assertLess(time.monotonic() - start, 300.0)


if __name__ == '__main__':
    unittest.main()
