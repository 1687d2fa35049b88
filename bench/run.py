#!/usr/bin/env python3
"""Benchmarks Vornik against the usual search tools on the same files.

Makes the corpora with the shared generator (64 MiB by default; BENCH_MIB=512
for the large one), runs every case alternately with Vornik and its peers
(GNU grep in the C locale, ripgrep single-threaded with buffered reads, sed),
checks that Vornik's matching-record counts equal grep's, and prints per case
the median time ratio Vornik / fastest peer and Vornik's peak memory.
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VORNIK = os.path.join(ROOT, "build", "vornik")
# The shared generator sits next to the project (or next to the directory of
# its work trees); BENCH_GEN names another one.
GEN = os.environ.get("BENCH_GEN") or next(
    (g for g in (os.path.join(ROOT, up, "shared", "bench", "gen_corpus.py") for up in ("..", os.path.join("..", "..")))
     if os.path.exists(g)), os.path.join(ROOT, "..", "shared", "bench", "gen_corpus.py"))
DATA = os.path.join(HERE, "data")
MIB = int(os.environ.get("BENCH_MIB", "64"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def run(cmd, cwd=None, stdout=subprocess.PIPE):
    """Runs cmd; returns (seconds, peak KiB, stdout bytes)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C"})
    t = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return t, max(after.ru_maxrss, before.ru_maxrss), p.stdout or b""


def peak_kib(cmd, cwd=None):
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env={**os.environ, "LC_ALL": "C"})
    try:
        return int(p.stderr.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return -1


def vornik_records(out):
    m = re.findall(rb"Total Records Matched:\s+(\d+)", out) or re.findall(rb"Matching Record Count:\s+(\d+)", out)
    return sum(int(x) for x in m) if m else None


def ensure_tools():
    if not shutil.which("rg"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "ripgrep"], check=False)
    if not os.path.exists("/usr/bin/time"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "time"], check=False)


