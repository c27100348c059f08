#!/usr/bin/env bash
# The Ansible collection pelk.flasher: ansible-lint, ansible-test sanity
# (offline: the tests whose tools Debian provides; ansible-doc and the style
# check run directly), the modules' unit tests, and, as root, the namespace
# bed: campaigns over three site gateways with pelk-sim devices, over SSH.
# Usage: tests/fleet/run-fleet-tests.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=$(cd "${1:-build}" && pwd)
collection=ansible/ansible_collections/pelk/flasher
python=/usr/bin/python3          # Debian's, which has ansible and pytest
work=$(mktemp -d /tmp/pelk-fleet-checks.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PYTHONDONTWRITEBYTECODE=1
export ANSIBLE_COLLECTIONS_PATH=$repo/ansible ANSIBLE_HOME=$work/ansible-home ANSIBLE_NOCOLOR=1 NO_COLOR=1
start=$SECONDS
took() { echo "== fleet: $1 took $((SECONDS - start)) s"; start=$SECONDS; }

# pytest's status 5 means it found no tests: that is a failure here too.
run_pytest() {
  local status=0
  "$python" -m pytest -p no:cacheprovider "$@" || status=$?
  if [ "$status" = 5 ]; then
    echo "fleet: pytest found no tests in $*" >&2
    return 1
  fi
  return "$status"
}

(cd "$collection" && ansible-lint --offline -q)
took "ansible-lint"

# The other sanity tests install pinned requirements from PyPI into
# virtual environments, which an offline machine cannot.
needs_pypi=(ansible-doc changelog import pep8 pylint pslint runtime-metadata validate-modules yamllint)
(cd "$collection" && ansible-test sanity --local --python "$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
   "${needs_pypi[@]/#/--skip-test=}")
for plugin in pelk_inventory pelk_flash pelk_campaign_report; do
  ansible-doc -t module "pelk.flasher.$plugin" > /dev/null
done
ansible-doc -t role pelk.flasher.pelk_station > /dev/null
# The style rules of ansible-test's pep8 test.
pycodestyle --max-line-length 160 --ignore E402,W503,W504,E741 "$collection/plugins" "$collection/tests" tests/fleet
took "ansible-test sanity, ansible-doc and the style check"

(cd ansible && PYTHONPATH=$PWD run_pytest -q "ansible_collections/pelk/flasher/tests/unit")
took "the modules' unit tests"

if [ "$(id -u)" -ne 0 ]; then
  echo "fleet: the namespace bed needs root: skipped"
  exit 0
fi
PELK_BUILD_DIR=$build run_pytest -q -rs --durations=0 tests/fleet
took "the namespace bed"
