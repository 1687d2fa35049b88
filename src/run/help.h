// The help pages: the usage page (topic 0 or "?") and one page per option
// letter and topic, stored packed and expanded in chunks of 21 lines.
#pragma once

namespace vornik {

// Shows the page of `topic` (0 = usage page; a letter that is no topic shows
// nothing), with screen clearing and colours when `ansi`; then ends the run
// with `status` when it is nonzero.
void show_page_and_end(int topic, bool ansi, int status);

}  // namespace vornik
