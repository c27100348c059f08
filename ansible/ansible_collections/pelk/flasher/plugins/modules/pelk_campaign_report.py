#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: pelk_campaign_report
short_description: The merged report of a firmware campaign, on the controller
description:
  - Records one site's devices (what the inventory found before, what pelk
    did, what the inventory found after) in a file of its own, then merges
    every site of the campaign into one JSON Lines file and one CSV file.
  - Run it on the controller (C(delegate_to) C(localhost)) with C(throttle)
    C(1), so that sites do not merge at the same time.
  - A site of C(sites) that recorded nothing is reported C(unreachable).
  - It only reports what pelk said; it decides nothing about a device.
version_added: 1.0.0
author: PELK flasher developers
options:
  folder:
    description: The report's folder on the controller (created when missing).
    type: path
    required: true
  campaign:
    description: The campaign's name, in every row.
    type: str
    required: true
  sites:
    description: Every site of the campaign with its device addresses, in the report's order.
    type: dict
    required: true
  site:
    description: The site being recorded; without it the module only merges.
    type: str
  expect_version:
    description: The text the sysDescr of an updated device contains.
    type: str
  before:
    description: The devices of M(pelk.flasher.pelk_inventory) before flashing.
    type: list
    elements: dict
  flash:
    description: The devices of M(pelk.flasher.pelk_flash), when it ran.
    type: list
    elements: dict
  check_mode_flash:
    description: C(flash) came from check mode (C(would_change), nothing written).
    type: bool
    default: false
  after:
    description: The devices of M(pelk.flasher.pelk_inventory) after flashing.
    type: list
    elements: dict
  site_error:
    description: Why the site could not be surveyed; its devices are reported C(not surveyed) with it.
    type: str
attributes:
  check_mode:
    support: full
    description: The report is written in check mode too; it changes no device.
  diff_mode:
    support: none
'''

EXAMPLES = r'''
- name: Record this site and merge the report
  pelk.flasher.pelk_campaign_report:
    folder: "{{ pelk_report_folder }}"
    campaign: fw-2.1
    sites: "{{ dict(groups['pelk_gateways'] | zip(groups['pelk_gateways'] | map('extract', hostvars, 'pelk_devices'))) }}"
    site: "{{ inventory_hostname }}"
    expect_version: "PELK app 2.1"
    before: "{{ survey.devices }}"
    flash: "{{ flashed.devices | default(omit) }}"
    after: "{{ proof.devices | default(omit) }}"
  delegate_to: localhost
  throttle: 1
  changed_when: false
'''

RETURN = r'''
jsonl:
  description: The merged JSON Lines file, one object per device.
  returned: always
  type: str
csv:
  description: The merged CSV file, one row per device.
  returned: always
  type: str
counts:
  description: How many devices have each result (C(updated), C(current), C(not needed), C(failed), C(pending), C(not surveyed), C(unreachable), ...).
  returned: always
  type: dict
'''

import csv
import io
import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelk.flasher.plugins.module_utils.pelk_cli import holds_version

COLUMNS = ['campaign', 'site', 'address', 'version_before', 'result', 'ok', 'changed', 'current',
           'step', 'error', 'running_version', 'version_after', 'proven', 'mac']


def _by_address(devices):
    return dict((d.get('address'), d) for d in (devices or []))


def result_word(flash_entry, check_mode, needed):
    """The report's word for one device from pelk's own fields."""
    if flash_entry is None:
        return 'pending' if needed else 'not needed'
    if check_mode:
        return 'would change' if flash_entry.get('would_change') else 'would not change'
    if flash_entry.get('ok') is not True:
        return 'failed'
    return 'current' if flash_entry.get('current') is True else 'updated'


def site_rows(params):
    """One row per device of the site being recorded."""
    site = params['site']
    if params['site_error'] is not None:
        return [dict(campaign=params['campaign'], site=site, address=a, result='not surveyed', changed=False,
                     error=params['site_error']) for a in params['sites'].get(site) or []]
    before = _by_address(params['before'])
    flash = _by_address(params['flash'])
    after = _by_address(params['after'])
    version = params['expect_version']
    addresses = list(params['sites'].get(site) or [])
    for group in (before, flash, after):
        addresses += [a for a in group if a not in addresses]
    rows = []
    for address in addresses:
        old = before.get(address, {})
        done = flash.get(address) if params['flash'] is not None else None
        new = after.get(address)
        needed = version is None or not holds_version(old, version)
        row = dict(campaign=params['campaign'], site=site, address=address,
                   version_before=old.get('sys_descr'),
                   result=result_word(done, params['check_mode_flash'], needed),
                   ok=None, changed=False, current=None, step=None, error=None, running_version=None,
                   version_after=new.get('sys_descr') if new else None,
                   proven=holds_version(new, version) if new and version is not None else None,
                   mac=(new or old).get('mac'))
        if done is not None and not params['check_mode_flash']:
            for key in ('ok', 'changed', 'current', 'step', 'error', 'running_version'):
                row[key] = done.get(key)
        rows.append(row)
    return rows


def unreachable_rows(campaign, site, addresses):
    return [dict(campaign=campaign, site=site, address=a, result='unreachable', changed=False)
            for a in addresses or []]


def _write(path, text):
    """Writes text under a temporary name and renames it, so a reader never sees half a file."""
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix='.' + os.path.basename(path))
    with os.fdopen(handle, 'w') as out:
        out.write(text)
    os.rename(temporary, path)


def site_file(folder, site):
    return os.path.join(folder, 'sites', '%s.json' % site.replace('/', '_'))


def merged_rows(folder, campaign, sites):
    rows = []
    for site, addresses in sites.items():
        try:
            with open(site_file(folder, site)) as recorded:
                rows += json.load(recorded)
        except (IOError, OSError, ValueError):
            rows += unreachable_rows(campaign, site, addresses)
    return rows


def csv_text(rows):
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=COLUMNS, extrasaction='ignore', lineterminator='\r\n')
    writer.writeheader()
    for row in rows:
        writer.writerow(dict((k, '' if row.get(k) is None else row.get(k)) for k in COLUMNS))
    return out.getvalue()


def main():
    module = AnsibleModule(
        argument_spec=dict(
            folder=dict(type='path', required=True),
            campaign=dict(type='str', required=True),
            sites=dict(type='dict', required=True),
            site=dict(type='str'),
            expect_version=dict(type='str'),
            before=dict(type='list', elements='dict'),
            flash=dict(type='list', elements='dict'),
            check_mode_flash=dict(type='bool', default=False),
            after=dict(type='list', elements='dict'),
            site_error=dict(type='str'),
        ),
        supports_check_mode=True,
    )
    params = module.params
    folder = params['folder']
    try:
        os.makedirs(os.path.join(folder, 'sites'), exist_ok=True)
        if params['site'] is not None:
            _write(site_file(folder, params['site']), json.dumps(site_rows(params), indent=1))
        rows = merged_rows(folder, params['campaign'], params['sites'])
        jsonl = os.path.join(folder, 'campaign.jsonl')
        table = os.path.join(folder, 'campaign.csv')
        _write(jsonl, ''.join(json.dumps(row, sort_keys=True) + '\n' for row in rows))
        _write(table, csv_text(rows))
    except (IOError, OSError) as bad:
        module.fail_json(msg='cannot write the report in %s: %s' % (folder, bad))
    counts = {}
    for row in rows:
        counts[row['result']] = counts.get(row['result'], 0) + 1
    module.exit_json(changed=True, jsonl=jsonl, csv=table, counts=counts)


if __name__ == '__main__':
    main()
