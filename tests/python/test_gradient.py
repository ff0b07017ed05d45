"""The Python Gradient class."""
import pytest

import zav

RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
COLOR_OR_PAIR = "gradient `stops` must be (r, g, b, a) colors, or (offset, color) pairs"


def test_linear_defaults():
    g = zav.Gradient.linear([RED, BLUE])
    assert g.kind == "linear" and g.angle == 180.0
    assert g.radius is None and g.start is None and g.center is None
    assert g.stops == [(0.0, RED), (1.0, BLUE)]
    assert repr(g) == "Gradient(linear, angle=180, 2 stops)"


def test_radial_and_sweep():
    r = zav.Gradient.radial([RED, BLUE])
    assert (r.kind, r.center, r.radius, r.angle, r.start) == ("radial", (0.5, 0.5), 1.0, None, None)
    assert repr(r) == "Gradient(radial, center=(0.5, 0.5), radius=1, 2 stops)"
    s = zav.Gradient.sweep(stops=[RED, GREEN, BLUE], center=(1, 0.25), start=22.5)
    assert (s.kind, s.center, s.start) == ("sweep", (1.0, 0.25), 22.5)
    assert repr(s) == "Gradient(sweep, center=(1.0, 0.25), start=22.5, 3 stops)"
    assert zav.Gradient.linear([RED, BLUE], 0.25).angle == 0.25
    assert repr(zav.Gradient.linear([RED, BLUE], angle=-90)) == "Gradient(linear, angle=-90, 2 stops)"


def test_stop_offsets():
    assert [o for o, _ in zav.Gradient.linear([RED, GREEN, BLUE]).stops] == [0.0, 0.5, 1.0]
    g = zav.Gradient.linear([(0.0, RED), (0.3, GREEN), (1.0, BLUE)])
    assert g.stops == [(0.0, RED), (0.30000001192092896, GREEN), (1.0, BLUE)]
    assert zav.Gradient.linear(iter([RED, BLUE])).stops[1] == (1.0, BLUE)
    channels = [(v, 255 - v, v // 2, 255) for v in range(0, 256, 5)]
    assert [c for _, c in zav.Gradient.linear(channels).stops] == channels


@pytest.mark.parametrize("stops,message", [
    (5, "gradient `stops` must be a sequence"),
    ([RED], "a gradient needs at least two color stops"),
    ([], "a gradient needs at least two color stops"),
    ([(0.0, RED), BLUE], COLOR_OR_PAIR),
    ([RED, (255, 0, 0, 256)], COLOR_OR_PAIR),
    ([RED, [0, 0, 255, 255]], COLOR_OR_PAIR),
    ([RED, (0, 0, 255)], COLOR_OR_PAIR),
    ([(RED, 0.5), (BLUE, 1.0)], COLOR_OR_PAIR),
])
def test_refused_stops(stops, message):
    with pytest.raises(ValueError) as e:
        zav.Gradient.linear(stops)
    assert str(e.value) == message


def test_engine_refusals_are_value_errors():
    for make in (lambda: zav.Gradient.radial([RED, BLUE], radius=0),
                 lambda: zav.Gradient.linear([(0.5, RED), (0.2, BLUE)]),
                 lambda: zav.Gradient.linear([(0.0, RED), (1.5, BLUE)]),
                 lambda: zav.Gradient.linear([RED, BLUE], angle=float("nan"))):
        with pytest.raises(ValueError):
            make()


def test_argument_types():
    with pytest.raises(TypeError):
        zav.Gradient.linear([RED, BLUE], angle="up")
    with pytest.raises(TypeError):
        zav.Gradient.radial([RED, BLUE], center=(0.5, 0.5, 0.5))
    with pytest.raises(TypeError):
        zav.Gradient([RED, BLUE])
    with pytest.raises(TypeError):
        zav.Gradient.linear()



@pytest.mark.parametrize("ctor", ["radial", "sweep"])
@pytest.mark.parametrize("center, got", [
    ((0.5, 0.5, 0.5), "tuple"), ((0.5,), "tuple"), ((0.5, "a"), "tuple"), (("a", 0.5), "tuple"),
    ((0.5, None), "tuple"), ([0.5, 0.5], "list"), ("ab", "str"),
])
def test_a_center_must_be_a_pair_of_numbers(ctor, center, got):
    with pytest.raises(TypeError) as e:
        getattr(zav.Gradient, ctor)([RED, BLUE], center=center)
    assert str(e.value) == (f"Gradient.{ctor}(): `center` must be a tuple of two numbers, "
                            f"or None, got {got}")



def test_iteration_errors_pass_through():
    def broken():
        yield RED
        raise KeyError("x")

    with pytest.raises(KeyError):
        zav.Gradient.linear(broken())


def test_equality():
    a = zav.Gradient.linear([RED, BLUE])
    assert a == zav.Gradient.linear([RED, BLUE])
    assert not (a != zav.Gradient.linear([RED, BLUE]))
    assert a != zav.Gradient.sweep([RED, BLUE])
    assert a != zav.Gradient.linear([RED, GREEN])
    assert a != zav.Gradient.linear([RED, BLUE], angle=90)
    assert a.__eq__(1) is NotImplemented
    # Equal gradients are one key; -0.0 and 0.0 compare equal and hash alike.
    assert len({a, zav.Gradient.linear([RED, BLUE]), zav.Gradient.sweep([RED, BLUE])}) == 2
    assert hash(zav.Gradient.linear([RED, BLUE], angle=-0.0)) == hash(zav.Gradient.linear([RED, BLUE], angle=0.0))
    assert (a == 1) is False
    with pytest.raises(TypeError):
        a < zav.Gradient.linear([RED, BLUE])  # noqa: B015


def test_gradient_as_a_fill_reads_back_equal():
    box = zav.Window().create("box")
    g = zav.Gradient.radial([(0.0, RED), (0.5, BLUE)], center=(0.2, 0.8), radius=0.5)
    box.set(fill=g)
    back = box.get("fill")
    assert back == g and back is not g
