#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: pelk_inventory
short_description: What each PELK device behind a host is, without rebooting it
description:
  - Runs C(pelk inventory --json) on the target host for the given devices
    and returns pelk's object for each one, as facts and as a list.
  - pelk sends an ICMP echo, asks the application's SNMP sysDescr and takes
    the MAC from a fresh ARP reply where the host is on the device's
    segment. Nothing is rebooted, erased or written.
  - A device that does not answer is reported as such; the task fails only
    when pelk sends nothing (a bad address or devices file, no socket).
version_added: 1.0.0
author: PELK flasher developers
options:
  addresses:
    description: Device IPv4 addresses (dotted quads), in the order of the result.
    type: list
    elements: str
  devices_file:
    description: A file on the target with one address per line (C(#) starts a comment), given to pelk as C(--devices).
    type: path
  community:
    description: The SNMP read community (pelk's C(--community)).
    type: str
  timeout_ms:
    description: The longest wait for one device's answers, in milliseconds (pelk's C(--timeout)).
    type: int
  expect_version:
    description:
      - A text the sysDescr of a device that runs the wanted firmware contains.
      - When given, the result lists which devices hold it (C(current)) and
        which do not or did not answer (C(outdated)).
    type: str
  pelk:
    description: The pelk program on the target.
    type: path
    default: pelk
attributes:
  check_mode:
    support: full
    description: The inventory only reads, so it runs in check mode as it does otherwise.
  diff_mode:
    support: none
notes:
  - The host needs C(cap_net_raw) or root for the ARP request; without it the MAC is C(null) and C(mac_source) is C(none).
'''

EXAMPLES = r'''
- name: Survey the site's devices
  pelk.flasher.pelk_inventory:
    addresses: "{{ pelk_devices }}"
    expect_version: "PELK app 2.1"
  register: survey

- name: Show the devices that need the new firmware
  ansible.builtin.debug:
    var: survey.outdated
'''

RETURN = r'''
devices:
  description: pelk's object for each device, in the order given.
  returned: success
  type: list
  elements: dict
  sample:
    - address: 198.18.1.2
      reachable: true
      echo_ms: 0.4
      sys_descr: PELK app 2.1
      mac: "02:00:00:00:0a:05"
      mac_source: arp
      error: null
unanswered:
  description: The addresses of the devices that did not answer.
  returned: success
  type: list
  elements: str
outdated:
  description: The devices whose sysDescr does not contain C(expect_version), or that did not answer.
  returned: when C(expect_version) is given
  type: list
  elements: str
current:
  description: The devices whose sysDescr contains C(expect_version).
  returned: when C(expect_version) is given
  type: list
  elements: str
ansible_facts:
  description: Facts of the host's devices.
  returned: success
  type: dict
  contains:
    pelk_inventory:
      description: pelk's object for each device, by address.
      type: dict
      returned: success
pelk_status:
  description:
    - pelk's exit status (0 every device answered, 2 some did not).
    - Not C(rc), which Ansible would take for the task's own failure.
  returned: always
  type: int
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelk.flasher.plugins.module_utils.pelk_cli import (
    COMMON_OPTIONS, device_args, holds_version, pelk_failure, run_pelk)


def inventory_args(params):
    """pelk's command line for an inventory of params' devices."""
    args = ['inventory'] + device_args(params)
    if params.get('community') is not None:
        args += ['--community', params['community']]
    if params.get('timeout_ms') is not None:
        args += ['--timeout', str(params['timeout_ms'])]
    return args


def inventory_result(report, expect_version):
    """The module's result from pelk's inventory report."""
    result = dict(
        devices=report,
        unanswered=[d['address'] for d in report if not d.get('reachable')],
        ansible_facts=dict(pelk_inventory=dict((d['address'], d) for d in report)),
    )
    if expect_version is not None:
        result['current'] = [d['address'] for d in report if holds_version(d, expect_version)]
        result['outdated'] = [d['address'] for d in report if not holds_version(d, expect_version)]
    return result


def main():
    argument_spec = dict(COMMON_OPTIONS)
    argument_spec.update(
        community=dict(type='str'),
        expect_version=dict(type='str'),
    )
    module = AnsibleModule(
        argument_spec=argument_spec,
        required_one_of=[('addresses', 'devices_file')],
        supports_check_mode=True,
    )
    rc, report, err = run_pelk(module, inventory_args(module.params))
    if report is None:
        module.fail_json(msg=pelk_failure(rc, err), pelk_status=rc)
    module.exit_json(changed=False, pelk_status=rc, **inventory_result(report, module.params['expect_version']))


if __name__ == '__main__':
    main()
