// The walk over scan-file arguments: the program's argument vector, list
// files named with "@" (nested through a stack, at most kMaxListFileNesting
// deep, never re-entering a list file already open in the chain), the lines
// of a list file as argument vectors of their own, dependent-file lines and
// standard input.
//
// Each list-file line becomes an argument vector (word 0 the list file's
// name, cursor 1) pushed over the vector it interrupts; when its words are
// used up it is popped and the walk goes on in the vector below. Before
// every word the walk takes it hands the options at the cursor of the
// current vector to its caller, which runs the option processor on them, so
// options between specifications (also after a list-file argument or after a
// specification that found nothing) act on the files that follow and are
// never taken for file names.
//
// A dependent-file line ('dep.out: a.c b.c') whose dependent file is older
// than a target (or missing) opens the dependent file as the run's current
// output for the line's targets; when the line is used up the file is closed
// and the output that was current before it comes back. A dependent file
// whose emptying would destroy data the run still needs (a list file of the
// open chain, a file the line itself names for scanning, where standard
// output or the log goes) is refused like one that cannot be opened.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/work_text.h"
#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "platform/directory.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/stream.h"

namespace vornik {

namespace {

// One argument vector: the program's (words not owned) or a list-file
// line's (words owned here, pointers handed out with the options steps).
struct ArgVector {
  int argc = 0;
  char** argv = nullptr;
  int cursor = 1;
  bool is_line = false;
  std::vector<std::string> words;
  std::vector<char*> pointers;
  // A stale dependent-file line's open dependent file and the output it
  // replaced; restored when the line is used up.
  Stream* dependent = nullptr;
  Stream* previous_output = nullptr;
};

struct ListFile {
  Stream* stream = nullptr;
  std::string name;
  FileKey key;
  bool has_key = false;
};

// Where the next step goes on: the options at the cursor first (when a
// step begins after a file was handed out), the found files and then the
// options before the next word, or that word.
enum class Resume { kStart, kLoop, kWord };

struct Walk {
  bool started = false;
  std::vector<std::unique_ptr<ArgVector>> vectors;  // [0] is the program's
  std::vector<ListFile> lists;
  // The directory search of the scan-file name being handed out, and what
  // it found that is not handed out yet (a plain name is looked for before
  // its first file is handed out; everything is, before a run that writes).
  std::unique_ptr<ScanFileSearch> search;
  RecordBuffer* found = nullptr;
  RecordBuffer* found_tail = nullptr;
  bool first_found = false;       // the next found file is its name's first
  bool deferred = false;          // the file just handed out is not opened yet
  HeldDirectory directory;        // where the last found file was opened
  WalkContext context;
  WalkSettings settings;  // those of the step being taken
  Resume resume = Resume::kStart;
  // Set by a walk ahead of the run where an option would end the run.
  bool stopped = false;
  std::string file_name;  // the current file name, its room reused
};

// Never destroyed: a run may end inside the walk (an illegal option in a
// list-file line), and what is open then stays reachable until the process
// is gone instead of being torn down under the streams' feet.
Walk& walk = *new Walk();

ArgVector& current() { return *walk.vectors.back(); }

Stream*& current_output() { return *walk.context.current_output; }

void report_cant_open(const std::string& name) {
  if (walk.context.report_cant_open) walk.context.report_cant_open(name);
}

// Opens a file the user named, reported when it cannot be opened.
Stream* open_reported(const std::string& name, const char* mode) {
  Stream* s = Stream::open(name, mode);
  if (!s) report_cant_open(name);
  return s;
}

void protect(const Stream* stream) {
  if (walk.context.protect) walk.context.protect(stream);
}

WalkStep options_step(ArgVector& v) {
  WalkStep step;
  step.kind = WalkStep::kOptions;
  step.argc = v.argc;
  step.argv = v.argv;
  step.cursor = &v.cursor;
  return step;
}

// A file handed out; the next step begins with the options at the cursor.
WalkStep file_step(RecordBuffer* rb, bool first_found) {
  walk.resume = Resume::kStart;
  WalkStep step;
  step.kind = WalkStep::kFile;
  step.file = rb;
  step.name = &walk.file_name;
  step.first_found = first_found;
  step.open_deferred = walk.deferred;
  return step;
}

void release_found_list() {
  while (RecordBuffer* rb = walk.found) {
    walk.found = rb->next;
    delete rb;
  }
  walk.found_tail = nullptr;
  walk.search.reset();
}

// Takes the search's next entry into the found list; false at its end.
bool find_one_more() {
  RecordBuffer* rb = walk.search ? walk.search->next() : nullptr;
  if (!rb) {
    walk.search.reset();
    return false;
  }
  if (walk.found_tail) walk.found_tail->next = rb;
  else walk.found = rb;
  walk.found_tail = rb;
  return true;
}

// Ends a line's dependent output: its dependent file is closed and the
// output current before the line comes back.
void end_dependent_output(ArgVector& v) {
  if (!v.dependent) return;
  v.dependent->close();
  current_output() = v.previous_output ? v.previous_output : Stream::std_out();
  v.dependent = nullptr;
  v.previous_output = nullptr;
}

void pop_line_vector() {
  std::unique_ptr<ArgVector> line = std::move(walk.vectors.back());
  walk.vectors.pop_back();
  end_dependent_output(*line);
}

void close_top_list() {
  ListFile& top = walk.lists.back();
  if (top.stream) top.stream->close();
  walk.lists.pop_back();
}

void reset_walk() {
  while (walk.vectors.size() > 1) pop_line_vector();
  while (!walk.lists.empty()) close_top_list();
  walk.vectors.clear();
  release_found_list();
  walk.directory.release();
  walk.started = false;
  walk.stopped = false;
  walk.first_found = false;
  walk.resume = Resume::kStart;
}

// The list file a word names, if it names one: "@name", or a path whose
// name part begins with "@" ('dir\@files.lst' names 'dir\files.lst').
bool list_file_name(const std::string& word, std::string* name) {
  if (word[0] == '@') {
    *name = word.substr(1);
    return true;
  }
  PathParts parts = split_path(word);
  size_t at = parts.drive.size() + parts.dir.size();
  if (at >= word.size() || word[at] != '@') return false;
  *name = word.substr(0, at) + word.substr(at + 1);
  return true;
}

// True when a specification is a plain name: no "!" and no wildcard
// character anywhere in it. Such a name that finds nothing is a file that is
// not there; a wildcard that selects nothing is silent.
bool names_one_file(const std::string& spec) {
  return spec[0] != '!' && spec.find_first_of(kExtendedNameChars) == std::string::npos;
}

// Enters a list file: true when it opened and gave a usable line, which is
// then the current vector. Otherwise the list file is left again.
bool enter_list_file(const std::string& name) {
  if (static_cast<int>(walk.lists.size()) >= kMaxListFileNesting) {
    report_cant_open(name);
    return false;
  }
  Stream* s = open_reported(name, "r");
  if (!s) return false;
  ListFile lf;
  lf.stream = s;
  lf.name = name;
  lf.has_key = file_key_of(s->fd(), &lf.key);
  for (const ListFile& open : walk.lists) {
    if (lf.has_key && open.has_key && open.key == lf.key) {
      // Reading it again would nest without end.
      s->close();
      report_cant_open(name);
      return false;
    }
  }
  protect(s);
  walk.lists.push_back(std::move(lf));
  if (read_list_line(s, name)) return true;
  close_top_list();
  return false;
}

// Opens a found file, reported like any file that cannot be opened. The
// files of a listing come directory by directory: each is opened by its own
// name in the held directory, and the kind its listing gave tells a
// regular file without another call.
Stream* open_found_file(RecordBuffer* rb, const std::string& name, const char* mode) {
  int dir_fd;
  Stream* s;
  if (walk.directory.holds(rb->dir_path, rb->file_name, &dir_fd))
    s = Stream::open_at(dir_fd, rb->file_name.c_str(), name, mode,
                        (rb->attributes & kAttrArchive) != 0);
  else
    s = Stream::open(name, mode);
  if (!s) report_cant_open(name);
  // A file the listing took by its kind alone carries no size: the buffer
  // must know it to grow for a long record no further than the file.
  FileKey key;
  uint32_t size;
  if (s && rb->file_size == 0 && regular_file_key_of(s->fd(), &key, &size))
    rb->file_size = size;
  return s;
}

// Opens the next found file; a directory that could not be read is
// reported in its place and the next one follows.
RecordBuffer* hand_out_found() {
  RecordBuffer* rb;
  // A run that writes files could otherwise find the files it wrote in
  // directories not listed yet.
  if (walk.settings.list_whole)
    while (find_one_more()) {
    }
  for (;;) {
    if (!walk.found && !find_one_more()) return nullptr;
    rb = walk.found;
    walk.found = rb->next;
    if (!walk.found) walk.found_tail = nullptr;
    rb->next = nullptr;
    if (!is_unreadable_directory(rb)) break;
    report_cant_open(rb->dir_path.empty() ? "." : rb->dir_path);
    delete rb;
  }
  // Assigned in place: the name's room is reused from file to file.
  std::string& name = walk.file_name;
  name.assign(rb->dir_path);
  name += rb->file_name;
  // A path beyond this is reached only through the held directories.
  constexpr size_t kWholeNameLimit = 1024;
  walk.deferred = walk.settings.defer_open && name.size() < kWholeNameLimit &&
                  joins_unchanged(rb->dir_path, rb->file_name);
  if (walk.deferred) return rb;
  const char* mode = walk.settings.read_mode ? walk.settings.read_mode : "r";
  rb->input = open_found_file(rb, name, mode);
  return rb;
}

}  // namespace

void open_deferred_now(RecordBuffer* rb) {
  if (!walk.deferred) return;
  walk.deferred = false;
  const char* mode = walk.settings.read_mode ? walk.settings.read_mode : "r";
  rb->input = open_found_file(rb, walk.file_name, mode);
}

// Opened as the held directory opens it (the listing's status tells a
// regular file), the same file when the whole name joins unchanged.
Stream* open_found_file_alone(const RecordBuffer* rb, const std::string& name, const char* mode) {
  return Stream::open(name, mode, (rb->attributes & kAttrArchive) != 0);
}

namespace {

// Splits a prepared line (tabs already blanks) at runs of blanks.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// True when opening the dependent file for writing would empty a file the
// run still reads or writes: a list file of the open chain (the rest of the
// list would be lost), a file that one of the line's own specifications
// selects (its data would be gone before it is scanned), or where standard
// output, the current output or the replacement log goes.
bool dependent_in_use(const std::string& dependent, const std::vector<std::string>& targets) {
  FileKey key;
  if (!regular_file_key(dependent, &key)) return false;
  if (is_open_list_file(key)) return true;
  if (is_open_on(Stream::std_out(), key) || is_open_on(current_output(), key) ||
      is_open_on(walk.settings.replacement_log, key))
    return true;
  uint32_t flags = kSearchFiles | (walk.settings.recurse ? kSearchRecurse : 0);
  bool in_use = false;
  for (const std::string& word : targets) {
    // Options, list files and standard input name no file of their own here.
    if (word.empty() || word[0] == '-' || word[0] == '@') continue;
    if (word[0] == '/' && !is_absolute_path_word(word.c_str())) continue;
    RecordBuffer* found = find_scan_files(word, kScanFileAttributes, flags, walk.context.build_name_set);
    while (RecordBuffer* rb = found) {
      FileKey target;
      if (!in_use && regular_file_key(rb->dir_path + rb->file_name, &target) && target == key)
        in_use = true;
      found = rb->next;
      delete rb;
    }
    if (in_use) break;
  }
  return in_use;
}

bool newer(const DirEntry& target, const DirEntry& dependent) {
  if (target.write_date != dependent.write_date) return target.write_date > dependent.write_date;
  return target.write_time > dependent.write_time;
}

}  // namespace

bool dependent_is_stale(const std::string& dependent, const std::vector<std::string>& targets) {
  DirEntry dep;
  if (!find_first_entry(dependent, kScanFileAttributes, &dep)) return true;
  for (const std::string& t : targets) {
    DirEntry target;
    if (!find_first_entry(t, kScanFileAttributes, &target)) return true;
    if (newer(target, dep)) return true;
  }
  return false;
}

bool read_list_line(Stream* list_file, const std::string& list_name) {
  std::string line;
  while (list_file->read_line(line, kWorkTextSize - 1)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line[0] == '\n' || line[0] == '#') continue;
    if (line.back() == '\n') line.pop_back();
    for (char& c : line)
      if (c == '\t') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;

    std::vector<std::string> words = split_words(line);
    std::string dependent;
    bool dependent_line = false;
    size_t blank = line.find(' ');
    if (blank != std::string::npos && blank > 0 && line[blank - 1] == ':') {
      dependent_line = true;
      dependent = words.front();
      dependent.pop_back();
      words.erase(words.begin());
      // Ahead of the run every line counts: a replacement may make it stale.
      if (!walk.context.ahead && !dependent_is_stale(dependent, words)) continue;
    }
    const bool preview = walk.settings.preview;
    // The preview changes no file, so it needs no such check either.
    bool dependent_refused =
        dependent_line && !preview && !walk.context.ahead && dependent_in_use(dependent, words);

    auto v = std::make_unique<ArgVector>();
    v->is_line = true;
    v->words.reserve(words.size() + 1);
    v->words.push_back(list_name);
    for (std::string& w : words) v->words.push_back(std::move(w));
    for (std::string& w : v->words) v->pointers.push_back(w.data());
    v->pointers.push_back(nullptr);
    v->argc = static_cast<int>(v->words.size());
    v->argv = v->pointers.data();
    v->cursor = 1;
    // The preview changes no file: the targets are listed, the dependent
    // file is neither created nor emptied.
    if (dependent_line && !preview && !walk.context.ahead) {
      const char* mode = walk.settings.dependent_mode ? walk.settings.dependent_mode : "w";
      Stream* s = nullptr;
      if (dependent_refused) {
        // Reported like a dependent file that cannot be opened.
        report_cant_open(dependent);
      } else {
        s = open_reported(dependent, mode);
      }
      if (s) {
        protect(s);
        // The output set aside is only closed when its own line ends; what
        // it holds is written now, so a run that ends in between loses
        // nothing of it.
        Stream*& output = current_output();
        if (output) output->flush();
        v->dependent = s;
        v->previous_output = output;
        output = s;
      }
      // When it cannot be opened the targets' output stays where it was.
    }
    walk.vectors.push_back(std::move(v));
    return true;
  }
  return false;
}

