#!/usr/bin/env bash
# Draws MenuIcon.png, the status item's template image (44x44, black shape on transparent: a "Q"
# ring with a tail; the desktop tints it). Run from this folder after changing the drawing.
set -euo pipefail
convert -size 44x44 xc:none -fill none -stroke black -strokewidth 5 -draw "circle 20,20 20,7" \
  -strokewidth 6 -draw "line 28,28 37,37" -stroke none -fill black -draw "circle 20,20 20,16" \
  -draw "circle 37,37 37,34" -define png:color-type=6 MenuIcon.png
