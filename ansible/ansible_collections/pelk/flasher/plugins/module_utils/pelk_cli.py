# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)
"""What the pelk modules share: pelk's command line and its JSON report."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

# pelk's exit statuses.
ALL_OK = 0
NOTHING_SENT = 1
SOME_FAILED = 2

COMMON_OPTIONS = dict(
    addresses=dict(type='list', elements='str'),
    devices_file=dict(type='path'),
    pelk=dict(type='path', default='pelk'),
    timeout_ms=dict(type='int'),
)


def device_args(params):
    """The addresses and the devices file as pelk takes them."""
    args = list(params.get('addresses') or [])
    if params.get('devices_file'):
        args += ['--devices', params['devices_file']]
    return args


def run_pelk(module, args):
    """Runs pelk with args and --json; returns (rc, report, stderr).

    report is pelk's list of device objects, or None when pelk sent nothing
    (status 1) or printed no report it could parse.
    """
    rc, out, err = module.run_command([module.params['pelk']] + args + ['--json'])
    if rc not in (ALL_OK, SOME_FAILED):
        return rc, None, err
    try:
        report = json.loads(out)
    except ValueError:
        return rc, None, err
    if not isinstance(report, list) or not all(isinstance(d, dict) and 'address' in d for d in report):
        return rc, None, err
    return rc, report, err


def pelk_failure(rc, stderr):
    """The message of a pelk run that gave no report."""
    text = (stderr or '').strip()
    if rc == NOTHING_SENT:
        return 'pelk sent nothing: %s' % (text or 'no reason given')
    return 'pelk ended with status %d and no report: %s' % (rc, text or 'no output on standard error')


def holds_version(device, version):
    """True when the device answered and its sysDescr contains version (the rule of pelk's --expect-version)."""
    text = device.get('sys_descr')
    return bool(device.get('reachable')) and isinstance(text, str) and version in text


_LIMIT = re.compile(r'^\s*(\d+)\s*(%?)\s*$')


def allowed_failures(limit, total):
    """How many of total devices may fail under limit: a count ("2") or a percentage ("10%").

    Raises ValueError for anything else.
    """
    match = _LIMIT.match(str(limit))
    if not match:
        raise ValueError('max_failed_devices must be a count such as 2 or a percentage such as 10%%, not %r' % (limit,))
    number = int(match.group(1))
    if match.group(2):
        if number > 100:
            raise ValueError('max_failed_devices cannot be more than 100%%, not %r' % (limit,))
        return number * total // 100
    return number
