// The byte work of text mode, apart from the streams that use it, so that it
// can be proven against the pair rule on its own.
//
// Reading collapses every CR LF pair into one LF, in place or downwards;
// writing expands every LF into CR LF, into a second buffer. Both leave every other byte as
// it is, lone CRs included. Where the processor offers wide registers the
// work goes through them (chosen when called, by what the processor offers
// and the tests allow); the `portable` versions are what every processor
// runs otherwise, kept callable so that the tests hold all to the rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornik {

// Copies in[0, n) to out without every CR that is followed by an LF; returns
// the count written. out may be in itself or lie below it (the bytes move
// down). A CR at in[n - 1] stays (the caller decides it once the next byte is
// known). Bytes from out + count to in + n are left undefined.
size_t collapse_crlf_pairs(uint8_t* out, const uint8_t* in, size_t n);
size_t collapse_crlf_pairs_portable(uint8_t* out, const uint8_t* in, size_t n);

// Every form of collapse_crlf_pairs that this processor runs, the one the
// program uses first, so that the tests hold each to the rule. Returns the
// count of forms stored (at most `room`).
using CollapseForm = size_t (*)(uint8_t* out, const uint8_t* in, size_t n);
size_t collapse_crlf_pairs_forms(CollapseForm* forms, size_t room);

// Writes src[0, n) into out with a CR before every LF; returns the count
// written. out must have room for 2 * n bytes, and must not overlap src;
// bytes of that room past the count may be overwritten.
size_t expand_line_feeds(const uint8_t* src, size_t n, uint8_t* out);
size_t expand_line_feeds_portable(const uint8_t* src, size_t n, uint8_t* out);

}  // namespace vornik
