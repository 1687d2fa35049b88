#!/usr/bin/env python3
"""Benchmarks Vornik against the usual search tools on the same files.

Makes the corpora with the shared generator (64 MiB by default; BENCH_MIB=512
for the large one) and the files of the special cases (long runs of one
byte, long prose lines, a/b text, lines of 0-3 bytes, one large record, a
copy of /usr/include), runs every case alternately with Vornik and its peers
(GNU grep in the C locale, ripgrep single-threaded with buffered reads, sed,
wc; for the trees also ripgrep with its default threads), checks that the
matching-record counts of Vornik and of every peer agree, and prints per
case the median time, the ratio Vornik / fastest peer and the peak memory of
Vornik and of that peer, then the same as a Markdown table.

Settings (environment):
  BENCH_MIB      corpus size in MiB (64); the large special files scale with
                 it, capped at the sizes the cases are defined for
  BENCH_RUNS     runs per command (5)
  BENCH_BUDGET   seconds a command may take in all before its runs stop
                 early (8); a slow command thus has fewer runs, at least one
  BENCH_TIMEOUT  seconds after which one run is ended and reported as a
                 time-out (20)
  BENCH_VORNIK_MEM_MIB  the address space Vornik may use in the cases of
                 a growing automaton (1024), so that such a run ends (status
                 500) instead of taking the shared machine's memory
  BENCH_ONLY     run only the cases whose name holds this text
  BENCH_VORNIK   the binary to measure (build/vornik)
"""
import collections
import os
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VORNIK = os.path.abspath(os.environ.get("BENCH_VORNIK") or os.path.join(ROOT, "build", "vornik"))
# The shared generator sits next to the project (or next to the directory of
# its work trees); BENCH_GEN names another one.
GEN = os.environ.get("BENCH_GEN") or next(
    (g for g in (os.path.join(ROOT, up, "shared", "bench", "gen_corpus.py") for up in ("..", os.path.join("..", "..")))
     if os.path.exists(g)), os.path.join(ROOT, "..", "shared", "bench", "gen_corpus.py"))
DATA = os.path.join(HERE, "data")
MIB = int(os.environ.get("BENCH_MIB", "64"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
BUDGET = float(os.environ.get("BENCH_BUDGET", "8"))
TIMEOUT = float(os.environ.get("BENCH_TIMEOUT", "20"))
ONLY = os.environ.get("BENCH_ONLY", "")
VORNIK_MEM_MIB = int(os.environ.get("BENCH_VORNIK_MEM_MIB", "1024"))
ENV = {**os.environ, "LC_ALL": "C"}
# A run this long counts in the median also when it was the one measured
# for its peak: the wrapper's millisecond is lost in it.
PEAK_RUN_COUNTS = 0.5
# Vornik's exit statuses, as a POSIX parent sees them (modulo 256).
VORNIK_STATUSES = {s % 256: s for s in (3, 100, 400, 500, 700, 800, 900, 1000, 1100)}

Result = collections.namedtuple("Result", "seconds peak_kib out status")


def limit_vornik_memory():
    limit = VORNIK_MEM_MIB << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def run(cmd, cwd=DATA, timeout=TIMEOUT, peak=False, limit=False, capture=True):
    """Runs cmd with its output read from a pipe; status "timeout" when it
    had to be ended. With `peak` the command runs under /usr/bin/time for
    its peak memory (KiB; None when not known): the rusage that this process
    gets of its own child would count the memory this process held when it
    started the child."""
    peak_file = os.path.join(DATA, ".peak")
    if peak:
        if os.path.exists(peak_file):
            os.remove(peak_file)
        cmd = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + list(cmd)
    # Only where asked: a function to run in the child makes it a full fork
    # of this process, which costs the short cases more than their search.
    preexec = limit_vornik_memory if limit and VORNIK in cmd else None
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=ENV, start_new_session=True, preexec_fn=preexec)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(p.stdout.read() if p.stdout else b""))
    reader.start()
    ended = []

    def end():
        ended.append(True)
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    timer = threading.Timer(timeout, end)
    timer.start()
    _, wait_status, _ = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    timer.cancel()
    reader.join()
    if p.stdout:
        p.stdout.close()
    p.returncode = os.waitstatus_to_exitcode(wait_status)
    status = "timeout" if ended else p.returncode
    peak_kib = None
    if peak:
        try:
            with open(peak_file) as f:
                # The last line: before it, time notes a status other than 0.
                peak_kib = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            pass
    return Result(t, peak_kib, chunks[0] if chunks else b"", status)