bool is_open_list_file(const FileKey& key) {
  for (const ListFile& open : walk.lists)
    if (open.has_key && open.key == key) return true;
  return false;
}

void start_scan_file_walk(int argc, char** argv, int cursor, const WalkContext& context) {
  reset_walk();
  walk.context = context;
  auto v = std::make_unique<ArgVector>();
  v->argc = argc;
  v->argv = argv;
  v->cursor = cursor;
  walk.vectors.push_back(std::move(v));
  walk.started = true;
}

WalkStep next_walk_step(const WalkSettings& settings) {
  if (!walk.started) return WalkStep();
  walk.settings = settings;
  // The options before the next file, in whichever vector is current: also
  // those after a scan-file name whose files are still being handed out, so
  // that "*.txt -n" in a list-file line acts from its second file on, as the
  // same words do on the command line. A scan-file name's first file is
  // handed out before the options after it.
  if (walk.resume == Resume::kStart) {
    walk.resume = Resume::kLoop;
    return options_step(current());
  }
  for (;;) {
    if (walk.resume == Resume::kLoop) {
      if (walk.stopped) return WalkStep();
      if (walk.found || walk.search) {
        bool first = walk.first_found;
        walk.first_found = false;
        if (RecordBuffer* rb = hand_out_found()) return file_step(rb, first);
        continue;
      }
      walk.resume = Resume::kWord;
      return options_step(current());
    }
    walk.resume = Resume::kLoop;
    ArgVector& v = current();
    if (v.cursor < v.argc) {
      const char* raw = v.argv[v.cursor++];
      std::string word = raw ? raw : "";
      if (word.empty()) continue;
      std::string list_name;
      if (list_file_name(word, &list_name)) {
        // A usable line's leading options come first.
        if (enter_list_file(list_name)) return options_step(current());
        continue;
      }
      if (word == "-") {
        walk.file_name = "StdInp";
        walk.deferred = false;  // open already; not a name to open later
        return file_step(walk.context.stdin_buffer, false);
      }
      uint32_t flags =
          kSearchFiles | kSearchReportUnreadable | (walk.settings.recurse ? kSearchRecurse : 0);
      walk.search = std::make_unique<ScanFileSearch>(word, kScanFileAttributes, flags,
                                                     walk.context.build_name_set);
      // Its first file, whenever the search comes to one.
      walk.first_found = true;
      if (names_one_file(word)) {
        // A mistyped name must not pass for a file without matches; with
        // -S it was looked for in every directory and is reported once,
        // before the directories that could not be read on the way.
        bool found_file = false;
        while (!found_file && find_one_more()) found_file = !is_unreadable_directory(walk.found_tail);
        if (!found_file) report_cant_open(word);
      }
      continue;
    }
    if (!v.is_line) return WalkStep();
    pop_line_vector();
    if (read_list_line(walk.lists.back().stream, walk.lists.back().name)) return options_step(current());
    close_top_list();
  }
}

void stop_scan_file_walk() { walk.stopped = true; }

void release_scan_file(RecordBuffer* rb) {
  if (!rb || rb == walk.context.stdin_buffer) return;
  if (rb->input) rb->input->close();
  rb->input = nullptr;
  delete rb;
}

void end_scan_file_walk() { reset_walk(); }

}  // namespace vornik
