"""What the benches share: paired runs in alternated order held to one processor, and their medians with spreads.

A pair runs both sides straight after each other, which side goes first alternating from pair to pair, so that a
machine that gets busier or quieter, and a cache that one run warms for the next, weigh on both sides alike. Both
sides are held to one processor (a helper such as a FIFO's reader to another fixed one), so that where the
scheduler puts them does not split the figures into groups. A row gives the median of the pairs' ratios with the
middle half of them (first to third quartile) and the whole range, and each side's median.
"""
import os, shutil, statistics, subprocess, tempfile, time


def processors():
    """The processor the measured runs are held to and another one for their helpers: the last two this process
    may use (one both when it may use only one)."""
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[-1], allowed[-2] if len(allowed) > 1 else allowed[-1]


def large_folder(count, prefix):
    """A new folder of count empty files f0000000.txt ... and DOC.PRN (5 bytes); about 20 s for a million."""
    folder = tempfile.mkdtemp(prefix=prefix)
    for i in range(count):
        os.close(os.open(os.path.join(folder, "f%07d.txt" % i), os.O_WRONLY | os.O_CREAT, 0o644))
    with open(os.path.join(folder, "DOC.PRN"), "wb") as f:
        f.write(b"hello")
    return folder


def held_to(cpu):
    """A preexec_fn that holds a child to one processor; None for cpu < 0 (wherever the system puts it)."""
    return (lambda: os.sched_setaffinity(0, {cpu})) if cpu >= 0 else None


def taskset(cpu):
    """The words that hold a command in a shell script to one processor."""
    return ["taskset", "-c", str(cpu)] if cpu >= 0 and shutil.which("taskset") else []


def timed(argv, cpu, cwd=None, env=None, stdin=subprocess.DEVNULL):
    """Wall seconds of one run held to cpu, and its exit status."""
    start = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=held_to(cpu)).returncode
    return time.perf_counter() - start, status


def alternated(count, first, second):
    """count pairs [(first's value, second's value)], second going first in every other pair."""
    pairs = []
    for i in range(count):
        if i % 2 == 0:
            a = first()
            b = second()
        else:
            b = second()
            a = first()
        pairs.append((a, b))
    return pairs


def spread(values):
    """(median, first quartile, third quartile, lowest, highest)."""
    values = sorted(values)
    if len(values) >= 4:
        q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    else:
        q1, q3 = values[0], values[-1]
    return statistics.median(values), q1, q3, values[0], values[-1]


def header(a="a", b="b"):
    """The line above the rows, naming the two sides."""
    return "%-40s %9s %9s   %-33s %s" % ("run (median of the pairs)", a + " s", b + " s",
                                          "%s / %s [middle half] (range)" % (a, b), "pairs")


def row(label, pairs, note=""):
    """One line: each side's median seconds and the ratio a / b of the pairs with its spreads."""
    ratio, q1, q3, low, high = spread([a / b for a, b in pairs])
    a = statistics.median(x for x, _ in pairs)
    b = statistics.median(y for _, y in pairs)
    return "%-40s %9.4f %9.4f   %5.3f [%5.3f-%5.3f] (%5.3f-%5.3f)   %4d%s" % (label, a, b, ratio, q1, q3, low,
                                                                             high, len(pairs), note)
