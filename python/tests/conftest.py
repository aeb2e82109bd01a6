# SPDX-License-Identifier: MIT
# A run for one kernel forced by KAVRO_KERNEL, which this CPU may not have:
# the library then runs the scalar kernel, so the run is reported as
# skipped rather than passed for a kernel that did not run.
import os

import pytest

import kavro


def pytest_sessionstart(session):
    forced = os.environ.get("KAVRO_KERNEL")
    if forced and kavro.kernel() != forced:
        pytest.exit(f"skipped: the {forced} kernel, which this CPU cannot run ({kavro.kernel()})", returncode=77)
