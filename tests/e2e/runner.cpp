// End-to-end case runner: runs the real binary on real files.
//
// Each case file holds cases in the format of tests/e2e/README.md. Every case
// runs in a fresh temporary directory; standard output, standard error, the
// exit status and the named output files are compared byte for byte.
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Case files reach this text in two ways: \P in a double-quoted string adds a newline after it,
// @product in a heredoc does not.
const char* const kProduct =
    "Vornik OS/2 Vers 1.00. Regular Expression/Keyword Search/Replace. Feb 17 1995";

struct FileSpec {
  std::string name;
  std::string content;
};

// One invocation of the binary and what it must produce.
struct Run {
  std::vector<std::string> args;
  // Without a stdin key the program reads from /dev/null.
  bool has_stdin = false;
  std::string stdin_data;
  // Standard output is compared only if the case gives it. Standard error is compared for every
  // run, so with no stderr key it has to be empty.
  bool check_stdout = false;
  std::string stdout_data;
  std::string stderr_data;
  int status = 0;
  std::vector<FileSpec> expect_files;
  std::vector<std::string> expect_no_files;
  std::string stdout_to;  // a device to write standard output to
};

struct Case {
  std::string name;
  int line = 0;
  std::vector<Run> runs;
  std::vector<FileSpec> files;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> symlinks;
  std::vector<std::pair<std::string, long long>> mtimes;
  std::vector<std::string> chmod_readonly;
  // The run that the current key belongs to. Keys may stand before the first args line, so the
  // first run is created on demand.
  Run& run() {
    if (runs.empty()) runs.emplace_back();
    return runs.back();
  }
};

// Status 2 sets a malformed case file apart from failed cases, which give 1.
[[noreturn]] void fail_parse(const std::string& file, int line, const std::string& why) {
  std::cerr << file << ":" << line << ": " << why << "\n";
  std::exit(2);
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses one quoted string at s[i] (on the opening quote); returns the value.
bool parse_quoted(const std::string& s, size_t& i, std::string& out) {
  // i stands on the opening quote; on success it ends just past the closing one, where the callers
  // carry on.
  char q = s[i++];
  out.clear();
  while (i < s.size() && s[i] != q) {
    char c = s[i++];
    // In single quotes a backslash is an ordinary character; escapes work only in double quotes.
    if (c != '\\' || q == '\'') {
      out += c;
      continue;
    }
    if (i >= s.size()) return false;
    char e = s[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int v = e - '0';
        // Takes up to two more octal digits, so \101 gives 8 * (8 * 1 + 0) + 1 = 65, the letter A.
        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + (s[i++] - '0');
        out += static_cast<char>(v);
        break;
      }
      case 'x': {
        // One or two hex digits are taken; with none, the result is a zero byte.
        int v = 0, k = 0;
        while (k < 2 && i < s.size() && hexval(s[i]) >= 0) v = v * 16 + hexval(s[i++]), ++k;
        out += static_cast<char>(v);
        break;
      }
      case 'P': out += kProduct; out += "\n"; break;
      default: out += e;
    }
  }
  // The text ended before the closing quote.
  if (i >= s.size()) return false;
  ++i;
  return true;
}

// A value: quoted strings, each optionally followed by "* N", concatenated.
bool parse_value(const std::string& s, size_t i, std::string& out) {
  out.clear();
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Reaching the end is success, so an empty value is valid and gives an empty string.
    if (i >= s.size()) return true;
    if (s[i] != '"' && s[i] != '\'') return false;
    std::string piece;
    if (!parse_quoted(s, i, piece)) return false;
    while (i < s.size() && s[i] == ' ') ++i;
    // "ab" * 3 "c" gives abababc: the count applies to the piece just before it, and strtoll's end
    // pointer shows where the next piece may start.
    long long times = 1;
    if (i < s.size() && s[i] == '*') {
      ++i;
      char* end;
      times = std::strtoll(s.c_str() + i, &end, 10);
      i = static_cast<size_t>(end - s.c_str());
    }
    for (long long k = 0; k < times; ++k) out += piece;
  }
}

// Splits at blanks. A word that begins with a quote is parsed as a quoted string and may be empty
// or hold blanks; a quote further inside a word is an ordinary character. Returns false for an
// unclosed quote.
bool split_words(const std::string& s, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string w;
    if (s[i] == '"' || s[i] == '\'') {
      if (!parse_quoted(s, i, w)) return false;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t') w += s[i++];
    }
    words.push_back(w);
  }
  return true;
}

