// Scan-file specifications: the optional "!", the split into directory and
// name part, the expressions of an extended name part, and the directory
// search with descent into sub-directories.
//
// A name part holding none of "()[]|*+?" is a plain name that the system
// looks up exactly; any other name part lists the whole directory and tests
// each name against its name set, which the walk's caller builds from the
// part's expressions (longest match, case ignored). Hidden and
// system entries and directories are never selected. The result is a list
// of fresh record buffers linked through `next`, in the order found: the
// selected files of a directory, then everything under its first
// sub-directory, then under the second, and so on.
#include "input/scan_files.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "input/record_buffer.h"
#include "platform/directory.h"
#include "platform/paths.h"

namespace vornik {

namespace {

// Appends to a list kept by its tail.
struct FoundList {
  RecordBuffer* head = nullptr;
  RecordBuffer* tail = nullptr;
  void append(RecordBuffer* rb) {
    if (tail) tail->next = rb;
    else head = rb;
    tail = rb;
  }
};

// One alternative of a name part as an anchored regular expression. The
// wildcards stand for any bytes: "." leaves out the line feed, which a name
// on this system may hold. Inside a class ('[*?]') they are members and keep
// the plain translation, so the class keeps the members it had.
std::string translate_alternative(const std::string& alt) {
  std::string out = "^(";
  bool in_class = false;
  for (size_t i = 0; i < alt.size(); ++i) {
    const char c = alt[i];
    const char* any = in_class ? "." : "(.|\\n)";
    switch (c) {
      case '*': out += any; out += '*'; break;
      case '?': out += any; out += '?'; break;
      case '+': out += any; out += '+'; break;
      case '.': out += "\\."; break;
      default: out += c; break;
    }
    if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
      // The marks of a negated or matched class are no members.
      if (i + 1 < alt.size() && (alt[i + 1] == '^' || alt[i + 1] == '!' || alt[i + 1] == '#'))
        out += alt[++i];
    }
  }
  out += ")$";
  return out;
}

// A directory of the search that exists but cannot be read, as an entry of
// the found list: a record buffer with the directory attribute and no name.
RecordBuffer* make_unreadable_directory(const std::string& dir) {
  RecordBuffer* rb = new RecordBuffer();
  rb->dir_path = dir;
  rb->has_dir_path = true;
  rb->attributes = kAttrDirectory;
  return rb;
}

// What the name set selects (inverted under negation), asked of each name
// before the listing asks the system anything about it.
class SelectedNames : public NameFilter {
 public:
  SelectedNames(NameSet* set, bool negate) : set_(set), negate_(negate) {}
  bool wants(const std::string& name) override { return set_->selects(name) != negate_; }

 private:
  NameSet* set_;
  bool negate_;
};

// Reads one directory once: the files the name set tests (or the one file
// the name mask looks up) are selected and appended, and with `recurse` the
// names of its sub-directories are left in the listing. Directories are
// opened through `chain`, relative to the one read before. A directory that
// cannot be read is appended as such when `report` is set: any
// sub-directory (it was listed, so it exists), and the first directory
// unless it simply is not there.
void visit_directory(const std::string& dir, const std::string& name_mask,
                     uint32_t attribute_mask, NameSet* name_set, bool negate, bool recurse,
                     bool report, bool first, DirectoryChain* chain, DirectoryListing* listing,
                     FoundList* found) {
  listing->files.clear();
  listing->subdirectories.clear();
  listing->failed = listing->missing = false;
  if (name_set || recurse) {
    SelectedNames selected(name_set, negate);
    read_directory(dir, attribute_mask & ~kAttrDirectory, name_set != nullptr, recurse, listing,
                   chain, name_set ? &selected : nullptr, false);
  }
  if (report && listing->failed && !(first && listing->missing))
    found->append(make_unreadable_directory(dir));
  if (!name_set && !name_mask.empty()) {
    // An empty name part asks for no file: the directory itself is no
    // scan file, and no default mask stands in for it.
    DirEntry e;
    if (lookup_entry_in(chain, dir, name_mask, &e) && !(e.attributes & kAttrDirectory) &&
        !((e.attributes & kAttrSystem) && !(attribute_mask & kAttrSystem)) && !negate)
      found->append(make_found_file(e, dir));
    return;
  }
  // The listing kept only what the name set selects.
  for (const DirEntry& e : listing->files) found->append(make_found_file(e, dir));
}

// No names: what a name part selects when no builder was given.
class NoNames : public NameSet {
 public:
  bool selects(const std::string&) override { return false; }
};

}  // namespace

bool is_unreadable_directory(const RecordBuffer* rb) {
  return (rb->attributes & kAttrDirectory) != 0;
}

RecordBuffer* make_found_file(const DirEntry& entry, const std::string& dir) {
  RecordBuffer* rb = new RecordBuffer();
  rb->file_name = entry.name;
  rb->dir_path = dir;
  rb->has_dir_path = true;
  rb->file_size = entry.file_size;
  rb->write_date = entry.write_date;
  rb->write_time = entry.write_time;
  rb->create_date = entry.create_date;
  rb->create_time = entry.create_time;
  rb->access_date = entry.access_date;
  rb->access_time = entry.access_time;
  rb->attributes = entry.attributes;
  return rb;
}

