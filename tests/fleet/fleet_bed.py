"""The fleet's namespace test bed.

A controller namespace runs ansible-playbook over SSH to three site
gateways; each gateway is a namespace of its own with its own sshd (a key
made for the run, listening on its uplink's 198.18 address) and, on a
segment of its own, a device namespace where one pelk-sim serves the
site's devices. Nothing of it reaches any other network: every address is
in a namespace made here, and all of them are removed at the end.

    ctl 198.18.10S.1 ── 198.18.10S.2 gwS 198.18.11S.1 ── devS 198.18.11S.10..
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COLLECTIONS = os.path.join(REPO, 'ansible')
PLAYBOOK = 'pelk.flasher.campaign'
VERSION_AT = 0  # where the images carry their version text
SITES = 3
DEVICES = 3


def run(*args, **kwargs):
    kwargs.setdefault('check', True)
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def image(version, size=2048):
    """A firmware image: its version text at VERSION_AT, then a pattern of its own."""
    text = ('PELK app %s' % version).encode() + b'\0'
    seed = sum(text)
    data = bytearray(text) + bytearray(((i * 7 + seed) & 0xFF) or 1 for i in range(len(text), size))
    return bytes(data)


def intel_hex(data):
    lines = []
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        record = bytes([len(chunk), at >> 8, at & 0xFF, 0]) + chunk
        lines.append(':%s%02X' % (record.hex().upper(), (-sum(record)) & 0xFF))
    lines.append(':00000001FF')
    return '\n'.join(lines) + '\n'


def read_hex(path):
    data = bytearray()
    with open(path) as text:
        for line in text:
            line = line.strip()
            if not line.startswith(':'):
                continue
            record = bytes.fromhex(line[1:])
            if record[3] == 0:
                at = (record[1] << 8) | record[2]
                data[len(data):at] = b'\xff' * max(0, at - len(data))
                data[at:at + record[0]] = record[4:4 + record[0]]
    return bytes(data)


class Site(object):
    def __init__(self, bed, number):
        self.bed = bed
        self.number = number
        self.name = 'gw%d' % number
        self.gw_ns = '%s-gw%d' % (bed.prefix, number)
        self.dev_ns = '%s-dev%d' % (bed.prefix, number)
        self.uplink = '198.18.%d.2' % (100 + number)
        self.devices = ['198.18.%d.%d' % (110 + number, 10 + i) for i in range(DEVICES)]
        self.dir = os.path.join(bed.dir, self.name)
        os.makedirs(self.dir)
        self.sshd = None
        self.sim = None

    def flash_file(self, address):
        return os.path.join(self.dir, 'dev-%s.hex' % address)

    def log_file(self, address):
        return os.path.join(self.dir, 'log-%s.txt' % address)

    def requests(self, address):
        """The commands of every request the device received, in order ('X', 'e', 'B', 'SNMP', ...)."""
        try:
            with open(self.log_file(address)) as log:
                return [line.split()[0] for line in log if line.strip()]
        except IOError:
            return []

    def start_sshd(self):
        config = os.path.join(self.dir, 'sshd_config')
        with open(config, 'w') as out:
            out.write('\n'.join([
                'ListenAddress %s' % self.uplink,
                'HostKey %s' % self.bed.host_key,
                'PidFile none',
                'AuthorizedKeysFile %s' % self.bed.authorized_keys,
                'PermitRootLogin prohibit-password',
                'PasswordAuthentication no',
                'KbdInteractiveAuthentication no',
                'UsePAM no',
                'StrictModes no',
                'Subsystem sftp internal-sftp',
                '']))
        self.sshd = subprocess.Popen(['ip', 'netns', 'exec', self.gw_ns, '/usr/sbin/sshd', '-D', '-e', '-f', config],
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, 'sshd.log'), 'w'))
        self.bed.wait_for(lambda: run('ip', 'netns', 'exec', self.gw_ns, 'ss', '-Htln', 'src', self.uplink).stdout.strip(),
                          'sshd of %s' % self.name)

    def stop_sshd(self):
        if self.sshd is not None:
            self.sshd.send_signal(signal.SIGTERM)
            self.sshd.wait(10)
            self.sshd = None

    def start_sims(self, version, faults=None):
        """One pelk-sim for the site's devices, each flash holding the image of version; faults: address -> fault."""
        self.stop_sims()
        for address in self.devices:
            with open(self.flash_file(address), 'w') as out:
                out.write(intel_hex(image(version)))
            if os.path.exists(self.log_file(address)):
                os.remove(self.log_file(address))
        ready = os.path.join(self.dir, 'sim-ready')
        if os.path.exists(ready):
            os.remove(ready)
        args = ['ip', 'netns', 'exec', self.dev_ns, self.bed.sim, '--addr', self.devices[0], '--devices', str(DEVICES),
                '--flash', os.path.join(self.dir, 'dev-{addr}.hex'), '--log', os.path.join(self.dir, 'log-{addr}.txt'),
                '--sys-descr-at', str(VERSION_AT), '--ready-file', ready]
        for address, fault in (faults or {}).items():
            args += ['--device', '%s,fault=%s' % (address, fault)]
        self.sim = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, 'sim.log'), 'w'))
        self.bed.wait_for(lambda: os.path.exists(ready), 'pelk-sim of %s' % self.name)

    def stop_sims(self):
        if self.sim is not None:
            self.sim.send_signal(signal.SIGTERM)
            self.sim.wait(10)
            self.sim = None

    def flash(self, address):
        """The device's flash as pelk-sim last saved it (on 'E' and at exit)."""
        return read_hex(self.flash_file(address))


