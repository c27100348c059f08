# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import hashlib
import json

import pytest

from ansible_collections.pelk.flasher.plugins.modules import pelk_flash

from .conftest import Pelk, fixture_text

ADDRESSES = ['198.18.11.10', '198.18.11.11', '198.18.11.12']


@pytest.fixture
def image(tmp_path):
    path = tmp_path / 'fw-2.0.hex'
    path.write_text(':00000001FF\n')
    return str(path), hashlib.sha256(path.read_bytes()).hexdigest()


def flash_args(pinned, **more):
    args = dict(image=pinned[0], sha256=pinned[1], addresses=ADDRESSES, pelk='/opt/pelk')
    args.update(more)
    return args


def test_pelk_runs_only_on_the_pinned_image(run_module, image):
    result, failed, calls = run_module(pelk_flash.main, flash_args(image, sha256='0' * 64))
    assert failed and calls == []
    assert 'not the pinned' in result['msg']

    result, failed, calls = run_module(pelk_flash.main, flash_args(image, image=image[0] + '.gone'))
    assert failed and calls == []

    pelk = Pelk(0, '[]')
    run_module(pelk_flash.main, flash_args(image, sha256=image[1].upper(), expect_version='PELK app 2.0',
                                           snmp=True), pelk=pelk)
    assert pelk.calls == [['/opt/pelk', 'flash', image[0]] + ADDRESSES +
                          ['--skip-current', '--expect-version', 'PELK app 2.0', '--snmp', '--json']]


@pytest.mark.parametrize('limit, fails', [
    ('0', True), ('1', False), (' 1 ', False), ('33%', True), ('34%', False), ('100%', False),
])
def test_a_host_fails_when_more_devices_fail_than_the_limit_allows(run_module, image, limit, fails):
    # One of the three devices failed its verify.
    result, failed, _ = run_module(pelk_flash.main, flash_args(image, max_failed_devices=limit),
                                   pelk=Pelk(2, fixture_text('flash_mixed.json')))
    assert failed == fails
    assert 'rc' not in result   # Ansible fails a task whose rc is not 0
    assert result['failed_devices'] == ['198.18.11.12']
    assert result['changed_devices'] == ['198.18.11.10', '198.18.11.12']
    assert result['current_devices'] == ['198.18.11.11']
    assert result['changed'] is True
    assert [d['address'] for d in result['devices']] == ADDRESSES


@pytest.mark.parametrize('limit', ['abc', '-1', '101%', '1.5'])
def test_a_bad_limit_is_refused_before_pelk_runs(run_module, image, limit):
    result, failed, calls = run_module(pelk_flash.main, flash_args(image, max_failed_devices=limit))
    assert failed and calls == []


def test_only_pelks_own_ok_is_a_success(run_module, image):
    report = json.loads(fixture_text('flash_mixed.json'))[:2]
    report[0]['ok'] = 'true'   # not pelk's boolean
    del report[1]['ok']
    result, failed, _ = run_module(pelk_flash.main, flash_args(image, max_failed_devices='100%'),
                                   pelk=Pelk(0, json.dumps(report)))
    # 198.18.11.12 is missing from the report: failed too, with a reason.
    assert result['failed_devices'] == ADDRESSES
    assert result['devices'][2]['error'] == "not in pelk's report"
    assert not failed


@pytest.mark.parametrize('rc, out, err, why', [
    (1, '', 'bad address 198.18.11.300', 'pelk sent nothing: bad address 198.18.11.300'),
    (2, 'not json', '', 'status 2 and no report'),
    (-9, '', '', 'status -9'),
])
def test_a_pelk_run_without_a_report_fails_the_host(run_module, image, rc, out, err, why):
    result, failed, _ = run_module(pelk_flash.main, flash_args(image), pelk=Pelk(rc, out, err))
    assert failed and why in result['msg']


def test_status_2_without_a_failed_device_fails_the_host(run_module, image):
    report = json.loads(fixture_text('flash_mixed.json'))[:2]
    result, failed, _ = run_module(pelk_flash.main, flash_args(image, addresses=ADDRESSES[:2]),
                                   pelk=Pelk(2, json.dumps(report)))
    assert failed and 'no failed device' in result['msg']


def test_devices_that_already_held_the_image_are_no_change(run_module, image):
    report = json.loads(fixture_text('flash_mixed.json'))[1:2]
    result, failed, _ = run_module(pelk_flash.main, flash_args(image, addresses=['198.18.11.11']),
                                   pelk=Pelk(0, json.dumps(report)))
    assert not failed
    assert result['changed'] is False
    assert result['current_devices'] == ['198.18.11.11']


def test_check_mode_asks_the_inventory_and_writes_nothing(run_module, image):
    pelk = Pelk(2, fixture_text('inventory.json'))
    addresses = ['198.18.11.10', '198.18.11.11', '198.18.11.12', '198.18.11.13']
    result, failed, calls = run_module(
        pelk_flash.main, flash_args(image, image='/not/copied/yet.hex', addresses=addresses,
                                    expect_version='PELK app 2.0', community='site'),
        pelk=pelk, check_mode=True)
    assert not failed
    assert calls == [['/opt/pelk', 'inventory'] + addresses + ['--community', 'site', '--json']]
    # Only the device that answers with the version would stay as it is.
    assert result['changed_devices'] == ['198.18.11.10', '198.18.11.12', '198.18.11.13']
    assert result['current_devices'] == ['198.18.11.11']
    assert result['changed'] is True


def test_check_mode_needs_the_version_and_the_right_image_if_present(run_module, image):
    result, failed, calls = run_module(pelk_flash.main, flash_args(image), check_mode=True)
    assert failed and calls == [] and 'expect_version' in result['msg']
    result, failed, calls = run_module(pelk_flash.main, flash_args(image, sha256='1' * 64, expect_version='2.0'),
                                       check_mode=True)
    assert failed and calls == []
