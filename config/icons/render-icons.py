#!/usr/bin/python3
# Renders the mark (quorvane.svg) into the PNG and ICO icons beside it. Run again after editing the mark.
# librsvg (through GdkPixbuf) draws it; ImageMagick's own SVG renderer turns rotations the wrong way.
import os
import subprocess

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
mark = os.path.join(here, "quorvane.svg")


def render(size, name):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(mark, size, size)
    pixbuf.savev(os.path.join(here, name), "png", [], [])


for size in (16, 24, 32, 48, 64, 128, 256):
    render(size, f"{size}x{size}.png")
render(256, "128x128@2x.png")
# The ICO holds the sizes of the program file's icon group, 32 first.
sizes = ("32x32", "16x16", "24x24", "48x48", "64x64", "256x256")
subprocess.run(["/usr/bin/convert", *[os.path.join(here, s + ".png") for s in sizes], os.path.join(here, "icon.ico")], check=True)
