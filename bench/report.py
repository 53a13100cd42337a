#!/usr/bin/python3
"""Prints the bench table from the raw figures of one run.

Every measured figure stands beside the baseline it is judged against, both
taken in the same run. Per-call times are medians over runs (rounds)."""
import argparse
import os
import statistics
import struct
import sys


def kib(size):
    return size / 1024


def read_rows(path, encoding="utf-8"):
    """Lines "name value" (or "name calls ticks") grouped by name; other
    lines kept whole under "facts"."""
    rows, facts = {}, []
    if not path or not os.path.exists(path):
        return rows, facts
    with open(path, encoding=encoding, errors="replace") as f:
        for line in f.read().splitlines():
            line = line.strip().lstrip("\ufeff")
            if not line:
                continue
            words = line.split()
            try:
                values = [float(w) for w in words[1:]]
            except ValueError:
                facts.append(line)
                continue
            rows.setdefault(words[0], []).append(values)
            if words[0] in ("frequency", "frequency_us_per_tick", "server_start_ms"):
                facts.append(line)
    return rows, facts


def nsis_times(rows):
    """NSIS rows are "name calls ticks": microseconds per call, per round."""
    frequency = rows.get("frequency", [[0]])[0][0]
    times = {}
    for name, runs in rows.items():
        if name == "frequency" or frequency == 0:
            continue
        times[name] = [ticks / calls * 1e6 / frequency for calls, ticks in runs]
    return times


def plain_times(rows):
    return {name: [run[0] for run in runs] for name, runs in rows.items()}


class Table:
    def __init__(self):
        self.lines = []

    def section(self, title):
        self.lines.append(("section", title))

    def row(self, what, figure, baseline_name, baseline, ratio, target="", spread=""):
        self.lines.append(("row", (what, figure, baseline_name, baseline, ratio, target, spread)))

    def note(self, text):
        self.lines.append(("note", text))

    def print(self):
        header = ("measure", "figure", "baseline", "baseline figure", "ratio", "target", "runs (min..max)")
        rows = [data for kind, data in self.lines if kind == "row"]
        widths = [max(len(header[i]), *(len(r[i]) for r in rows)) if rows else len(header[i])
                  for i in range(len(header))]
        def fmt(cells):
            return "  ".join(c.ljust(w) if i in (0, 2, 5, 6) else c.rjust(w)
                             for i, (c, w) in enumerate(zip(cells, widths))).rstrip()
        rule = "-" * len(fmt(header))
        print(fmt(header))
        print(rule)
        for kind, data in self.lines:
            if kind == "section":
                print(f"[{data}]")
            elif kind == "row":
                print(fmt(data))
            else:
                print(f"    {data}")
        print(rule)


def us(value):
    if value is None:
        return "n/a"
    return f"{value:,.1f} us" if value >= 10 else f"{value:.2f} us"


def median(times, name):
    runs = times.get(name)
    return statistics.median(runs) if runs else None


def spread(times, name):
    runs = times.get(name)
    if not runs:
        return ""
    return f"{len(runs)}: {min(runs):,.1f}..{max(runs):,.1f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "n/a"
    return f"{a / b:.2f}x"


def timed(table, times, name, label, base_name, base_label, target=""):
    a, b = median(times, name), median(times, base_name)
    table.row(label, us(a), base_label, us(b), ratio(a, b), target, spread(times, name))


