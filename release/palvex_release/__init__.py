"""The release step: signs the DLLs of a dist/ tree and packs the tree into
its archive, its Debian package and SHA256SUMS (make-release)."""
