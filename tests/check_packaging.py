#!/usr/bin/env python3
"""Checks what the build ships besides the program: the macOS Info.plist (parsed as a property
list), the Linux desktop entry (desktop-file-validate), and what `cmake --install` puts where.

Usage: check_packaging.py SOURCE_DIR BUILD_DIR VERSION
"""
import pathlib
import plistlib
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, VERSION = (pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3])
ICON_SIZES = [16, 32, 48, 64, 128, 256, 512]


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


class Packaging(unittest.TestCase):
    def test_info_plist(self):
        with open(BUILD / "packaging" / "Info.plist", "rb") as f:
            plist = plistlib.load(f)
        expected = {
            "CFBundleDisplayName": "Korva 安装程序",
            "CFBundleExecutable": "korva-installer",
            "CFBundleIconFile": "korva.icns",
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": VERSION,
            "CFBundleVersion": VERSION,
            "CFBundleDevelopmentRegion": "zh_CN",
            "NSHighResolutionCapable": True,
        }
        for key, value in expected.items():
            self.assertEqual(plist.get(key), value, key)
        # Reverse-DNS, and a version macOS can compare.
        self.assertRegex(plist["CFBundleIdentifier"], r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$")
        self.assertRegex(plist["LSMinimumSystemVersion"], r"^\d+\.\d+(\.\d+)?$")
        # Nothing left unconfigured.
        for key, value in plist.items():
            self.assertNotIn("${", str(value), key)

    def test_desktop_entry_is_valid(self):
        entry = SOURCE / "packaging" / "linux" / "korva-installer.desktop"
        result = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")
        lines = entry.read_text(encoding="utf-8").splitlines()
        self.assertIn("Exec=korva-installer", lines)
        self.assertIn("Icon=korva-installer", lines)

    def test_install_puts_everything_under_the_freedesktop_names(self):
        with tempfile.TemporaryDirectory(dir=BUILD) as prefix:
            root = pathlib.Path(prefix)
            result = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", prefix],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertTrue((root / "bin" / "korva-installer").is_file())
            self.assertTrue((root / "bin" / "korva-folder-dialog").is_file())
            self.assertTrue((root / "bin" / "korva-release-query").is_file())
            self.assertTrue((root / "bin" / "korva-accessibility.so").is_file())
            self.assertTrue((root / "share/applications/korva-installer.desktop").is_file())
            for size in ICON_SIZES:
                png = root / f"share/icons/hicolor/{size}x{size}/apps/korva-installer.png"
                self.assertEqual(png_size(png), (size, size), png)
            svg = root / "share/icons/hicolor/scalable/apps/korva-installer.svg"
            self.assertEqual(svg.read_bytes(), (SOURCE / "assets/icon/korva.svg").read_bytes())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
