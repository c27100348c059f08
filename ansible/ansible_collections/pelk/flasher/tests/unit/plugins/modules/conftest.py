# -*- coding: utf-8 -*-
# Copyright (c) 2026 the PELK flasher developers
# MIT License (see LICENSE in the project's repository)
"""Runs a module's main() in the test process, with pelk played by a fake run_command."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

FIXTURES = os.path.join(os.path.dirname(__file__), 'fixtures')


def fixture_text(name):
    with open(os.path.join(FIXTURES, name)) as sample:
        return sample.read()


class ModuleExit(Exception):
    def __init__(self, result, failed):
        super(ModuleExit, self).__init__(result)
        self.result = result
        self.failed = failed


class Pelk(object):
    """A fake pelk: each call is recorded and answered with (rc, stdout, stderr)."""

    def __init__(self, rc=0, out='[]', err=''):
        self.calls = []
        self.answer = (rc, out, err)

    def __call__(self, args, **kwargs):
        self.calls.append(list(args))
        return self.answer


@pytest.fixture
def run_module(monkeypatch):
    def run(main, args, pelk=None, check_mode=False):
        pelk = pelk or Pelk()
        args = dict(args)
        if check_mode:
            args['_ansible_check_mode'] = True
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))

        def exit_json(module, **result):
            raise ModuleExit(result, False)

        def fail_json(module, **result):
            raise ModuleExit(result, True)

        monkeypatch.setattr(basic.AnsibleModule, 'exit_json', exit_json)
        monkeypatch.setattr(basic.AnsibleModule, 'fail_json', fail_json)
        monkeypatch.setattr(basic.AnsibleModule, 'run_command', lambda module, args, **kwargs: pelk(args))
        with pytest.raises(ModuleExit) as ended:
            main()
        return ended.value.result, ended.value.failed, pelk.calls
    return run
