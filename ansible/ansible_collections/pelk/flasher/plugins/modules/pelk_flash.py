#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: pelk_flash
short_description: Flash PELK devices behind a host with pelk, and report each device
description:
  - Checks the SHA-256 of the firmware image on the target host, then runs
    C(pelk flash --json) there for the given devices and returns pelk's
    object for each one.
  - pelk decides everything about a device; a device counts as updated only
    when pelk reports it C(ok), which pelk does only after reading the whole
    image back equal and the device's boot check.
  - The task is C(changed) when pelk erased or wrote at least one device.
  - The host fails when more devices fail than C(max_failed_devices) allows
    (Ansible's C(max_fail_percentage) then counts hosts across a wave).
  - Copy the image to the target first, for example with M(ansible.builtin.copy).
version_added: 1.0.0
author: PELK flasher developers
options:
  image:
    description: The Intel HEX firmware file on the target host.
    type: path
    required: true
  sha256:
    description:
      - The image's SHA-256 (64 hex digits). The file on the target must
        have it, or nothing is sent to any device.
    type: str
    required: true
  addresses:
    description: Device IPv4 addresses (dotted quads).
    type: list
    elements: str
  devices_file:
    description: A file on the target with one address per line, given to pelk as C(--devices).
    type: path
  skip_current:
    description:
      - Leave a device that already holds the image unerased (pelk's
        C(--skip-current), a read-back that stops at the first differing
        block); it still has to pass the boot check.
    type: bool
    default: true
  expect_version:
    description:
      - After the restart a device's sysDescr must contain this text, else
        pelk fails it at step C(boot) (pelk's C(--expect-version)).
      - In check mode, the devices whose sysDescr lacks it are the ones that would change.
    type: str
  snmp:
    description: Also ask the application's SNMP sysDescr in the boot check (pelk's C(--snmp)).
    type: bool
    default: false
  community:
    description: The SNMP read community of the boot check and of check mode's inventory (pelk's C(--community)).
    type: str
  backup_dir:
    description: The folder on the target for the backups of the devices' old flash (pelk's C(--backup-dir)).
    type: path
  no_backup:
    description: Erase without reading the old flash back first (pelk's C(--no-backup)).
    type: bool
    default: false
  retries:
    description: Resends per exchange (pelk's C(--retries)).
    type: int
  timeout_ms:
    description: The longest wait for one reply, in milliseconds (pelk's C(--timeout)).
    type: int
  max_failed_devices:
    description:
      - How many of the host's devices may fail before the host fails, as a
        count (C(2)) or a percentage of its devices (C(10%), rounded down).
    type: str
    default: '0'
  pelk:
    description: The pelk program on the target.
    type: path
    default: pelk
attributes:
  check_mode:
    support: full
    description:
      - No device is rebooted, erased or written. The module runs
        C(pelk inventory) instead and reports as changing each device whose
        sysDescr does not contain C(expect_version), which check mode requires.
  diff_mode:
    support: none
seealso:
  - module: pelk.flasher.pelk_inventory
'''

EXAMPLES = r'''
- name: Copy the image to the gateway
  ansible.builtin.copy:
    src: fw-2.1.hex
    dest: /var/lib/pelk/fw-2.1.hex
    mode: "0644"

- name: Flash the site's devices
  pelk.flasher.pelk_flash:
    image: /var/lib/pelk/fw-2.1.hex
    sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
    addresses: "{{ pelk_devices }}"
    expect_version: "PELK app 2.1"
    snmp: true
    max_failed_devices: "10%"
  register: flashed
'''

RETURN = r'''
devices:
  description:
    - pelk's object for each device (C(address), C(ok), C(step), C(error),
      C(changed), C(current), C(running_version), C(backup), C(bytes), ...).
    - In check mode, pelk's inventory object of each device with C(would_change).
    - A device pelk left out of its report is listed with C(ok) false.
  returned: always
  type: list
  elements: dict
changed_devices:
  description: The devices pelk erased or wrote (in check mode, those that would change).
  returned: always
  type: list
  elements: str
current_devices:
  description: The devices that already held the image and were left unerased.
  returned: always
  type: list
  elements: str
failed_devices:
  description: The devices pelk did not report C(ok).
  returned: always
  type: list
  elements: str
pelk_status:
  description:
    - pelk's exit status (0 every device ok, 2 some failed).
    - Not C(rc), which Ansible would take for the task's own failure.
  returned: when pelk ran
  type: int
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelk.flasher.plugins.module_utils.pelk_cli import (
    COMMON_OPTIONS, allowed_failures, device_args, holds_version, pelk_failure, run_pelk)


def flash_args(params):
    """pelk's command line for flashing params' devices."""
    args = ['flash', params['image']] + device_args(params)
    if params['skip_current']:
        args.append('--skip-current')
    if params.get('expect_version') is not None:
        args += ['--expect-version', params['expect_version']]
    if params['snmp']:
        args.append('--snmp')
    if params.get('community') is not None:
        args += ['--community', params['community']]
    if params.get('backup_dir'):
        args += ['--backup-dir', params['backup_dir']]
    if params['no_backup']:
        args.append('--no-backup')
    if params.get('retries') is not None:
        args += ['--retries', str(params['retries'])]
    if params.get('timeout_ms') is not None:
        args += ['--timeout', str(params['timeout_ms'])]
    return args


def check_args(params):
    """pelk's command line for check mode: an inventory, which reboots nothing."""
    args = ['inventory'] + device_args(params)
    if params.get('community') is not None:
        args += ['--community', params['community']]
    return args


def with_missing(report, addresses):
    """The report, plus a failed entry for every address pelk left out."""
    reported = set(d['address'] for d in report)
    missing = [dict(address=a, ok=False, changed=False, current=False, step=None,
                    error="not in pelk's report") for a in (addresses or []) if a not in reported]
    return report + missing


def flash_result(rc, report, addresses):
    """The module's result from pelk's flash report: (result, failed_count)."""
    devices = with_missing(report, addresses)
    # Only pelk's own ok is a success; a device without it failed.
    failed = [d['address'] for d in devices if d.get('ok') is not True]
    # A report without the flag may come from an erase: count it as a change.
    changed = [d['address'] for d in devices if d.get('changed', True) is not False]
    current = [d['address'] for d in devices if d.get('ok') is True and d.get('current') is True]
    result = dict(devices=devices, failed_devices=failed, changed_devices=changed,
                  current_devices=current, pelk_status=rc, changed=bool(changed))
    return result


def check_result(rc, report, addresses, expect_version):
    """check mode's result from pelk's inventory report."""
    devices = []
    for device in with_missing(report, addresses):
        entry = dict(device)
        entry['would_change'] = not holds_version(device, expect_version)
        devices.append(entry)
    changed = [d['address'] for d in devices if d['would_change']]
    current = [d['address'] for d in devices if not d['would_change']]
    return dict(devices=devices, failed_devices=[], changed_devices=changed,
                current_devices=current, pelk_status=rc, changed=bool(changed))


def limit_message(result, limit):
    """Why the host fails, or None when its failures are within limit."""
    total = len(result['devices'])
    failed = result['failed_devices']
    if result['pelk_status'] not in (0, 2):
        return 'pelk ended with status %d' % result['pelk_status']
    if result['pelk_status'] == 2 and not failed:
        return 'pelk ended with status 2 but reported no failed device'
    if len(failed) > allowed_failures(limit, total):
        return '%d of %d devices failed (max_failed_devices %s): %s' % (
            len(failed), total, limit, ', '.join(failed))
    return None


def image_problem(module):
    """Why the image on the target is not the one pinned, or None."""
    image = module.params['image']
    wanted = module.params['sha256'].strip().lower()
    if len(wanted) != 64 or any(c not in '0123456789abcdef' for c in wanted):
        return 'sha256 must be 64 hex digits'
    if not os.path.isfile(image):
        return 'the image %s is not a file on the target' % image
    found = module.sha256(image)
    if found != wanted:
        return 'the image %s has SHA-256 %s, not the pinned %s: nothing was sent' % (image, found, wanted)
    return None


def main():
    argument_spec = dict(COMMON_OPTIONS)
    argument_spec.update(
        image=dict(type='path', required=True),
        sha256=dict(type='str', required=True),
        skip_current=dict(type='bool', default=True),
        expect_version=dict(type='str'),
        snmp=dict(type='bool', default=False),
        community=dict(type='str'),
        backup_dir=dict(type='path'),
        no_backup=dict(type='bool', default=False),
        retries=dict(type='int'),
        max_failed_devices=dict(type='str', default='0'),
    )
    module = AnsibleModule(
        argument_spec=argument_spec,
        required_one_of=[('addresses', 'devices_file')],
        supports_check_mode=True,
    )
    params = module.params
    empty = dict(devices=[], failed_devices=[], changed_devices=[], current_devices=[])
    try:
        allowed_failures(params['max_failed_devices'], 1)
    except ValueError as bad:
        module.fail_json(msg=str(bad), **empty)

    if module.check_mode:
        if params['expect_version'] is None:
            module.fail_json(msg='check mode needs expect_version to tell which devices would change', **empty)
        # In check mode the image may not have been copied yet.
        if os.path.exists(params['image']):
            problem = image_problem(module)
            if problem:
                module.fail_json(msg=problem, **empty)
        rc, report, err = run_pelk(module, check_args(params))
        if report is None:
            module.fail_json(msg=pelk_failure(rc, err), pelk_status=rc, **empty)
        module.exit_json(**check_result(rc, report, params['addresses'], params['expect_version']))

    problem = image_problem(module)
    if problem:
        module.fail_json(msg=problem, **empty)
    rc, report, err = run_pelk(module, flash_args(params))
    if report is None:
        module.fail_json(msg=pelk_failure(rc, err), pelk_status=rc, **empty)
    result = flash_result(rc, report, params['addresses'])
    why = limit_message(result, params['max_failed_devices'])
    if why:
        module.fail_json(msg=why, **result)
    if result['failed_devices']:
        module.warn('%d device(s) failed, within max_failed_devices %s: %s' % (
            len(result['failed_devices']), params['max_failed_devices'], ', '.join(result['failed_devices'])))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