NameExpressions name_part_expressions(const std::string& name_part) {
  NameExpressions out;
  size_t start = 0;
  for (;;) {
    size_t semi = name_part.find(';', start);
    std::string alt = name_part.substr(start, semi == std::string::npos ? std::string::npos
                                                                          : semi - start);
    ++out.alternatives;
    if (!alt.empty()) out.items.emplace_back(translate_alternative(alt), out.alternatives);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

// The search's place in the tree: depth first over an explicit stack, so
// the depth of a tree is the file system's, never the call stack's.
struct ScanFileSearch::State {
  std::string dir;
  std::string name_mask;
  uint32_t attribute_mask = 0;
  std::unique_ptr<NameSet> owned_set;
  NameSet* name_set = nullptr;
  bool negate = false;
  bool recurse = false;
  bool report = false;
  bool started = false;
  DirectoryChain chain;
  DirectoryListing listing;
  FoundList found;  // of the directory read last, not handed out yet
  struct Level {
    std::string dir;
    std::vector<std::string> subdirs;
    size_t next = 0;
  };
  std::vector<Level> stack;

  // Reads directories until one yields an entry; false at the end.
  bool read_more() {
    while (!found.head) {
      if (!started) {
        started = true;
        visit_directory(dir, name_mask, attribute_mask, name_set, negate, recurse, report, true,
                        &chain, &listing, &found);
        if (recurse) stack.push_back(Level{dir, std::move(listing.subdirectories), 0});
        continue;
      }
      if (stack.empty()) return false;
      Level& top = stack.back();
      if (top.next == top.subdirs.size()) {
        stack.pop_back();
        continue;
      }
      std::string sub_dir = top.dir + top.subdirs[top.next++] + "/";
      // `top` may move when the stack grows; it is not used past this point.
      visit_directory(sub_dir, name_mask, attribute_mask, name_set, negate, true, report, false,
                      &chain, &listing, &found);
      stack.push_back(Level{std::move(sub_dir), std::move(listing.subdirectories), 0});
    }
    return true;
  }
};

ScanFileSearch::ScanFileSearch(const std::string& spec, uint32_t attribute_mask, uint32_t flags,
                               NameSetBuilder build_name_set)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.negate = !spec.empty() && spec[0] == '!';
  PathParts parts = split_path(st.negate ? spec.substr(1) : spec);
  st.dir = parts.drive + parts.dir;
  std::string name_part = parts.name + parts.ext;
  st.name_mask = name_part;
  if (name_part.find_first_of(kExtendedNameChars) != std::string::npos) {
    if (build_name_set) st.owned_set = build_name_set(name_part);
    if (!st.owned_set) st.owned_set = std::make_unique<NoNames>();
    st.name_set = st.owned_set.get();
    st.name_mask = "*";
  }
  st.attribute_mask = attribute_mask;
  st.recurse = (flags & kSearchRecurse) != 0;
  st.report = (flags & kSearchReportUnreadable) != 0;
}

ScanFileSearch::~ScanFileSearch() {
  while (RecordBuffer* rb = state_->found.head) {
    state_->found.head = rb->next;
    delete rb;
  }
}

RecordBuffer* ScanFileSearch::next() {
  State& st = *state_;
  if (!st.read_more()) return nullptr;
  RecordBuffer* rb = st.found.head;
  st.found.head = rb->next;
  if (!st.found.head) st.found.tail = nullptr;
  rb->next = nullptr;
  return rb;
}

ScanFileSearch::ScanFileSearch(const std::string& dir, const std::string& name_mask,
                               uint32_t attribute_mask, uint32_t flags, NameSet* name_set,
                               bool negate)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.dir = dir;
  st.name_mask = name_mask;
  st.name_set = name_set;
  st.negate = negate;
  st.attribute_mask = attribute_mask;
  st.recurse = (flags & kSearchRecurse) != 0;
  st.report = (flags & kSearchReportUnreadable) != 0;
}

namespace {

RecordBuffer* take_all(ScanFileSearch* search) {
  FoundList found;
  while (RecordBuffer* rb = search->next()) found.append(rb);
  return found.head;
}

}  // namespace

RecordBuffer* search_directory(const std::string& dir, const std::string& name_mask,
                               uint32_t attribute_mask, uint32_t flags, NameSet* name_set,
                               bool negate) {
  ScanFileSearch search(dir, name_mask, attribute_mask, flags, name_set, negate);
  return take_all(&search);
}

RecordBuffer* find_scan_files(const std::string& spec, uint32_t attribute_mask, uint32_t flags,
                              NameSetBuilder build_name_set) {
  ScanFileSearch search(spec, attribute_mask, flags, build_name_set);
  return take_all(&search);
}

}  // namespace vornik
