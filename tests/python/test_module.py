import zav


def test_package_reexports_core():
    assert zav._core.__name__ == "zav._core"
    for name in zav.__all__:
        assert getattr(zav, name) is getattr(zav._core, name)


def test_font_functions():
    import pytest

    with pytest.raises(ValueError, match=r"^no font faces found in 0 bytes of data -- expected "
                       r"a TrueType/OpenType font or collection$"):
        zav.register_font(b"")
    with pytest.raises(TypeError):
        zav.register_font("not bytes")
    with pytest.raises(TypeError):
        zav.set_system_fonts(1)
    data = open("/usr/share/fonts/truetype/hack/Hack-Bold.ttf", "rb").read()
    assert zav.register_font(data) == zav.register_font(data) == ["Hack"]
    before = zav.system_fonts()
    try:
        zav.set_system_fonts(True)
        zav.set_system_fonts(True)
        assert zav.system_fonts() is True
    finally:
        zav.set_system_fonts(before)


def test_clipboard_never_raises():
    w = zav.Window()
    text = w.read_clipboard()
    assert text is None or isinstance(text, str)
    assert isinstance(w.write_clipboard("zav"), bool)
