#!/usr/bin/env python3
"""Zips an application bundle the way the updater unpacks it: Quorvix.app at the archive's top,
permission bits and symbolic links kept, entries in a fixed order.

    zip_bundle.py <path>/Quorvix.app <out>.zip
"""
import os
import stat
import sys
import zipfile


def main():
    app, out = sys.argv[1], sys.argv[2]
    app = os.path.abspath(app)
    top = os.path.dirname(app)
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for here, dirs, files in os.walk(app):
            dirs.sort()
            if here == app:
                st = os.lstat(app)
                info = zipfile.ZipInfo(os.path.relpath(app, top) + "/")
                info.external_attr = (st.st_mode & 0xFFFF) << 16 | 0x10
                z.writestr(info, b"")
            for name in sorted(dirs) + sorted(files):
                path = os.path.join(here, name)
                arc = os.path.relpath(path, top)
                st = os.lstat(path)
                if stat.S_ISDIR(st.st_mode):
                    info = zipfile.ZipInfo(arc + "/")
                    info.external_attr = (st.st_mode & 0xFFFF) << 16 | 0x10
                    z.writestr(info, b"")
                elif stat.S_ISLNK(st.st_mode):
                    info = zipfile.ZipInfo(arc)
                    info.external_attr = (st.st_mode & 0xFFFF) << 16
                    z.writestr(info, os.readlink(path))
                else:
                    info = zipfile.ZipInfo.from_file(path, arc)
                    info.compress_type = zipfile.ZIP_DEFLATED
                    with open(path, "rb") as f:
                        z.writestr(info, f.read())
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
