#!/usr/bin/env python3
"""Checks of what an operator gets: the manual page, the install tree and the Debian package.

usage: check_packaging.py CASE [--option VALUE ...]
Cases:
  manpage_lint          groff renders the page without a single warning
  manpage_agrees        options, exit statuses, messages and version of the page are
                        those of the program
  manpage_flavors       the flavor table: names and order of the flavor list; the
                        extensions that the builds use (--extensions, the audit's summary)
                        as the page and README.md list them, and the flavors that run on
                        each kind of processor as README.md and doc/operators.md list them;
                        the identical builds that the page, README.md and doc/operators.md
                        name (--groups, the audit's list)
  manpage_example       the provisioning script, copied from the rendered page, works
                        and is the one in doc/operators.md
  install_tree          cmake --install puts the program and the page where they belong
  debian_package        cpack builds an i386 .deb with the right fields and files, a
                        static program that depends on no package, a copyright file with
                        the program's and musl's notices, and nothing lintian objects to
The program runs through --emulator (a ';'-separated command, may be empty).
"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (f"\n    {detail}" if detail else ""))
    return condition


def run(command, timeout=120, **kwargs):
    result = subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def program_command(options, program):
    emulator = [part for part in (options.emulator or "").split(";") if part]
    return emulator + [program]


def help_text(options, program):
    status, out, err = run(program_command(options, program) + ["-h"])
    check(status == 0 and err == "", f"{program} -h: status {status}, error output {err!r}")
    return out


def program_version(help_out):
    found = re.match(r"quellmark version (\S+)\n", help_out)
    check(found is not None, "help text: first line 'quellmark version X'", repr(help_out[:80]))
    return found.group(1) if found else None


# --- Reading the manual page source ---


def page_text(options):
    with open(os.path.join(options.source_dir, "doc", "quellmark.1"), encoding="utf-8") as page:
        return page.read()


def unescape(text, placeholder="{}"):
    """Roff text as an operator reads it; italic words (placeholders) become placeholder."""
    text = re.sub(r"\\fI([^\\]*)\\f[PR]", lambda m: placeholder.format(m.group(1)), text)
    for escape, plain in ((r"\-", "-"), (r"\(aq", "'"), (r"\(mu", "x"), (r"\&", ""), (r"\e", "\\")):
        text = text.replace(escape, plain)
    return re.sub(r"\\f[BIPR]", "", text)


def sections(page):
    """Section name -> its source lines."""
    result = {}
    current = None
    for line in page.splitlines():
        heading = re.match(r'\.SH\s+"?([^"]+)"?$', line)
        if heading:
            current = heading.group(1)
            result[current] = []
        elif current:
            result[current].append(line)
    return result


def macro_argument(line):
    """The text of a one-argument font macro line (.B text, .B "text"), or None."""
    found = re.match(r'\.(?:B|BI|I)\s+(.*)$', line)
    if not found:
        return None
    argument = found.group(1)
    if argument.startswith('"') and argument.endswith('"') and argument.count('"') == 2:
        return argument[1:-1]
    return argument.replace('"', "")


def tagged_paragraphs(lines):
    """The tags of the .TP paragraphs in lines: the source line after each .TP."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.strip() == ".TP"]


# --- Cases ---


def case_manpage_lint(options):
    page = os.path.join(options.source_dir, "doc", "quellmark.1")
    # utf8 is what man uses on a terminal; -ww turns on every warning, -z drops the output.
    status, out, err = run([options.groff, "-t", "-ww", "-z", "-man", "-Tutf8", page])
    check(status == 0 and out == "" and err == "", f"groff reports problems (status {status})", out + err)
    # The first line must ask man for tbl, or the flavor table comes out as raw source.
    with open(page, encoding="utf-8") as source:
        check(source.readline().startswith("'\\\" t"), "page: first line must be '\\\" t (tbl)")