class Bed(object):
    def __init__(self, build_dir):
        self.prefix = 'pfleet%d' % (os.getpid() % 100000)
        self.dir = tempfile.mkdtemp(prefix='pelk-fleet-')
        self.pelk = os.path.join(build_dir, 'bin', 'pelk')
        self.sim = os.path.join(build_dir, 'bin', 'pelk-sim')
        self.ctl_ns = '%s-ctl' % self.prefix
        self.namespaces = []
        self.sites = []
        self.ansible_cfg = os.path.join(self.dir, 'ansible.cfg')
        with open(self.ansible_cfg, 'w') as cfg:
            cfg.write('[defaults]\n')
        for version in ('1.0', '2.0'):
            with open(os.path.join(self.dir, 'fw-%s.hex' % version), 'w') as out:
                out.write(intel_hex(image(version)))

    @staticmethod
    def wait_for(condition, what, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return
            time.sleep(0.02)
        raise RuntimeError('%s did not start' % what)

    def add_ns(self, name):
        run('ip', 'netns', 'add', name)
        self.namespaces.append(name)
        run('ip', '-n', name, 'link', 'set', 'lo', 'up')

    def link(self, ns_a, name_a, addr_a, ns_b, name_b, addr_b):
        run('ip', 'link', 'add', name_a, 'netns', ns_a, 'type', 'veth', 'peer', 'name', name_b, 'netns', ns_b)
        for ns, name, addr in ((ns_a, name_a, addr_a), (ns_b, name_b, addr_b)):
            for a in addr:
                run('ip', '-n', ns, 'addr', 'add', a + '/24', 'dev', name)
            run('ip', '-n', ns, 'link', 'set', name, 'up')

    def start(self):
        self.remove_leftovers()
        key = os.path.join(self.dir, 'id_ed25519')
        run('ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', key)
        self.key = key
        self.host_key = os.path.join(self.dir, 'host_ed25519')
        run('ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', self.host_key)
        self.authorized_keys = os.path.join(self.dir, 'authorized_keys')
        shutil.copy(key + '.pub', self.authorized_keys)
        os.makedirs('/run/sshd', exist_ok=True)  # sshd's privilege separation folder
        self.add_ns(self.ctl_ns)
        for number in range(1, SITES + 1):
            site = Site(self, number)
            self.sites.append(site)
            self.add_ns(site.gw_ns)
            self.add_ns(site.dev_ns)
            self.link(self.ctl_ns, 'up%d' % number, ['198.18.%d.1' % (100 + number)], site.gw_ns, 'up0', [site.uplink])
            self.link(site.gw_ns, 'dev0', ['198.18.%d.1' % (110 + number)], site.dev_ns, 'dev0', site.devices)
            site.start_sshd()
        return self

    def remove_leftovers(self):
        """Namespaces of an earlier bed whose process is gone."""
        for line in run('ip', 'netns', 'list').stdout.splitlines():
            name = line.split()[0] if line.split() else ''
            if not name.startswith('pfleet') or '-' not in name:
                continue
            pid = name[len('pfleet'):name.index('-')]
            if pid.isdigit() and not os.path.exists('/proc/%s' % pid) or name.startswith(self.prefix + '-'):
                self.kill_ns_processes(name)
                run('ip', 'netns', 'del', name, check=False)

    @staticmethod
    def kill_ns_processes(ns):
        for pid in run('ip', 'netns', 'pids', ns, check=False).stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass

    def forget_connections(self):
        """Ends the controller's SSH connection masters (ControlPersist), so the next run connects anew."""
        self.kill_ns_processes(self.ctl_ns)

    def stop(self):
        for site in self.sites:
            site.stop_sshd()
            site.stop_sims()
        for ns in reversed(self.namespaces):
            self.kill_ns_processes(ns)   # ssh's connection masters
            run('ip', 'netns', 'del', ns, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def site(self, name):
        return [s for s in self.sites if s.name == name][0]

    def inventory(self, order=None):
        """An inventory of the sites (in order) with their devices, as the README's layout shows."""
        names = order or [s.name for s in self.sites]
        gateways = {}
        for name in names:
            site = self.site(name)
            gateways[name] = dict(ansible_host=site.uplink, pelk_devices=site.devices)
        path = os.path.join(self.dir, 'inventory.json')
        with open(path, 'w') as out:
            json.dump({
                'all': {'vars': {'ansible_user': 'root', 'ansible_python_interpreter': '/usr/bin/python3',
                                 'ansible_ssh_private_key_file': self.key, 'pelk_binary': self.pelk}},
                'pelk_gateways': {'hosts': gateways},
                'ungrouped': {'hosts': {'localhost': {'ansible_connection': 'local'}}},
            }, out)
        return path

    def ansible_env(self):
        env = dict(os.environ)
        home = os.path.join(self.dir, 'ansible-home')
        env.update(
            ANSIBLE_HOME=home,
            ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'),
            ANSIBLE_REMOTE_TEMP=os.path.join(self.dir, 'remote-tmp'),
            ANSIBLE_COLLECTIONS_PATH=COLLECTIONS,
            ANSIBLE_HOST_KEY_CHECKING='False',
            ANSIBLE_PIPELINING='True',
            ANSIBLE_SSH_ARGS='-o ControlMaster=auto -o ControlPersist=60s -o UserKnownHostsFile=/dev/null '
                             '-o StrictHostKeyChecking=no -o IdentitiesOnly=yes -o ConnectTimeout=3',
            ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(self.dir, 'cp'),
            ANSIBLE_FORKS='10',
            ANSIBLE_NOCOLOR='1',
            ANSIBLE_RETRY_FILES_ENABLED='False',
            ANSIBLE_DEPRECATION_WARNINGS='False',
            ANSIBLE_CONFIG=self.ansible_cfg,
        )
        return env

    def playbook(self, playbook, inventory, extra=None, check=False):
        """ansible-playbook from the controller's namespace; returns (status, output)."""
        args = ['ip', 'netns', 'exec', self.ctl_ns, 'ansible-playbook', '-i', inventory, playbook]
        for key, value in (extra or {}).items():
            args += ['-e', json.dumps({key: value})]
        if check:
            args.append('--check')
        done = run(*args, check=False, cwd=self.dir, env=self.ansible_env(), timeout=300)
        return done.returncode, done.stdout

    def campaign(self, version='2.0', order=None, check=False, report='report', **extra):
        path = os.path.join(self.dir, 'fw-%s.hex' % version)
        with open(path, 'rb') as fw:
            import hashlib
            pin = hashlib.sha256(fw.read()).hexdigest()
        variables = dict(pelk_image=path, pelk_image_sha256=pin, pelk_expect_version='PELK app %s' % version,
                         pelk_report_folder=os.path.join(self.dir, report),
                         pelk_image_folder=os.path.join(self.dir, 'images-{{ inventory_hostname }}'))
        variables.update(extra)
        status, output = self.playbook(PLAYBOOK, self.inventory(order), variables, check)
        return status, output, os.path.join(self.dir, report)


def recap(output):
    """PLAY RECAP's counters per host: {'gw1': {'ok': 5, 'changed': 1, ...}}."""
    counts = {}
    lines = output.splitlines()
    if 'PLAY RECAP' not in output:
        return counts
    for line in lines[[i for i, l in enumerate(lines) if l.startswith('PLAY RECAP')][-1] + 1:]:
        if ':' not in line:
            continue
        host, rest = line.split(':', 1)
        counts[host.strip()] = dict((k, int(v)) for k, v in (item.split('=') for item in rest.split()))
    return counts


def report_rows(folder):
    with open(os.path.join(folder, 'campaign.jsonl')) as lines:
        return [json.loads(line) for line in lines]
