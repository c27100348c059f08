"""A firmware campaign over three site gateways, run by ansible-playbook over SSH."""

import csv
import os
import subprocess

import pytest

from fleet_bed import Bed, image, recap, report_rows

BUILD = os.environ.get('PELK_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build'))
WRITES = {'e', 'B'}  # erase, write block
DISTURBS = WRITES | {'X'}  # and the reboot request
OLD, NEW = '1.0', '2.0'


def why_not():
    if os.geteuid() != 0:
        return 'needs root (network namespaces)'
    if subprocess.run(['ip', 'netns', 'list'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        return 'ip netns does not work here'
    for program in ('/usr/sbin/sshd', '/usr/bin/ansible-playbook'):
        if not os.path.exists(program):
            return '%s is missing' % program
    return None


@pytest.fixture(scope='module')
def bed():
    reason = why_not()
    if reason:
        pytest.skip(reason)
    made = Bed(os.path.abspath(BUILD))
    try:
        yield made.start()
    finally:
        made.stop()


def start_all(bed, faults=None):
    for site in bed.sites:
        site.start_sims(OLD, (faults or {}).get(site.name))


def by_address(rows):
    return dict((r['address'], r) for r in rows)


def test_check_mode_reboots_erases_and_writes_nothing(bed):
    start_all(bed)
    status, output, report = bed.campaign(check=True)
    assert status == 0, output
    for site in bed.sites:
        for address in site.devices:
            asked = site.requests(address)
            assert 'SNMP' in asked, (address, asked)
            assert not set(asked) & DISTURBS, (address, asked)
            assert site.flash(address)[:len(image(OLD))] == image(OLD)
    rows = report_rows(report)
    assert len(rows) == 9 and all(r['result'] == 'would change' for r in rows), rows


def test_a_campaign_updates_every_site_and_a_second_run_changes_nothing(bed):
    start_all(bed)
    status, output, report = bed.campaign()
    assert status == 0, output
    print(output)
    rows = report_rows(report)
    everyone = [(s.name, a) for s in bed.sites for a in s.devices]
    assert [(r['site'], r['address']) for r in rows] == everyone
    for row in rows:
        assert (row['result'], row['ok'], row['changed'], row['proven']) == ('updated', True, True, True), row
        assert row['version_before'] == 'PELK app 1.0' and row['version_after'] == 'PELK app 2.0'
    with open(os.path.join(report, 'campaign.csv'), newline='') as table:
        assert [(r['site'], r['address'], r['result']) for r in csv.DictReader(table)] == \
            [(s, a, 'updated') for s, a in everyone]
    for site in bed.sites:
        for address in site.devices:
            assert site.flash(address)[:len(image(NEW))] == image(NEW)
    # The canary went alone, before any other site was written.
    waves = [line for line in output.splitlines() if line.startswith('TASK [Flash with pelk]')]
    assert len(waves) == 3

    # Again, every device given to pelk this time: its read-back finds the
    # image there, so nothing is erased or written, and nothing changed.
    logged = dict((a, len(s.requests(a))) for s in bed.sites for a in s.devices)
    status, output, report = bed.campaign(report='report-again', pelk_flash_all=True)
    assert status == 0, output
    print(output)
    counts = recap(output)
    assert set(counts) >= {'gw1', 'gw2', 'gw3'}
    assert all(c['changed'] == 0 and c['failed'] == 0 for c in counts.values()), counts
    for row in report_rows(report):
        assert (row['result'], row['ok'], row['current'], row['changed'], row['proven']) == \
            ('current', True, True, False, True), row
    for site in bed.sites:
        for address in site.devices:
            again = site.requests(address)[logged[address]:]
            assert 'X' in again and not set(again) & WRITES, (address, again)


def test_a_lying_device_fails_alone_and_an_unreachable_site_is_reported(bed):
    start_all(bed, faults={'gw2': {'198.18.112.11': 'nowrite:B'}})
    bed.site('gw3').stop_sshd()
    bed.forget_connections()
    try:
        status, output, report = bed.campaign(pelk_max_failed_devices='1', pelk_waves=[1, 1, 1])
    finally:
        bed.site('gw3').start_sshd()
    counts = recap(output)
    assert counts['gw3']['unreachable'] == 1, output
    assert counts['gw1']['failed'] == 0 and counts['gw2']['failed'] == 0, output
    rows = by_address(report_rows(report))
    assert rows['198.18.112.11']['result'] == 'failed' and rows['198.18.112.11']['ok'] is False
    assert rows['198.18.112.11']['step'] == 'verify'
    for address in bed.site('gw1').devices + ['198.18.112.10', '198.18.112.12']:
        assert rows[address]['result'] == 'updated', rows[address]
    gw3 = bed.site('gw3')
    for address in gw3.devices:
        assert rows[address]['result'] == 'unreachable'
        assert gw3.requests(address) == []


def test_a_failing_canary_stops_the_campaign(bed):
    start_all(bed, faults={'gw2': {'198.18.112.11': 'nowrite:B'}})
    status, output, report = bed.campaign(order=['gw2', 'gw1', 'gw3'], pelk_max_fail_percentage=0)
    assert status != 0, output
    rows = by_address(report_rows(report))
    assert rows['198.18.112.11']['result'] == 'failed'
    for name in ('gw1', 'gw3'):
        site = bed.site(name)
        for address in site.devices:
            assert rows[address]['result'] == 'pending', rows[address]
            assert not set(site.requests(address)) & DISTURBS


def test_the_station_role_deploys_a_station_that_runs_and_brings_its_log_home(bed):
    import hashlib
    import json
    site = bed.site('gw1')
    folder = os.path.join(bed.dir, 'station-gw1')
    firmware = os.path.join(bed.dir, 'fw-%s.hex' % NEW)
    with open(firmware, 'rb') as fw:
        pin = hashlib.sha256(fw.read()).hexdigest()
    variables = dict(
        station_host='gw1', pelk_station_id='line1-st3', pelk_station_program=bed.pelk,
        pelk_station_config_folder=os.path.join(folder, 'etc'), pelk_station_image=firmware,
        pelk_station_image_sha256=pin, pelk_station_log_folder=os.path.join(folder, 'log'),
        pelk_station_unit_folder=os.path.join(folder, 'units'), pelk_station_manage_service=False,
        pelk_station_logs_dest=os.path.join(bed.dir, 'station-logs'),
        pelk_station_boot_check={'time_limit_ms': 5000, 'snmp': True},
        pelk_station_stop={'slot_consecutive_fails': 3},
        # A fixture where no unit is plugged in.
        pelk_station_slots=[{'name': 'A', 'interface': 'dev0', 'address': '198.18.111.99'}])
    os.makedirs(os.path.join(folder, 'units'))  # systemd's own folder on a real station
    playbook = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'station.yml')
    status, output = bed.playbook(playbook, bed.inventory(), variables)
    assert status == 0, output
    config = os.path.join(folder, 'etc', 'line1-st3.toml')
    unit = os.path.join(folder, 'units', 'pelk-station-line1-st3.service')
    verified = subprocess.run(['systemd-analyze', 'verify', unit], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    assert verified.returncode == 0, verified.stdout
    with open(unit) as text:
        assert 'ExecStart=%s station --config %s\n' % (bed.pelk, config) in text.read()

    # The station reads its configuration back and runs: its one fixture stays empty.
    ran = subprocess.run(['ip', 'netns', 'exec', site.gw_ns, bed.pelk, 'station', '--config', config,
                          '--once', '--wait', '1', '--json-lines'],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert ran.returncode == 2, ran.stderr
    start = [json.loads(line) for line in ran.stdout.splitlines() if '"station_start"' in line][0]
    assert start['station'] == 'line1-st3'
    with open(config, 'rb') as text:
        assert start['config_sha256'] == hashlib.sha256(text.read()).hexdigest()

    status, output = bed.playbook(playbook, bed.inventory(), variables)
    assert status == 0, output
    counts = recap(output)['gw1']
    assert counts['changed'] == 1, output   # only the log came home
    fetched = os.listdir(os.path.join(bed.dir, 'station-logs', 'line1-st3'))
    logs = [name for name in os.listdir(os.path.join(folder, 'log')) if name.endswith('.jsonl')]
    assert fetched == logs and len(logs) == 1
    with open(os.path.join(folder, 'log', logs[0])) as there, \
            open(os.path.join(bed.dir, 'station-logs', 'line1-st3', logs[0])) as here:
        assert here.read() == there.read()
