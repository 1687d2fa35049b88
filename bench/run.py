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
GEN = os.path.join(ROOT, "..", "shared", "bench", "gen_corpus.py")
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
    rg = shutil.which("rg")
    V = VORNIK
    cases = [
        ("rare keyword 'Sherlock'", [V, "-s", "-c", "-h", "Sherlock", corpus], [["grep", "-c", "Sherlock", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "Sherlock", corpus]] if rg else []), True),
        ("common keyword 'the'", [V, "-s", "-c", "-h", "the", corpus], [["grep", "-c", "the", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "the", corpus]] if rg else []), True),
        ("ignore case 'sherlock'", [V, "-s", "-c", "-h", "-i", "sherlock", corpus], [["grep", "-c", "-i", "sherlock", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "-i", "sherlock", corpus]] if rg else []), True),
        ("100 keywords", [V, "-s", "-c", "-h", "-f", kw100, corpus], [["grep", "-c", "-F", "-f", kw100, corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "-F", "-f", kw100, corpus]] if rg else []), True),
        ("1,000 keywords", [V, "-s", "-c", "-h", "-f", kw1000, corpus], [["grep", "-c", "-F", "-f", kw1000, corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "-F", "-f", kw1000, corpus]] if rg else []), True),
        ("'[a-z]+ing'", [V, "-s", "-c", "-h", "[a-z]+ing", corpus], [["grep", "-c", "-E", "[a-z]+ing", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "[a-z]+ing", corpus]] if rg else []), True),
        ("'ab+c'", [V, "-s", "-c", "-h", "ab+c", corpus], [["grep", "-c", "-E", "ab+c", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "ab+c", corpus]] if rg else []), True),
        ("'(foo|bar)_[a-z]+'", [V, "-s", "-c", "-h", "(foo|bar)_[a-z]+", corpus], [["grep", "-c", "-E", "(foo|bar)_[a-z]+", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "(foo|bar)_[a-z]+", corpus]] if rg else []), True),
        ("'^int '", [V, "-s", "-c", "-h", "^int ", corpus], [["grep", "-c", "^int ", corpus]] + ([[rg, "--no-mmap", "-j1", "-c", "^int ", corpus]] if rg else []), True),
        ("CR LF corpus 'Sherlock'", [V, "-s", "-c", "-h", "Sherlock", crlf], [["grep", "-c", "Sherlock", crlf]] + ([[rg, "--no-mmap", "-j1", "-c", "Sherlock", crlf]] if rg else []), True),
        ("every '[A-Z][a-z]+' printed", [V, "-M", "-a", "-h", "[A-Z][a-z]+", corpus], [["grep", "-o", "-E", "[A-Z][a-z]+", corpus]] + ([[rg, "--no-mmap", "-j1", "-o", "[A-Z][a-z]+", corpus]] if rg else []), False),
        ("replace 'the' by 'THE'", [V, "-r", "-f", repl, corpus], [["sed", "s/the/THE/g", corpus]], False),
        ("20,000 files under a tree", [V, "-s", "-c", "-h", "-S", "Sherlock", os.path.join(tree, "*.txt")], [["grep", "-r", "-c", "Sherlock", tree]] + ([[rg, "--no-mmap", "-j1", "-c", "Sherlock", tree]] if rg else []), False),
    ]
    print(f"corpus {MIB} MiB, {RUNS} runs, median seconds")
    print(f"{'case':34} {'vornik':>8} {'best peer':>10} {'ratio':>6} {'peak MiB':>9} check")
    for name, vcmd, peers, check in cases:
        vt, pt = [], [[] for _ in peers]
        vout = b""
        for _ in range(RUNS):
            t, _, vout = run(vcmd, cwd=DATA)
            vt.append(t)
            for i, p in enumerate(peers):
                t, _, pout = run(p, cwd=DATA)
                pt[i].append(t)
        vm = statistics.median(vt)
        best = min(statistics.median(x) for x in pt)
        mem = peak_kib(vcmd, cwd=DATA) / 1024
        verdict = ""
        if check:
            grep_out = subprocess.run(peers[0], stdout=subprocess.PIPE, env={**os.environ, "LC_ALL": "C"}).stdout
            want = int(grep_out.strip() or 0)
            got = vornik_records(vout)
            verdict = "ok" if got == want else f"MISMATCH vornik {got} grep {want}"
        print(f"{name:34} {vm:8.3f} {best:10.3f} {vm / best:6.2f} {mem:9.1f} {verdict}")


if __name__ == "__main__":
    main()