def vornik_records(out):
    m = re.findall(rb"Total Records Matched:\s+(\d+)", out) or re.findall(rb"Matching Record Count:\s+(\d+)", out)
    return sum(int(x) for x in m) if m else None


def ensure_tools():
    if not shutil.which("rg"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "ripgrep"], check=False)
    if not os.path.exists("/usr/bin/time"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "time"], check=False)


def write_once(name, make):
    """Makes a data file unless it is there (the name, relative to DATA)."""
    path = os.path.join(DATA, name)
    if not os.path.exists(path):
        tmp = path + ".part"
        with open(tmp, "wb") as f:
            make(f)
        os.replace(tmp, path)
    return name


def make_runs(f, length, count):
    f.write((b"x" * length + b"\n") * count)


def make_prose_line(corpus, mib):
    def make(f):
        with open(os.path.join(DATA, corpus), "rb") as src:
            text = src.read(mib << 20)
        f.write(text.replace(b"\n", b" ").rstrip() + b"\n")
    return make


def make_ab(mib):
    # Random a/b lines of 63 bytes; the same bytes on every run.
    def make(f):
        r = random.Random(20240919)
        table = bytes(b"ab"[i & 1] for i in range(256))
        data = r.randbytes(mib << 20).translate(table)
        f.write(b"".join(data[i:i + 63] + b"\n" for i in range(0, len(data) - 63, 64)))
    return make


def make_short_lines(mib):
    # Lines of 0 to 3 lower-case letters.
    def make(f):
        r = random.Random(20240920)
        want = mib << 20
        parts, size = [], 0
        letters = b"abcdefghijklmnopqrstuvwxyz"
        while size < want:
            n = r.randrange(4)
            line = bytes(letters[r.randrange(26)] for _ in range(n)) + b"\n"
            parts.append(line)
            size += len(line)
        f.write(b"".join(parts))
    return make


def make_repeated(corpus, mib):
    # The corpus over and over, cut after the last line that fits.
    def make(f):
        with open(os.path.join(DATA, corpus), "rb") as src:
            text = src.read()
        left = mib << 20
        while left >= len(text):
            f.write(text)
            left -= len(text)
        f.write(text[:text.rfind(b"\n", 0, left) + 1])
    return make


def copy_include(name):
    """A copy of /usr/include (regular files only, so that no tool follows
    or skips a link the others treat otherwise); None without one."""
    dst = os.path.join(DATA, name)
    if os.path.exists(dst):
        return name
    if not os.path.isdir("/usr/include"):
        return None
    tmp = dst + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    for top, dirs, files in os.walk("/usr/include"):
        rel = os.path.relpath(top, "/usr/include")
        os.makedirs(os.path.join(tmp, rel), exist_ok=True)
        for fn in files:
            src = os.path.join(top, fn)
            if os.path.isfile(src) and not os.path.islink(src) and not fn.startswith("."):
                shutil.copyfile(src, os.path.join(tmp, rel, fn))
    os.replace(tmp, dst)
    return name


def word_list(name, words):
    def make(f):
        f.write("".join(w + "\n" for w in words).encode())
    return write_once(name, make)


def corpus_words(corpus, count):
    """Distinct words of four or more letters, in the order they first
    appear in the corpus."""
    seen = {}
    with open(os.path.join(DATA, corpus), "rb") as src:
        for w in re.finditer(rb"[A-Za-z]{4,}", src.read()):
            seen.setdefault(w.group().decode(), None)
            if len(seen) == count:
                break
    return list(seen)


class Peer:
    def __init__(self, label, cmd, checked=True):
        self.label, self.cmd, self.checked = label, cmd, checked