def case_manpage_agrees(options):
    page = page_text(options)
    parts = sections(page)
    help_out = help_text(options, options.program)
    version = program_version(help_out)

    title = re.search(r'^\.TH QUELLMARK 1 \S+ "quellmark ([^"]+)"', page, re.M)
    check(title is not None and title.group(1) == version,
          f"page title: version {title and title.group(1)}, program {version}")

    # Options: the same letters, in the same order, with the same arguments as the help text.
    help_options = [(m.group(1), m.group(2) is not None)
                    for m in re.finditer(r"^\t(-\S)( <\w+>)? ", help_out, re.M)]
    page_options = []
    for tag in tagged_paragraphs(parts.get("OPTIONS", [])):
        found = re.match(r'\.BI? \\-(\S)(?: "\s*(\w+)")?$', tag.replace("\\&", ""))
        if check(found is not None, f"OPTIONS: unexpected tag {tag!r}"):
            page_options.append(("-" + found.group(1), found.group(2) is not None))
    check(page_options == help_options, "OPTIONS differ from the help text",
          f"page {page_options}, help {help_options}")
    synopsis = unescape(" ".join(parts.get("SYNOPSIS", [])))
    missing = [option for option, _ in help_options if option not in synopsis]
    check(not missing, f"SYNOPSIS lacks {missing}")

    # Exit statuses: each command line's status is one the page lists, every listed
    # status occurs, and the page's messages for status 1 are the program's own.
    status_lines = parts.get("EXIT STATUS", [])
    listed = [int(macro_argument(tag)) for tag in tagged_paragraphs(status_lines)
              if re.match(r"\.B \d+$", tag)]
    check(listed == [0, 1], f"EXIT STATUS lists {listed}, expected 0 and 1")
    page_messages = [unescape(macro_argument(tag), "\0") for tag in tagged_paragraphs(status_lines)
                     if macro_argument(tag) and not re.match(r"\.B \d+$", tag)]
    observed = set()
    command = program_command(options, options.program)
    for args in (["-h"], ["-?"], ["-l"], ["-z"], ["-n"], ["-n", "0"], ["-n", "x"], ["-n", "-5"],
                 ["-n", "4294967296"], ["-q", "-n", "4000000000"]):
        status, _, err = run(command + args)
        observed.add(status)
        check(status in listed, f"{args}: status {status} is not in EXIT STATUS")
        if status == 1:
            last = err.rstrip("\n").split("\n")[-1]
            check(any(message_matches(message, last) for message in page_messages),
                  f"{args}: message not described under EXIT STATUS", repr(last))
    check(observed == set(listed), f"statuses seen {sorted(observed)}, page lists {listed}")

    # Every message that the page quotes from the program is among the program's texts
    # (the binary holds their formats; placeholders stand for the format directives).
    with open(options.program, "rb") as binary:
        image = binary.read().decode("latin-1")
    quoted = []
    for name in ("OUTPUT", "EXIT STATUS"):
        for line in parts.get(name, []):
            text = macro_argument(line) if line.startswith(".B ") else None
            if text and len(text.split()) >= 3:
                quoted.append(unescape(text, "\0"))
    check(len(quoted) >= 10, f"expected the page to quote the program's messages, found {quoted}")
    for message in quoted:
        check(re.search(format_pattern(message), image) is not None,
              "page quotes a message the program does not have", repr(message.replace("\0", "<>")))


def format_pattern(message):
    """A regex for the printf format of a message: placeholders (NUL) and numbers may be
    format directives; everything else stands as it is."""
    pattern = ""
    for piece in re.split(r"(\0|\d+)", message):
        if piece == "\0":
            pattern += r"%[-0-9]*[a-z]"
        elif piece.isdigit():
            pattern += r"(?:" + piece + r"|%[-0-9]*[a-z])"
        else:
            pattern += re.escape(piece)
    return pattern


def message_matches(message, line):
    """Whether a line of output fits a message with placeholders (NUL)."""
    pattern = "".join(".*" if piece == "\0" else re.escape(piece) for piece in re.split("(\0)", message))
    return re.fullmatch(pattern, line) is not None


def case_manpage_flavors(options):
    """The table lists the flavors in benchmark order, each with the extensions its build
    really uses (from the instruction audit)."""
    lines = sections(page_text(options)).get("FLAVORS", [])
    start = lines.index(".TS") if ".TS" in lines else None
    if not check(start is not None, "FLAVORS: no table"):
        return
    end = lines.index(".TE", start)
    rows = [unescape(line).split(";") for line in lines[start + 1:end] if ";" in line and "tab(" not in line]
    header, rows = rows[0], rows[1:]
    check(header == ["Flavor", "Extensions used"], f"FLAVORS: header {header}")
    table = {row[0]: extension_set(row[1]) for row in rows}

    with open(options.flavor_list, encoding="utf-8") as names:
        expected = [line.split()[0] for line in names if line.strip()]
    check([row[0] for row in rows] == expected, "FLAVORS: names or order differ from the flavor list",
          f"page {[row[0] for row in rows]}\n    list {expected}")
    for name, used in table.items():
        check(used <= EXTENSIONS, f"FLAVORS: {name}: unknown extensions {used}")

    if options.extensions:
        check_documented_extensions(options, table)
    if options.groups:
        check_identical_builds(options)


