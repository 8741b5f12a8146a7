#!/bin/sh
# Starts the bundled OCR worker with the arguments given, so that a shell named as the
# interpreter runs the same program as the driver would start directly.
exec "$(dirname "$0")/runtime/qvn-ocr" "$@"