// Reads the case file line by line. A "=== " line opens a case, and each later line adds to that
// case or to its latest run. Errors end the program with file and line.
std::vector<Case> parse_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_parse(path, 0, "cannot open");
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  std::vector<Case> cases;
  Case* c = nullptr;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    int lineno = static_cast<int>(n + 1);
    // Applies only outside heredocs, whose lines are consumed further down; there, empty lines and
    // lines starting with # are content.
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("=== ", 0) == 0) {
      cases.emplace_back();
      // Adding a case may move the vector's storage, so the pointer is taken anew each time.
      c = &cases.back();
      c->name = line.substr(4);
      c->line = lineno;
      continue;
    }
    if (!c) fail_parse(path, lineno, "text before the first case");
    // "key rest" where rest is ": value" or " <<" (heredoc).
    // The key ends at the first ":" outside quotes (names may hold one).
    size_t colon = std::string::npos;
    // quote holds the quote character that is open, or 0. In file "a:b": "x" the colon inside the
    // name is passed over and the one after the closing quote ends the key.
    for (size_t i = 0, quote = 0; i < line.size(); ++i) {
      if (quote) {
        if (line[i] == static_cast<char>(quote)) quote = 0;
      } else if (line[i] == '"' || line[i] == '\'') {
        quote = static_cast<unsigned char>(line[i]);
      } else if (line[i] == ':') {
        colon = i;
        break;
      }
    }
    size_t heredoc = line.find(" <<");
    // The marker counts only at the very end of the line and before any colon; after a colon, "
    // <<" is part of the value.
    bool is_heredoc = heredoc != std::string::npos && (colon == std::string::npos || heredoc < colon) &&
                      (line.substr(heredoc) == " <<" || line.substr(heredoc) == " <<crlf");
    bool heredoc_crlf = is_heredoc && line.substr(heredoc) == " <<crlf";
    std::string head = is_heredoc ? line.substr(0, heredoc) : (colon == std::string::npos ? line : line.substr(0, colon));
    std::vector<std::string> key;
    split_words(head, key);
    if (key.empty()) fail_parse(path, lineno, "no key");
    std::string value;
    if (is_heredoc) {
      bool crlf = heredoc_crlf;
      size_t m = n + 1;
      for (; m < lines.size() && lines[m] != "<<"; ++m) {
        std::string t = lines[m];
        // The search resumes at the place of the replacement, which does not contain @product
        // itself, so the loop ends.
        for (size_t at = t.find("@product"); at != std::string::npos; at = t.find("@product", at))
          t.replace(at, 8, kProduct);
        value += t;
        value += crlf ? "\r\n" : "\n";
      }
      if (m >= lines.size()) fail_parse(path, lineno, "heredoc without closing <<");
      // Continues after the closing << line, since the loop adds 1 to n.
      n = m;
    } else if (colon != std::string::npos) {
      // These keys take plain words or numbers and read them from rest below; as quoted values
      // they would be rejected.
      if (key[0] != "args" && key[0] != "mtime" && key[0] != "stdout-to" && key[0] != "symlink" && key[0] != "status" &&
          !parse_value(line, colon + 1, value))
        fail_parse(path, lineno, "bad value");
    }
    const std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (key[0] == "args") {
      // Every "args" line starts one more run of the binary in the same
      // directory; the keys that follow it describe that run.
      if (!c->runs.empty() && !c->runs.back().args.empty()) c->runs.emplace_back();
      Run& r = c->run();
      if (!split_words(rest, r.args)) fail_parse(path, lineno, "bad args");
      // An args line without arguments still has to count as a run, or the next args line would
      // reuse it. The placeholder keeps the list non-empty, and run_case removes it again.
      if (r.args.empty()) r.args.push_back("\x01none");
    } else if (key[0] == "file" && key.size() == 2) {
      c->files.push_back({key[1], value});
    } else if (key[0] == "mkdir" && key.size() == 2) {
      c->dirs.push_back(key[1]);
    } else if (key[0] == "symlink" && key.size() == 2) {
      std::vector<std::string> t;
      split_words(rest, t);
      if (t.size() != 1) fail_parse(path, lineno, "symlink NAME: TARGET");
      c->symlinks.push_back({key[1], t[0]});
    } else if (key[0] == "mtime" && key.size() == 2) {
      c->mtimes.push_back({key[1], std::atoll(rest.c_str())});
    } else if (key[0] == "readonly" && key.size() == 2) {
      c->chmod_readonly.push_back(key[1]);
    } else if (key[0] == "stdin") {
      c->run().has_stdin = true;
      c->run().stdin_data = value;
    } else if (key[0] == "stdout") {
      c->run().check_stdout = true;
      c->run().stdout_data = value;
    } else if (key[0] == "stdout-to") {
      std::vector<std::string> t;
      split_words(rest, t);
      if (t.size() != 1) fail_parse(path, lineno, "stdout-to: PATH");
      c->run().stdout_to = t[0];
    } else if (key[0] == "stderr") {
      c->run().stderr_data = value;
    } else if (key[0] == "status") {
      c->run().status = std::atoi(rest.c_str());
    } else if (key[0] == "expect-file" && key.size() == 2) {
      c->run().expect_files.push_back({key[1], value});
    } else if (key[0] == "expect-no-file" && key.size() == 2) {
      c->run().expect_no_files.push_back(key[1]);
    } else {
      fail_parse(path, lineno, "unknown key " + key[0]);
    }
  }
  return cases;
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// False only if the file cannot be opened; an empty file gives true and empty data.
bool read_file(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  data = ss.str();
  return true;
}

