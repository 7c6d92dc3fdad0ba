"""Memory that cannot be had is Python's own MemoryError, without any text of
the C++ library."""

import pytest

from brenmil import toolpath as tp


# A size beyond any container fails at once, as the host's own list does. A
# count that memory might hold (2**40) is refused by the pass bound before
# anything is allocated: see test_bounds.py.
@pytest.mark.parametrize("count", [2**62])
def test_a_count_no_memory_holds_is_pythons_memory_error(count):
    with pytest.raises(MemoryError) as ours:
        tp.pass_levels(10, count)
    with pytest.raises(MemoryError) as theirs:
        [0.0] * count
    assert str(ours.value) == str(theirs.value) == ""
