#!/usr/bin/python3
"""Every verb's --json output, on every example appliance, validates against the JSON Schema kept
beside the CLI (tools/talvsas/talvsas.schema.json); a failure's output against its error document.
Every verb and sub-verb of the help is run at least once, so a verb added without a case fails here.

    json_schema_test.py BIN-DIR SOURCE-DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

bin_dir, source = sys.argv[1], sys.argv[2]
talvsas = os.path.join(bin_dir, "talvsas")
schema = json.load(open(os.path.join(source, "tools/talvsas/talvsas.schema.json")))
jsonschema.Draft202012Validator.check_schema(schema)
failures = []
covered = set()


# The shipped file as it is: its top level picks the document by "command".
whole = jsonschema.Draft202012Validator(schema)


def one_of_verdict(validator, subschemas, instance, schema):
    """oneOf as a verdict only: the branches that hold are counted, each branch stopping at its
    first error, and a failure is one error without the branches' own (the stock keyword lists
    every error of every branch, which a yes-or-no question then drops)."""
    holding = 0
    for each in subschemas:
        if validator.evolve(schema=each).is_valid(instance):
            holding += 1
            if holding > 1:
                break
    if holding != 1:
        yield jsonschema.ValidationError(f"valid under {holding} of the given schemas, not exactly one")


# The same file for yes-or-no questions: the same verdicts, without the errors' details.
verdicts = jsonschema.validators.extend(jsonschema.Draft202012Validator, {"oneOf": one_of_verdict})(schema)


def definition_of(command):
    """The definition whose "command" admits that command (the error document admits any)."""
    for ref in schema["oneOf"]:
        name = ref["$ref"].split("/")[-1]
        c = schema["$defs"][name]["properties"]["command"]
        if c.get("const") == command or command in c.get("enum", []):
            return name
    return None


commands = sorted({c for d in schema["$defs"].values() if isinstance(d, dict) and "command" in d.get("properties", {})
                   for c in ([d["properties"]["command"].get("const")] + d["properties"]["command"].get("enum", []))
                   if isinstance(c, str)})


def help_entries(args, section):
    out = subprocess.run([talvsas] + args + ["--help"], capture_output=True, text=True).stdout
    entries, on = [], False
    for line in out.splitlines():
        if re.fullmatch(r"[A-Z][a-z]+:", line):
            on = line == section
        elif on and re.match(r"  \S", line):
            entries.append(line.split()[0])
    return entries


def run(root, definition, args, expect_error=False, stdin=None):
    covered.add(tuple(a for a in args[:2] if not a.startswith("0x") and not a.startswith("/")))
    r = subprocess.run([talvsas, "--root", root, "--json"] + args, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL if stdin is None else stdin)
    where = " ".join(args) + " on " + os.path.basename(root)
    try:
        doc = json.loads(r.stdout)
    except ValueError:
        failures.append(f"{where}: no JSON document (exit {r.returncode}): {r.stdout[:200]!r} {r.stderr[:200]!r}")
        return None
    is_error = isinstance(doc, dict) and "error" in doc
    if is_error != (r.returncode == 2 and r.stderr.startswith("talvsas: ")):
        failures.append(f"{where}: error document and exit status {r.returncode} disagree: {r.stdout[:200]!r}")
    if expect_error and not is_error:
        failures.append(f"{where}: expected a failure, got {r.stdout[:200]!r}")
    if not isinstance(doc, dict) or list(doc)[:2] != ["version", "command"]:
        failures.append(f"{where}: the document does not start with version and command: {r.stdout[:120]!r}")
        return doc
    if not is_error and definition_of(doc["command"]) != definition:
        failures.append(f"{where}: command {doc['command']!r} is not a command of {definition}")
    for e in whole.iter_errors(doc):
        failures.append(f"{where}: {e.message[:300]}")
        for sub in sorted(e.context or [], key=lambda s: len(list(s.absolute_schema_path)))[:3]:
            failures.append(f"    {'/'.join(map(str, sub.absolute_path))}: {sub.message[:200]}")
    # The same document under the name of another verb fails: "command" keys the definitions.
    if not is_error:
        others = [c for c in commands if definition_of(c) != definition]
        for other in others[len(covered) % len(others)::7]:
            if verdicts.is_valid(dict(doc, command=other)):
                failures.append(f"{where}: still valid as a document of {other!r}")
                break
    return doc


def help_columns(args, section=None):
    """The columns a verb's --help lists, as (name, JSON key, shown in the table without -o, table);
    under `section` ("talvsas disk all:") where the verb's help lists those of another table too.
    A verb of several tables lists each under "Columns of the TABLE table:" (TABLE the key of its
    rows under -o); the one table of a verb is None."""
    out = subprocess.run([talvsas] + args + ["--help"], capture_output=True, text=True).stdout.splitlines()
    if section is not None:
        out = out[out.index(section) + 1:] if section in out else []
    columns, table, on = [], None, False
    for line in out:
        heading = re.fullmatch(r"Columns(?: of the (\w+) table)?:", line)
        if heading is not None:
            if on and heading.group(1) is None:
                break
            on, table = True, heading.group(1)
            continue
        if not on:
            continue
        m = re.fullmatch(r"  (\S+) +([ *]) .*\((\w+), \w+\)", line)
        if m is None:
            break
        columns.append((m.group(1), m.group(3), m.group(2) == " ", table))
    return columns


def rows_of(definition, doc, table=None):
    """The row objects of a document of a verb with a column table (the array its -o applies to):
    of the table named, or of the first array the definition names under -o."""
    key = table if table is not None else next(iter(schema["$defs"][definition]["then"]["properties"]))
    return doc.get(key, []) if isinstance(doc, dict) else []


def chosen_columns(root, definition, args, section=None):
    """--json -o: the documents validate, each row object holds the keys of the columns named that
    its table has, in the order named, and "columns" names them; +NAME adds to the tables' columns;
    a table of a verb of several that has none of the columns named is left out."""
    columns = help_columns(args[:2] if args[:1] != ["disk"] else ["disk"], section)
    if not columns:
        failures.append(f"{' '.join(args)}: --help lists no columns")
        return
    tables = list(dict.fromkeys(c[3] for c in columns))
    hidden = [c for c in columns if not c[2]]
    pick = [columns[-1], columns[0]] if len(columns) > 1 else columns
    cases = [(",".join(c[0] for c in pick), [c[0] for c in pick], False)]
    if hidden:
        cases.append(("+" + hidden[0][0], [hidden[0][0]], True))
    for names, named, adds in cases:
        doc = run(root, definition, args + ["-o", names])
        if doc is None or "error" in doc:
            continue
        # Of each table: its own columns for +NAME, then those named, each once.
        want = {}
        for t in tables:
            keys = [c[1] for c in columns if c[3] == t and c[2]] if adds else []
            for n in named:
                keys += [c[1] for c in columns if c[3] == t and c[0] == n and c[1] not in keys]
            want[t] = keys
        # "columns": for each column named, its keys in the tables that have it (after the tables'
        # own for +NAME, in their order, which the help does not show: compared as sets then).
        every = list(dict.fromkeys([k for t in tables for k in want[t]] if adds else
                                   [c[1] for n in named for t in tables for c in columns if c[3] == t and c[0] == n]))
        if doc.get("columns") != every and (not adds or sorted(doc.get("columns", [])) != sorted(every)):
            failures.append(f"{' '.join(args)} -o {names}: columns {doc.get('columns')!r}, not {every!r}")
        for t in tables:
            if not want[t]:
                if t in doc:
                    failures.append(f"{' '.join(args)} -o {names}: table {t} holds none of the columns, but is there")
                continue
            for row in rows_of(definition, doc, t):
                in_order = [k for k in doc.get("columns", []) if k in row]
                if (sorted(row) if adds else list(row)) != (sorted(want[t]) if adds else want[t]) or list(row) != in_order:
                    failures.append(f"{' '.join(args)} -o {names}: row keys {list(row)!r}, not {want[t]!r}")
                    break


os.environ["TALVSAS_TIME_SCALE"] = "0.001"  # the snapshot's quiet period
work = tempfile.mkdtemp(prefix="talvsas-schema.")
image = os.path.join(work, "image.bin")
with open(image, "wb") as f:
    f.write(b"\x00" * 64)
examples = sorted(n[:-5] for n in os.listdir(os.path.join(source, "examples")) if n.endswith(".json"))
for example in examples:
    root = os.path.join(work, example)
    subprocess.run([os.path.join(bin_dir, "talvsas-sim"), "build", os.path.join(source, "examples", example + ".json"),
                    root], check=True, capture_output=True)
    enum = run(root, "enum", ["enum"])
    uniques = list(dict.fromkeys(e["unique"] for e in enum["enclosures"]))
    head, unit = uniques[0], uniques[1]
    disk = next((f"sas{s}" for e in enum["enclosures"] for s in e["slots"] if s), "sas1")
    # A disk seen over two paths, where there is one: its document has a table of paths.
    multipath_disk = next((f"sas{s}" for e in enum["enclosures"] if e["multipathRole"] == "merged"
                           for s in e["slots"] if s), None)
    for table in ["models", "expanders", "hosts"]:
        run(root, "catalogue" + table.capitalize(), ["catalogue", table])
    run(root, "hosts", ["hosts"])
    run(root, "expanders", ["expanders"])
    run(root, "list", ["list"])
    run(root, "topology", ["topology"])
    run(root, "metrics", ["metrics"])
    run(root, "index", ["index", "show"])
    run(root, "recordCheck", ["record-check"])
    run(root, "boot", ["boot"])
    run(root, "cacheUpdate", ["cache", "update"])
    run(root, "cacheShow", ["cache", "show"])
    run(root, "snapshotRefresh", ["snapshot", "now"])
    run(root, "snapshotRefresh", ["snapshot", "request"])
    run(root, "cacheShow", ["snapshot", "show"])
    run(root, "ids", ["ids", "show"])
    run(root, "ids", ["ids", "update"])
    run(root, "acRecoverBlock", ["ac-recover-block"])
    run(root, "checkLinks", ["check", "links"])
    run(root, "checkLinks", ["check", "links", unit])
    run(root, "checkHosts", ["check", "hosts"])
    run(root, "checkFirmware", ["check", "firmware"])
    run(root, "checkFirmware", ["check", "firmware", unit])
    run(root, "checkHbaFirmware", ["check", "hba-firmware"])
    run(root, "disk", ["disk", disk])
    run(root, "diskAll", ["disk", "all"])
    run(root, "sn", ["sn"])
    for u in uniques:
        run(root, "status", ["status", u])
        run(root, "heartbeat", ["heartbeat", u])
    run(root, "led", ["led", unit, "1", "off"])
    run(root, "led", ["led", unit, "all", "on"])
    run(root, "action", ["fan", unit, "speed", "2"])
    run(root, "action", ["buzzer", unit, "mute", "0", "0"])
    run(root, "action", ["display", unit, "off"])
    run(root, "action", ["heartbeat", unit, "timer", "30"])
    run(root, "action", ["heartbeat", unit, "send"])
    run(root, "powerAll", ["power", "all", "on"])
    run(root, "power", ["power", unit, "1", "on"])  # a model without disk power control: the error document
    run(root, "firmware", ["firmware", unit, image, "--yes"])
    run(root, "error", ["firmware", unit, image], expect_error=True)  # no terminal to ask on
    run(root, "indexRemove", ["index", "remove", "expander-99:99"])
    run(root, "error", ["power-off", unit], expect_error=True)  # no terminal to ask on
    run(root, "powerOff", ["power-off", unit, "--yes"])
    run(root, "idsClear", ["ids", "clear"])
    run(root, "events", ["monitor", "--once"])
    run(root, "events", ["events"])
    # Failures of every kind print the error document.
    run(root, "error", ["status", "0x0123456789abcdef"], expect_error=True)
    run(root, "error", ["led", unit, "999", "off"], expect_error=True)
    run(root, "error", ["list", "--root", os.path.join(work, "nothing-here")], expect_error=True)
    # Another format asked for besides JSON: refused, not printed instead of the document.
    run(root, "error", ["topology", "--dot"], expect_error=True)
    run(root, "error", ["metrics", "--textfile", os.path.join(work, "talvsas.prom")], expect_error=True)
    # -o with --json: the rows hold the columns chosen.
    for definition, args in [("catalogueModels", ["catalogue", "models"]),
                             ("catalogueExpanders", ["catalogue", "expanders"]),
                             ("catalogueHosts", ["catalogue", "hosts"]), ("hosts", ["hosts"]),
                             ("expanders", ["expanders"]), ("list", ["list"]), ("topology", ["topology"]),
                             ("index", ["index", "show"]), ("cacheShow", ["cache", "show"]),
                             ("cacheShow", ["snapshot", "show"]), ("ids", ["ids", "show"]),
                             ("checkLinks", ["check", "links"]), ("checkHbaFirmware", ["check", "hba-firmware"]),
                             ("sn", ["sn"])]:
        chosen_columns(root, definition, args)
    chosen_columns(root, "diskAll", ["disk", "all"], "talvsas disk all:")
    # The verbs of several tables: the rows of each table that has a column named.
    chosen_columns(root, "checkFirmware", ["check", "firmware"])
    chosen_columns(root, "disk", ["disk", multipath_disk or disk])
    for u in uniques:
        chosen_columns(root, "status", ["status", u])
        chosen_columns(root, "heartbeat", ["heartbeat", u])
    run(root, "error", ["list", "-o", "nosuch"], expect_error=True)

# Every verb and sub-verb of the help has a case.
for verb in help_entries([], "Subcommands:"):
    subs = help_entries([verb], "Subcommands:")
    for sub in subs or [None]:
        key = (verb, sub) if sub else (verb,)
        if not any(c[: len(key)] == key for c in covered):
            failures.append(f"no JSON case for: talvsas {' '.join(key)}")

subprocess.run(["rm", "-rf", work])
for f in failures:
    print("FAIL:", f)
print(f"{len(examples)} appliances; {'ok' if not failures else str(len(failures)) + ' failures'}")
sys.exit(1 if failures else 0)