def count_of(kind, out, vornik):
    """The matching-record count a command printed, by the check kind."""
    if vornik:
        if kind == "lines":
            return out.count(b"\n") - 3  # Vornik adds three header and trailer lines
        return vornik_records(out)
    if kind == "count":
        return int(out.strip() or 0)
    if kind == "sum":
        return sum(int(line.rsplit(b":", 1)[-1]) for line in out.splitlines())
    return out.count(b"\n")


def measure(vcmd, peers, limit):
    """Alternates Vornik and its peers; returns per command its peak run
    and its timed runs. The first round measures the peaks."""
    cmds = [vcmd] + [p.cmd for p in peers]
    peaks = [run(c, peak=True, limit=limit) for c in cmds]
    results = [[r] if r.seconds >= PEAK_RUN_COUNTS or r.status == "timeout" else [] for r in peaks]
    spent = [r.seconds for r in peaks]
    for round_number in range(RUNS):
        # Every other round the peers go first, so that neither side always
        # runs right after the other.
        order = list(range(len(cmds)))
        if round_number % 2:
            order.reverse()
        for i in order:
            done = results[i]
            if peaks[i].status == "timeout" or len(done) >= RUNS or (done and spent[i] >= BUDGET):
                continue
            r = run(cmds[i], limit=limit)
            done.append(r)
            spent[i] += r.seconds
            if r.status == "timeout":
                peaks[i] = r
    return list(zip(peaks, results))


def summary(measured):
    """(median seconds or None after a time-out, peak KiB or None, last
    output, status)."""
    peak_run, results = measured
    timed_out = peak_run.status == "timeout" or any(r.status == "timeout" for r in results)
    median = None if timed_out else statistics.median(r.seconds for r in results)
    last = results[-1] if results and not timed_out else peak_run
    return median, peak_run.peak_kib, last.out, "timeout" if timed_out else last.status


