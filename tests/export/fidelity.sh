#!/usr/bin/env bash
# fidelity.sh BUILD: the fidelity sweep. Every page of both samples is
# exported, drawn with mutool at 96 and 300 dpi and compared with the
# renderer's picture (what `tvl render --dpi D --no-frame` draws) at the same
# resolution; prints the mean absolute difference (0-255, over the three
# channels) of every page, then the mean and the worst page per sample and
# resolution. Not run by ctest: the long sample at 300 dpi takes minutes.
#
# mutool draws at exactly the resolution the renderer uses: the renderer
# turns a dpi into a whole scale (scale/128 pixels per page unit), so the PDF
# is drawn at scale x page resolution / 128 dpi and both pictures have the
# same geometry.
#   bash tests/export/fidelity.sh build
set -euo pipefail
build=${1:-build}
exec "$build/tests/test_export" --gtest_also_run_disabled_tests --gtest_filter='ExportPdf.DISABLED_FidelitySweep'
