#pragma once

#include <QtGlobal>

namespace kestrow::base64 {

// The leading run of whole 16-character blocks of standard base64 text (no padding, no other
// byte) decoded at once, 12 bytes a block, into `out`: the fast part of a strict decoder, which
// decodes and checks the rest itself. Returns how many characters of `in` it decoded, a multiple
// of 16; it stops before the first block holding a byte outside the alphabet ('=' included), and
// never reads past `in + length`.
//
// It writes up to 4 bytes beyond the 12 of its last block, so `out` must have room for
// `decoded / 4 * 3 + 4` bytes. `out` may lie in the text itself, at or before `in`: each block is
// read whole before any of its bytes are written, and the writing never overtakes the reading.
qsizetype decodeBlocks(const char* in, qsizetype length, char* out) noexcept;

} // namespace kestrow::base64
