import quorixpy


def test_version_comes_from_the_library():
    assert quorixpy.quorix.version() == (9, 5, 1)


def test_platform_names_the_build():
    import platform
    expected = "armlinux64" if platform.machine() in ("aarch64", "arm64") else "linux64"
    assert quorixpy.quorix.platform() == expected
