"""Each example application runs headless and renders what it is meant to show."""
import pathlib
import subprocess
import sys

from PIL import Image

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
# Colours are compared per channel within this many levels (antialiasing, rounding).
TOL = 12


def run_example(name, out):
    env = {"PATH": "/usr/bin:/bin", "HOME": str(out.parent)}  # no DISPLAY: headless
    result = subprocess.run([sys.executable, str(EXAMPLES / name), str(out)], env=env,
                            cwd=EXAMPLES, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"wrote {out}" in result.stdout
    return Image.open(out).convert("RGBA")


def near(a, b, tol=TOL):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def count(img, color, box, tol=TOL):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if near(img.getpixel((x, y)), color, tol))


def test_form_submits_into_a_modal_dialog(tmp_path):
    img = run_example("form.py", tmp_path / "form.png")
    assert img.size == (440, 420)
    # The dialog (white, over the form's fields) holds the accent-coloured OK button...
    assert count(img, (72, 52, 212, 255), (90, 190, 350, 222)) > 0.8 * 260 * 32
    # ...and covers the Name field, whose grey fill (8,000 pixels) would show there
    # otherwise; a few antialiased text pixels may come close to it.
    assert count(img, (245, 246, 250, 255), (75, 130, 365, 158), tol=2) < 100
    # The Sign up button is still drawn below the dialog.
    assert near(img.getpixel((120, 336)), (72, 52, 212, 255))


def test_list_browser_filters_and_selects(tmp_path):
    img = run_example("list_browser.py", tmp_path / "list.png")
    # The filtered list's fourth row (index 2 after down, down, down, up) is selected:
    # rows are 28 pixels high below the list's top at y=88.
    selected = (72, 52, 212, 255)
    assert near(img.getpixel((300, 88 + 2 * 28 + 14)), selected)
    for row in (0, 1, 3, 4):
        assert near(img.getpixel((300, 88 + row * 28 + 14)), (255, 255, 255, 255))


def test_terminal_draws_over_an_animated_background(tmp_path):
    out = tmp_path / "terminal.png"
    frames = [run_example("terminal.py", out)] + [
        Image.open(tmp_path / f"terminal-{i}.png").convert("RGBA") for i in (1, 2)]
    assert all(f.size == (640, 340) for f in frames)
    # The background moves with the shader's clock...
    probe = (400, 200)
    colours = [f.getpixel(probe) for f in frames]
    assert not near(colours[0], colours[1]) or not near(colours[1], colours[2])
    # ...and shows through the terminal's see-through cells, which the cursor sits on.
    assert all(c[3] == 255 and max(c[:3]) < 120 for c in colours)
    assert near(frames[0].getpixel((19, 22)), (120, 220, 255, 255))