// Creates each directory on the way: for a/b/c.txt first a, then a/b. Results are ignored because
// a directory may exist already. The last part is created only if the name ends in a slash.
void make_parents(const std::string& dir, const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '/') mkdir((dir + "/" + name.substr(0, i)).c_str(), 0777);
}

// Up to n bytes from offset from, with control and non-ASCII bytes escaped so that a report shows
// them and stays on one line.
std::string show(const std::string& s, size_t from, size_t n) {
  std::string out;
  for (size_t i = from; i < s.size() && i < from + n; ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch == '\n') out += "\\n";
    else if (ch == '\r') out += "\\r";
    else if (ch == '\t') out += "\\t";
    else if (ch < 32 || ch >= 127) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", ch);
      out += b;
    } else out += static_cast<char>(ch);
  }
  return out;
}

bool compare(const std::string& what, const std::string& want, const std::string& got, std::string& report) {
  if (want == got) return true;
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  // Starts the excerpt up to 40 bytes before the difference: for byte 100 it shows bytes 60 to 259
  // of both texts.
  size_t from = i > 40 ? i - 40 : 0;
  report += "  " + what + " differs at byte " + std::to_string(i) + " (want " + std::to_string(want.size()) +
            " bytes, got " + std::to_string(got.size()) + ")\n";
  report += "    want: " + show(want, from, 200) + "\n";
  report += "    got:  " + show(got, from, 200) + "\n";
  return false;
}

