#!/usr/bin/env python3
"""Turns the list of packaged files into the installer's File lines and the
uninstaller's Delete lines, so that the uninstaller removes exactly what was
installed and nothing a user put beside it."""
import sys
from pathlib import PureWindowsPath


def main() -> None:
    listing, install_out, uninstall_out = sys.argv[1:4]
    files = [line.strip() for line in open(listing, encoding="utf-8") if line.strip()]
    folders = sorted({str(PureWindowsPath(f).parent) for f in files} - {"."})
    with open(install_out, "w", encoding="utf-8") as out:
        for folder in ["."] + folders:
            target = "$INSTDIR" if folder == "." else f"$INSTDIR\\{folder}"
            out.write(f'SetOutPath "{target}"\n')
            for name in files:
                if str(PureWindowsPath(name).parent) == folder:
                    source = "${STAGE}\\" + str(PureWindowsPath(name))
                    out.write(f'File "{source}"\n')
        out.write('SetOutPath "$INSTDIR"\n')
    with open(uninstall_out, "w", encoding="utf-8") as out:
        for name in files:
            out.write(f'Delete "$INSTDIR\\{PureWindowsPath(name)}"\n')
        # Deepest first; RMDir without /r leaves a folder that is not empty.
        for folder in sorted(folders, key=lambda f: -f.count("\\")):
            out.write(f'RMDir "$INSTDIR\\{folder}"\n')


if __name__ == "__main__":
    main()