EXTENSIONS = {"CMOV", "SSE", "SSE2"}
# The kinds of processor in the documents' tables of flavors that run, in their order: the
# first cell of each row starts with the name, the processor has the extensions.
PROCESSOR_KINDS = [("no CMOV", set()), ("CMOV, no SSE", {"CMOV"}), ("SSE, no SSE2", {"CMOV", "SSE"}),
                   ("SSE2", EXTENSIONS)]


def extension_set(cell):
    """A table cell such as "CMOV, SSE2" or "none" as a set of extensions."""
    return set() if cell.strip() == "none" else {part.strip() for part in cell.split(",")}


def markdown_tables(text):
    """The tables of a Markdown text, each a list of rows of cells (header first, rule left out)."""
    tables = []
    previous = ""
    for line in text.splitlines():
        if line.startswith("|"):
            cells = [cell.strip().replace("`", "") for cell in line.strip().strip("|").split("|")]
            if not previous.startswith("|"):
                tables.append([])
            if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                tables[-1].append(cells)
        previous = line
    return tables


def document_table(name, text, last_heading):
    """The table of a document whose header's last cell is last_heading (any case)."""
    found = [table for table in markdown_tables(text) if table[0][-1].lower() == last_heading]
    check(len(found) == 1, f"{name}: expected one table with the column '{last_heading}'")
    return found[0][1:] if found else []


def check_documented_extensions(options, page_table):
    """The page's and README.md's extension lists are the audit's, flavor by flavor: the tables
    tell an operator which flavors his processor skips. README.md and doc/operators.md name the
    flavors that run on each kind of processor accordingly."""
    with open(options.extensions, encoding="utf-8") as summary:
        audited = {name: set(used) for name, *used in (line.split() for line in summary if line.strip())}
    texts = {}
    for name in ("README.md", os.path.join("doc", "operators.md")):
        with open(os.path.join(options.source_dir, name), encoding="utf-8") as document:
            texts[name] = document.read()

    readme_table = {}
    for names, used in document_table("README.md", texts["README.md"], "extensions its build uses"):
        readme_table.update((name.strip(), extension_set(used)) for name in names.split(","))
    for name, table in (("doc/quellmark.1", page_table), ("README.md", readme_table)):
        differences = {flavor: (sorted(table.get(flavor, ["?"])), sorted(audited.get(flavor, ["?"])))
                       for flavor in set(table) | set(audited) if table.get(flavor) != audited.get(flavor)}
        check(not differences, f"{name}: extension lists differ from the audit's (document, audit)",
              repr(differences))

    for name, text in texts.items():
        rows = document_table(name, text, "flavors that run")
        check(len(rows) == len(PROCESSOR_KINDS), f"{name}: expected a row per kind of processor", repr(rows))
        running = set()
        for row, (kind, has) in zip(rows, PROCESSOR_KINDS):
            # "those and a, b" adds a and b to the row above; "those only" adds none.
            listed = re.sub(r"^those(?:,? and | only$)", "", row[-1])
            running = set(audited) if listed == "all sixteen" else running | {n.strip() for n in listed.split(",") if n.strip()}
            expected = {flavor for flavor, used in audited.items() if used <= has}
            check(row[0].startswith(kind) and running == expected,
                  f"{name}: processors with '{kind}' run {sorted(running)}, the audit says {sorted(expected)}",
                  repr(row))


IDENTICAL = "Builds with identical machine code:"


def identical_groups(text):
    """The groups named after IDENTICAL in a document's text: "a = b; c = d" or "none"."""
    found = re.search(re.escape(IDENTICAL) + r"\s+(.+?)\.(?:\s|$)", text, re.S)
    if found is None:
        return None
    named = found.group(1).replace("`", "").strip()
    if named == "none":
        return set()
    return {frozenset(name.strip() for name in group.split("=")) for group in named.split(";")}