def main():
    ensure_tools()
    os.makedirs(DATA, exist_ok=True)
    corpus = os.path.join(DATA, f"corpus{MIB}.txt")
    if not os.path.exists(corpus):
        subprocess.run([sys.executable, GEN, str(MIB), corpus], check=True)
    crlf = os.path.join(DATA, f"corpus{MIB}crlf.txt")
    if not os.path.exists(crlf):
        subprocess.run([sys.executable, GEN, str(MIB), crlf, "--crlf"], check=True)
    tree = os.path.join(DATA, "tree")
    if not os.path.exists(tree):
        subprocess.run([sys.executable, GEN, "--tree", "20000", tree], check=True)
    kw100 = os.path.join(DATA, "kw100.txt")
    kw1000 = os.path.join(DATA, "kw1000.txt")
    repl = os.path.join(DATA, "the.pat")
    with open(repl, "w") as f:
        f.write("the\n#r THE\n")
    shrink = os.path.join(DATA, "shrink.pat")
    with open(shrink, "w") as f:
        f.write("the\n#r TH\n")
    re1000 = os.path.join(DATA, "re1000.txt")
    with open(kw1000) as src, open(re1000, "w") as f:
        for word in src.read().split():
            f.write(word + "[a-z]*s\n")
    copy = "sed.copy"
    # Every command runs in the data directory with relative names: "/"
    # introduces Vornik's options, so an absolute POSIX path is no file name.
    corpus, crlf, kw100, kw1000, repl, shrink, re1000 = (
        os.path.basename(x) for x in (corpus, crlf, kw100, kw1000, repl, shrink, re1000))
    rg = shutil.which("rg")
    V = VORNIK

    def peers(*args, grep_args=None, rg_args=None):
        """GNU grep and (when present) single-threaded buffered ripgrep."""
        out = [["grep"] + list(grep_args or args)]
        if rg:
            out.append([rg, "--no-mmap", "-j1"] + list(rg_args or args))
        return out

    # Check kinds: "count" compares Vornik's record total with grep's one
    # count; "sum" with the sum of grep's per-file counts; "lines" compares
    # the match lines printed (Vornik adds three header and trailer lines).
    cases = [
        ("rare keyword 'Sherlock'", [V, "-s", "-c", "Sherlock", corpus], peers("-c", "Sherlock", corpus), "count"),
        ("common keyword 'the'", [V, "-s", "-c", "the", corpus], peers("-c", "the", corpus), "count"),
        ("ignore case 'sherlock'", [V, "-s", "-c", "-i", "sherlock", corpus], peers("-c", "-i", "sherlock", corpus), "count"),
        ("100 keywords", [V, "-s", "-c", "-f", kw100, corpus], peers("-c", "-F", "-f", kw100, corpus), "count"),
        ("1,000 keywords", [V, "-s", "-c", "-f", kw1000, corpus], peers("-c", "-F", "-f", kw1000, corpus), "count"),
        ("'[a-z]+ing'", [V, "-s", "-c", "[a-z]+ing", corpus], peers(grep_args=["-c", "-E", "[a-z]+ing", corpus], rg_args=["-c", "[a-z]+ing", corpus]), "count"),
        ("'ab+c'", [V, "-s", "-c", "ab+c", corpus], peers(grep_args=["-c", "-E", "ab+c", corpus], rg_args=["-c", "ab+c", corpus]), "count"),
        ("'(foo|bar)_[a-z]+'", [V, "-s", "-c", "(foo|bar)_[a-z]+", corpus], peers(grep_args=["-c", "-E", "(foo|bar)_[a-z]+", corpus], rg_args=["-c", "(foo|bar)_[a-z]+", corpus]), "count"),
        ("'^int '", [V, "-s", "-c", "^int ", corpus], peers("-c", "^int ", corpus), "count"),
        ("CR LF corpus 'Sherlock'", [V, "-s", "-c", "Sherlock", crlf], peers("-c", "Sherlock", crlf), "count"),
        ("every '[A-Z][a-z]+' printed", [V, "-M", "-a", "-h", "[A-Z][a-z]+", corpus], peers(grep_args=["-o", "-E", "[A-Z][a-z]+", corpus], rg_args=["-o", "[A-Z][a-z]+", corpus]), "lines"),
        ("replace 'the' by 'THE'", [V, "-r", "-f", repl, corpus], [["sh", "-c", f"sed s/the/THE/g '{corpus}' > '{copy}'"]], None),
        ("replace 'the' by 'TH' (shorter)", [V, "-r", "-f", shrink, corpus], [["sh", "-c", f"sed s/the/TH/g '{corpus}' > '{copy}'"]], None),
        ("records without 'the' (-v)", [V, "-v", "-h", "the", corpus], peers("-v", "the", corpus), "lines"),
        ("ignore case '[a-z]+ing'", [V, "-s", "-c", "-i", "[a-z]+ing", corpus], peers(grep_args=["-c", "-i", "-E", "[a-z]+ing", corpus], rg_args=["-c", "-i", "[a-z]+ing", corpus]), "count"),
        ("20,000 files under a tree", [V, "-s", "-c", "-S", "Sherlock", os.path.join("tree", "*.txt")], peers(grep_args=["-r", "-c", "Sherlock", "tree"], rg_args=["-c", "Sherlock", "tree"]), "sum"),
        ("compile 1,000 keywords", [V, "-W", "kw.cmp", "-f", kw1000], [["grep", "-F", "-f", kw1000, "/dev/null"]], None),
        ("compile 1,000 expressions", [V, "-W", "re.cmp", "-f", re1000], [["grep", "-E", "-f", re1000, "/dev/null"]], None),
    ]
    cat_t = statistics.median(run(["cat", corpus], cwd=DATA, stdout=subprocess.DEVNULL)[0] for _ in range(RUNS))
    print(f"corpus {MIB} MiB, {RUNS} runs, median seconds; reading it (cat): {cat_t:.3f}")
    print(f"{'case':34} {'vornik':>8} {'best peer':>10} {'ratio':>6} {'peak MiB':>9} check")
    for name, vcmd, peer_cmds, check in cases:
        vt, pt = [], [[] for _ in peer_cmds]
        vout = b""
        for round_number in range(RUNS):
            # Every other round the peers go first, so that neither side
            # always runs right after the other.
            order = [None] + list(range(len(peer_cmds)))
            if round_number % 2:
                order.reverse()
            for i in order:
                if i is None:
                    t, _, vout = run(vcmd, cwd=DATA)
                    vt.append(t)
                else:
                    t, _, _ = run(peer_cmds[i], cwd=DATA)
                    pt[i].append(t)
        vm = statistics.median(vt)
        best = min(statistics.median(x) for x in pt)
        mem = peak_kib(vcmd, cwd=DATA) / 1024
        verdict = ""
        if check:
            grep_out = subprocess.run(peer_cmds[0], cwd=DATA, stdout=subprocess.PIPE,
                                      env={**os.environ, "LC_ALL": "C"}).stdout
            if check == "count":
                want = int(grep_out.strip() or 0)
                got = vornik_records(vout)
            elif check == "sum":
                want = sum(int(line.rsplit(b":", 1)[-1]) for line in grep_out.splitlines())
                got = vornik_records(vout)
            else:
                want = grep_out.count(b"\n")
                got = vout.count(b"\n") - 3
            verdict = "ok" if got == want else f"MISMATCH vornik {got} grep {want}"
        print(f"{name:34} {vm:8.3f} {best:10.3f} {vm / best:6.2f} {mem:9.1f} {verdict}", flush=True)


if __name__ == "__main__":
    main()
