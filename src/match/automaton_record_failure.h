// Whether one failed attempt rules out the rest of its record: for sets
// like '.*the.*ing', whose every attempt walks on to the end of the record
// and stands, wherever it is, in a state that matches at least whatever the
// start state would match from there. Then an attempt begun later in the
// record can record a match only where the earlier one would already have
// recorded it, and once the earlier one has failed, so does every later one.
//
// The test is made on the dense byte rows, once per set, case mode and
// expression filter, by walking the pairs (state of the earlier attempt,
// state of a later one begun in the start state) over every byte but the
// line feed: it holds when no pair is reached in which the later attempt
// accepts and the earlier one has not, and when the earlier attempt takes
// every byte but the line feed, which none takes. Anchors, matched classes
// and sets built on demand are not judged (the answer is then no). It is a
// fact of records that end at their first line feed, whose bodies hold none.
#pragma once

#include <cstdint>

namespace vornik {

struct ExpressionSet;

namespace scan {

struct ScanCache;

// Whether in case mode `mode`, with acceptance by `filter` ignored as a
// request says, an attempt that fails in the body of a line-feed record
// leaves no attempt begun after it in that record a match.
bool failure_ends_record(ScanCache* cache, ExpressionSet* s, int mode, int32_t filter);

}  // namespace scan
}  // namespace vornik