def check_identical_builds(options):
    """README.md, doc/operators.md and the page name the audit's identical builds."""
    with open(options.groups, encoding="utf-8") as listing:
        audited = {frozenset(line.split()) for line in listing if line.strip()}
    page_lines = sections(page_text(options)).get("FLAVORS", [])
    documents = {"doc/quellmark.1": " ".join(unescape(re.sub(r"^\.[A-Z]+\s+", "", line)).replace('"', "")
                                             for line in page_lines)}
    for name in ("README.md", os.path.join("doc", "operators.md")):
        with open(os.path.join(options.source_dir, name), encoding="utf-8") as document:
            documents[name] = document.read()
    for name, text in documents.items():
        named = identical_groups(text)
        if check(named is not None, f"{name}: no sentence '{IDENTICAL} ...'"):
            check(named == audited, f"{name}: identical builds {sorted(map(sorted, named))}, "
                                    f"the audit finds {sorted(map(sorted, audited))}")


def rendered_page(options):
    """The page as man shows it, without bold or underline."""
    status, out, err = run([options.groff, "-t", "-man", "-Tutf8", "-P-cbou",
                            os.path.join(options.source_dir, "doc", "quellmark.1")])
    check(status == 0, f"groff failed: {err}")
    return out


def case_manpage_example(options):
    lines = rendered_page(options).splitlines()
    starts = [i for i, line in enumerate(lines) if line.strip() == "#!/bin/sh"]
    if not check(len(starts) == 1, "EXAMPLES: expected one script starting with #!/bin/sh"):
        return
    indent = len(lines[starts[0]]) - len(lines[starts[0]].lstrip())
    script = []
    for line in lines[starts[0]:]:
        if line.strip() and len(line) - len(line.lstrip()) < indent:
            break
        script.append(line[indent:])
    text = "\n".join(script).rstrip() + "\n"
    check(text.isascii(), "EXAMPLES: the rendered script holds non-ASCII characters (typographic quotes "
          "or hyphens?)", text)
    # The operators' guide shows the same script.
    with open(os.path.join(options.source_dir, "doc", "operators.md"), encoding="utf-8") as guide:
        blocks = re.findall(r"^```sh\n(#!/bin/sh\n.*?)^```$", guide.read(), re.M | re.S)
    check(blocks == [text], "doc/operators.md: the provisioning script differs from the manual page's",
          "".join(blocks))

    with tempfile.TemporaryDirectory() as work:
        script_path = os.path.join(work, "set-codec-flavor")
        with open(script_path, "w", encoding="utf-8") as out:
            out.write(text)
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        config = os.path.join(work, "codec.conf")
        environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])

        def stub(body):
            # A stand-in for the program: the real benchmark takes minutes per run here.
            path = os.path.join(bin_dir, "quellmark")
            with open(path, "w", encoding="utf-8") as out:
                out.write('#!/bin/sh\n[ "$*" = "-q" ] || { echo "stub: unexpected options $*" >&2; exit 2; }\n'
                          + body)
            os.chmod(path, 0o755)

        stub("echo opteron-sse3\n")
        status, out, err = run(["sh", script_path, config], env=environment)
        check(status == 0, f"example script: status {status}", err)
        if not check(os.path.isfile(config), "example script: wrote no config file", out + err):
            return
        with open(config, encoding="utf-8") as written:
            content = written.read()
        check(re.fullmatch(r"\w+ = opteron-sse3\n", content) is not None,
              "example script: expected one config line naming the flavor", repr(content))

        stub("echo 'Not enough memory to record 5 test runs per flavor.' >&2\nexit 1\n")
        status, out, err = run(["sh", script_path, config], env=environment)
        check(status != 0, "example script: must fail when quellmark fails")
        with open(config, encoding="utf-8") as kept:
            check(kept.read() == content, "example script: a failed benchmark must leave the file alone")


def check_installed_tree(options, root, prefix, program):
    """Files under root+prefix as installed; runs the program with -h."""
    base = os.path.join(root, prefix.lstrip("/"))
    binary = os.path.join(base, "bin", "quellmark")
    manpage = os.path.join(base, "share", "man", "man1", "quellmark.1.gz")
    check(os.path.isfile(binary) and os.access(binary, os.X_OK), f"{binary}: missing or not executable")
    if check(os.path.isfile(manpage), f"{manpage}: missing"):
        with gzip.open(manpage, "rt", encoding="utf-8") as installed:
            check(installed.read() == page_text(options), f"{manpage}: not doc/quellmark.1")
    if os.path.isfile(binary):
        check(help_text(options, binary) == help_text(options, program),
              f"{binary} -h: differs from the built program's help text")


