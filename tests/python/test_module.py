import zav


def test_package_reexports_core():
    assert zav._core.__name__ == "zav._core"
    for name in zav.__all__:
        assert getattr(zav, name) is getattr(zav._core, name)
