"""The sheet record of tests and the demo: attributes present or missing as on a host's sheet."""

import pytest
from shapely.geometry import box

from brenmil.sheet import ABSENT, Sheet

OPTIONAL = ("user", "entries", "manual_tabs", "forced")


def test_optional_attributes_are_missing_unless_given():
    s = Sheet(outer=[box(0, 0, 10, 10)])
    for name in OPTIONAL:
        with pytest.raises(AttributeError):
            getattr(s, name)
    assert (s.inner, s.screws, s.priorities, s.manual_entries, s.parking_screws) == ([], [], {}, {}, [])
    given = Sheet(user=[], entries=None, manual_tabs=[], forced=[s.outer[0]])
    assert given.entries is None and given.forced == [s.outer[0]]


@pytest.mark.parametrize("name", ["priorities", "manual_entries", "parking_screws", "protected", "outer"])
def test_absent_takes_an_attribute_off(name):
    s = Sheet(**{name: ABSENT})
    assert not hasattr(s, name)
    assert name in repr(Sheet()) and name not in repr(s)


def test_containers_are_not_shared_and_can_be_written_back():
    a, b = Sheet(), Sheet()
    a.outer.append(box(0, 0, 1, 1))
    a.tabs = ["zone"]
    assert b.outer == [] and b.tabs == [] and a != Sheet()