def case_install_tree(options):
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "opt", "quellmark")
        status, out, err = run([options.cmake, "--install", options.build_dir, "--prefix", prefix])
        if check(status == 0, f"cmake --install: status {status}", out + err):
            check_installed_tree(options, "/", prefix, options.program)
        # DESTDIR stages an install under the configured prefix, as packagers use it.
        status, out, err = run([options.cmake, "--install", options.build_dir, "--prefix", "/usr/local"],
                               env=dict(os.environ, DESTDIR=os.path.join(work, "stage")))
        if check(status == 0, f"DESTDIR install: status {status}", out + err):
            check_installed_tree(options, os.path.join(work, "stage"), "/usr/local", options.program)


def check_static(options, binary):
    """The program loads no library and names no dynamic loader: it runs on a host without
    any 32-bit library, so the package depends on nothing."""
    status, out, err = run([options.objdump, "-p", binary])
    check(status == 0, f"objdump -p: {err}")
    needed = re.findall(r"^\s+NEEDED\s+(\S+)$", out, re.M)
    check(not needed, f"packaged binary needs shared libraries {needed}")
    check(not re.search(r"^\s+INTERP\s", out, re.M), "packaged binary names a dynamic loader (INTERP)")


def case_debian_package(options):
    version = program_version(help_text(options, options.program))
    with tempfile.TemporaryDirectory() as work:
        status, out, err = run([options.cpack, "-G", "DEB", "--config",
                                os.path.join(options.build_dir, "CPackConfig.cmake"), "-B", work], timeout=600)
        deb = os.path.join(work, f"quellmark_{version}_i386.deb")
        if not check(status == 0 and os.path.isfile(deb), f"cpack: status {status}, no {os.path.basename(deb)}",
                     out + err):
            return

        status, info, err = run([options.dpkg_deb, "-f", deb])
        fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", info, re.M))
        for field, value in (("Package", "quellmark"), ("Version", version), ("Architecture", "i386"),
                             ("Section", "utils"), ("Maintainer", "quellmark developers <quellmark@example.org>")):
            check(fields.get(field) == value, f"control: {field} is {fields.get(field)!r}, expected {value!r}")
        check("Depends" not in fields and "Pre-Depends" not in fields,
              "control: a static program depends on no package", info)
        status, description, err = run([options.dpkg_deb, "-f", deb, "Description"])
        lines = description.rstrip("\n").split("\n")
        check(len(lines) >= 2 and lines[0].strip() and all(line.startswith(" ") for line in lines[1:]),
              "control: Description needs a synopsis and an extended description", description)
        check(all(len(line) <= 80 for line in lines), "control: Description lines longer than 80", description)

        # Contents: exactly these files, root-owned, with the usual modes; the page gzipped.
        status, listing, err = run([options.dpkg_deb, "-c", deb])
        entries = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path] = (mode, owner)
        files = {path: mode for path, (mode, _) in entries.items() if not path.endswith("/")}
        check(files == {"./usr/bin/quellmark": "-rwxr-xr-x",
                        "./usr/share/man/man1/quellmark.1.gz": "-rw-r--r--",
                        "./usr/share/doc/quellmark/copyright": "-rw-r--r--",
                        "./usr/share/doc/quellmark/changelog.gz": "-rw-r--r--",
                        "./usr/share/lintian/overrides/quellmark": "-rw-r--r--"},
              "package files or modes differ", repr(files))
        odd = {path: entry for path, entry in entries.items()
               if entry[1] != "root/root" or (path.endswith("/") and entry[0] != "drwxr-xr-x")}
        check(not odd, "package entries not root-owned or directories not 0755", repr(odd))

        tree = os.path.join(work, "tree")
        status, out, err = run([options.dpkg_deb, "-x", deb, tree])
        check(status == 0, f"dpkg-deb -x: {err}")
        check_installed_tree(options, tree, "/usr", options.program)
        changelog = os.path.join(tree, "usr", "share", "doc", "quellmark", "changelog.gz")
        if os.path.isfile(changelog):
            with gzip.open(changelog, "rt", encoding="utf-8") as entries:
                top = entries.readline()
            check(top.startswith(f"quellmark ({version}) "), "changelog: the newest entry is not this version",
                  top)
        binary = os.path.join(tree, "usr", "bin", "quellmark")
        if os.path.isfile(binary):
            status, symbols, err = run([options.objdump, "-t", binary])
            check("no symbols" in symbols, "packaged binary is not stripped")
            status, header, err = run([options.objdump, "-f", binary])
            check("elf32-i386" in header, "packaged binary is not a 32-bit x86 program", header)
            check_static(options, binary)
        copyright_path = os.path.join(tree, "usr", "share", "doc", "quellmark", "copyright")
        if os.path.isfile(copyright_path):
            check_copyright(copyright_path, run(program_command(options, options.program) + ["-l"])[1])

        # Errors and warnings fail; so does an override that no longer matches a tag.
        status, out, err = run([options.lintian, "--fail-on", "error,warning", "--display-info", deb], timeout=600)
        check(status == 0 and not re.search(r"^[EW]: |unused-override|mismatched-override", out, re.M),
              f"lintian: status {status}", out + err)


