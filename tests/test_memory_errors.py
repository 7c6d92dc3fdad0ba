"""Memory that cannot be had is Python's own MemoryError, without any text of
the C++ library."""

import os

import pytest

from brenmil import toolpath as tp

# The sanitizers' allocator ends the process where an allocation cannot be
# made, instead of failing it: there only a size beyond any container is tried.
BEYOND_THE_MACHINE = pytest.param(2**40, marks=pytest.mark.skipif(
    bool(os.environ.get("BRENMIL_SANITIZED")), reason="the sanitizers' allocator cannot fail"))


@pytest.mark.parametrize("count", [2**62, BEYOND_THE_MACHINE])
def test_a_count_no_memory_holds_is_pythons_memory_error(count):
    with pytest.raises(MemoryError) as ours:
        tp.pass_levels(10, count)
    with pytest.raises(MemoryError) as theirs:
        [0.0] * count
    assert str(ours.value) == str(theirs.value) == ""
