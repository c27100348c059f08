# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import csv
import json

from ansible_collections.pelk.flasher.plugins.modules import pelk_campaign_report

from .conftest import fixture_text

SITES = {'site-b': ['198.18.11.10', '198.18.11.11', '198.18.11.12'], 'site-a': ['198.18.12.10'],
         'site-c': ['198.18.13.10', '198.18.13.11']}


def record(run_module, folder, **more):
    args = dict(folder=str(folder), campaign='fw-2.0', sites=SITES, expect_version='PELK app 2.0')
    args.update(more)
    result, failed, _ = run_module(pelk_campaign_report.main, args)
    assert not failed, result
    return result


def read_jsonl(folder):
    return [json.loads(line) for line in (folder / 'campaign.jsonl').read_text().splitlines()]


def test_sites_merge_into_one_report_in_the_campaigns_order(run_module, tmp_path):
    inventory = json.loads(fixture_text('inventory.json'))[:3]
    flashed = json.loads(fixture_text('flash_mixed.json'))
    after = [dict(d, sys_descr='PELK app 2.0') for d in inventory[:2]]
    record(run_module, tmp_path, site='site-b', before=inventory, flash=flashed, after=after)
    # site-c surveyed only: the campaign stopped before its wave.
    record(run_module, tmp_path, site='site-c',
           before=[dict(inventory[0], address='198.18.13.10'), dict(inventory[1], address='198.18.13.11')])
    result = record(run_module, tmp_path)   # merge only

    rows = read_jsonl(tmp_path)
    assert [(r['site'], r['address'], r['result']) for r in rows] == [
        ('site-b', '198.18.11.10', 'updated'),
        ('site-b', '198.18.11.11', 'current'),
        ('site-b', '198.18.11.12', 'failed'),
        ('site-a', '198.18.12.10', 'unreachable'),
        ('site-c', '198.18.13.10', 'pending'),
        ('site-c', '198.18.13.11', 'not needed'),
    ]
    assert rows[0]['version_before'] == 'PELK app 1.0' and rows[0]['proven'] is True
    assert rows[2]['ok'] is False and rows[2]['step'] == 'verify' and rows[2]['proven'] is None
    assert result['counts'] == {'updated': 1, 'current': 1, 'failed': 1, 'unreachable': 1,
                                'pending': 1, 'not needed': 1}

    with open(str(tmp_path / 'campaign.csv'), newline='') as table:
        lines = list(csv.DictReader(table))
    assert [r['address'] for r in lines] == [r['address'] for r in rows]
    assert lines[2]['error'] == 'read-back differs at 0x0000' and lines[3]['ok'] == ''


def test_check_mode_flash_reports_what_would_change(run_module, tmp_path):
    inventory = json.loads(fixture_text('inventory.json'))[:2]
    would = [dict(inventory[0], would_change=True), dict(inventory[1], would_change=False)]
    record(run_module, tmp_path, site='site-b', before=inventory, flash=would, check_mode_flash=True)
    rows = [r for r in read_jsonl(tmp_path) if r['site'] == 'site-b']
    assert [r['result'] for r in rows] == ['would change', 'would not change', 'pending']
    assert not any(r['changed'] for r in rows)


def test_a_site_that_could_not_be_surveyed_says_why(run_module, tmp_path):
    record(run_module, tmp_path, site='site-a', site_error="pelk sent nothing: pelk: not found")
    rows = [r for r in read_jsonl(tmp_path) if r['site'] == 'site-a']
    assert [(r['address'], r['result'], r['error']) for r in rows] == [
        ('198.18.12.10', 'not surveyed', "pelk sent nothing: pelk: not found")]