def preferred_base(dll):
    with open(dll, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if struct.unpack_from("<H", data, pe + 24)[0] == 0x20B:
        return struct.unpack_from("<Q", data, pe + 24 + 24)[0]
    return struct.unpack_from("<I", data, pe + 24 + 28)[0]


def imports(dll):
    """The import table: (dll name, [function names]) in table order."""
    with open(dll, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections_at = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    sections = [struct.unpack_from("<8sIIII", data, sections_at + 40 * i)
                for i in range(struct.unpack_from("<H", data, pe + 6)[0])]

    def offset(rva):
        for _, size, address, raw_size, raw in sections:
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    def text(rva):
        at = offset(rva)
        return data[at:data.index(b"\0", at)].decode("ascii")

    wide = struct.unpack_from("<H", data, pe + 24)[0] == 0x20B  # PE32+
    directories = pe + 24 + (112 if wide else 96)
    thunk, by_ordinal = ("<Q", 1 << 63) if wide else ("<I", 1 << 31)
    table = struct.unpack_from("<I", data, directories + 8)[0]
    result = []
    at = offset(table)
    while True:
        lookup, _, _, name, thunks = struct.unpack_from("<IIIII", data, at)
        if name == 0:
            return result
        functions = []
        entry = offset(lookup or thunks)
        while True:
            value = struct.unpack_from(thunk, data, entry)[0]
            if value == 0:
                break
            functions.append(f"#{value & 0xFFFF}" if value & by_ordinal else text((value & 0x7FFFFFFF) + 2))
            entry += struct.calcsize(thunk)
        result.append((text(name), functions))
        at += 20


def describe(dll, nsis_facts, loaded_facts, orvane_facts):
    """The run's side observations, in words."""
    out = []
    for fact in nsis_facts:
        words = fact.split()
        if words[:2] == ["resident", "installer"]:
            loaded = [w.split("=")[0] for w in words[2:] if w.endswith("=1")]
            absent = [w.split("=")[0] for w in words[2:] if w.endswith("=0")]
            out.append("installer, before any plug-in call: loaded " + (", ".join(loaded) or "none")
                       + ("; not loaded " + ", ".join(absent) if absent else ""))
        elif words[:2] == ["base", "palvex"]:
            out.append(f"installer: Palvex_U.dll loaded at 0x{int(words[2]):08X}, "
                       f"preferred base 0x{preferred_base(dll):08X}")
        elif words[0] == "check":
            out.append("installer answer: " + " ".join(words[1:]))
    for fact in loaded_facts:
        words = fact.split()
        if words[0] == "base":
            out.append("plain process: Palvex_U.dll " + " ".join(words[1:]))
        elif words[0] == "resident_at_start":
            out.append("plain process at start: " + " ".join(words[1:]))
        elif words[0] == "check":
            out.append("plain process answer: " + " ".join(words[1:]))
        elif words[0] == "error":
            out.append("loaded_bench: " + fact)
    for fact in orvane_facts:
        words = fact.split()
        if words[0] == "server_start_ms":
            out.append(f"stand-in server launch (first activation): {float(words[1]):.0f} ms")
        elif words[0] == "check":
            out.append("stand-in log: " + " ".join(words[2:]) + " UnregisterProduct calls arrived")
        elif words[0] == "error":
            out.append("orvane_bench: " + fact)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dll", required=True)
    parser.add_argument("--stock", required=True)
    parser.add_argument("--dll64", default="")
    parser.add_argument("--stock64", default="")
    parser.add_argument("--nsis", required=True)
    parser.add_argument("--loaded", required=True)
    parser.add_argument("--orvane", required=True)
    parser.add_argument("--growth", default="")
    parser.add_argument("--orvane-missing", default="")
    parser.add_argument("--context", default="")
    args = parser.parse_args()

    table = Table()
    if args.context:
        print(args.context)
        print()

    # 1. Size, per target: the module beside the stock plug-ins of its target
    # Within 8 KiB with its debug lines; 7 KiB (x86) and 7.5 KiB (amd64) without.
    targets = [("x86-unicode", args.dll, args.stock, 8192)]
    if args.dll64:
        targets.append(("amd64-unicode", args.dll64, args.stock64, 8192))
    for number, (target, dll, stock_dir, size_target) in enumerate(targets):
        size = os.path.getsize(dll)
        stock = sorted((os.path.getsize(os.path.join(stock_dir, n)), n)
                       for n in os.listdir(stock_dir) if n.lower().endswith(".dll")) if stock_dir else []
        table.section(f"1{'abc'[number]} size on disk: {target} Palvex_U.dll beside the stock {target} plug-ins")
        if stock:
            stock_median = statistics.median(s for s, _ in stock)
            table.row(f"Palvex_U.dll, {target}", f"{size:,} bytes", "median of stock",
                      f"{kib(stock_median):.1f} KiB", ratio(size, stock_median), f"<= {size_target:,} bytes")
        else:
            table.row(f"Palvex_U.dll, {target}", f"{size:,} bytes", "", "", "", f"<= {size_target:,} bytes")
        for s, n in stock:
            table.row(f"  stock {n}", "", "", f"{kib(s):.1f} KiB", ratio(size, s))
        for name, functions in imports(dll):
            table.note(f"imports {name}: " + ", ".join(functions))

    # 1c. What the module adds to an installer, compressed
    growth_rows, _ = read_rows(args.growth)
    table.section("1c growth of a solid LZMA installer by one file, against the same installer without it")
    if "none" in growth_rows:
        empty = growth_rows["none"][0][0]
        for target in ("x86", "amd64"):
            ours, system = (growth_rows.get(f"{n}-{target}") for n in ("palvex", "system"))
            if ours is None or system is None:
                continue
            ours, system = ours[0][0] - empty, system[0][0] - empty
            table.row(f"Palvex_U.dll, {target}, compressed", f"{ours:,.0f} bytes",
                      f"stock {target} System.dll, compressed", f"{system:,.0f} bytes", ratio(ours, system),
                      "<= 2,560 bytes")
    else:
        table.note("not measured: no installer sizes")

    # 2. One installer call
    nsis_rows, nsis_facts = read_rows(args.nsis, "utf-16-le")
    nsis = nsis_times(nsis_rows)
    calls = int(nsis_rows["palvex"][0][0]) if "palvex" in nsis_rows else 0
    table.section(f"2  one call in a silent installer (load + call + unload), {calls} calls per run, median")
    loaded_rows, loaded_facts = read_rows(args.loaded)
    loaded = plain_times(loaded_rows)
    floor, bare = median(nsis, "floor"), median(loaded, "loaded_bare")
    expected = floor + bare if floor is not None and bare is not None else None
    palvex = median(nsis, "palvex")
    table.row("Palvex_U::GetProductVersion", us(palvex), "floor + bare version sequence", us(expected),
              ratio(palvex, expected), "<= 1.05x", spread(nsis, "palvex"))
    timed(table, nsis, "palvex_empty_path", "Palvex_U load + unload (empty path)", "floor_imports",
          "floor + imports version/ole32/oleaut32", "<= 1.02x")
    timed(table, nsis, "palvex_empty_path", "Palvex_U load + unload (empty path)", "floor",
          "empty plug-in (floor)")
    timed(table, nsis, "floor_imports", "floor + imports version/ole32/oleaut32", "floor", "empty plug-in (floor)")
    timed(table, nsis, "palvex", "Palvex_U::GetProductVersion", "floor", "empty plug-in (floor)")
    timed(table, nsis, "palvex", "Palvex_U::GetProductVersion", "getdllversion", "built-in GetDLLVersion")
    timed(table, nsis, "floor", "empty plug-in (floor)", "getdllversion", "built-in GetDLLVersion")
    timed(table, nsis, "script", "loop without a call (Push/Pop)", "floor", "empty plug-in (floor)")

    # 3. Loaded once
    table.section("3  GetProductVersion with the module loaded once, median")
    timed(table, loaded, "loaded_export", "GetProductVersion (push, call, pop)", "loaded_bare",
          "bare version API sequence", "<= 1.05x bare")
    timed(table, loaded, "loaded_absent", "GetProductVersion of an absent file", "loaded_export",
          "GetProductVersion (push, call, pop)")

    # 4. COM
    table.section("4  UnregisterTBFromOrvane, module loaded, stand-in server running, median")
    orvane_rows, orvane_facts = read_rows(args.orvane)
    orvane = plain_times(orvane_rows)
    if "orvane_export" in orvane:
        timed(table, orvane, "orvane_export", "UnregisterTBFromOrvane", "orvane_bare", "bare COM sequence")
    else:
        table.note("not measured: " + (args.orvane_missing or "no figures from orvane_bench"))

    # Where the time goes
    table.section("5  where a call's time goes: installer loops (detail runs)")
    timed(table, nsis, "palvex_resident", "GetProductVersion, module kept loaded", "floor_resident",
          "empty plug-in, kept loaded")
    timed(table, nsis, "palvex_resident", "GetProductVersion, module kept loaded", "getdllversion",
          "built-in GetDLLVersion")
    timed(table, nsis, "floor_resident", "empty plug-in, kept loaded", "floor", "empty plug-in (floor)")
    table.section("6  where a call's time goes: load + call + unload in a plain process")
    timed(table, loaded, "cycle_palvex", "Palvex_U with GetProductVersion", "cycle_floor", "empty plug-in (floor)")
    timed(table, loaded, "cycle_palvex_nocall", "Palvex_U load + unload only", "cycle_floor_imports",
          "floor + imports version/ole32/oleaut32", "<= 1.02x")
    timed(table, loaded, "cycle_palvex_nocall", "Palvex_U load + unload only", "cycle_floor", "empty plug-in (floor)")
    for dll in ("version", "ole32", "oleaut32"):
        timed(table, loaded, f"cycle_floor_{dll}", f"floor + import {dll}, resident", "cycle_floor",
              "empty plug-in (floor)")
    for dll in ("ole32", "oleaut32"):
        timed(table, loaded, f"cycle_floor_{dll}_cold", f"floor + import {dll}, not resident",
              "cycle_floor_cold", "empty plug-in (floor)")
    timed(table, loaded, "cycle_palvex_nocall_cold", "Palvex_U load + unload, ole32/oleaut32 not resident",
          "cycle_floor_cold", "empty plug-in (floor)")
    timed(table, loaded, "version_size_only", "GetFileVersionInfoSizeW alone", "loaded_bare",
          "bare version API sequence")
    timed(table, loaded, "version_datafile_once", "LoadLibraryExW(AS_DATAFILE) + FindResourceW + VerQueryValueW",
          "loaded_bare", "bare version API sequence")
    timed(table, loaded, "version_file_read", "CreateFileW + ReadFile of the whole file", "loaded_bare",
          "bare version API sequence")

    table.print()
    print()
    print("facts from this run:")
    for line in describe(args.dll, nsis_facts, loaded_facts, orvane_facts):
        print("  " + line)
    errors = [f for f in nsis_facts + loaded_facts + orvane_facts if f.startswith("error")]
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