def copyright_paragraphs(text):
    """The paragraphs of a machine-readable copyright file as dicts: field -> value, the
    continuation lines joined with newlines (their leading space removed)."""
    paragraphs = []
    for block in re.split(r"\n[ \t]*\n", text.strip()):
        fields = {}
        name = None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and name:
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def check_copyright(path, licence_notice):
    """The project's notice and that of musl, whose C library the program links in, each in
    a Files paragraph of its own; the text of every licence named; -l names musl's notice."""
    with open(path, encoding="utf-8") as copyright_file:
        text = copyright_file.read()
    paragraphs = copyright_paragraphs(text)
    check(paragraphs[0].get("Format", "").startswith("https://www.debian.org/doc/packaging-manuals/copyright-format/"),
          "copyright: first paragraph must name the machine-readable format", repr(paragraphs[0]))
    licence_texts = {fields["License"].split("\n", 1)[0]: fields["License"].split("\n", 1)[1]
                     for fields in paragraphs if "\n" in fields.get("License", "")}
    stanzas = [fields for fields in paragraphs if "Files" in fields]
    for fields in stanzas:
        licence = fields.get("License", "").split("\n", 1)[0]
        check(fields.get("Copyright") and licence in licence_texts,
              f"copyright: Files {fields['Files']}: a Copyright and a licence with its text needed", repr(fields))
    project = [fields for fields in stanzas if fields["Files"] == "*"]
    check(len(project) == 1 and "the quellmark authors" in project[0].get("Copyright", ""),
          "copyright: expected 'Files: *' for the quellmark authors", repr(project))
    musl = [fields for fields in stanzas if "Rich Felker" in fields.get("Copyright", "")]
    if not check(len(musl) == 1 and musl[0]["Files"] != "*", "copyright: musl needs a Files paragraph of its own",
                 repr(musl)):
        return
    holders = musl[0]["Copyright"]
    check(f"Copyright \N{COPYRIGHT SIGN} {holders}" in text, f"copyright: musl's own notice 'Copyright © {holders}' missing")
    mit = licence_texts.get(musl[0].get("License", "").split("\n", 1)[0], "")
    check("Permission is hereby granted, free of charge" in mit and "this permission notice shall be included" in mit,
          "copyright: musl's licence must be the MIT licence's text", mit)
    check("musl's C library" in licence_notice and f"Copyright (c) {holders}" in licence_notice,
          f"-l: should name musl's C library and 'Copyright (c) {holders}'", licence_notice)


# Each case and the tools it runs besides the program.
CASES = {
    "manpage_lint": (case_manpage_lint, ["groff"]),
    "manpage_agrees": (case_manpage_agrees, []),
    "manpage_flavors": (case_manpage_flavors, []),
    "manpage_example": (case_manpage_example, ["groff"]),
    "install_tree": (case_install_tree, ["cmake"]),
    "debian_package": (case_debian_package, ["cpack", "dpkg_deb", "objdump", "lintian"]),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir")
    parser.add_argument("--program", help="the built quellmark")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--extensions", help="the instruction audit's summary of extensions per flavor")
    parser.add_argument("--groups", help="the instruction audit's list of flavors with identical machine code")
    parser.add_argument("--flavor-list", required=True, help="the flavors in benchmark order, as the build lists them")
    for tool in ("groff", "cmake", "cpack", "dpkg-deb", "objdump", "lintian"):
        parser.add_argument("--" + tool, default=tool)
    options = parser.parse_args()
    case, tools = CASES[options.case]
    for tool in tools:
        path = getattr(options, tool)
        if shutil.which(path) is None:
            sys.exit(f"{options.case}: {path} not found (scripts/install-deps test installs the test tools)")
    case(options)
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{options.case}: {'failed' if failures else 'passed'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
