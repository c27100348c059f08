# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.pelk.flasher.plugins.modules import pelk_inventory

from .conftest import Pelk, fixture_text


def test_facts_per_device_and_which_need_the_version(run_module):
    pelk = Pelk(2, fixture_text('inventory.json'))
    result, failed, calls = run_module(pelk_inventory.main, dict(
        addresses=['198.18.11.10', '198.18.11.11'], devices_file='/etc/pelk/site.txt', community='site',
        timeout_ms=500, expect_version='PELK app 2.0'), pelk=pelk)
    assert calls == [['pelk', 'inventory', '198.18.11.10', '198.18.11.11', '--devices', '/etc/pelk/site.txt',
                      '--community', 'site', '--timeout', '500', '--json']]
    # Status 2 (some did not answer) is a result, not a failure.
    assert not failed and result['changed'] is False and result['pelk_status'] == 2 and 'rc' not in result
    facts = result['ansible_facts']['pelk_inventory']
    assert facts['198.18.11.10']['mac'] == '02:00:00:00:0b:0a'
    assert result['unanswered'] == ['198.18.11.12']
    assert result['current'] == ['198.18.11.11']
    # Silent, and answering without a sysDescr: both outdated.
    assert result['outdated'] == ['198.18.11.10', '198.18.11.12', '198.18.11.13']


def test_without_a_version_there_is_no_verdict(run_module):
    result, failed, _ = run_module(pelk_inventory.main, dict(addresses=['198.18.11.10']),
                                   pelk=Pelk(0, fixture_text('inventory.json')))
    assert not failed and 'outdated' not in result and 'current' not in result


def test_nothing_sent_or_no_devices_fails(run_module):
    result, failed, _ = run_module(pelk_inventory.main, dict(addresses=['1.2.3']),
                                   pelk=Pelk(1, '', 'bad address: 1.2.3'))
    assert failed and result['msg'] == 'pelk sent nothing: bad address: 1.2.3'
    result, failed, calls = run_module(pelk_inventory.main, dict())
    assert failed and calls == []
