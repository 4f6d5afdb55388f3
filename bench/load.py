#!/usr/bin/env python3
# Load and abuse on loopback: korax as a service in a temporary system root, then 10,000
# slow clients beside 200 fast ones, a client that never reads, an endless header line, a
# slow POST that announces 2 GiB, a pause, a continue and a stop under full load, and
# 1,000,000 logged requests whose every line is accounted for. Prints one table of figures.
#   usage: bench/load.py [--quick] [--korax PATH] [--slow N] [--logged N] [--keep]
import argparse
import asyncio
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
PARAMETERS = r'HKLM\SYSTEM\CurrentControlSet\Services\Wendrake\Parameters'
EVENT_SOURCE = r'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Wendrake'
DESCRIPTORS = 40000          # korax holds one per slow client, and a spare
BIG_MIB = 64                 # the document the client that never reads asks for
LOG_LINE = re.compile(r'^\S+ - \S+ \[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] '
                      r'"[^\r\n]*" (\d{3}|-) (\d+|-)\r$')


def say(text):
    print(text, flush=True)


class Korax:
    """The service "Wendrake" on a copy of korax in its own system root."""

    def __init__(self, work, korax, ntctl):
        self.work = work
        self.root = os.path.join(work, 'root')
        self.docs = os.path.join(work, 'docs')
        self.logs = os.path.join(self.root, 'logs')
        os.makedirs(self.logs)
        os.makedirs(os.path.join(work, 'bin'))
        self.image = os.path.join(work, 'bin', 'korax')
        self.ntctl = os.path.join(work, 'bin', 'ntctl')
        shutil.copy(korax, self.image)
        shutil.copy(ntctl, self.ntctl)
        self.env = dict(os.environ, WENDRAKE_ROOT=self.root)
        self.port = free_port()
        self.pid = None
        self.probes = 0   # requests of our own, each one more line in the log
        self.nt('svc', 'create', 'Wendrake', self.image, '--display', 'Wendrake Server')
        self.nt('reg', 'set', PARAMETERS, 'Directory', 'REG_SZ', self.docs)
        self.nt('reg', 'set', PARAMETERS, 'PortNo', 'REG_DWORD', str(self.port))
        self.nt('reg', 'set', PARAMETERS, 'LogDirectory', 'REG_SZ', self.logs)
        self.nt('reg', 'set', EVENT_SOURCE, 'EventMessageFile', 'REG_EXPAND_SZ', self.image)
        self.nt('reg', 'set', EVENT_SOURCE, 'TypesSupported', 'REG_DWORD', '7')

    def nt(self, *arguments):
        return subprocess.run([self.ntctl, *arguments], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def command(self, option, timeout=120):
        started = time.monotonic()
        run = subprocess.run([self.image, option], env=self.env, capture_output=True,
                             text=True, timeout=timeout)
        return run.returncode, (run.stdout + run.stderr).strip(), time.monotonic() - started

    def state(self):
        text = self.nt('svc', 'query', 'Wendrake')
        match = re.search(r'(STOPPED|START_PENDING|STOP_PENDING|RUNNING|CONTINUE_PENDING|'
                          r'PAUSE_PENDING|PAUSED)', text)
        return match.group(1) if match else text.strip()

    def start(self, logging):
        self.nt('reg', 'set', PARAMETERS, 'LoggingEnabled', 'REG_DWORD', '1' if logging else '0')
        code, text, _ = self.command('-start')
        if code != 0:
            raise SystemExit('korax -start failed: ' + text)
        self.pid = int(subprocess.run(['pgrep', '-o', '-f', self.image], capture_output=True,
                                      text=True).stdout.split()[0])
        self.probes += wait_serving(self.port)

    def stop(self):
        if self.pid is None:
            return
        self.command('-stop')
        for _ in range(300):
            if not os.path.exists('/proc/%d' % self.pid):
                break
            time.sleep(0.1)
        else:
            os.kill(self.pid, signal.SIGKILL)
        self.pid = None

    def status(self):
        fields = {}
        with open('/proc/%d/status' % self.pid) as status:
            for line in status:
                name, _, value = line.partition(':')
                fields[name] = value.strip()
        return (int(fields['VmRSS'].split()[0]), int(fields['VmHWM'].split()[0]),
                int(fields['Threads']))

    def descriptors(self):
        return len(os.listdir('/proc/%d/fd' % self.pid))

    def log_lines(self):
        lines = []
        for name in sorted(os.listdir(self.logs)):
            with open(os.path.join(self.logs, name), 'rb') as log:
                lines.extend(log.read().split(b'\n'))
        return lines


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_serving(port):
    """Waits until korax answers; returns how many requests that took."""
    for attempt in range(150):
        try:
            if get(port, '/doc1k.htm').startswith(b'HTTP/1.0 200'):
                return attempt + 1
        except OSError:
            pass
        time.sleep(0.1)
    raise SystemExit('korax does not answer on port %d' % port)


def get(port, path, timeout=10):
    with socket.create_connection(('127.0.0.1', port), timeout=timeout) as client:
        client.sendall(b'GET %s HTTP/1.0\r\n\r\n' % path.encode())
        answer = b''
        while True:
            piece = client.recv(65536)
            if not piece:
                return answer
            answer += piece


def wrk(port, seconds, connections=200, threads=4):
    """Requests a second and p99 latency (ms) of wrk with a new connection per request."""
    run = subprocess.run(['wrk', '-t%d' % threads, '-c%d' % connections, '-d%ds' % seconds,
                          '--latency', '-H', 'Connection: close',
                          'http://127.0.0.1:%d/doc1k.htm' % port],
                         capture_output=True, text=True)
    rate = float(re.search(r'Requests/sec:\s+([\d.]+)', run.stdout).group(1))
    p99 = re.search(r'99%\s+([\d.]+)(us|ms|s)', run.stdout)
    scale = {'us': 0.001, 'ms': 1.0, 's': 1000.0}[p99.group(2)]
    errors = re.search(r'Socket errors: (.*)', run.stdout)
    return rate, float(p99.group(1)) * scale, errors.group(1) if errors else 'none'


class Sampler(threading.Thread):
    """The peak of korax's threads and resident memory, every 50 ms."""

    def __init__(self, korax):
        super().__init__(daemon=True)
        self.korax = korax
        self.running = True
        self.threads = 0
        self.hwm = 0

    def run(self):
        while self.running:
            try:
                _, hwm, threads = self.korax.status()
                self.threads = max(self.threads, threads)
                self.hwm = max(self.hwm, hwm)
            except (OSError, ValueError):
                pass
            time.sleep(0.05)


# ---- slow clients ----------------------------------------------------------------------

async def slow_client(port, opened, stop):
    try:
        reader, writer = await asyncio.open_connection('127.0.0.1', port)
    except OSError:
        return False
    opened.append(writer)
    request = b'GET /doc1k.htm HTTP/1.0\r\nX-Slow: '
    at = 0
    try:
        while not stop.is_set():
            byte = request[at:at + 1] if at < len(request) else b'a'
            at += 1
            writer.write(byte)
            await writer.drain()
            try:
                await asyncio.wait_for(stop.wait(), 1.0)
            except asyncio.TimeoutError:
                pass
    except OSError:
        pass
    return True


async def slow_phase(korax, count, seconds):
    stop = asyncio.Event()
    opened = []
    tasks = []
    for index in range(count):
        tasks.append(asyncio.ensure_future(slow_client(korax.port, opened, stop)))
        if index % 500 == 499:
            await asyncio.sleep(0.05)
    for _ in range(600):
        if len(opened) >= count:
            break
        await asyncio.sleep(0.1)
    await asyncio.sleep(2)   # every slow client has been accepted and has its thread
    rss, hwm_before, threads = korax.status()
    sampler = Sampler(korax)
    sampler.start()
    loop = asyncio.get_running_loop()
    rate, p99, errors = await loop.run_in_executor(None, wrk, korax.port, seconds)
    sampler.running = False
    sampler.join()
    still = sum(1 for writer in opened if not writer.is_closing())
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    for writer in opened:
        writer.close()
    return dict(connected=len(opened), threads=max(threads, sampler.threads),
                hwm=max(hwm_before, sampler.hwm), rss=rss, rate=rate, p99=p99, errors=errors,
                still=still)


# ---- clients that misbehave ------------------------------------------------------------

def never_reading(korax, seconds):
    client = socket.create_connection(('127.0.0.1', korax.port))
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.sendall(b'GET /big.bin HTTP/1.0\r\n\r\n')
    time.sleep(1)
    rate, p99, _ = wrk(korax.port, seconds)
    descriptors = korax.descriptors()
    _, _, threads = korax.status()
    client.close()
    return rate, p99, threads, descriptors


def endless_header(korax):
    client = socket.create_connection(('127.0.0.1', korax.port))
    client.sendall(b'GET /doc1k.htm HTTP/1.0\r\nX-Endless: ')
    sent = 0
    chunk = b'a' * 1024
    started = time.monotonic()
    try:
        client.settimeout(0.2)
        while time.monotonic() - started < 30:
            try:
                sent += client.send(chunk)
            except socket.timeout:
                pass
            try:
                answer = client.recv(4096)
                client.close()
                return sent, answer.split(b'\r\n', 1)[0].decode(), time.monotonic() - started
            except socket.timeout:
                pass
    except OSError as error:
        return sent, 'closed (%s)' % error.__class__.__name__, time.monotonic() - started
    client.close()
    return sent, 'no answer after 30 s', time.monotonic() - started


def slow_post(korax, seconds):
    """A POST of 2 GiB announced to a program that reads its input, sent at 1 KiB/s."""
    client = socket.create_connection(('127.0.0.1', korax.port))
    client.sendall(b'POST /cgi/sink.exe HTTP/1.0\r\nContent-type: text/plain\r\n'
                   b'Content-length: 2147483648\r\n\r\n')
    stop = threading.Event()

    def trickle():
        while not stop.is_set():
            try:
                client.send(b'x' * 1024)
            except OSError:
                return
            stop.wait(1.0)
    feeder = threading.Thread(target=trickle, daemon=True)
    feeder.start()
    time.sleep(1)
    rate, p99, _ = wrk(korax.port, seconds)
    _, _, threads = korax.status()
    children = len(subprocess.run(['pgrep', '-P', str(korax.pid)], capture_output=True,
                                  text=True).stdout.split())
    stop.set()
    feeder.join()
    client.close()
    return rate, p99, threads, children


# ---- controls under load ---------------------------------------------------------------

def controls_under_load(korax):
    results = {}
    load = subprocess.Popen(['wrk', '-t4', '-c200', '-d14s', '-H', 'Connection: close',
                             'http://127.0.0.1:%d/doc1k.htm' % korax.port],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(3)
    # A request in flight when the pause comes (its line sent, its empty line not yet).
    in_flight = socket.create_connection(('127.0.0.1', korax.port))
    in_flight.sendall(b'GET /doc1k.htm HTTP/1.0\r\n')
    time.sleep(0.2)
    code, text, took = korax.command('-pause')
    results['pause'] = (code, text, took, korax.state(), finish(in_flight))
    time.sleep(3)
    code, text, took = korax.command('-resume')
    results['continue'] = (code, text, took, korax.state(), '')
    time.sleep(3)
    pid = korax.pid
    # One in flight when the stop comes, whose empty line arrives while the stop waits.
    in_flight = socket.create_connection(('127.0.0.1', korax.port))
    in_flight.sendall(b'GET /doc1k.htm HTTP/1.0\r\n')
    time.sleep(0.2)
    stopping = {}
    stopper = threading.Thread(target=lambda: stopping.update(result=korax.command('-stop')))
    stopper.start()
    time.sleep(0.5)
    results['stopped in flight'] = finish(in_flight)
    stopper.join()
    code, text, took = stopping['result']
    gone = 0.0
    for _ in range(600):
        if not os.path.exists('/proc/%d' % pid):
            break
        time.sleep(0.05)
        gone += 0.05
    results['stop'] = (code, text, took, korax.state(), gone)
    output, _ = load.communicate(timeout=60)
    results['wrk'] = ' '.join(line.strip() for line in output.splitlines()
                              if 'requests in' in line or 'errors' in line or 'Non-2xx' in line)
    korax.pid = None
    return results


def finish(client):
    """Sends the empty line that ends a request in flight and returns its status line."""
    try:
        client.settimeout(10)
        client.sendall(b'\r\n')
        answer = b''
        while True:
            piece = client.recv(65536)
            if not piece:
                break
            answer += piece
        return answer.split(b'\r\n', 1)[0].decode() + ' (%d bytes)' % len(answer)
    except OSError as error:
        return 'failed: %s' % error
    finally:
        client.close()


# ---- logged requests -------------------------------------------------------------------

def logged_requests(korax, count):
    run = subprocess.run(['ab', '-n', str(count), '-c', '100', '-q',
                          'http://127.0.0.1:%d/doc1k.htm' % korax.port],
                         capture_output=True, text=True)
    complete = int(re.search(r'Complete requests:\s+(\d+)', run.stdout).group(1))
    failed = int(re.search(r'Failed requests:\s+(\d+)', run.stdout).group(1))
    rate = float(re.search(r'Requests per second:\s+([\d.]+)', run.stdout).group(1))
    korax.stop()   # every pending line is written and committed by the stop
    lines = [line for line in korax.log_lines() if line]
    whole = sum(1 for line in lines if LOG_LINE.match(line.decode('latin-1')))
    return complete, failed, rate, len(lines), whole


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--quick', action='store_true', help='short phases, 1,000 slow clients')
    parser.add_argument('--korax', default=os.path.join(CHECKOUT, 'build', 'bin', 'korax'))
    parser.add_argument('--slow', type=int, default=None, help='slow clients (10000)')
    parser.add_argument('--logged', type=int, default=None, help='logged requests (1000000)')
    parser.add_argument('--keep', action='store_true')
    options = parser.parse_args()
    slow = options.slow or (1000 if options.quick else 10000)
    logged = options.logged or (20000 if options.quick else 1000000)
    seconds = 3 if options.quick else 10
    for tool in ('wrk', 'ab'):
        if shutil.which(tool) is None:
            raise SystemExit('%s is missing: scripts/install-deps.sh installs it' % tool)
    # korax holds a descriptor per slow client, and so does this script: both inherit the
    # limit raised here as far as the hard limit allows.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    wanted = DESCRIPTORS if hard == resource.RLIM_INFINITY else min(DESCRIPTORS, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    if wanted < slow + 1000:
        raise SystemExit('%d descriptors allowed; %d slow clients need more' % (wanted, slow))
    work = tempfile.mkdtemp(prefix='wendrake-load-')
    korax = Korax(work, options.korax, os.path.join(os.path.dirname(options.korax), 'ntctl'))
    try:
        os.makedirs(korax.docs)
        with open(os.path.join(korax.docs, 'doc1k.htm'), 'w') as doc:
            doc.write(('<p>Wendrake load benchmark.</p>\n' * 40)[:1024])
        with open(os.path.join(korax.docs, 'big.bin'), 'wb') as big:
            big.write(os.urandom(BIG_MIB * 1024 * 1024))
        os.makedirs(os.path.join(korax.docs, 'cgi'))
        sink = os.path.join(korax.docs, 'cgi', 'sink.exe')
        with open(sink, 'w') as program:
            program.write("#!/bin/sh\ncat >/dev/null\nprintf 'Content-type: text/plain\\r\\n\\r\\ndone'\n")
        os.chmod(sink, 0o755)
        korax.start(logging=False)
        idle, _, _ = korax.status()
        say('korax %s, port %d, %d CPUs, load average %s' % (
            options.korax, korax.port, os.cpu_count(), open('/proc/loadavg').read().split()[0]))

        rate, p99, errors = wrk(korax.port, seconds)
        say('| fast clients alone (wrk -c200) | %.0f req/s | p99 %.2f ms | errors %s |' %
            (rate, p99, errors))
        figures = asyncio.run(slow_phase(korax, slow, seconds))
        say('| with %d slow clients (1 byte/s; %d connected, %d still open after) | %.0f req/s '
            '(%.2fx) | p99 %.2f ms | errors %s |' % (slow, figures['connected'], figures['still'],
                                                    figures['rate'], figures['rate'] / rate,
                                                    figures['p99'], figures['errors']))
        say('| korax at the peak | %d threads | VmHWM %d KiB (idle %d KiB, %.1f KiB per slow '
            'client) |' % (figures['threads'], figures['hwm'], idle,
                           (figures['hwm'] - idle) / max(figures['connected'], 1)))
        time.sleep(2)
        _, _, parked = korax.status()
        rate_after, p99_after, _ = wrk(korax.port, seconds)
        say('| fast clients right after the slow ones left (%d threads, most parked) | %.0f '
            'req/s | p99 %.2f ms |' % (parked, rate_after, p99_after))
        time.sleep(35)   # parked threads end after 30 s without work
        _, _, left = korax.status()
        rate_later, p99_later, _ = wrk(korax.port, seconds)
        say('| fast clients once the parked threads ended (%d threads) | %.0f req/s | p99 %.2f '
            'ms |' % (left, rate_later, p99_later))

        rate2, p992, threads, descriptors = never_reading(korax, seconds)
        say('| a client that never reads %d MiB | fast clients %.0f req/s | p99 %.2f ms | korax '
            '%d threads, %d descriptors |' % (BIG_MIB, rate2, p992, threads, descriptors))
        sent, answer, took = endless_header(korax)
        say('| an endless header line | %d bytes taken before the answer "%s" after %.2f s |' %
            (sent, answer, took))
        rate3, p993, threads, children = slow_post(korax, seconds)
        say('| a POST to a program that announces 2 GiB, 1 KiB/s | fast clients %.0f req/s, '
            'p99 %.2f ms | korax %d threads, %d program running |' % (rate3, p993, threads,
                                                                     children))

        results = controls_under_load(korax)
        for name in ('pause', 'continue'):
            code, text, took, state, in_flight = results[name]
            say('| korax -%s under load | exit %d "%s" | %.2f s | state %s | %s |' %
                (name if name != 'continue' else 'resume', code, text, took, state,
                 'a request in flight got ' + in_flight if in_flight else ''))
        code, text, took, state, gone = results['stop']
        say('| korax -stop under load | exit %d "%s" | %.2f s | state %s | process gone after '
            '%.2f s more | a request in flight got %s |' % (code, text, took, state, gone,
                                                           results['stopped in flight']))
        say('| wrk across the controls | %s |' % results['wrk'])

        probes = korax.probes
        korax.start(logging=True)
        complete, failed, rate4, lines, whole = logged_requests(korax, logged)
        probes = korax.probes - probes
        say('| %d requests with logging on (ab -c100) | %d complete, %d failed, %.0f req/s | %d '
            'log lines (%d of them our start probe), %d whole, %d torn |' % (
                logged, complete, failed, rate4, lines, probes, whole, lines - whole))
        if lines != complete + probes or whole != lines:
            say('LOG LINES NOT ACCOUNTED FOR')
            return 1
        return 0
    finally:
        korax.stop()
        if options.keep:
            say('kept ' + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