def main():
    ensure_tools()
    os.makedirs(DATA, exist_ok=True)
    corpus = f"corpus{MIB}.txt"
    if not os.path.exists(os.path.join(DATA, corpus)):
        subprocess.run([sys.executable, GEN, str(MIB), os.path.join(DATA, corpus)], check=True)
    crlf = f"corpus{MIB}crlf.txt"
    if not os.path.exists(os.path.join(DATA, crlf)):
        subprocess.run([sys.executable, GEN, str(MIB), os.path.join(DATA, crlf), "--crlf"], check=True)
    tree = "tree"
    if not os.path.exists(os.path.join(DATA, tree)):
        subprocess.run([sys.executable, GEN, "--tree", "20000", os.path.join(DATA, tree)], check=True)
    kw100, kw1000 = "kw100.txt", "kw1000.txt"
    with open(os.path.join(DATA, kw1000)) as f:
        keywords = f.read().split()
    repl = word_list("the.pat", ["the", "#r THE"])
    shrink = word_list("shrink.pat", ["the", "#r TH"])
    re1000 = word_list("re1000.txt", [w + "[a-z]*s" for w in keywords])
    kw10 = word_list("kw10.txt", keywords[:10])
    sets = {n: word_list(f"digits{n}.txt", [w + "[0-9]+" for w in keywords[:n]]) for n in (10, 100, 1000)}
    many = {n: word_list(f"words{MIB}_{n}.txt", corpus_words(corpus, n)) for n in (10000, 50000)}
    alternation = "(" + "|".join(keywords[:10]) + ")"

    # The large special files follow BENCH_MIB, capped at their defined sizes.
    ab_mib = max(1, min(32, MIB // 2))
    short_mib = max(1, min(16, MIB // 4))
    big_mib = max(1, min(256, 4 * MIB))
    x1m = write_once("x1000000.txt", lambda f: make_runs(f, 1000000, 4))
    x100k = write_once("x100000.txt", lambda f: make_runs(f, 100000, 40))
    prose = {m: write_once(f"prose{MIB}_{m}.txt", make_prose_line(corpus, m)) for m in (1, 2, 4)}
    ab = write_once(f"ab{ab_mib}.txt", make_ab(ab_mib))
    short = write_once(f"short{short_mib}.txt", make_short_lines(short_mib))
    big = write_once(f"record{big_mib}.txt", make_repeated(corpus, big_mib))
    include = copy_include("include")

    copy = "sed.copy"
    # Every command runs in the data directory with relative names: "/"
    # introduces Vornik's options, so an absolute POSIX path is no file name.
    rg = shutil.which("rg")
    V = VORNIK

    def peers(*args, grep_args=None, rg_args=None, threads=False):
        """GNU grep and (when present) single-threaded buffered ripgrep, and
        with `threads` ripgrep with its default threads."""
        out = [Peer("grep", ["grep"] + list(grep_args or args))]
        if rg:
            out.append(Peer("rg -j1", [rg, "--no-mmap", "-j1"] + list(rg_args or args)))
            if threads:
                out.append(Peer("rg", [rg] + list(rg_args or args)))
        return out

    def regex(pattern, file, *flags):
        """A regular expression counted in one file (grep -E, rg)."""
        return ([V, "-s", "-c", *flags, pattern, file],
                peers(grep_args=["-c", *flags, "-E", pattern, file], rg_args=["-c", *flags, pattern, file]))

    # Check kinds: "count" compares the record totals with each peer's one
    # count; "sum" with the sum of a peer's per-file counts; "lines" the
    # lines printed. Extra checks are untimed peers run once.
    cases = [
        ("rare keyword 'Sherlock'", [V, "-s", "-c", "Sherlock", corpus], peers("-c", "Sherlock", corpus), "count"),
        ("common keyword 'the'", [V, "-s", "-c", "the", corpus], peers("-c", "the", corpus), "count"),
        ("ignore case 'sherlock'", [V, "-s", "-c", "-i", "sherlock", corpus], peers("-c", "-i", "sherlock", corpus), "count"),
        ("100 keywords", [V, "-s", "-c", "-f", kw100, corpus], peers("-c", "-F", "-f", kw100, corpus), "count"),
        ("1,000 keywords", [V, "-s", "-c", "-f", kw1000, corpus], peers("-c", "-F", "-f", kw1000, corpus), "count"),
        ("'[a-z]+ing'", *regex("[a-z]+ing", corpus), "count"),
        ("'ab+c'", *regex("ab+c", corpus), "count"),
        ("'(foo|bar)_[a-z]+'", *regex("(foo|bar)_[a-z]+", corpus), "count"),
        ("'^int '", [V, "-s", "-c", "^int ", corpus], peers("-c", "^int ", corpus), "count"),
        ("CR LF corpus 'Sherlock'", [V, "-s", "-c", "Sherlock", crlf], peers("-c", "Sherlock", crlf), "count"),
        ("every '[A-Z][a-z]+' printed", [V, "-M", "-a", "-h", "[A-Z][a-z]+", corpus], peers(grep_args=["-o", "-E", "[A-Z][a-z]+", corpus], rg_args=["-o", "[A-Z][a-z]+", corpus]), "lines"),
        ("replace 'the' by 'THE'", [V, "-r", "-f", repl, corpus], [Peer("sed", ["sh", "-c", f"sed s/the/THE/g '{corpus}' > '{copy}'"], False)], None),
        ("replace 'the' by 'TH' (shorter)", [V, "-r", "-f", shrink, corpus], [Peer("sed", ["sh", "-c", f"sed s/the/TH/g '{corpus}' > '{copy}'"], False)], None),
        ("records without 'the' (-v)", [V, "-v", "-h", "the", corpus], peers("-v", "the", corpus), "lines"),
        ("ignore case '[a-z]+ing'", *regex("[a-z]+ing", corpus, "-i"), "count"),
        ("20,000 files under a tree", [V, "-s", "-c", "-S", "Sherlock", os.path.join(tree, "*.txt")], peers(grep_args=["-r", "-c", "Sherlock", tree], rg_args=["-c", "Sherlock", tree]), "sum"),
        ("compile 1,000 keywords", [V, "-W", "kw.cmp", "-f", kw1000], [Peer("grep", ["grep", "-F", "-f", kw1000, "/dev/null"], False)], None),
        ("compile 1,000 expressions", [V, "-W", "re.cmp", "-f", re1000], [Peer("grep", ["grep", "-E", "-f", re1000, "/dev/null"], False)], None),
        # Time linear in the record: a failed attempt must not cost the rest
        # of the record again.
        ("'x+x+y', 4 records of 10^6 x", *regex("x+x+y", x1m), "count"),
        *((f"'the.*(qqqz|xxxw)', one {m} MiB line", *regex("the.*(qqqz|xxxw)", prose[m]), "count") for m in (1, 2, 4)),
        ("'x+x+x+y', 40 records of 10^5 x", *regex("x+x+x+y", x100k), "count"),
        # Sets of expressions and of keywords.
        *((f"{n:,} expressions 'wordN[0-9]+' (-f)", [V, "-s", "-c", "-f", sets[n], corpus],
           peers(grep_args=["-c", "-E", "-f", sets[n], corpus], rg_args=["-c", "-f", sets[n], corpus]), "count")
          for n in (10, 100, 1000)),
        ("10 keywords (-f)", [V, "-s", "-c", "-f", kw10, corpus], peers("-c", "-F", "-f", kw10, corpus), "count"),
        *((f"{n:,} keywords (-f)", [V, "-s", "-c", "-f", many[n], corpus], peers("-c", "-F", "-f", many[n], corpus), "count")
          for n in (10000, 50000)),
        ("ignore case alternation of 10 words", *regex(alternation, corpus, "-i"), "count"),
        # Vornik writes a counted repeat as {n,n}; the peers as {n}.
        *((f"'(a|b)*a(a|b){{{n}}}', {ab_mib} MiB of a/b", [V, "-s", "-c", f"(a|b)*a(a|b){{{n},{n}}}", ab],
           peers(grep_args=["-c", "-E", f"(a|b)*a(a|b){{{n}}}", ab], rg_args=["-c", f"(a|b)*a(a|b){{{n}}}", ab]), "count",
           "limit") for n in (16, 20)),
        ("'.*the.*ing'", *regex(".*the.*ing", corpus), "count"),
        ("'Sherlock.*[0-9]'", *regex("Sherlock.*[0-9]", corpus), "count"),
        # In the C locale grep's "$" stands before the line feed, after the
        # carriage return; ripgrep has --crlf for it.
        ("CR LF corpus 'ing$'", [V, "-s", "-c", "ing$", crlf],
         peers(grep_args=["-c", "ing\r$", crlf], rg_args=["--crlf", "-c", "ing$", crlf]), "count"),
        (f"'^$', {short_mib} MiB of 0-3 byte lines", [V, "-s", "-c", "^$", short], peers("-c", "^$", short), "count"),
        (f"-v '^$', {short_mib} MiB of 0-3 byte lines", [V, "-v", "-h", "^$", short], peers("-v", "^$", short), "lines"),
        # One record of the whole file: nothing prints it, so nothing needs
        # to hold it. grep -z reads it as one record too (the file has no
        # zero byte).
        (f"-U -c 'Sherlock', one {big_mib} MiB record", [V, "-s", "-c", "-U", "Sherlock", big],
         [Peer("wc -l", ["wc", "-l", big], False)], ("count", [Peer("grep -z", ["grep", "-c", "-z", "Sherlock", big])])),
    ]
    # The trees of many files, against the threads of ripgrep as well.
    if include:
        cases.append(("/usr/include copy, 'printf' '*.h' (-S)", [V, "-s", "-c", "-S", "printf", os.path.join(include, "*.h")],
                      peers(grep_args=["-r", "-c", "--include=*.h", "printf", include],
                            rg_args=["-c", "-g", "*.h", "printf", include], threads=True), "sum"))
    cases.append(("20,000 files, 'printf' '*.txt' (-S)", [V, "-s", "-c", "-S", "printf", os.path.join(tree, "*.txt")],
                  peers(grep_args=["-r", "-c", "--include=*.txt", "printf", tree],
                        rg_args=["-c", "-g", "*.txt", "printf", tree], threads=True), "sum"))

    cat_t = statistics.median(run(["cat", corpus], capture=False).seconds for _ in range(RUNS))
    print(f"{VORNIK}")
    print(f"corpus {MIB} MiB, up to {RUNS} runs (fewer past {BUDGET:g} s a command), time-out {TIMEOUT:g} s, "
          f"median seconds; reading the corpus (cat): {cat_t:.3f}")
    print(f"peaks: maximum resident size (/usr/bin/time); Vornik's address space limited to {VORNIK_MEM_MIB} MiB "
          "in the a/b cases")
    print(f"a/b text {ab_mib} MiB, short lines {short_mib} MiB, one record {big_mib} MiB"
          + ("" if (ab_mib, short_mib, big_mib) == (32, 16, 256) else " (scaled with BENCH_MIB)"))
    head = f"{'case':42} {'vornik':>8} {'best peer':>10} {'fastest':>8} {'ratio':>6} {'MiB':>7} {'peer MiB':>8} runs check"
    print(head)
    rows = []
    for name, vcmd, peer_list, check, *options in cases:
        if ONLY and ONLY not in name:
            continue
        results = measure(vcmd, peer_list, "limit" in options)
        vt, vpeak, vout, vstatus = summary(results[0])
        peer_sums = [summary(r) for r in results[1:]]
        timed = [(s[0], p, s) for p, s in zip(peer_list, peer_sums) if s[0] is not None]
        best_t, best_peer, best_sum = min(timed, key=lambda x: x[0]) if timed else (None, None, None)

        kind, extra = (check if isinstance(check, tuple) else (check, []))
        verdict = ""
        if vstatus == "timeout":
            verdict = f"vornik timed out after {TIMEOUT:g} s"
        elif vstatus != 0:
            known = VORNIK_STATUSES.get(vstatus)
            verdict = f"vornik ended with status {vstatus}" + (f" ({known})" if known else "")
        elif kind:
            got = count_of(kind, vout, True)
            want = [(p.label, count_of(kind, s[2], False)) for p, s in zip(peer_list, peer_sums)
                    if p.checked and s[3] != "timeout"]
            want += [(p.label, count_of(kind, run(p.cmd).out, False)) for p in extra]
            bad = [f"{label} {n}" for label, n in want if n != got]
            verdict = "ok" if not bad else f"MISMATCH vornik {got}, " + ", ".join(bad)
        for p, s in zip(peer_list, peer_sums):
            if s[3] == "timeout":
                verdict += f"; {p.label} timed out"
        runs = len(results[0][1])
        vt_text = f"{vt:8.3f}" if vt is not None else f"{'>' + format(TIMEOUT, 'g'):>8}"
        bt_text = f"{best_t:10.3f}" if best_t is not None else f"{'-':>10}"
        # A run that failed or found otherwise has no ratio to show.
        failed = verdict not in ("", "ok") and not verdict.startswith("ok;")
        ratio = f"{vt / best_t:6.2f}" if vt is not None and best_t and not failed else f"{'-':>6}"
        peer_peak = f"{best_sum[1] / 1024:8.1f}" if best_sum and best_sum[1] else f"{'-':>8}"
        v_peak = f"{vpeak / 1024:7.1f}" if vpeak else f"{'-':>7}"
        label = best_peer.label if best_peer else "-"
        print(f"{name:42} {vt_text} {bt_text} {label:>8} {ratio} {v_peak} {peer_peak} {runs:4} {verdict}",
              flush=True)
        rows.append((name, vt_text.strip(), bt_text.strip(), label, ratio.strip(), v_peak.strip(),
                     peer_peak.strip(), verdict))

    print()
    print("| case | Vornik (s) | fastest peer (s) | peer | ratio | peak MiB | peer peak MiB |")
    print("|---|---:|---:|---|---:|---:|---:|")
    for name, vt, bt, label, ratio, vpeak, ppeak, verdict in rows:
        note = "" if verdict in ("ok", "") else f" ({verdict})"
        print(f"| {name.replace('|', chr(92) + '|')}{note} | {vt} | {bt} | {label} | {ratio} | {vpeak} | {ppeak} |")


if __name__ == "__main__":
    main()