void remove_tree(const std::string& dir) {
  // Write permission comes back first, because rm cannot empty a directory that a run left
  // read-only.
  std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

// "@cwd" stands for the case's directory (an absolute path) in arguments,
// file contents and expected outputs.
std::string with_cwd(std::string s, const std::string& dir) {
  // Goes on after the inserted path, so the path itself is not searched again.
  for (size_t at = s.find("@cwd"); at != std::string::npos; at = s.find("@cwd", at + dir.size()))
    s.replace(at, 4, dir);
  return s;
}

// Sets up one case in a directory of its own, performs its runs in order and adds each difference
// to report. It goes on after a mismatch, so one report shows all that is wrong.
bool run_case(const std::string& binary, const Case& case_as_written, std::string& report) {
  // A writable array, because mkdtemp puts the final name in place of the X's.
  char tmpl[] = "/tmp/vornik-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) {
    report += "  mkdtemp failed\n";
    return false;
  }
  std::string dir = tmpl;
  // A copy, since @cwd is replaced by a path that exists only for this execution. Names of files,
  // directories and links stay as written.
  Case c = case_as_written;
  for (auto& f : c.files) f.content = with_cwd(f.content, dir);
  for (Run& r : c.runs) {
    for (auto& a : r.args) a = with_cwd(a, dir);
    r.stdin_data = with_cwd(r.stdin_data, dir);
    r.stdout_data = with_cwd(r.stdout_data, dir);
    r.stderr_data = with_cwd(r.stderr_data, dir);
    for (auto& f : r.expect_files) f.content = with_cwd(f.content, dir);
  }
  for (const auto& d : c.dirs) {
    // The added slash makes make_parents create the directory itself too.
    make_parents(dir, d + "/");
  }
  for (const auto& f : c.files) {
    make_parents(dir, f.name);
    if (!write_file(dir + "/" + f.name, f.content)) report += "  cannot write " + f.name + "\n";
  }
  for (const auto& [name, target] : c.symlinks) {
    make_parents(dir, name);
    if (symlink(target.c_str(), (dir + "/" + name).c_str()) != 0) report += "  symlink failed\n";
  }
  // Times are set after the files are written, since writing would change them, and the read-only
  // mode comes last, since it would stop the writing.
  for (const auto& [name, t] : c.mtimes) {
    struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    utimes((dir + "/" + name).c_str(), tv);
  }
  for (const auto& name : c.chmod_readonly) chmod((dir + "/" + name).c_str(), 0444);
  bool ok = true;
  int index = 0;
  // The runs share the directory, so a later run sees the files an earlier one left.
  for (const Run& r : c.runs) {
    ++index;
    std::string tag = c.runs.size() > 1 ? "run " + std::to_string(index) + ": " : "";
    // These three lie beside the case directory, not in it, so a program that lists or searches
    // its directory does not meet them.
    std::string in_path = std::string(tmpl) + ".stdin";
    std::string out_path = std::string(tmpl) + ".stdout";
    std::string err_path = std::string(tmpl) + ".stderr";
    write_file(in_path, r.stdin_data);
    std::vector<std::string> args = r.args;
    if (args.size() == 1 && args[0] == "\x01none") args.clear();
    pid_t pid = fork();
    if (pid == 0) {
      // From here on the child may leave only through execv or _exit; exit would flush output
      // buffers copied from the parent a second time.
      if (chdir(dir.c_str()) != 0) _exit(127);
      int in = r.has_stdin ? open(in_path.c_str(), O_RDONLY) : open("/dev/null", O_RDONLY);
      int out = r.stdout_to.empty() ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                    : open(r.stdout_to.c_str(), O_WRONLY);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The value "closed" asks for a start without any standard output, so that the program's
      // first write to it fails.
      if (r.stdout_to == "closed") close(1);
      std::vector<char*> argv;
      // The program names itself in its option errors: keep that stable.
      static char name[] = "vornik";
      argv.push_back(name);
      // execv wants pointers to non-const char. They point into args, which stays alive until the
      // program is replaced.
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // The alarm survives execv, so a program that hangs is ended by SIGALRM after 120 seconds
      // and reported as killed by a signal.
      alarm(120);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // -1 cannot equal an expected status, which is cut to 0 to 255, so a killed program also fails
    // the status check.
    int status = -1;
    if (WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    else {
      report += "  " + tag + "killed by signal " + std::to_string(WTERMSIG(wstatus)) + "\n";
      ok = false;
    }
    std::string got_out, got_err;
    // With stdout-to this file is not created and got_out stays empty.
    read_file(out_path, got_out);
    read_file(err_path, got_err);
    // Only the low 8 bits of an exit status reach the parent, so a case may say -1 and match 255.
    if (status != (r.status & 0xFF)) {
      report += "  " + tag + "status: want " + std::to_string(r.status & 0xFF) + ", got " + std::to_string(status) + "\n";
      ok = false;
    }
    // compare stands left of && so that it runs and reports even when ok is already false.
    if (r.check_stdout) ok = compare(tag + "stdout", r.stdout_data, got_out, report) && ok;
    ok = compare(tag + "stderr", r.stderr_data, got_err, report) && ok;
    for (const auto& f : r.expect_files) {
      std::string data;
      if (!read_file(dir + "/" + f.name, data)) {
        report += "  " + tag + "missing output file " + f.name + "\n";
        ok = false;
        continue;
      }
      ok = compare(tag + "file " + f.name, f.content, data, report) && ok;
    }
    for (const auto& f : r.expect_no_files) {
      struct stat st;
      // lstat does not follow links, so a dangling symbolic link also counts as existing.
      if (lstat((dir + "/" + f).c_str(), &st) == 0) {
        report += "  " + tag + "file " + f + " should not exist\n";
        ok = false;
      }
    }
    // Removed one by one because remove_tree covers only the case directory.
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
  }
  remove_tree(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: e2e_runner BINARY CASEFILE\n";
    return 2;
  }
  std::vector<Case> cases = parse_file(argv[2]);
  int passed = 0, failed = 0;
  for (const Case& c : cases) {
    std::string report;
    if (run_case(argv[1], c, report)) {
      ++passed;
    } else {
      ++failed;
      std::cout << "FAIL " << argv[2] << ":" << c.line << " " << c.name << "\n" << report;
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  // A case file without cases is a failure too, so an empty file cannot look like success.
  return failed == 0 && passed > 0 ? 0 : 1;
}
